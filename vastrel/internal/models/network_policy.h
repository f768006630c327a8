// Network policy records: the policy, its spec, ingress and egress rules with protocols and host
// rules, and the envelopes of the network policy operations.
#ifndef VASTREL_INTERNAL_MODELS_NETWORK_POLICY_H_
#define VASTREL_INTERNAL_MODELS_NETWORK_POLICY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vastrel/internal/models/common.h"
#include "vastrel/internal/models/record.h"

namespace vastrel::models {

using NetworkPolicySpecPolicyType = std::string;
using V1Action = std::string;
// Both lists are filled by dynamic initialization in the .cpp, so validation must not run from
// another file's static initializer, where they may still be empty.
extern const EnumList networkPolicySpecPolicyTypeEnum;
extern const EnumList v1ActionEnum;
// Exact, case-sensitive match: "INGRESS" passes, "ingress" and "" give failure 606. The record
// walk calls ValidateEnum itself, with the list named in the field declaration.
inline util::Status ValidateNetworkPolicySpecPolicyType(std::string_view v) {
  return ValidateEnum(v, networkPolicySpecPolicyTypeEnum);
}
inline util::Status ValidateV1Action(std::string_view v) { return ValidateEnum(v, v1ActionEnum); }

// A protocol without ports: present as {}, members ignored on reading.
struct V1ProtocolAh {
  // Shown in type errors, and serves as the record's identity in the credential key walk: of two
  // records sharing a name, the second would not be visited.
  static constexpr std::string_view kRecordName = "V1ProtocolAh";
  // An empty tuple is still needed, because the Record concept asks for both Fields() and
  // kRecordName before a codec is chosen.
  static auto Fields() { return std::tuple<>(); }
};

struct V1ProtocolEsp {
  static constexpr std::string_view kRecordName = "V1ProtocolEsp";
  static auto Fields() { return std::tuple<>(); }
};

struct V1ProtocolGre {
  static constexpr std::string_view kRecordName = "V1ProtocolGre";
  static auto Fields() { return std::tuple<>(); }
};

struct V1ProtocolIcmp {
  static constexpr std::string_view kRecordName = "V1ProtocolIcmp";
  static auto Fields() { return std::tuple<>(); }
};

// A protocol with ports; ports are texts.
struct V1ProtocolTCP {
  // Absent is written as null and present but empty as [], so the two survive a round trip.
  // Elements must be JSON strings: ["80"] reads, [80] fails the read, and a null element becomes
  // an empty text.
  std::optional<std::vector<std::string>> DestinationPorts{};
  std::optional<std::vector<std::string>> SourcePorts{};

  static constexpr std::string_view kRecordName = "V1ProtocolTCP";
  static auto Fields() {
    using Self = V1ProtocolTCP;
    return std::make_tuple(VASTREL_FIELD(DestinationPorts, "destinationPorts", kAlways),
                           VASTREL_FIELD(SourcePorts, "sourcePorts", kAlways));
  }
};

// Repeats the members and keys of V1ProtocolTCP; nothing ties the two together, so a change to one
// does not reach the other.
struct V1ProtocolUDP {
  std::optional<std::vector<std::string>> DestinationPorts{};
  std::optional<std::vector<std::string>> SourcePorts{};

  static constexpr std::string_view kRecordName = "V1ProtocolUDP";
  static auto Fields() {
    using Self = V1ProtocolUDP;
    return std::make_tuple(VASTREL_FIELD(DestinationPorts, "destinationPorts", kAlways),
                           VASTREL_FIELD(SourcePorts, "sourcePorts", kAlways));
  }
};

struct V1ProtocolTCPUDP {
  std::optional<std::vector<std::string>> DestinationPorts{};
  std::optional<std::vector<std::string>> SourcePorts{};

  static constexpr std::string_view kRecordName = "V1ProtocolTCPUDP";
  static auto Fields() {
    using Self = V1ProtocolTCPUDP;
    return std::make_tuple(VASTREL_FIELD(DestinationPorts, "destinationPorts", kAlways),
                           VASTREL_FIELD(SourcePorts, "sourcePorts", kAlways));
  }
};

// The protocols a rule matches.
struct V1Protocols {
  // For the four portless protocols presence is the whole message: a set Ah is written as "ah":{}
  // although it has no members, and an absent one is left out.
  std::optional<V1ProtocolAh> Ah{};
  std::optional<V1ProtocolEsp> Esp{};
  std::optional<V1ProtocolGre> Gre{};
  std::optional<V1ProtocolIcmp> Icmp{};
  std::optional<V1ProtocolTCP> TCP{};
  std::optional<V1ProtocolTCPUDP> TCPUDP{};
  std::optional<V1ProtocolUDP> UDP{};

  static constexpr std::string_view kRecordName = "V1Protocols";
  static auto Fields() {
    using Self = V1Protocols;
    return std::make_tuple(VASTREL_FIELD(Ah, "ah", kIfSet), VASTREL_FIELD(Esp, "esp", kIfSet),
                           VASTREL_FIELD(Gre, "gre", kIfSet), VASTREL_FIELD(Icmp, "icmp", kIfSet),
                           VASTREL_FIELD(TCP, "tcp", kIfSet, kNested),
                           VASTREL_FIELD(TCPUDP, "tcpUdp", kIfSet, kNested),
                           VASTREL_FIELD(UDP, "udp", kIfSet, kNested));
  }
};

// With nothing set this is written as {"except":null}: an empty Cidr is left out, an absent Except
// is not. The validation walk does not check the Cidr text.
struct V1IPBlock {
  std::string Cidr{};
  std::optional<std::vector<std::string>> Except{};

  static constexpr std::string_view kRecordName = "V1IPBlock";
  static auto Fields() {
    using Self = V1IPBlock;
    return std::make_tuple(VASTREL_FIELD(Cidr, "cidr", kIfSet),
                           VASTREL_FIELD(Except, "except", kAlways));
  }
};

// A set of hosts, by selectors and address blocks.
struct V1HostRule {
  // Elements are optional so that a null inside the list is kept as an absent element. Validation
  // passes over those, and code using the list must test each element first.
  std::optional<std::vector<std::optional<V1MatchExpression>>> InstanceSelectors{};
  std::optional<std::vector<std::optional<V1IPBlock>>> IPBlock{};
  std::optional<std::vector<std::optional<V1MatchExpression>>> NetworkSelectors{};

  static constexpr std::string_view kRecordName = "V1HostRule";
  static auto Fields() {
    using Self = V1HostRule;
    // A failing record element comes back as a composite, which keeps its own text, so the
    // element's index is not added to it.
    return std::make_tuple(
        VASTREL_FIELD(InstanceSelectors, "instanceSelectors", kAlways, kEachElement),
        VASTREL_FIELD(IPBlock, "ipBlock", kAlways, kEachElement),
        VASTREL_FIELD(NetworkSelectors, "networkSelectors", kAlways, kEachElement));
  }
};

// One inbound rule.
struct V1Ingress {
  // An empty Action is omitted from the JSON and skipped by validation, so leaving it unset is not
  // an error; a non-empty one must be in v1ActionEnum.
  V1Action Action{};
  std::string Description{};
  std::optional<V1HostRule> From{};
  std::optional<V1Protocols> Protocols{};

  static constexpr std::string_view kRecordName = "V1Ingress";
  static auto Fields() {
    using Self = V1Ingress;
    return std::make_tuple(VASTREL_FIELD(Action, "action", kIfSet, kEnum, &v1ActionEnum),
                           VASTREL_FIELD(Description, "description", kIfSet),
                           VASTREL_FIELD(From, "from", kIfSet, kNested),
                           VASTREL_FIELD(Protocols, "protocols", kIfSet, kNested));
  }
};

// One outbound rule.
struct V1Egress {
  V1Action Action{};
  std::string Description{};
  std::optional<V1Protocols> Protocols{};
  // Counterpart of From in V1Ingress. The key is "to", so a "from" member in an egress rule is
  // ignored as unknown.
  std::optional<V1HostRule> To{};

  static constexpr std::string_view kRecordName = "V1Egress";
  static auto Fields() {
    using Self = V1Egress;
    return std::make_tuple(VASTREL_FIELD(Action, "action", kIfSet, kEnum, &v1ActionEnum),
                           VASTREL_FIELD(Description, "description", kIfSet),
                           VASTREL_FIELD(Protocols, "protocols", kIfSet, kNested),
                           VASTREL_FIELD(To, "to", kIfSet, kNested));
  }
};

// An ingress rule with Action "DENY" fails as "action in body should be one of [UNDEFINED BLOCK
// ALLOW]", wrapped in one composite for the rule and another for this spec.
struct V1NetworkPolicySpec {
  std::optional<std::vector<std::optional<V1Egress>>> Egress{};
  std::optional<std::vector<std::optional<V1Ingress>>> Ingress{};
  std::optional<std::vector<std::optional<V1MatchExpression>>> InstanceSelectors{};
  std::optional<std::vector<std::optional<V1MatchExpression>>> NetworkSelectors{};
  // Elements do not get the empty-text exemption a single enum field has: "" in second place fails
  // as "policyTypes.1".
  std::optional<std::vector<NetworkPolicySpecPolicyType>> PolicyTypes{};
  // 0 is left out when writing, so a priority of 0 and an unset one look alike on the wire. A
  // fraction or a number outside 32 bits fails the read.
  int32_t Priority = 0;

  static constexpr std::string_view kRecordName = "V1NetworkPolicySpec";
  static auto Fields() {
    using Self = V1NetworkPolicySpec;
    // Tuple order fixes both the JSON member order and the order of failures. The lists are
    // kAlways, so an empty spec is written with five null members and no priority.
    return std::make_tuple(
        VASTREL_FIELD(Egress, "egress", kAlways, kEachElement),
        VASTREL_FIELD(Ingress, "ingress", kAlways, kEachElement),
        VASTREL_FIELD(InstanceSelectors, "instanceSelectors", kAlways, kEachElement),
        VASTREL_FIELD(NetworkSelectors, "networkSelectors", kAlways, kEachElement),
        VASTREL_FIELD(PolicyTypes, "policyTypes", kAlways, kEachElement,
                      &networkPolicySpecPolicyTypeEnum),
        VASTREL_FIELD(Priority, "priority", kIfSet));
  }
};

// One network policy of a stack.
struct V1NetworkPolicy {
  std::string Description{};
  std::string ID{};
  std::optional<V1Metadata> Metadata{};
  std::string Name{};
  std::string Slug{};
  std::optional<V1NetworkPolicySpec> Spec{};
  std::string StackID{};

  static constexpr std::string_view kRecordName = "V1NetworkPolicy";
  static auto Fields() {
    using Self = V1NetworkPolicy;
    return std::make_tuple(
        VASTREL_FIELD(Description, "description", kIfSet), VASTREL_FIELD(ID, "id", kIfSet),
        VASTREL_FIELD(Metadata, "metadata", kIfSet, kNested), VASTREL_FIELD(Name, "name", kIfSet),
        VASTREL_FIELD(Slug, "slug", kIfSet), VASTREL_FIELD(Spec, "spec", kIfSet, kNested),
        VASTREL_FIELD(StackID, "stackId", kIfSet));
  }
};

// Envelopes of the network policy operations.
struct V1CreateNetworkPolicyRequest {
  // An absent policy encodes as {} and passes validation, because the walk skips absent records
  // and raises no required failure for them.
  std::optional<V1NetworkPolicy> NetworkPolicy{};

  static constexpr std::string_view kRecordName = "V1CreateNetworkPolicyRequest";
  static auto Fields() {
    using Self = V1CreateNetworkPolicyRequest;
    return std::make_tuple(VASTREL_FIELD(NetworkPolicy, "networkPolicy", kIfSet, kNested));
  }
};

struct V1CreateNetworkPolicyResponse {
  // Read into a fresh response, {} and null both leave this absent, so test it before use.
  std::optional<V1NetworkPolicy> NetworkPolicy{};

  static constexpr std::string_view kRecordName = "V1CreateNetworkPolicyResponse";
  static auto Fields() {
    using Self = V1CreateNetworkPolicyResponse;
    return std::make_tuple(VASTREL_FIELD(NetworkPolicy, "networkPolicy", kIfSet, kNested));
  }
};

// Empty texts and a zero priority are left out of the body, so setting a member back to its zero
// value sends the same JSON as not setting it.
struct V1UpdateNetworkPolicyRequest {
  std::optional<V1NetworkPolicy> NetworkPolicy{};

  static constexpr std::string_view kRecordName = "V1UpdateNetworkPolicyRequest";
  static auto Fields() {
    using Self = V1UpdateNetworkPolicyRequest;
    return std::make_tuple(VASTREL_FIELD(NetworkPolicy, "networkPolicy", kIfSet, kNested));
  }
};

struct V1UpdateNetworkPolicyResponse {
  std::optional<V1NetworkPolicy> NetworkPolicy{};

  static constexpr std::string_view kRecordName = "V1UpdateNetworkPolicyResponse";
  static auto Fields() {
    using Self = V1UpdateNetworkPolicyResponse;
    return std::make_tuple(VASTREL_FIELD(NetworkPolicy, "networkPolicy", kIfSet, kNested));
  }
};

struct V1GetNetworkPolicyResponse {
  std::optional<V1NetworkPolicy> NetworkPolicy{};

  static constexpr std::string_view kRecordName = "V1GetNetworkPolicyResponse";
  static auto Fields() {
    using Self = V1GetNetworkPolicyResponse;
    return std::make_tuple(VASTREL_FIELD(NetworkPolicy, "networkPolicy", kIfSet, kNested));
  }
};

struct V1GetNetworkPoliciesResponse {
  std::optional<PaginationPageInfo> PageInfo{};
  // A null reads as an absent list and [] as an empty one, and a null element is kept, so test the
  // list and then each element.
  std::optional<std::vector<std::optional<V1NetworkPolicy>>> Results{};

  static constexpr std::string_view kRecordName = "V1GetNetworkPoliciesResponse";
  static auto Fields() {
    using Self = V1GetNetworkPoliciesResponse;
    return std::make_tuple(VASTREL_FIELD(PageInfo, "pageInfo", kIfSet, kNested),
                           VASTREL_FIELD(Results, "results", kAlways, kEachElement));
  }
};

}  // namespace vastrel::models

#endif  // VASTREL_INTERNAL_MODELS_NETWORK_POLICY_H_
