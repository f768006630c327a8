/*
 * Runs the data source read callbacks for locations, workloads and network policies against fake
 * API clients and checks the state or the error text they produce. A test fills the fakes first,
 * with listing pages or a stored object, then calls the fixture's Read, which builds the resource
 * data, runs the callback and hands back the state. The fixture and the Config given to the
 * callbacks share the same fakes, so a test can also look afterwards at the calls they recorded.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "listing_fakes.h"
#include "tfsdk/internal/engine.h"
#include "tfsdk/resource_data.h"
#include "vastrel/config.h"
#include "vastrel/data_source_vastrel_compute_network_policy.h"
#include "vastrel/data_source_vastrel_compute_workload.h"
#include "vastrel/data_source_vastrel_locations.h"

namespace vastrel {
namespace {

using tfsdk::Value;

class DataSourceReads : public ::testing::Test {
 protected:
  // The default initializers of `compute` and `ipam` run before this body although they are
  // declared further down, so the Config gets the very objects the tests fill.
  DataSourceReads() {
    auto config = std::make_shared<Config>();
    config->StackID = "stack-a";
    config->compute = compute;
    config->ipam = ipam;
    meta = config;
  }

  // The data source's data for `config`, read by its callback.
  util::Status Read(const tfsdk::DataSource& ds, Value config, Value* state) {
    // The empty Value stands in the place of the prior state: a data source read starts from its
    // configuration alone.
    tfsdk::ResourceData d(tfsdk::DataSourceSchemaWithId(ds), Value(), std::move(config));
    // The status is held until the state has been copied out, so a failed read sets `*state` too;
    // callers check the status first.
    util::Status st = ds.read(d, meta);
    *state = d.State();
    return st;
  }

  std::shared_ptr<fakes::FakeCompute> compute = std::make_shared<fakes::FakeCompute>();
  std::shared_ptr<fakes::FakeIPAM> ipam = std::make_shared<fakes::FakeIPAM>();
  tfsdk::Meta meta;
};

// The filters are joined with "and": US alone keeps a and c, US with NA-E keeps only c. The id is
// built from the filters that took part, or is "all" when none did.
TEST_F(DataSourceReads, LocationsKeepTheApiOrderOfThoseMatchingEveryFilter) {
  auto page = fakes::Locations({"a", "b", "c"}, false, "");
  const char* countries[] = {"US", "DE", "US"};
  const char* regions[] = {"NA-W", "EU-W", "NA-E"};
  // Gives a US/NA-W, b DE/EU-W and c US/NA-E, so the country filter alone and the two filters
  // together select different sets.
  for (size_t i = 0; i < 3; ++i) {
    (*page.Payload.Results)[i]->CountryCode = countries[i];
    (*page.Payload.Results)[i]->RegionCode = regions[i];
  }
  (*page.Payload.Results)[0]->Latitude = 47.6;
  struct Case {
    const char* name;
    Value config;
    std::vector<std::string> want;
    std::string id;
  } cases[] = {
      {"no filter", Value::Object({}), {"a", "b", "c"}, "all"},
      {"one",
       Value::Object({{"country_code", Value::String("US")}}),
       {"a", "c"},
       "country_code=US"},
      {"all given must match",
       Value::Object(
           {{"country_code", Value::String("US")}, {"region_code", Value::String("NA-E")}}),
       {"c"},
       "country_code=US,region_code=NA-E"},
      {"exact text", Value::Object({{"country_code", Value::String("us")}}), {}, "country_code=us"},
      {"an empty text filters nothing",
       Value::Object({{"city_code", Value::String("")}}),
       {"a", "b", "c"},
       "all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // push_back copies the page, so every case lists the same three locations and `page` is still
    // whole for the checks after the loop.
    compute->location_pages.push_back(page);
    Value state;
    ASSERT_TRUE(Read(dataSourceLocations(), c.config, &state).ok());
    std::vector<std::string> names;
    for (const Value& l : state.At("locations").AsList()) names.push_back(l.At("name").AsString());
    EXPECT_EQ(names, c.want);
    EXPECT_EQ(state.At("id").AsString(), c.id);
  }
  // Only the latitude was set in this test; the missing longitude and city must come out as 0 and
  // empty text, not as null.
  Value first = flattenComputeLocation(*page.Payload.Results->front());
  EXPECT_EQ(first.At("latitude"), Value::Float(47.6));
  EXPECT_EQ(first.At("longitude"), Value::Float(0));
  EXPECT_EQ(first.At("city"), Value::String(""));
  // Pins the size of the flattened object: a field added to or dropped from it has to change this
  // count as well.
  EXPECT_EQ(first.AsMap().size(), 13u);

  // An error queued in place of a page makes the listing itself fail; its text must follow the
  // prefix that says what was being read.
  compute->location_pages.push_back(util::Error("connection reset"));
  Value state;
  util::Status failed = Read(dataSourceLocations(), Value::Object({}), &state);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "failed to read locations: connection reset");
}

// A slug is resolved in two steps: the listing gives the ID, then the workload is read by that ID.
// The name "Web" can be checked because it comes from the second step.
TEST_F(DataSourceReads, WorkloadBySlugReadsTheFoundIdLikeTheResource) {
  compute->workload_pages.push_back(fakes::Workloads({"api", "web"}, false, ""));
  compute->stored = models::V1Workload{.ID = "id-web", .Name = "Web", .Slug = "web"};
  Value state;
  util::Status st =
      Read(dataSourceComputeWorkload(), Value::Object({{"slug", Value::String("web")}}), &state);
  ASSERT_TRUE(st.ok()) << st.error().message();
  ASSERT_EQ(compute->workload_reads.size(), 1u);
  EXPECT_EQ(compute->workload_reads[0].WorkloadID, "id-web");
  EXPECT_EQ(compute->workload_reads[0].StackID, "stack-a");
  EXPECT_EQ(state.At("id"), Value::String("id-web"));
  EXPECT_EQ(state.At("name"), Value::String("Web"));
  EXPECT_EQ(state.At("instances"), Value::List({}));
}

TEST_F(DataSourceReads, NotFoundAndFailedListingsNameWhatWasLookedFor) {
  // The stored IDs are w-1 and p-1, so the lookups of w-9 and p-9 miss.
  compute->stored = models::V1Workload{.ID = "w-1", .Slug = "web"};
  ipam->stored = models::V1NetworkPolicy{.ID = "p-1", .Slug = "web"};
  struct Case {
    const char* name;
    tfsdk::DataSource ds;
    Value config;
    std::string want;
  } cases[] = {
      {"workload by ID", dataSourceComputeWorkload(), Value::Object({{"id", Value::String("w-9")}}),
       R"(compute workload "w-9" not found in stack "stack-a")"},
      {"workload by slug", dataSourceComputeWorkload(),
       Value::Object({{"slug", Value::String("nope")}}),
       R"(no compute workload with slug "nope" in stack "stack-a")"},
      {"policy by ID", dataSourceComputeNetworkPolicy(),
       Value::Object({{"id", Value::String("p-9")}}),
       R"(network policy "p-9" not found in stack "stack-a")"},
      {"policy by slug", dataSourceComputeNetworkPolicy(),
       Value::Object({{"slug", Value::String("nope")}}),
       R"(no network policy with slug "nope" in stack "stack-a")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value state;
    util::Status st = Read(c.ds, c.config, &state);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), c.want);
  }

  // This page claims a successor but has an empty end cursor. It has to be an error, because
  // ending the search there could report a slug as missing that sits on a later page.
  compute->workload_pages.push_back(fakes::Workloads({"a"}, true, ""));
  ipam->policy_pages.push_back(util::Error("boom"));
  Value state;
  util::Status w =
      Read(dataSourceComputeWorkload(), Value::Object({{"slug", Value::String("x")}}), &state);
  EXPECT_EQ(w.error().message(),
            "failed to read compute workloads: a page says there is a next page but gives no end "
            "cursor");
  util::Status p =
      Read(dataSourceComputeNetworkPolicy(), Value::Object({{"slug", Value::String("x")}}), &state);
  EXPECT_EQ(p.error().message(), "failed to read network policies: boom");
}

}  // namespace
}  // namespace vastrel
