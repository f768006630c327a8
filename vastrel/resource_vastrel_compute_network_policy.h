// The resource type `vastrel_compute_network_policy`: its attribute tree and the callbacks that
// keep one network policy of the configured stack in step with the IPAM service.
//
// Every callback takes the resource data and the configured record (a vastrel::Config). Create and
// update end by running read. Read and update treat a 404 from the API as "the policy is gone":
// they clear the ID and succeed. Delete does not: a 404 on delete is reported like any other
// failure and the ID stays.
#ifndef VASTREL_RESOURCE_VASTREL_COMPUTE_NETWORK_POLICY_H_
#define VASTREL_RESOURCE_VASTREL_COMPUTE_NETWORK_POLICY_H_

#include <vector>

#include "tfsdk/provider.h"
#include "tfsdk/resource_data.h"
#include "tfsdk/schema.h"
#include "util/error.h"

namespace vastrel {

// The resource definition: name, slug (force-new), description, labels, annotations,
// instance_selector, network_selector, policy_types, priority, ingress and egress, with the five
// callbacks below. `cidr` and every `except` entry of an IP block are checked by validateSubnet;
// nothing else checks a value.
tfsdk::Resource resourceComputeNetworkPolicy();

// The `from` / `to` attribute of a rule: an optional list of at most one host rule block
// (instance_selector, network_selector, ip_block). A fresh definition on every call.
tfsdk::Schema resourceComputeNetworkPolicyHostRuleSchema();

// Create: on failure "failed to create network policy: %v" and no ID; on success the ID is the new
// policy's ID and read runs.
util::Status resourceComputeNetworkPolicyCreate(tfsdk::ResourceData& d, const tfsdk::Meta& meta);
// Read: "failed to read network policy: %v", or the first failing attribute write's
// "Error setting <attribute>: %v" (attributes written before it keep their new values).
util::Status resourceComputeNetworkPolicyRead(tfsdk::ResourceData& d, const tfsdk::Meta& meta);
// Update: sends the whole policy (its ID in the path and in the body);
// "failed to update network policy: %v".
util::Status resourceComputeNetworkPolicyUpdate(tfsdk::ResourceData& d, const tfsdk::Meta& meta);
// Delete: "failed to delete network policy: %v", 404 included; the ID stays on failure.
util::Status resourceComputeNetworkPolicyDelete(tfsdk::ResourceData& d, const tfsdk::Meta& meta);
// Import: the given resource data, unchanged (its ID is the policy ID); the host then reads.
util::Result<std::vector<tfsdk::ResourceData>> resourceComputeNetworkPolicyImportState(
    tfsdk::ResourceData& d, const tfsdk::Meta& meta);

}  // namespace vastrel

#endif  // VASTREL_RESOURCE_VASTREL_COMPUTE_NETWORK_POLICY_H_
