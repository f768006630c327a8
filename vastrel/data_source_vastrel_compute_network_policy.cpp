/*
 * Offers the network policy resource as a read-only data source. Its schema is derived from the
 * resource's own, so an attribute added there appears here too. The read hands a slug finder and
 * the resource to dataSourceReadOneObject, which settles the ID, runs the resource's read and
 * copies the state across.
 */
#include "vastrel/data_source_vastrel_compute_network_policy.h"

#include <utility>

#include "vastrel/data_source_shared.h"
#include "vastrel/listing.h"
#include "vastrel/resource_vastrel_compute_network_policy.h"

namespace vastrel {

tfsdk::DataSource dataSourceComputeNetworkPolicy() {
  tfsdk::DataSource ds;
  tfsdk::SchemaMap resource = resourceComputeNetworkPolicy().schema;
  // Has to come before the move below, which leaves `resource` without usable content.
  ds.schema = tfsdk::ReadOnlySchema(resource);
  // An attribute that the resource shows null shows null here too.
  ds.reads_like = std::move(resource);
  // Replaces the computed-only `id` and `slug` with ones a user can set, so it must follow the
  // read-only conversion. It must also precede describe, because the new entries carry no
  // description.
  dataSourceLookupArguments(ds.schema);
  describe(ds.schema,
           {{"id",
             "The policy's ID. A policy with no such ID fails the read with `network policy "
             "\"<id>\" not found in stack \"<stack>\"`."},
            {"slug",
             "The policy's slug, matched exactly. The stack's policy listing is read page by page "
             "until a policy with this slug is found; none fails the read with `no network policy "
             "with slug \"<slug>\" in stack \"<stack>\"`."},
            {"name", "The policy's display name."},
            {"description", "Its description."},
            {"labels", "Labels of the policy."},
            {"annotations", "Annotations of the policy."},
            {"instance_selector", "Match expressions picking the instances the policy applies to."},
            {"network_selector", "Match expressions picking the networks the policy applies to."},
            {"policy_types", "The directions the policy governs."},
            {"priority", "The policy's priority."},
            {"ingress", "Ingress rules."},
            {"egress", "Egress rules."}});
  ds.description =
      "Reads a network policy of the provider's stack that is managed elsewhere, found by its ID "
      "or by its slug. Every attribute of the `vastrel_compute_network_policy` resource comes back "
      "under the same name, with the value the API returns.";
  ds.read = dataSourceComputeNetworkPolicyRead;
  return ds;
}

util::Status dataSourceComputeNetworkPolicyRead(tfsdk::ResourceData& d, const tfsdk::Meta& meta) {
  // The finder is called only when `id` is empty. The temporary resource lives until the call
  // returns, long enough for its schema and read to be used.
  return dataSourceReadOneObject(d, meta, {.noun = "network policy", .plural = "network policies"},
                                 findComputeNetworkPolicyBySlug, resourceComputeNetworkPolicy());
}

}  // namespace vastrel
