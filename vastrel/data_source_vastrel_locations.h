// The data source `vastrel_locations`: the platform's edge locations, narrowed by exact codes.
#ifndef VASTREL_DATA_SOURCE_VASTREL_LOCATIONS_H_
#define VASTREL_DATA_SOURCE_VASTREL_LOCATIONS_H_

#include "tfsdk/provider.h"
#include "tfsdk/resource_data.h"
#include "tfsdk/value.h"
#include "util/error.h"
#include "vastrel/internal/models/instance.h"

namespace vastrel {

// Arguments continent_code, country_code, region_code and city_code (optional strings); computed
// `locations` (a list of objects with the attributes of an instance's location block) and `id`.
tfsdk::DataSource dataSourceLocations();

// Lists every location (all pages, listing.h) and keeps, in the API's order, those that match
// every filter that is given (exact text; an empty text filters nothing). The ID names the
// filters: "country_code=DE,city_code=FRA" in the order of the arguments above, "all" with none.
// A failed listing: "failed to read locations: %v".
util::Status dataSourceLocationsRead(tfsdk::ResourceData& d, const tfsdk::Meta& meta);

// One location object: the eleven texts (empty when absent) and latitude and longitude.
tfsdk::Value flattenComputeLocation(const models::Workloadv1Location& location);

}  // namespace vastrel

#endif  // VASTREL_DATA_SOURCE_VASTREL_LOCATIONS_H_
