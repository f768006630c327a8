/*
 * Turns cursor-paged listings into whole answers: a vector of locations, or the first workload or
 * network policy with a given slug. Each lookup supplies a fetch function that builds fresh
 * parameters for a cursor and calls the API client; walkListing drives it page by page and hands
 * the items to a visitor that collects or compares them. The two error builders serve walkListing
 * when an end cursor is empty or repeated.
 */
#include "vastrel/listing.h"

#include "util/format.h"
#include "vastrel/internal/client/network_policy_client.h"
#include "vastrel/internal/client/workload_client.h"

namespace vastrel {
namespace {

// The first record of a walk over `fetch`'s pages whose slug is exactly `slug`; the walk stops
// there.
template <class Record, class Fetch>
util::Result<std::optional<Record>> FindBySlug(Fetch fetch, const std::string& slug) {
  std::optional<Record> found;
  // A failed request or a bad cursor returns here as an error, while a walk that runs out of pages
  // succeeds with `found` empty, so callers can tell absence from failure.
  UTIL_RETURN_IF_ERROR(walkListing(fetch, [&](const Record& record) {
    if (record.Slug != slug) return WalkStep::kContinue;
    // Copied, since the page that owns `record` is gone once the walk returns.
    found = record;
    return WalkStep::kStop;
  }));
  return found;
}

}  // namespace

util::Error missingEndCursorError() {
  return util::Error("a page says there is a next page but gives no end cursor");
}

util::Error repeatedEndCursorError(const std::string& cursor) {
  return util::Error(util::Format("a page repeats the end cursor %q of an earlier page", cursor));
}

util::Result<std::vector<models::Workloadv1Location>> listComputeLocations(const Config& config) {
  std::vector<models::Workloadv1Location> locations;
  // An error on a later page discards what earlier pages gave.
  UTIL_RETURN_IF_ERROR(walkListing(
      [&](const std::string& cursor) {
        auto params = listingPageParams<client::GetLocationsParams>(cursor);
        return config.compute->GetLocations(&params);
      },
      [&](const models::Workloadv1Location& location) {
        locations.push_back(location);
        return WalkStep::kContinue;
      }));
  return locations;
}

util::Result<std::optional<models::V1Workload>> findComputeWorkloadBySlug(const Config& config,
                                                                          const std::string& slug) {
  return FindBySlug<models::V1Workload>(
      [&](const std::string& cursor) {
        auto params = listingPageParams<client::GetWorkloadsParams>(cursor);
        params.StackID = config.StackID;
        return config.compute->GetWorkloads(&params);
      },
      slug);
}

util::Result<std::optional<models::V1NetworkPolicy>> findComputeNetworkPolicyBySlug(
    const Config& config, const std::string& slug) {
  return FindBySlug<models::V1NetworkPolicy>(
      [&](const std::string& cursor) {
        auto params = listingPageParams<client::GetNetworkPoliciesParams>(cursor);
        params.StackID = config.StackID;
        return config.ipam->GetNetworkPolicies(&params);
      },
      slug);
}

}  // namespace vastrel
