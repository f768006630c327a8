// Conversions between the resource data of `vastrel_compute_network_policy` and the API record
// V1NetworkPolicy. `convert*` builds the record that create and update send; `flatten*` turns the
// parts of a returned record into attribute values (a nested block is a list of objects). Values
// are copied as they stand, with no check and no change of case; none of these functions reports
// an error.
//
// Present versus absent in what conversion builds: Metadata and both its maps, the five lists of
// Spec (V1NetworkPolicySpec), and every rule's Protocols are always present (empty when there is
// nothing to send); From / To and each protocol member are present only when their block is given;
// a present host rule has all three lists and a present port record both port lists.
#ifndef VASTREL_STRUCTURE_COMPUTE_NETWORK_POLICY_H_
#define VASTREL_STRUCTURE_COMPUTE_NETWORK_POLICY_H_

#include <optional>
#include <string_view>
#include <vector>

#include "tfsdk/resource_data.h"
#include "tfsdk/value.h"
#include "util/error.h"
#include "vastrel/internal/models/network_policy.h"

namespace vastrel {

using IngressList = std::vector<std::optional<models::V1Ingress>>;
using EgressList = std::vector<std::optional<models::V1Egress>>;
using IPBlockList = std::vector<std::optional<models::V1IPBlock>>;
using PolicyTypeList = std::vector<models::NetworkPolicySpecPolicyType>;

// The whole policy: name, slug, description, metadata (labels and annotations only) and spec.
// ID and StackID are left empty.
models::V1NetworkPolicy convertComputeNetworkPolicy(const tfsdk::ResourceData& d);

// Each text as is, in order.
PolicyTypeList convertComputeNetworkPolicyTypes(const tfsdk::Value& list);

// One rule per block of the list at `prefix` ("ingress" / "egress"), in order.
IngressList convertComputeNetworkPolicyIngress(std::string_view prefix,
                                               const tfsdk::ResourceData& d);
EgressList convertComputeNetworkPolicyEgress(std::string_view prefix, const tfsdk::ResourceData& d);

// The first host rule block of `list`, or absent for an empty list.
std::optional<models::V1HostRule> convertComputeNetworkPolicyHostRule(const tfsdk::Value& list);

// One V1IPBlock per block, in order.
IPBlockList convertComputeNetworkPolicyIPBlock(const tfsdk::Value& list);

// The first protocol block of `list`; an empty V1Protocols for an empty list. `ah`, `esp`, `gre`
// and `icmp` mark presence only (an empty record when their list has an element).
models::V1Protocols convertComputeNetworkPolicyProtocols(const tfsdk::Value& list);

// The first port list block of `list`, or absent for an empty list.
std::optional<models::V1ProtocolTCP> convertComputeNetworkPolicyProtocolTCP(
    const tfsdk::Value& list);
std::optional<models::V1ProtocolTCPUDP> convertComputeNetworkPolicyProtocolTCPUDP(
    const tfsdk::Value& list);
std::optional<models::V1ProtocolUDP> convertComputeNetworkPolicyProtocolUDP(
    const tfsdk::Value& list);

// Writes name, slug, description, labels, annotations, instance_selector, network_selector,
// policy_types, priority, ingress and egress, in that order (the selectors keep the order `d`
// holds, and a rule whose protocols the API answers empty keeps a protocol block that selects
// nothing where `d` holds one at its position). The first failing write ends it with "Error
// setting <attribute>: %v"; what was written before stays. Metadata and Spec the API left out are
// read as empty ones.
util::Status flattenComputeNetworkPolicy(tfsdk::ResourceData& d,
                                         const models::V1NetworkPolicy& policy);

// One rule object per present rule, in API order.
tfsdk::Value flattenComputeNetworkPolicyIngress(const std::optional<IngressList>& rules);
tfsdk::Value flattenComputeNetworkPolicyEgress(const std::optional<EgressList>& rules);

// An empty list for an absent record or one with no member present; else a list of one protocol
// object holding a key for each present member (an empty block for ah, esp, gre and icmp).
tfsdk::Value flattenComputeNetworkPolicyProtocols(const std::optional<models::V1Protocols>& p);

// An empty list for absent; else a list of one host rule object (selectors in API order).
tfsdk::Value flattenComputeNetworkPolicyHostRule(const std::optional<models::V1HostRule>& rule);

// One IP block object per present block, in API order.
tfsdk::Value flattenComputeNetworkPolicyIPBlock(const std::optional<IPBlockList>& blocks);

// The texts in API order; absent gives an empty list.
tfsdk::Value flattenComputeNetworkPolicyTypes(const std::optional<PolicyTypeList>& types);

}  // namespace vastrel

#endif  // VASTREL_STRUCTURE_COMPUTE_NETWORK_POLICY_H_
