#include "vastrel/data_source_vastrel_compute_workload.h"

#include "vastrel/data_source_shared.h"
#include "vastrel/listing.h"
#include "vastrel/resource_vastrel_compute_workload.h"

namespace vastrel {

tfsdk::DataSource dataSourceComputeWorkload() {
  tfsdk::DataSource ds;
  ds.schema = tfsdk::ReadOnlySchema(resourceComputeWorkload().schema);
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
