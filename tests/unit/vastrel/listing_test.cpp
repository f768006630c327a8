/*
 * Drives the listing functions against queued pages and checks both what they return and which
 * requests they sent. The location listing gathers each page, while the two slug searches stop at
 * the first match; all three pass the end cursor of one page as the start of the next. The fixture
 * shares its fakes with the config, so a test queues pages, runs a walk and then reads the
 * recorded calls. The number of calls shows where a walk stopped.
 */
#include "vastrel/listing.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "listing_fakes.h"
#include "vastrel/config.h"

namespace vastrel {
namespace {

using fakes::FakeCompute;
using fakes::FakeIPAM;
using fakes::Locations;
using fakes::Policies;
using fakes::Workloads;

// The test keeps its own pointers to the fakes that the config holds, so pages queued through
// `compute` or `ipam` reach the code under test.
class ListingWalks : public ::testing::Test {
 protected:
  // The members declared further down are already initialised when this body runs, so both fakes
  // exist before they are handed to the config.
  ListingWalks() {
    config.StackID = "stack-a";
    config.compute = compute;
    config.ipam = ipam;
  }

  // Uses EXPECT because ASSERT returns without a value and does not compile in a function that
  // returns one. A failed listing is reported here and yields an empty list, hence the second ok()
  // check before the dereference.
  std::vector<std::string> LocationNames() {
    auto listed = listComputeLocations(config);
    EXPECT_TRUE(listed.ok()) << listed.error().message();
    std::vector<std::string> names;
    if (listed.ok()) {
      for (const auto& l : *listed) names.push_back(l.Name);
    }
    return names;
  }

  std::shared_ptr<FakeCompute> compute = std::make_shared<FakeCompute>();
  std::shared_ptr<FakeIPAM> ipam = std::make_shared<FakeIPAM>();
  Config config;
};

// Three pages are joined in order and the null element on the second is skipped, leaving four
// names from five elements.
TEST_F(ListingWalks, LocationsFollowEachEndCursorAndKeepPageOrder) {
  compute->location_pages.push_back(Locations({"fra1", "ams1"}, true, "c1=="));
  compute->location_pages.push_back(Locations({"", "lhr1"}, true, "c2=="));
  compute->location_pages.push_back(Locations({"nrt1"}, false, "c3=="));
  EXPECT_EQ(LocationNames(), (std::vector<std::string>{"fra1", "ams1", "lhr1", "nrt1"}));

  const auto& calls = compute->location_calls;
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& p : calls) {
    EXPECT_EQ(p.PageRequestFirst, std::optional<std::string>("50"));
    EXPECT_FALSE(p.PageRequestFilter || p.PageRequestSortBy);
  }
  // The first request carries no cursor. Each later one carries the cursor of the page before it,
  // and "c3==" is not sent because its page says there is no next one.
  EXPECT_FALSE(calls[0].PageRequestAfter);
  EXPECT_EQ(calls[1].PageRequestAfter, std::optional<std::string>("c1=="));
  EXPECT_EQ(calls[2].PageRequestAfter, std::optional<std::string>("c2=="));
}

TEST_F(ListingWalks, ShortListingsEndTheWalk) {
  struct Case {
    const char* name;
    std::vector<client::GetLocationsOK> pages;
    std::vector<std::string> want;
  };
  // Has a page block but no result list, whereas Locations({}, false, "") has a list that is
  // present and empty.
  client::GetLocationsOK no_results;
  no_results.Payload.PageInfo = models::PaginationPageInfo{};
  const Case cases[] = {
      {"an empty answer", {client::GetLocationsOK{}}, {}},
      {"no results but a page block", {no_results}, {}},
      {"an empty page", {Locations({}, false, "")}, {}},
      {"no page block after results", {Locations({"fra1"}, true, "c1", /*info=*/false)}, {"fra1"}},
      {"no next page, a cursor given", {Locations({"fra1"}, false, "c1")}, {"fra1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so calls and unused pages left by the row before must go, or the
    // call count and the pages served would be wrong.
    compute->location_calls.clear();
    compute->location_pages.clear();
    for (const auto& p : c.pages) compute->location_pages.push_back(p);
    // A decoy: a walk that asks for one page too many would return "never" and log a second call.
    compute->location_pages.push_back(Locations({"never"}, false, ""));
    EXPECT_EQ(LocationNames(), c.want);
    EXPECT_EQ(compute->location_calls.size(), 1u);
  }
}

TEST_F(ListingWalks, ANextPageWithoutACursorAndAFailedPageAreErrors) {
  compute->location_pages.push_back(Locations({"fra1"}, true, ""));
  // This page would let the walk succeed if it went on without a cursor, so the error and the
  // single call together prove that it stopped.
  compute->location_pages.push_back(Locations({"fra1"}, false, ""));
  auto listed = listComputeLocations(config);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().message(), "a page says there is a next page but gives no end cursor");
  EXPECT_EQ(compute->location_calls.size(), 1u);

  // Removes the page that the first walk left in the queue; otherwise the next walk would be
  // served that one first.
  compute->location_pages.clear();
  compute->location_pages.push_back(Locations({"fra1"}, true, "c1"));
  // The first page was fine, but the walk returns the error with its message and status and no
  // partial list.
  compute->location_pages.push_back(
      util::Error("boom", util::ErrorKind::kHttpStatus).set_http_status(500));
  listed = listComputeLocations(config);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().message(), "boom");
  EXPECT_EQ(listed.error().http_status(), 500);

  // The slug sought is not on this page, so the search needs the next one and meets the same
  // missing cursor.
  ipam->policy_pages.push_back(Policies({"a"}, true, ""));
  auto found = findComputeNetworkPolicyBySlug(config, "b");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message(), missingEndCursorError().message());
}

// "web-2", "Web" and the null element must not match "web". The match is on the second page, so
// the third stays queued although it holds the same slug, and two calls are logged.
TEST_F(ListingWalks, SlugsMatchExactlyAndTheWalkStopsAtTheMatch) {
  compute->workload_pages.push_back(Workloads({"web-2", "Web", ""}, true, "w1"));
  compute->workload_pages.push_back(Workloads({"api", "web"}, true, "w2"));
  compute->workload_pages.push_back(Workloads({"web"}, false, ""));
  auto found = findComputeWorkloadBySlug(config, "web");
  ASSERT_TRUE(found.ok()) << found.error().message();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->ID, "id-web");
  ASSERT_EQ(compute->workload_calls.size(), 2u);
  for (const auto& p : compute->workload_calls) {
    EXPECT_EQ(p.StackID, "stack-a");
    EXPECT_EQ(p.PageRequestFirst, std::optional<std::string>("50"));
  }
  EXPECT_EQ(compute->workload_calls[1].PageRequestAfter, std::optional<std::string>("w1"));

  ipam->policy_pages.push_back(Policies({"deny-all"}, true, "p1"));
  ipam->policy_pages.push_back(Policies({"allow-web"}, false, ""));
  auto policy = findComputeNetworkPolicyBySlug(config, "allow-web");
  ASSERT_TRUE(policy.ok() && policy->has_value());
  EXPECT_EQ((*policy)->ID, "id-allow-web");
  ASSERT_EQ(ipam->policy_calls.size(), 2u);
  EXPECT_EQ(ipam->policy_calls[0].StackID, "stack-a");
  EXPECT_EQ(ipam->policy_calls[1].PageRequestAfter, std::optional<std::string>("p1"));
}

// Finding nothing is a success with an empty optional, distinct from a failed listing, which is an
// error.
TEST_F(ListingWalks, NoMatchWalksEveryPage) {
  compute->workload_pages.push_back(Workloads({"a"}, true, "w1"));
  compute->workload_pages.push_back(Workloads({"b"}, false, ""));
  auto found = findComputeWorkloadBySlug(config, "web");
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());
  EXPECT_EQ(compute->workload_calls.size(), 2u);

  // No policy page is queued, so the fake answers its default without results and the search ends
  // after one call.
  auto none = findComputeNetworkPolicyBySlug(config, "web");  // an empty answer
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(ipam->policy_calls.size(), 1u);
}

}  // namespace
}  // namespace vastrel
