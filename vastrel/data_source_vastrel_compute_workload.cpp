#include "vastrel/data_source_vastrel_compute_workload.h"

#include <utility>

#include "vastrel/data_source_shared.h"
#include "vastrel/listing.h"
#include "vastrel/resource_vastrel_compute_workload.h"

namespace vastrel {

tfsdk::DataSource dataSourceComputeWorkload() {
  tfsdk::DataSource ds;
  tfsdk::SchemaMap resource = resourceComputeWorkload().schema;
  ds.schema = tfsdk::ReadOnlySchema(resource);
  // An attribute that the resource shows null shows null here too.
  ds.reads_like = std::move(resource);
  dataSourceLookupArguments(ds.schema);
  // Their only sensitive member is an environment variable's secret_value, which no read ever
  // writes (the API does not return it), so these lists carry no secret.
  ds.schema["container"].sensitive = false;
  ds.schema["instances"].sensitive = false;
  ds.read = dataSourceComputeWorkloadRead;
  return ds;
}

util::Status dataSourceComputeWorkloadRead(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  return dataSourceReadOneObject(d, meta,
                                 {.noun = "compute workload", .plural = "compute workloads"},
                                 findComputeWorkloadBySlug, resourceComputeWorkload());
}

}  // namespace vastrel
