// Fakes of the two facades for the listing walks and the data sources: queued listing pages, and
// single reads that answer a stored record or an error.
#ifndef TESTS_UNIT_VASTREL_LISTING_FAKES_H_
#define TESTS_UNIT_VASTREL_LISTING_FAKES_H_

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vastrel/internal/client/network_policy_client.h"
#include "vastrel/internal/client/workload_client.h"

namespace vastrel::fakes {

// One listing answer: the page, or the error that replaces it.
template <class OK>
using Answers = std::deque<util::Result<OK>>;

// Serves queued pages and records what each listing call was given; with the queue empty it
// answers an empty page (no results, no pageInfo).
template <class OK, class Params>
inline util::Result<OK> Serve(Answers<OK>& answers, std::vector<Params>& seen, const Params* p) {
  // Logged before the queue is looked at, so calls answered by the empty default are counted too.
  // The parameters are copied, which lets a test inspect them after the caller's object is gone; p
  // must not be null.
  seen.push_back(*p);
  if (answers.empty()) return OK{};
  // The answer is moved out before pop_front, because popping destroys the element that front()
  // refers to.
  auto next = std::move(answers.front());
  answers.pop_front();
  return next;
}

inline util::Error NotFound() {
  return util::Error("not found", util::ErrorKind::kHttpStatus).set_http_status(404);
}

// The interface methods are const, yet serving a page uses it up and each listing is logged, so
// the queues and logs are mutable. Tests fill the queues directly, then read the logs after the
// walk.
class FakeCompute final : public client::Compute {
 public:
  mutable Answers<client::GetLocationsOK> location_pages;
  mutable Answers<client::GetWorkloadsOK> workload_pages;
  mutable std::vector<client::GetLocationsParams> location_calls;
  mutable std::vector<client::GetWorkloadsParams> workload_calls;

  util::Result<client::GetLocationsOK> GetLocations(
      const client::GetLocationsParams* p) const override {
    return Serve(location_pages, location_calls, p);
  }
  util::Result<client::GetWorkloadsOK> GetWorkloads(
      const client::GetWorkloadsParams* p) const override {
    return Serve(workload_pages, workload_calls, p);
  }
  // The create, delete and update stubs answer an error, so code that reaches one by mistake gets
  // a failure and not a made-up success.
  util::Result<client::CreateWorkloadOK> CreateWorkload(
      const client::CreateWorkloadParams*) const override {
    return util::Error("unused");
  }
  util::Result<client::DeleteWorkloadNoContent> DeleteWorkload(
      const client::DeleteWorkloadParams*) const override {
    return util::Error("unused");
  }
  // Reads answer `stored` when its ID matches, else a 404.
  std::optional<models::V1Workload> stored;
  mutable std::vector<client::GetWorkloadParams> workload_reads;
  util::Result<client::GetWorkloadOK> GetWorkload(
      const client::GetWorkloadParams* p) const override {
    // Logged before the ID is compared, so reads that end in a 404 appear in the log as well.
    workload_reads.push_back(*p);
    // The empty check comes first because an empty optional must not be dereferenced. Only the
    // workload ID decides the match; the stack ID in the parameters is recorded but not compared.
    if (!stored || stored->ID != p->WorkloadID) return NotFound();
    client::GetWorkloadOK ok;
    ok.Payload.Workload = stored;
    return ok;
  }
  // Succeeds with a default answer, unlike the write stubs, so a caller that also asks for
  // instances does not fail here.
  util::Result<client::GetWorkloadInstancesOK> GetWorkloadInstances(
      const client::GetWorkloadInstancesParams*) const override {
    return client::GetWorkloadInstancesOK{};
  }
  void SetTransport(std::shared_ptr<const rest::Runtime>) override {}
  util::Result<client::UpdateWorkloadOK> UpdateWorkload(
      const client::UpdateWorkloadParams*) const override {
    return util::Error("unused");
  }
};

// Works like FakeCompute, except that single reads are not logged; only the listing calls can be
// inspected.
class FakeIPAM final : public client::IPAM {
 public:
  mutable Answers<client::GetNetworkPoliciesOK> policy_pages;
  mutable std::vector<client::GetNetworkPoliciesParams> policy_calls;

  util::Result<client::GetNetworkPoliciesOK> GetNetworkPolicies(
      const client::GetNetworkPoliciesParams* p) const override {
    return Serve(policy_pages, policy_calls, p);
  }
  util::Result<client::CreateNetworkPolicyOK> CreateNetworkPolicy(
      const client::CreateNetworkPolicyParams*) const override {
    return util::Error("unused");
  }
  util::Result<client::DeleteNetworkPolicyNoContent> DeleteNetworkPolicy(
      const client::DeleteNetworkPolicyParams*) const override {
    return util::Error("unused");
  }
  // The one policy that GetNetworkPolicy can return. While it is unset, each read answers the 404.
  std::optional<models::V1NetworkPolicy> stored;
  util::Result<client::GetNetworkPolicyOK> GetNetworkPolicy(
      const client::GetNetworkPolicyParams* p) const override {
    if (!stored || stored->ID != p->NetworkPolicyID) return NotFound();
    client::GetNetworkPolicyOK ok;
    ok.Payload.NetworkPolicy = stored;
    return ok;
  }
  util::Result<client::UpdateNetworkPolicyOK> UpdateNetworkPolicy(
      const client::UpdateNetworkPolicyParams*) const override {
    return util::Error("unused");
  }
};

// A page of items named by `names` ("" stands for a null element), with a page block unless
// `info` is false.
template <class OK, class Item, class Name>
OK Page(std::vector<std::string> names, Name set_name, bool more, std::string cursor,
        bool info = true) {
  OK ok;
  // Makes the result list present even when `names` is empty. That differs from the default answer
  // of Serve, where the list is absent, and the walks have to cope with both.
  ok.Payload.Results.emplace();
  for (const auto& n : names) {
    if (n.empty()) {
      // A null element keeps its place in the page: {"", "lhr1"} gives two elements, the first of
      // them null. set_name is not called for it.
      ok.Payload.Results->push_back(std::nullopt);
      continue;
    }
    Item item;
    set_name(item, n);
    ok.Payload.Results->push_back(item);
  }
  // Without the block, `more` and `cursor` are dropped, so a page built with more = true and info
  // = false still carries no sign of a next page.
  if (info) {
    ok.Payload.PageInfo = models::PaginationPageInfo{};
    ok.Payload.PageInfo->HasNextPage = more;
    ok.Payload.PageInfo->EndCursor = std::move(cursor);
  }
  return ok;
}

// Only the name is filled in, and it is the one field the location tests compare.
inline client::GetLocationsOK Locations(std::vector<std::string> names, bool more,
                                        std::string cursor, bool info = true) {
  return Page<client::GetLocationsOK, models::Workloadv1Location>(
      std::move(names), [](auto& l, const std::string& n) { l.Name = n; }, more, std::move(cursor),
      info);
}
// The ID is derived from the slug, so "web" gets "id-web" and a test can tell from the ID which
// record was found.
inline client::GetWorkloadsOK Workloads(std::vector<std::string> slugs, bool more,
                                        std::string cursor) {
  return Page<client::GetWorkloadsOK, models::V1Workload>(
      std::move(slugs),
      [](auto& w, const std::string& s) {
        w.Slug = s;
        w.ID = "id-" + s;
      },
      more, std::move(cursor));
}
// Follows the same slug-to-ID rule as Workloads: "allow-web" gets "id-allow-web".
inline client::GetNetworkPoliciesOK Policies(std::vector<std::string> slugs, bool more,
                                             std::string cursor) {
  return Page<client::GetNetworkPoliciesOK, models::V1NetworkPolicy>(
      std::move(slugs),
      [](auto& p, const std::string& s) {
        p.Slug = s;
        p.ID = "id-" + s;
      },
      more, std::move(cursor));
}

}  // namespace vastrel::fakes

#endif  // TESTS_UNIT_VASTREL_LISTING_FAKES_H_
