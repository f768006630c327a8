#include "vastrel/data_source_vastrel_compute_network_policy.h"

#include <utility>

#include "vastrel/data_source_shared.h"
#include "vastrel/listing.h"
#include "vastrel/resource_vastrel_compute_network_policy.h"

namespace vastrel {

tfsdk::DataSource dataSourceComputeNetworkPolicy() {
  tfsdk::DataSource ds;
  tfsdk::SchemaMap resource = resourceComputeNetworkPolicy().schema;
  ds.schema = tfsdk::ReadOnlySchema(resource);
  // An attribute that the resource shows null shows null here too.
  ds.reads_like = std::move(resource);
  dataSourceLookupArguments(ds.schema);
  ds.read = dataSourceComputeNetworkPolicyRead;
  return ds;
}

util::Status dataSourceComputeNetworkPolicyRead(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  return dataSourceReadOneObject(d, meta, {.noun = "network policy", .plural = "network policies"},
                                 findComputeNetworkPolicyBySlug, resourceComputeNetworkPolicy());
}

}  // namespace vastrel
