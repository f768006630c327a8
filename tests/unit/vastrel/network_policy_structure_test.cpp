/*
 * Tests the conversion between resource data and API models in both directions. Planned builds
 * data from a few attributes, the convert function turns it into a policy, and the flatten
 * functions turn rules back into values. The main rule under test is presence: an omitted
 * collection becomes an empty list or map that is present, an omitted host rule stays absent, and
 * a protocol without fields is marked by an empty block. The round trip runs both directions and
 * compares the results through the schema.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tfsdk/resource_data.h"
#include "tfsdk/value.h"
#include "vastrel/resource_vastrel_compute_network_policy.h"
#include "vastrel/structure_compute_network_policy.h"

namespace vastrel {
namespace {

using tfsdk::Value;
using tfsdk::ValueList;
using Strs = std::vector<std::string>;

Value Str(const char* s) { return Value::String(s); }
Value Strings(const Strs& items) {
  ValueList out;
  for (const auto& s : items) out.push_back(Value::String(s));
  return Value::List(std::move(out));
}
// A nested block that may occur once is still a list in the data, so its members are wrapped in a
// list of one object.
Value One(tfsdk::ValueMap members) { return Value::List({Value::Object(std::move(members))}); }
// A list with one empty object says that the block was written; an empty list would say that it
// was not.
Value Presence() { return Value::List({Value::Object({})}); }

std::shared_ptr<const tfsdk::SchemaMap> PolicySchema() {
  return std::make_shared<const tfsdk::SchemaMap>(resourceComputeNetworkPolicy().schema);
}

// Resource data as the host plans it: `attributes` plus the required ones when missing.
tfsdk::ResourceData Planned(tfsdk::ValueMap attributes) {
  // emplace leaves an existing key alone, so these defaults apply only where the caller gave no
  // value: a test that passes priority 7 keeps 7 and not 10.
  attributes.emplace("name", Str("web"));
  attributes.emplace("slug", Str("web"));
  attributes.emplace("priority", Value::Int(10));
  attributes.emplace("policy_types", Strings({"INGRESS"}));
  return tfsdk::ResourceData(PolicySchema(), Value::Null(), Value::Object(std::move(attributes)));
}

// Sets most attributes but leaves out network_selector, several protocols and the egress `to`
// block, so that mapped values and the handling of omitted ones are checked in one policy.
TEST(ConvertNetworkPolicyTest, MapsEveryAttributeAndKeepsPresenceRules) {
  tfsdk::ResourceData d = Planned({
      {"name", Str("Web policy")},
      {"slug", Str("web-policy")},
      {"description", Str("front door")},
      {"labels", Value::Map({{"app", Str("web")}})},
      {"priority", Value::Int(7)},
      {"policy_types", Strings({"INGRESS", "EGRESS"})},
      {"instance_selector",
       Value::List({Value::Object(
           {{"key", Str("app")}, {"operator", Str("In")}, {"values", Strings({"web"})}})})},
      {"ingress",
       Value::List({Value::Object({
           {"action", Str("allow")},
           {"protocol", One({{"ah", Presence()},
                             {"tcp", One({{"destination_ports", Strings({"80", "443"})}})}})},
           {"from", One({{"ip_block",
                          Value::List({Value::Object({{"cidr", Str("10.0.0.0/8")},
                                                      {"except", Strings({"10.1.0.0/16"})}})})}})},
       })})},
      {"egress", Value::List({Value::Object({{"action", Str("BLOCK")}})})},
  });

  models::V1NetworkPolicy p = convertComputeNetworkPolicy(d);
  EXPECT_EQ(p.Name, "Web policy");
  EXPECT_EQ(p.Slug, "web-policy");
  EXPECT_EQ(p.Description, "front door");
  // The planned data has no ID, and conversion takes only the data, so it leaves ID and stack
  // empty for the caller to fill in.
  EXPECT_EQ(p.ID, "");
  EXPECT_EQ(p.StackID, "");
  ASSERT_TRUE(p.Metadata.has_value());
  EXPECT_EQ(p.Metadata->Labels, (models::V1StringMapEntry{{"app", "web"}}));
  // No attribute above supplies annotations, yet the map must be present and empty.
  ASSERT_TRUE(p.Metadata->Annotations.has_value());
  EXPECT_TRUE(p.Metadata->Annotations->empty());

  ASSERT_TRUE(p.Spec.has_value());
  const models::V1NetworkPolicySpec& spec = *p.Spec;
  EXPECT_EQ(spec.Priority, 7);
  EXPECT_EQ(spec.PolicyTypes, (Strs{"INGRESS", "EGRESS"}));
  ASSERT_TRUE(spec.InstanceSelectors.has_value());
  ASSERT_EQ(spec.InstanceSelectors->size(), 1u);
  EXPECT_EQ((*spec.InstanceSelectors)[0]->Key, "app");
  // network_selector was not configured, and the list is still present, only empty.
  ASSERT_TRUE(spec.NetworkSelectors.has_value());
  EXPECT_TRUE(spec.NetworkSelectors->empty());

  ASSERT_TRUE(spec.Ingress.has_value());
  ASSERT_EQ(spec.Ingress->size(), 1u);
  // List elements are optional, so the inner star opens the list, the index picks the element and
  // the outer star opens the record. The size check before it keeps index 0 in range.
  const models::V1Ingress& in = *(*spec.Ingress)[0];
  EXPECT_EQ(in.Action, "allow");  // sent as written
  ASSERT_TRUE(in.Protocols.has_value());
  EXPECT_TRUE(in.Protocols->Ah.has_value());
  // Only ah and tcp were written, so the five other protocols must be absent and not empty
  // records, or the request would name protocols nobody configured.
  EXPECT_FALSE(in.Protocols->Esp || in.Protocols->Gre || in.Protocols->Icmp ||
               in.Protocols->TCPUDP || in.Protocols->UDP);
  ASSERT_TRUE(in.Protocols->TCP.has_value());
  EXPECT_EQ(in.Protocols->TCP->DestinationPorts, (Strs{"80", "443"}));
  // Only destination ports were given for tcp; the source ports become an empty list and not an
  // absent one.
  ASSERT_TRUE(in.Protocols->TCP->SourcePorts.has_value());
  EXPECT_TRUE(in.Protocols->TCP->SourcePorts->empty());
  ASSERT_TRUE(in.From.has_value());
  // The `from` block held only an ip_block, but once the host rule exists both of its selector
  // lists are present as well.
  ASSERT_TRUE(in.From->InstanceSelectors.has_value() && in.From->NetworkSelectors.has_value());
  EXPECT_TRUE(in.From->InstanceSelectors->empty());
  ASSERT_TRUE(in.From->IPBlock.has_value());
  ASSERT_EQ(in.From->IPBlock->size(), 1u);
  EXPECT_EQ((*in.From->IPBlock)[0]->Cidr, "10.0.0.0/8");
  EXPECT_EQ((*in.From->IPBlock)[0]->Except, (Strs{"10.1.0.0/16"}));

  ASSERT_TRUE(spec.Egress.has_value());
  ASSERT_EQ(spec.Egress->size(), 1u);
  const models::V1Egress& out = *(*spec.Egress)[0];
  // No protocol block: an empty, present record. No `to` block: absent.
  ASSERT_TRUE(out.Protocols.has_value());
  EXPECT_FALSE(out.Protocols->Ah || out.Protocols->Esp || out.Protocols->Gre ||
               out.Protocols->Icmp || out.Protocols->TCP || out.Protocols->TCPUDP ||
               out.Protocols->UDP);
  EXPECT_FALSE(out.To.has_value());
}

// Only the required attributes are planned here, so the remaining collections come from the
// conversion itself.
TEST(ConvertNetworkPolicyTest, EmptyCollectionsArePresent) {
  models::V1NetworkPolicy p = convertComputeNetworkPolicy(Planned({}));
  ASSERT_TRUE(p.Metadata && p.Metadata->Labels && p.Metadata->Annotations);
  EXPECT_TRUE(p.Metadata->Labels->empty());
  ASSERT_TRUE(p.Spec.has_value());
  ASSERT_TRUE(p.Spec->Ingress && p.Spec->Egress && p.Spec->InstanceSelectors &&
              p.Spec->NetworkSelectors && p.Spec->PolicyTypes);
  EXPECT_TRUE(p.Spec->Ingress->empty());
  EXPECT_TRUE(p.Spec->Egress->empty());
  EXPECT_TRUE(p.Spec->InstanceSelectors->empty());
}

// What read writes back must equal what the configuration holds, or the next plan shows a change.
TEST(FlattenNetworkPolicyTest, RulesRoundTripUnchanged) {
  struct Case {
    const char* name;
    Value rule;  // one ingress rule block
  };
  // Shared by the instance and network selectors of the full host rule, with two values so that a
  // change of order would show.
  Value selector = Value::List({Value::Object(
      {{"key", Str("tier")}, {"operator", Str("NotIn")}, {"values", Strings({"db", "cache"})}})});
  // The rows cover the shapes in which presence is easily lost: protocols without fields, a tcp
  // block with no ports, no `from` at all against an empty one, and an address block with and
  // without `except`.
  const Case cases[] = {
      {"ah only",
       Value::Object({{"action", Str("ALLOW")}, {"protocol", One({{"ah", Presence()}})}})},
      {"every presence protocol", Value::Object({{"action", Str("ALLOW")},
                                                 {"protocol", One({{"ah", Presence()},
                                                                   {"esp", Presence()},
                                                                   {"gre", Presence()},
                                                                   {"icmp", Presence()}})}})},
      {"ports", Value::Object(
                    {{"action", Str("ALLOW")},
                     {"description", Str("dns")},
                     {"protocol", One({{"udp", One({{"destination_ports", Strings({"53"})},
                                                    {"source_ports", Strings({"1024-65535"})}})},
                                       {"tcp_udp", One({{"destination_ports", Strings({"8080"})}})},
                                       {"tcp", One({})}})}})},
      {"no protocol, no from", Value::Object({{"action", Str("BLOCK")}})},
      {"empty from", Value::Object({{"action", Str("BLOCK")}, {"from", One({})}})},
      {"full host rule",
       Value::Object(
           {{"action", Str("ALLOW")},
            {"from",
             One({{"instance_selector", selector},
                  {"network_selector", selector},
                  {"ip_block",
                   Value::List({Value::Object({{"cidr", Str("2001:db8::/32")}}),
                                Value::Object(
                                    {{"cidr", Str("10.0.0.0/8")},
                                     {"except", Strings({"10.2.0.0/16", "10.3.0.0/16"})}})})}})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes through the schema like a real configuration, so d.Get later returns the rule in the
    // form the host would hold.
    tfsdk::ResourceData d = Planned({{"ingress", Value::List({c.rule})}});
    models::V1NetworkPolicy p = convertComputeNetworkPolicy(d);
    Value flat = flattenComputeNetworkPolicyIngress(p.Spec->Ingress);

    // Starts with neither prior nor planned values, so whatever Get returns below came from the
    // flattened rule.
    tfsdk::ResourceData read(PolicySchema(), Value::Null(), Value::Null());
    ASSERT_TRUE(read.Set("ingress", flat).ok()) << flat.DebugString();
    // Both sides are read through Get and the raw values are not compared. Flattening writes empty
    // lists for blocks that were not set, as the egress test below shows, while the rule in the
    // table simply omits them.
    EXPECT_EQ(read.Get("ingress"), d.Get("ingress")) << flat.DebugString();
  }
}

TEST(FlattenNetworkPolicyTest, EgressUsesToAndKeepsApiOrder) {
  models::V1Egress first;
  first.Action = "ALLOW";
  first.Protocols = models::V1Protocols{};
  first.Protocols->Icmp = models::V1ProtocolIcmp{};
  models::V1HostRule to;
  // `Except` is absent here, to check that flattening turns it into an empty list.
  to.IPBlock = IPBlockList{models::V1IPBlock{.Cidr = "192.0.2.0/24", .Except = std::nullopt}};
  first.To = to;
  // Has neither protocols nor a host rule, so its absent parts are what the last checks on the
  // list look at.
  models::V1Egress second;
  second.Action = "BLOCK";

  // The null element is dropped and the order of the others kept: three in, two out, with `second`
  // moving to index 1.
  Value flat = flattenComputeNetworkPolicyEgress(EgressList{first, std::nullopt, second});
  ASSERT_EQ(flat.AsList().size(), 2u) << flat.DebugString();
  // Only the protocol that is set appears; the other six are not listed as empty blocks.
  EXPECT_EQ(flat.At(size_t{0}).At("protocol"), One({{"icmp", Presence()}}));
  // Inside a host rule that is present, the missing selectors and exceptions are written as empty
  // lists, not left out.
  EXPECT_EQ(flat.At(size_t{0}).At("to"),
            One({{"instance_selector", Value::List({})},
                 {"network_selector", Value::List({})},
                 {"ip_block", Value::List({Value::Object({{"cidr", Str("192.0.2.0/24")},
                                                          {"except", Value::List({})}})})}}));
  // Egress rules use the key `to`, and looking up a key the object does not have gives null.
  EXPECT_TRUE(flat.At(size_t{0}).At("from").is_null());
  EXPECT_EQ(flat.At(size_t{1}).At("action"), Str("BLOCK"));
  // Absent protocols give an empty list and not a list with one empty block, which would read as a
  // block that had been written.
  EXPECT_EQ(flat.At(size_t{1}).At("protocol"), Value::List({}));
  EXPECT_EQ(flat.At(size_t{1}).At("to"), Value::List({}));

  // An absent list flattens to an empty one, not to null.
  EXPECT_EQ(flattenComputeNetworkPolicyEgress(std::nullopt), Value::List({}));
  // A record that is present but has no protocol set is treated like an absent one. Conversion
  // produces such a record when no protocol block was written, so this keeps the round trip
  // stable.
  EXPECT_EQ(flattenComputeNetworkPolicyProtocols(models::V1Protocols{}), Value::List({}));
  EXPECT_EQ(flattenComputeNetworkPolicyTypes(PolicyTypeList{"EGRESS", "INGRESS"}),
            Strings({"EGRESS", "INGRESS"}));
  EXPECT_EQ(flattenComputeNetworkPolicyTypes(std::nullopt), Value::List({}));
}

}  // namespace
}  // namespace vastrel
