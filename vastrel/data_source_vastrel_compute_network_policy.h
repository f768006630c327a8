// The data source `vastrel_compute_network_policy`: an existing network policy of the configured
// stack, found by its ID or its slug, with every attribute of the resource's state.
#ifndef VASTREL_DATA_SOURCE_VASTREL_COMPUTE_NETWORK_POLICY_H_
#define VASTREL_DATA_SOURCE_VASTREL_COMPUTE_NETWORK_POLICY_H_

#include "tfsdk/provider.h"
#include "tfsdk/resource_data.h"
#include "util/error.h"

namespace vastrel {

// The resource's attributes, all computed (ReadOnlySchema of resourceComputeNetworkPolicy), with
// the arguments `id` and `slug` of which exactly one is given.
tfsdk::DataSource dataSourceComputeNetworkPolicy();

// By slug: walks the stack's network-policy listing until the slug matches exactly ("failed to read
// network policies: %v" when a page fails; "no network policy with slug %q in stack %q" when
// none does). Then, by the ID given or found, runs the resource's read
// (resourceComputeNetworkPolicyRead) and copies its state; a 404 is "network policy %q not found in
// stack %q", any other failure the read's own error.
util::Status dataSourceComputeNetworkPolicyRead(tfsdk::ResourceData& d, const tfsdk::Meta& meta);

}  // namespace vastrel

#endif  // VASTREL_DATA_SOURCE_VASTREL_COMPUTE_NETWORK_POLICY_H_
