/*
 * Translates a network policy between the resource data and the API's models, in both directions.
 * convertComputeNetworkPolicy builds the whole record to send, and flattenComputeNetworkPolicy
 * writes an answer back attribute by attribute. Ingress and egress rules run through the same
 * templates and differ only in the record type and in the name of the peer block. A single nested
 * block is a list of at most one element, so an empty list on one side corresponds to an unset
 * optional on the other. The way back also consults the rules already held, because the API's
 * answer cannot express an empty protocol block.
 */
#include "vastrel/structure_compute_network_policy.h"

#include <string>
#include <utility>

#include "vastrel/resource_toolkit.h"
#include "vastrel/structure_shared.h"

namespace vastrel {
namespace {

using tfsdk::Value;

// Shared by TCP, UDP and the combined protocol. No block gives nullopt, which leaves the protocol
// unselected; a block without ports, such as `tcp {}`, still gives a record, so the protocol is
// selected with no ports named. Merging the two cases would drop the protocol from the rule.
template <class PortRecord>
std::optional<PortRecord> ConvertPorts(const Value &list) {
  if (list.AsList().empty()) return std::nullopt;
  const Value &ports = list.At(size_t{0});
  PortRecord out;
  out.DestinationPorts = convertToStringArray(ports.At("destination_ports"));
  out.SourcePorts = convertToStringArray(ports.At("source_ports"));
  return out;
}

// The reverse of ConvertPorts. Called only for a protocol that is present, so it always yields one
// block, even when both port lists are empty.
template <class PortRecord>
Value FlattenPorts(const PortRecord &ports) {
  return Value::List({Value::Object({
      {"destination_ports", flattenStringArray(ports.DestinationPorts)},
      {"source_ports", flattenStringArray(ports.SourcePorts)},
  })});
}

// A present protocol without ports, as the configuration writes it: one block
// with no attributes.
Value PresenceBlock() { return Value::List({Value::Object({})}); }

// Builds one rule of either direction. `peer` has to fit the record type: "from" with V1Ingress,
// "to" with V1Egress.
template <class Rule>
Rule ConvertRule(const Value &block, const char *peer) {
  Rule rule;
  rule.Action = block.At("action").AsString();
  rule.Description = block.At("description").AsString();
  // This member is set even when the rule has no protocol block, since the conversion then returns
  // a record with nothing selected. A missing block and `protocol {}` are therefore sent alike,
  // which is why KeepEmptyProtocolBlocks is needed on the way back.
  rule.Protocols = convertComputeNetworkPolicyProtocols(block.At("protocol"));
  std::optional<models::V1HostRule> host_rule = convertComputeNetworkPolicyHostRule(block.At(peer));
  // Decided at compile time, so that the branch naming the other direction's member is not
  // compiled for this record type.
  if constexpr (std::is_same_v<Rule, models::V1Ingress>) {
    rule.From = std::move(host_rule);
  } else {
    rule.To = std::move(host_rule);
  }
  return rule;
}

// Converts all rules under one attribute, keeping their order. The result's elements are optional
// because the model's list is, but each one pushed here holds a rule.
template <class Rule>
std::vector<std::optional<Rule>> ConvertRules(std::string_view prefix, const tfsdk::ResourceData &d,
                                              const char *peer) {
  std::string path(prefix);
  // The path with ".#" gives the number of elements, for example "ingress.#". It only sizes the
  // reservation; the loop below goes by the list itself.
  int64_t n = d.Get(path + ".#").AsInt();
  std::vector<std::optional<Rule>> out;
  // A negative count cast to size_t would become an enormous reservation, hence the test.
  out.reserve(n > 0 ? static_cast<size_t>(n) : 0);
  Value blocks = d.Get(path);
  for (const Value &block : blocks.AsList()) out.push_back(ConvertRule<Rule>(block, peer));
  return out;
}

// Turns the API's rules into blocks; an unset list becomes an empty one.
template <class Rule>
Value FlattenRules(const std::optional<std::vector<std::optional<Rule>>> &rules) {
  tfsdk::ValueList out;
  if (rules) {
    out.reserve(rules->size());
    for (const auto &rule : *rules) {
      // A null entry is skipped and leaves no gap: from rule, null, rule come the blocks 0 and 1.
      if (!rule) continue;
      tfsdk::ValueMap m = {
          {"action", Value::String(rule->Action)},
          {"description", Value::String(rule->Description)},
          {"protocol", flattenComputeNetworkPolicyProtocols(rule->Protocols)},
      };
      if constexpr (std::is_same_v<Rule, models::V1Ingress>) {
        m.emplace("from", flattenComputeNetworkPolicyHostRule(rule->From));
      } else {
        m.emplace("to", flattenComputeNetworkPolicyHostRule(rule->To));
      }
      out.push_back(Value::Object(std::move(m)));
    }
  }
  return Value::List(std::move(out));
}

// Whether a protocol block selects no protocol: every member null or an empty list.
bool SelectsNothing(const Value &protocol) {
  // A block without members never enters the loop and so selects nothing.
  for (const auto &[name, member] : protocol.AsMap()) {
    // The null test comes first so that AsList is asked only of a member that has a value. A
    // member such as `tcp {}` is a list of one block, so it counts as a selection even without
    // ports.
    if (!member.is_null() && !member.AsList().empty()) return false;
  }
  return true;
}

// The API answers a rule's protocols empty both for a rule without a protocol block and for one
// whose block selects nothing (`protocol {}`, which a dynamic block may leave). A rule that `d`
// holds with such a block at its position keeps it, so that it is no difference at every plan.
Value KeepEmptyProtocolBlocks(const std::string &prefix, const tfsdk::ResourceData &d,
                              const Value &rules) {
  // Works on a copy and matches rules by position. `d` must still hold the earlier rules when this
  // runs, because they are the only record of an empty block.
  tfsdk::ValueList out = rules.AsList();
  for (size_t i = 0; i < out.size(); ++i) {
    // Protocols that the API did return win over whatever is held.
    if (!out[i].At("protocol").AsList().empty()) continue;
    // For the second ingress rule this reads "ingress.1.protocol".
    Value held = d.Get(prefix + "." + std::to_string(i) + ".protocol");
    // The size is tested first, so element 0 exists when it is looked at. A held block that
    // selects something, say `gre {}`, is not restored: the API's empty answer is then a real
    // difference and has to show.
    if (held.AsList().size() != 1 || !SelectsNothing(held.At(size_t{0}))) continue;
    // The rule is copied, given its empty block and put back whole; its action, description and
    // peer stay as the API sent them.
    tfsdk::ValueMap rule = out[i].AsMap();
    rule["protocol"] = Value::List({Value::Object({})});
    out[i] = Value::Object(std::move(rule));
  }
  return Value::List(std::move(out));
}

}  // namespace

// Collects the attributes and assembles metadata and spec around them. Both parts are always set,
// even for a policy without labels, annotations or rules.
models::V1NetworkPolicy convertComputeNetworkPolicy(const tfsdk::ResourceData &d) {
  std::string name = d.Get("name").AsString();
  std::string slug = d.Get("slug").AsString();
  std::string description = d.Get("description").AsString();
  Value labels = d.Get("labels");
  Value annotations = d.Get("annotations");
  int64_t priority = d.Get("priority").AsInt();
  Value policy_types = d.Get("policy_types");
  Value instance_selector = d.Get("instance_selector");
  Value network_selector = d.Get("network_selector");

  models::V1NetworkPolicy policy;
  policy.Name = std::move(name);
  policy.Slug = std::move(slug);
  policy.Description = std::move(description);

  models::V1Metadata metadata;
  metadata.Labels = convertToStringMap(labels);
  metadata.Annotations = convertToStringMap(annotations);
  policy.Metadata = std::move(metadata);

  models::V1NetworkPolicySpec spec;
  // The model keeps the priority in 32 bits, so the value has to be within the range of int32_t by
  // the time it gets here.
  spec.Priority = static_cast<int32_t>(priority);
  spec.PolicyTypes = convertComputeNetworkPolicyTypes(policy_types);
  spec.InstanceSelectors = convertComputeMatchExpression(instance_selector);
  spec.NetworkSelectors = convertComputeMatchExpression(network_selector);
  spec.Ingress = convertComputeNetworkPolicyIngress("ingress", d);
  spec.Egress = convertComputeNetworkPolicyEgress("egress", d);
  policy.Spec = std::move(spec);
  return policy;
}

// Copies the types in their configured order and spelling; an empty list gives an empty result.
PolicyTypeList convertComputeNetworkPolicyTypes(const Value &list) {
  PolicyTypeList out;
  out.reserve(list.AsList().size());
  for (const Value &v : list.AsList()) out.push_back(v.AsString());
  return out;
}

IngressList convertComputeNetworkPolicyIngress(std::string_view prefix,
                                               const tfsdk::ResourceData &d) {
  return ConvertRules<models::V1Ingress>(prefix, d, "from");
}

EgressList convertComputeNetworkPolicyEgress(std::string_view prefix,
                                             const tfsdk::ResourceData &d) {
  return ConvertRules<models::V1Egress>(prefix, d, "to");
}

// No peer block gives nullopt, while an empty one gives a host rule built from empty lists. The
// two stay distinct in the request, unlike the two forms of an absent protocol.
std::optional<models::V1HostRule> convertComputeNetworkPolicyHostRule(const Value &list) {
  if (list.AsList().empty()) return std::nullopt;
  const Value &block = list.At(size_t{0});
  models::V1HostRule rule;
  rule.InstanceSelectors = convertComputeMatchExpression(block.At("instance_selector"));
  rule.NetworkSelectors = convertComputeMatchExpression(block.At("network_selector"));
  rule.IPBlock = convertComputeNetworkPolicyIPBlock(block.At("ip_block"));
  return rule;
}

// One entry per block, in order, each with its range and the exceptions cut out of it.
IPBlockList convertComputeNetworkPolicyIPBlock(const Value &list) {
  IPBlockList out;
  out.reserve(list.AsList().size());
  for (const Value &block : list.AsList()) {
    models::V1IPBlock ip;
    ip.Cidr = block.At("cidr").AsString();
    ip.Except = convertToStringArray(block.At("except"));
    out.push_back(std::move(ip));
  }
  return out;
}

// Always returns a record, never an unset optional; with no block, none of its members is set.
models::V1Protocols convertComputeNetworkPolicyProtocols(const Value &list) {
  models::V1Protocols out;
  if (list.AsList().empty()) return out;
  const Value &block = list.At(size_t{0});
  // These four protocols have no settings, so the mere presence of a block selects them and an
  // empty record is all that is sent.
  if (!block.At("ah").AsList().empty()) out.Ah = models::V1ProtocolAh{};
  if (!block.At("esp").AsList().empty()) out.Esp = models::V1ProtocolEsp{};
  if (!block.At("gre").AsList().empty()) out.Gre = models::V1ProtocolGre{};
  if (!block.At("icmp").AsList().empty()) out.Icmp = models::V1ProtocolIcmp{};
  // The three protocols with ports leave the decision to ConvertPorts, which returns nullopt when
  // their block is absent.
  out.TCP = convertComputeNetworkPolicyProtocolTCP(block.At("tcp"));
  out.TCPUDP = convertComputeNetworkPolicyProtocolTCPUDP(block.At("tcp_udp"));
  out.UDP = convertComputeNetworkPolicyProtocolUDP(block.At("udp"));
  return out;
}

std::optional<models::V1ProtocolTCP> convertComputeNetworkPolicyProtocolTCP(const Value &list) {
  return ConvertPorts<models::V1ProtocolTCP>(list);
}

std::optional<models::V1ProtocolTCPUDP> convertComputeNetworkPolicyProtocolTCPUDP(
    const Value &list) {
  return ConvertPorts<models::V1ProtocolTCPUDP>(list);
}

std::optional<models::V1ProtocolUDP> convertComputeNetworkPolicyProtocolUDP(const Value &list) {
  return ConvertPorts<models::V1ProtocolUDP>(list);
}

Value flattenComputeNetworkPolicyIngress(const std::optional<IngressList> &rules) {
  return FlattenRules(rules);
}

Value flattenComputeNetworkPolicyEgress(const std::optional<EgressList> &rules) {
  return FlattenRules(rules);
}

// Rebuilds the single protocol block, adding only the protocols that are set.
Value flattenComputeNetworkPolicyProtocols(const std::optional<models::V1Protocols> &p) {
  if (!p) return Value::List({});
  tfsdk::ValueMap m;
  if (p->Ah) m.emplace("ah", PresenceBlock());
  if (p->Esp) m.emplace("esp", PresenceBlock());
  if (p->Gre) m.emplace("gre", PresenceBlock());
  if (p->Icmp) m.emplace("icmp", PresenceBlock());
  if (p->TCP) m.emplace("tcp", FlattenPorts(*p->TCP));
  if (p->TCPUDP) m.emplace("tcp_udp", FlattenPorts(*p->TCPUDP));
  if (p->UDP) m.emplace("udp", FlattenPorts(*p->UDP));
  // A record with nothing selected becomes an empty list, not an empty block. Otherwise a rule
  // configured without `protocol` would show a block it never had at every plan.
  if (m.empty()) return Value::List({});
  return Value::List({Value::Object(std::move(m))});
}

// A present host rule gives a block even when its three lists are empty, so `from {}` survives if
// the API returns the record.
Value flattenComputeNetworkPolicyHostRule(const std::optional<models::V1HostRule> &rule) {
  if (!rule) return Value::List({});
  return Value::List({Value::Object({
      {"instance_selector", flattenComputeMatchExpressions(rule->InstanceSelectors)},
      {"network_selector", flattenComputeMatchExpressions(rule->NetworkSelectors)},
      {"ip_block", flattenComputeNetworkPolicyIPBlock(rule->IPBlock)},
  })});
}

// Null entries are dropped and an unset list becomes empty, as with the rules.
Value flattenComputeNetworkPolicyIPBlock(const std::optional<IPBlockList> &blocks) {
  tfsdk::ValueList out;
  if (blocks) {
    out.reserve(blocks->size());
    for (const auto &block : *blocks) {
      if (!block) continue;
      out.push_back(Value::Object({
          {"cidr", Value::String(block->Cidr)},
          {"except", flattenStringArray(block->Except)},
      }));
    }
  }
  return Value::List(std::move(out));
}

Value flattenComputeNetworkPolicyTypes(const std::optional<PolicyTypeList> &types) {
  tfsdk::ValueList out;
  if (types) {
    out.reserve(types->size());
    for (const auto &t : *types) out.push_back(Value::String(t));
  }
  return Value::List(std::move(out));
}

// Writes the API's answer into the resource data through writeAttributes, whose status is passed
// on to the caller.
util::Status flattenComputeNetworkPolicy(tfsdk::ResourceData &d,
                                         const models::V1NetworkPolicy &policy) {
  // Missing metadata or spec is replaced by an empty record, so the functions below need no null
  // tests. They capture these locals by reference, which is sound because both outlive the call.
  const models::V1Metadata metadata = policy.Metadata.value_or(models::V1Metadata{});
  const models::V1NetworkPolicySpec spec = policy.Spec.value_or(models::V1NetworkPolicySpec{});
  return writeAttributes(
      d, {
             {"name", [&] { return Value::String(policy.Name); }},
             {"slug", [&] { return Value::String(policy.Slug); }},
             {"description", [&] { return Value::String(policy.Description); }},
             {"labels", [&] { return flattenStringMap(metadata.Labels); }},
             {"annotations", [&] { return flattenStringMap(metadata.Annotations); }},
             {"instance_selector",
              [&] {
                // The policy's own selectors go through the variant that also receives the
                // attribute's name and `d`; the selectors inside rules use the plain one.
                return flattenComputeMatchExpressionsOrdered("instance_selector", d,
                                                             spec.InstanceSelectors);
              }},
             {"network_selector",
              [&] {
                return flattenComputeMatchExpressionsOrdered("network_selector", d,
                                                             spec.NetworkSelectors);
              }},
             {"policy_types", [&] { return flattenComputeNetworkPolicyTypes(spec.PolicyTypes); }},
             {"priority", [&] { return Value::Int(spec.Priority); }},
             {"ingress",
              [&] {
                // Flattening comes first, then the empty protocol blocks still held in `d` are put
                // back by position. The prefix must be the attribute being written, or the blocks
                // of the other direction would be consulted.
                return KeepEmptyProtocolBlocks("ingress", d,
                                               flattenComputeNetworkPolicyIngress(spec.Ingress));
              }},
             {"egress",
              [&] {
                return KeepEmptyProtocolBlocks("egress", d,
                                               flattenComputeNetworkPolicyEgress(spec.Egress));
              }},
         });
}

}  // namespace vastrel
