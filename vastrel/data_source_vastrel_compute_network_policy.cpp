#include "vastrel/data_source_vastrel_compute_network_policy.h"

#include <memory>
#include <string>

#include "util/format.h"
#include "vastrel/config.h"
#include "vastrel/data_source_vastrel_core.h"
#include "vastrel/errors.h"
#include "vastrel/listing.h"
#include "vastrel/resource_toolkit.h"
#include "vastrel/resource_vastrel_compute_network_policy.h"

namespace vastrel {

tfsdk::DataSource dataSourceComputeNetworkPolicy() {
  tfsdk::DataSource ds;
  ds.schema = tfsdk::ReadOnlySchema(resourceComputeNetworkPolicy().schema);
  dataSourceLookupArguments(ds.schema);
  ds.read = dataSourceComputeNetworkPolicyRead;
  return ds;
}

util::Status dataSourceComputeNetworkPolicyRead(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  const Config& config = configOf(meta);
  std::string id = d.Get("id").AsString();
  if (id.empty()) {
    const std::string slug = d.Get("slug").AsString();
    auto found = findComputeNetworkPolicyBySlug(config, slug);
    if (!found.ok()) {
      return util::Wrap("failed to read network policies: %v", NewVastrelError(found.error()));
    }
    if (!*found) {
      return util::Error(
          util::Format("no network policy with slug %q in stack %q", slug, config.StackID));
    }
    id = (*found)->ID;
  }
  auto not_found = [&] {
    return util::Error(util::Format("network policy %q not found in stack %q", id, config.StackID));
  };
  if (id.empty()) return not_found();
  tfsdk::ResourceData policy(
      std::make_shared<const tfsdk::SchemaMap>(resourceComputeNetworkPolicy().schema),
      tfsdk::Value(), tfsdk::Value());
  policy.SetId(id);
  UTIL_RETURN_IF_ERROR(resourceComputeNetworkPolicyRead(policy, meta));
  if (policy.Id().empty()) return not_found();
  return dataSourceSetFromResourceState(d, policy.State());
}

}  // namespace vastrel
