// Walks over the API's cursor-paged listings: the platform's locations and the workloads and
// network policies of the configured stack.
//
//   auto locations = vastrel::listComputeLocations(config);
//   if (!locations.ok()) return util::Wrap("failed to read locations: %v",
//                                          NewVastrelError(locations.error()));
//
// Every walk asks for pages of kListingPageSize, the first without a cursor and each further one
// with the `endCursor` of the page before, and ends after a page whose `pageInfo` is missing or
// says there is no next page; this is the instance read's rule. A page that says there is a next
// page but gives no end cursor fails the walk ("a page says there is a next page but gives no end
// cursor") rather than asking for the first page again, and a page whose end cursor the walk has
// already followed fails it ("a page repeats the end cursor %q of an earlier page") rather than
// going round the same pages for ever. A failed request ends the walk with the operation's error,
// unchanged. A page without `results` holds nothing.
#ifndef VASTREL_LISTING_H_
#define VASTREL_LISTING_H_

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "rest/runtime.h"
#include "util/error.h"
#include "vastrel/config.h"
#include "vastrel/internal/models/instance.h"
#include "vastrel/internal/models/network_policy.h"
#include "vastrel/internal/models/workload.h"

namespace vastrel {

inline constexpr char kListingPageSize[] = "50";

// The error of a page that claims a next page and gives no cursor for it.
util::Error missingEndCursorError();

// The error of a page whose end cursor an earlier page of the same walk already gave.
util::Error repeatedEndCursorError(const std::string& cursor);

// A listing's parameter record for the page after `cursor` (the first page when it is empty):
// the background context, kListingPageSize and the cursor. The caller fills the path members.
template <class Params>
Params listingPageParams(const std::string& cursor) {
  Params params;
  params.Context = rest::Context::Background();
  params.PageRequestFirst = kListingPageSize;
  if (!cursor.empty()) params.PageRequestAfter = cursor;
  return params;
}

// What a visitor answers for one item.
enum class WalkStep { kContinue, kStop };

// The walk itself. `fetch(cursor)` returns one page, a util::Result of an operation's OK record
// whose Payload has `Results` and `PageInfo` (cursor empty for the first page); `visit(item)` gets
// each present result in page order and may stop the walk.
template <class Fetch, class Visit>
util::Status walkListing(Fetch fetch, Visit visit) {
  std::string cursor;
  std::unordered_set<std::string> followed;
  while (true) {
    auto page = fetch(cursor);
    if (!page.ok()) return page.error();
    if (page->Payload.Results) {
      for (const auto& item : *page->Payload.Results) {
        if (item && visit(*item) == WalkStep::kStop) return util::Status::Ok();
      }
    }
    const auto& info = page->Payload.PageInfo;
    if (!info || !info->HasNextPage) return util::Status::Ok();
    if (info->EndCursor.empty()) return missingEndCursorError();
    if (!followed.insert(info->EndCursor).second) return repeatedEndCursorError(info->EndCursor);
    cursor = info->EndCursor;
  }
}

// Every location the platform lists, in the API's order.
util::Result<std::vector<models::Workloadv1Location>> listComputeLocations(const Config& config);

// The first workload of the configured stack, in listing order, whose slug is exactly `slug`;
// absent when none is. The walk stops at the match.
util::Result<std::optional<models::V1Workload>> findComputeWorkloadBySlug(const Config& config,
                                                                          const std::string& slug);

// The same for the network policies of the configured stack.
util::Result<std::optional<models::V1NetworkPolicy>> findComputeNetworkPolicyBySlug(
    const Config& config, const std::string& slug);

}  // namespace vastrel

#endif  // VASTREL_LISTING_H_
