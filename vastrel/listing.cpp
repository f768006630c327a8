#include "vastrel/listing.h"

#include "rest/runtime.h"
#include "util/format.h"

namespace vastrel {
namespace {

// Fills the page members shared by every listing's parameter record.
template <class Params>
Params PageParams(const std::string& cursor) {
  Params params;
  params.Context = rest::Context::Background();
  params.PageRequestFirst = kListingPageSize;
  if (!cursor.empty()) params.PageRequestAfter = cursor;
  return params;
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
  UTIL_RETURN_IF_ERROR(walkListing(
      [&](const std::string& cursor) {
        auto params = PageParams<client::GetLocationsParams>(cursor);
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
  std::optional<models::V1Workload> found;
  UTIL_RETURN_IF_ERROR(walkListing(
      [&](const std::string& cursor) {
        auto params = PageParams<client::GetWorkloadsParams>(cursor);
        params.StackID = config.StackID;
        return config.compute->GetWorkloads(&params);
      },
      [&](const models::V1Workload& workload) {
        if (workload.Slug != slug) return WalkStep::kContinue;
        found = workload;
        return WalkStep::kStop;
      }));
  return found;
}

util::Result<std::optional<models::V1NetworkPolicy>> findComputeNetworkPolicyBySlug(
    const Config& config, const std::string& slug) {
  std::optional<models::V1NetworkPolicy> found;
  UTIL_RETURN_IF_ERROR(walkListing(
      [&](const std::string& cursor) {
        auto params = PageParams<client::GetNetworkPoliciesParams>(cursor);
        params.StackID = config.StackID;
        return config.ipam->GetNetworkPolicies(&params);
      },
      [&](const models::V1NetworkPolicy& policy) {
        if (policy.Slug != slug) return WalkStep::kContinue;
        found = policy;
        return WalkStep::kStop;
      }));
  return found;
}

}  // namespace vastrel
