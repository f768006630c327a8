/*
 * Calls the subnet and 32-bit integer validation hooks directly, then inspects the schema that
 * resourceComputeNetworkPolicy() returns to confirm that hooks are attached and nested blocks have
 * the agreed shape. The direct calls pin down which values pass and the exact error text. The
 * schema test descends from the top-level attributes through ingress and egress to their peers, IP
 * blocks and protocols, and runs the hooks it finds there. A hook that works but was never wired
 * into the schema therefore still fails a test.
 */
#include <gtest/gtest.h>

#include <string>

#include "tfsdk/schema.h"
#include "tfsdk/value.h"
#include "vastrel/resource_vastrel_compute_network_policy.h"
#include "vastrel/validation.h"

namespace vastrel {
namespace {

using tfsdk::Value;

TEST(ValidateSubnetTest, AcceptsCidrBlocksAndRejectsOthersWithTheParserMessage) {
  struct Case {
    std::string value;
    bool ok;
  };
  const Case cases[] = {
      {"10.0.0.0/8", true},  {"2001:db8::/32", true}, {"10.0.0.1/8", true},
      {"10.0.0.0", false},   {"10.0.0.0/33", false},  {"", false},
      {"2001:db8::", false}, {"not-a-cidr", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    tfsdk::ValidateResult r = validateSubnet(Value::String(c.value), "cidr");
    EXPECT_TRUE(r.warnings.empty());
    if (c.ok) {
      EXPECT_TRUE(r.errors.empty());
      continue;
    }
    // Stops the test here unless there is exactly one error, because the next check indexes
    // errors[0].
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].message(), "could not parse '" + c.value +
                                         "' as a valid CIDR: invalid CIDR address: " + c.value);
  }
  // A value not yet known at validation time is checked later, not refused now.
  EXPECT_TRUE(validateSubnet(Value::Unknown(), "cidr").errors.empty());
}

TEST(ValidateInt32Test, AcceptsTheSigned32BitRangeOnly) {
  struct Case {
    Value value;
    bool ok;
  };
  // Covers both limits and the first integer beyond each. 1e20 does not fit in 64 bits either, so
  // it must be refused without first being converted to an integer.
  const Case cases[] = {
      {Value::Int(0), true},
      {Value::Int(2147483647), true},
      {Value::Int(-2147483648LL), true},
      {Value::Int(2147483648LL), false},
      {Value::Int(-2147483649LL), false},
      {Value::Float(1e20), false},
      {Value::Unknown(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.DebugString());
    tfsdk::ValidateResult r = validateInt32(c.value, "priority");
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(r.errors.empty(), c.ok);
  }
  EXPECT_EQ(validateInt32(Value::Int(2147483648LL), "priority").errors.at(0).message(),
            "expected priority to be in the range (-2147483648 - 2147483647), got 2147483648");
  EXPECT_TRUE(resourceComputeNetworkPolicy().schema.at("priority").validate);
}

// Dereferences elem.block unchecked, so pass only a schema whose elements are blocks. The result
// is a reference into that schema, which must stay alive while it is used.
const tfsdk::SchemaMap& BlockOf(const tfsdk::Schema& s) { return *s.elem.block; }

TEST(NetworkPolicySchemaTest, RulesHaveSeparateHostRulesAndCidrChecks) {
  tfsdk::Resource r = resourceComputeNetworkPolicy();
  // Adding or removing a top-level attribute means changing this count.
  ASSERT_EQ(r.schema.size(), 11u);
  for (const auto& [name, s] : r.schema) {
    SCOPED_TRACE(name);
    // Requires slug to force replacement and every other top-level attribute not to.
    EXPECT_EQ(s.force_new, name == "slug");
    EXPECT_FALSE(s.computed);
  }
  EXPECT_TRUE(r.create && r.read && r.update && r.delete_ && r.importer);

  const tfsdk::Schema& from = BlockOf(r.schema.at("ingress")).at("from");
  const tfsdk::Schema& to = BlockOf(r.schema.at("egress")).at("to");
  EXPECT_EQ(BlockOf(r.schema.at("ingress")).count("to"), 0u);
  EXPECT_EQ(BlockOf(r.schema.at("egress")).count("from"), 0u);
  // Compares addresses, not contents: the two peers must own separate block objects, even if their
  // fields look alike.
  EXPECT_NE(from.elem.block.get(), to.elem.block.get());
  EXPECT_EQ(from.max_items, 1);
  EXPECT_EQ(to.max_items, 1);

  const tfsdk::SchemaMap& ip_block = BlockOf(BlockOf(from).at("ip_block"));
  // Checked before the call because invoking an unset hook would abort the test with an exception
  // instead of a clear failure.
  ASSERT_TRUE(ip_block.at("cidr").validate);
  EXPECT_EQ(ip_block.at("cidr").validate(Value::String("10.0.0.0"), "cidr").errors.size(), 1u);
  // The except list holds plain values, so its hook sits on the element schema and judges one
  // entry at a time.
  const tfsdk::Schema& except_elem = *ip_block.at("except").elem.schema;
  ASSERT_TRUE(except_elem.validate);
  EXPECT_EQ(except_elem.validate(Value::String("10.0.0.0/33"), "except").errors.size(), 1u);

  const tfsdk::SchemaMap& protocol = BlockOf(BlockOf(r.schema.at("egress")).at("protocol"));
  ASSERT_EQ(protocol.size(), 7u);
  // These blocks have no fields, so writing the block is the whole setting, and more than one
  // would add nothing.
  for (const char* presence : {"ah", "esp", "gre", "icmp"}) {
    SCOPED_TRACE(presence);
    EXPECT_TRUE(BlockOf(protocol.at(presence)).empty());
    EXPECT_EQ(protocol.at(presence).max_items, 1);
  }
  EXPECT_EQ(BlockOf(protocol.at("tcp_udp")).count("destination_ports"), 1u);
  EXPECT_EQ(BlockOf(r.schema.at("instance_selector")).at("values").min_items, 1);
}

}  // namespace
}  // namespace vastrel
