#include "vastrel/data_source_vastrel_locations.h"

#include <memory>
#include <string>
#include <utility>

#include "vastrel/config.h"
#include "vastrel/listing.h"
#include "vastrel/resource_toolkit.h"
#include "vastrel/resource_vastrel_compute_workload_blocks.h"

namespace vastrel {
namespace {

using tfsdk::Value;
using tfsdk::ValueType;

// Pairs an argument name with a pointer to a model member, so one loop can compare different
// fields.
struct Filter {
  const char* argument;
  std::string models::Workloadv1Location::*field;
};

// The row order is also the order of the parts in the data source's ID, so moving a row changes
// existing IDs.
constexpr Filter kFilters[] = {
    {"continent_code", &models::Workloadv1Location::ContinentCode},
    {"country_code", &models::Workloadv1Location::CountryCode},
    {"region_code", &models::Workloadv1Location::RegionCode},
    {"city_code", &models::Workloadv1Location::CityCode},
};

}  // namespace

tfsdk::DataSource dataSourceLocations() {
  tfsdk::DataSource ds;
  for (const Filter& f : kFilters) {
    ds.schema[f.argument] = {.type = ValueType::kString, .optional = true};
  }
  ds.schema["locations"] = {.type = ValueType::kList,
                            .computed = true,
                            .elem = tfsdk::Block(tfsdk::ReadOnlySchema(resourceComputeLocation()))};
  ds.read = dataSourceLocationsRead;
  return ds;
}

util::Status dataSourceLocationsRead(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const Config& config = configOf(meta);
  std::string id;
  // The pointers refer to rows of kFilters, which has static storage, so they stay valid.
  std::vector<std::pair<const Filter*, std::string>> given;
  for (const Filter& f : kFilters) {
    auto [value, set] = d.GetOk(f.argument);
    // An unset filter adds neither a condition nor a part of the ID.
    if (!set) continue;
    given.emplace_back(&f, value.AsString());
    if (!id.empty()) id += ',';
    id += f.argument;
    id += '=';
    id += value.AsString();
  }
  auto listed = listComputeLocations(config);
  if (!listed.ok()) {
    return operationFailed({.noun = "locations", .record = "location"}, "read", listed.error());
  }
  tfsdk::ValueList locations;
  for (const auto& location : *listed) {
    bool match = true;
    // With no filter given the loop does not run and `match` stays true, so every location is
    // kept.
    for (const auto& [filter, want] : given) match = match && location.*(filter->field) == want;
    if (match) locations.push_back(flattenComputeLocation(location));
  }
  UTIL_RETURN_IF_ERROR(setAttribute(d, "locations", Value::List(std::move(locations))));
  // Set last, so a failed listing or write leaves the ID untouched.
  d.SetId(id.empty() ? "all" : id);
  return util::Status::Ok();
}

// The keys have to match the attribute names of resourceComputeLocation, which supplies the
// element schema of `locations`.
Value flattenComputeLocation(const models::Workloadv1Location& l) {
  return Value::Object({
      {"name", Value::String(l.Name)},
      {"city", Value::String(l.City)},
      {"city_code", Value::String(l.CityCode)},
      {"subdivision", Value::String(l.Subdivision)},
      {"subdivision_code", Value::String(l.SubdivisionCode)},
      {"country", Value::String(l.Country)},
      {"country_code", Value::String(l.CountryCode)},
      {"region", Value::String(l.Region)},
      {"region_code", Value::String(l.RegionCode)},
      {"continent", Value::String(l.Continent)},
      {"continent_code", Value::String(l.ContinentCode)},
      {"latitude", Value::Float(l.Latitude)},
      {"longitude", Value::Float(l.Longitude)},
  });
}

}  // namespace vastrel
