/*
 * Checks the converters between configuration values and API models in both directions: match
 * expressions, string maps and string lists. Small builders produce the same expression in its
 * configuration form and its API form, so a test can feed one side and compare with the other. The
 * last test covers the ordered variant, which also reads the entries already held by a
 * ResourceData and lines the API's answer up with them. Much of the detail concerns absent against
 * empty, since the two are sent and stored differently.
 */
#include "vastrel/structure_shared.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tfsdk/resource_data.h"
#include "tfsdk/schema.h"
#include "tfsdk/value.h"

namespace vastrel {
namespace {

using tfsdk::Value;

Value Strings(std::vector<std::string> items) {
  tfsdk::ValueList out;
  for (auto& s : items) out.push_back(Value::String(std::move(s)));
  return Value::List(std::move(out));
}

// Configuration-side counterpart of Expression below; a block and a model built from the same
// arguments should convert into each other.
Value ExpressionBlock(const std::string& key, const std::string& op,
                      std::vector<std::string> values) {
  return Value::Object(
      {{"key", Value::String(key)}, {"operator", Value::String(op)}, {"values", Strings(values)}});
}

// The defaults matter to the ordered test: its entries without an operator expect "In", and the
// blocks it compares with hold the single value "v".
models::V1MatchExpression Expression(const std::string& key, const std::string& op = "In",
                                     std::vector<std::string> values = {"v"}) {
  models::V1MatchExpression e;
  e.Key = key;
  e.Operator = op;
  e.Values = std::move(values);
  return e;
}

// Describes the one attribute that the ordered test reads from prior state and writes back. Its
// types have to match what ExpressionBlock builds, or Set would refuse the result.
std::shared_ptr<const tfsdk::SchemaMap> SelectorSchema() {
  tfsdk::SchemaMap expression = {
      {"key", {.type = tfsdk::ValueType::kString, .required = true}},
      {"operator", {.type = tfsdk::ValueType::kString, .required = true}},
      {"values",
       {.type = tfsdk::ValueType::kList,
        .required = true,
        .min_items = 1,
        .elem = tfsdk::ScalarElem({.type = tfsdk::ValueType::kString})}},
  };
  return std::make_shared<const tfsdk::SchemaMap>(tfsdk::SchemaMap{
      {"selector",
       {.type = tfsdk::ValueType::kList,
        .optional = true,
        .elem = tfsdk::Block(std::move(expression))}},
  });
}

TEST(StructureSharedTest, ConvertsMatchExpressionsInOrder) {
  Value blocks = Value::List({
      ExpressionBlock("zone", "In", {"a", "b"}),
      ExpressionBlock("tier", "NotIn", {}),
  });
  MatchExpressionList out = convertComputeMatchExpression(blocks);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_TRUE(out[0].has_value());
  EXPECT_EQ(out[0]->Key, "zone");
  EXPECT_EQ(out[0]->Operator, "In");
  EXPECT_EQ(out[0]->Values, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(out[1].has_value());
  EXPECT_EQ(out[1]->Operator, "NotIn");
  // An empty list stays present so that it is sent as [] rather than null.
  ASSERT_TRUE(out[1]->Values.has_value());
  EXPECT_TRUE(out[1]->Values->empty());

  EXPECT_TRUE(convertComputeMatchExpression(Value::List({})).empty());
}

TEST(StructureSharedTest, FlattensMatchExpressionsInApiOrder) {
  // The absent entry in the middle is skipped, leaving no gap, and b stays ahead of a because
  // nothing is sorted.
  MatchExpressionList api = {Expression("b", "In", {"1", "2"}), std::nullopt, Expression("a")};
  Value out = flattenComputeMatchExpressions(api);
  EXPECT_EQ(out, Value::List(
                     {ExpressionBlock("b", "In", {"1", "2"}), ExpressionBlock("a", "In", {"v"})}));
  // An absent list flattens to an empty list, not to null.
  EXPECT_EQ(flattenComputeMatchExpressions(std::nullopt), Value::List({}));

  // The same holds one level down: an expression without Values gets an empty values list.
  models::V1MatchExpression no_values = Expression("k");
  no_values.Values.reset();
  EXPECT_EQ(flattenComputeMatchExpressions(MatchExpressionList{no_values}),
            Value::List({ExpressionBlock("k", "In", {})}));
}

TEST(StructureSharedTest, StringMapsAndListsCopyEveryEntry) {
  // The empty label value must survive the round trip, since a label may exist without a value.
  Value labels = Value::Map({{"app", Value::String("web")}, {"team", Value::String("")}});
  models::V1StringMapEntry converted = convertToStringMap(labels);
  EXPECT_EQ(converted, (models::V1StringMapEntry{{"app", "web"}, {"team", ""}}));
  EXPECT_EQ(flattenStringMap(converted), labels);

  EXPECT_TRUE(convertToStringMap(Value::Map({})).empty());
  // Null converts like an empty map, so callers need not test for an unset attribute first.
  EXPECT_TRUE(convertToStringMap(Value::Null()).empty());
  EXPECT_EQ(flattenStringMap(std::nullopt), Value::Map({}));

  // The blanks around 80 and the repeated 443 are deliberate: entries are neither trimmed nor
  // deduplicated.
  Value ports = Strings({"443", " 80 ", "443"});
  std::vector<std::string> texts = convertToStringArray(ports);
  EXPECT_EQ(texts, (std::vector<std::string>{"443", " 80 ", "443"}));
  EXPECT_EQ(flattenStringArray(texts), ports);
  EXPECT_TRUE(convertToStringArray(Value::List({})).empty());
  EXPECT_EQ(flattenStringArray(std::nullopt), Value::List({}));
}

TEST(StructureSharedTest, OrderedFlatteningKeepsHeldPositions) {
  // Each held or returned entry is written as key or key:operator.
  struct Case {
    std::string name;
    std::vector<std::string> held;
    std::vector<std::string> returned;
    // Expected positions: key:operator, or "" for an empty position.
    std::vector<std::string> expected;
  };
  // Held entries keep their positions, a held entry the API no longer returns leaves an empty
  // position, and returned entries that match nothing follow in API order. With a held and z, a, m
  // returned, a takes position 0 and z and m are appended. With k:one, k:two, a held and a, k:one
  // returned, k:one fills the first position, the second stays empty and a remains third. Each
  // returned entry is used once, so a repeated key cannot fill two positions.
  const Case cases[] = {
      {"api reorders", {"a", "b"}, {"b", "a"}, {"a:In", "b:In"}},
      {"api drops one", {"a", "b"}, {"a"}, {"a:In", ""}},
      {"api adds one", {"a"}, {"a", "c"}, {"a:In", "c:In"}},
      {"nothing held", {}, {"x", "y"}, {"x:In", "y:In"}},
      {"api returns none", {"a"}, {}, {""}},
      {"held keys repeat", {"k:one", "k:two"}, {"k:one", "k:two"}, {"k:one", "k:two"}},
      {"api keys repeat", {"k:one"}, {"k:one", "k:two"}, {"k:one", "k:two"}},
      {"a repeated key loses one", {"k:one", "k:two", "a"}, {"a", "k:one"}, {"k:one", "", "a:In"}},
      {"new keys keep api order", {"a"}, {"z", "a", "m"}, {"a:In", "z:In", "m:In"}},
  };
  // Splits at the first colon, so "k:two" gives key k with operator two, while "a" gives a with
  // "In". That makes "a" and "a:In" the same entry in these tables.
  auto split = [](const std::string& entry) {
    size_t colon = entry.find(':');
    if (colon == std::string::npos) return std::make_pair(entry, std::string("In"));
    return std::make_pair(entry.substr(0, colon), entry.substr(colon + 1));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tfsdk::ValueList held;
    for (const auto& h : c.held) {
      auto [key, op] = split(h);
      held.push_back(ExpressionBlock(key, op, {"v"}));
    }
    // The held entries go in as prior state with no planned values, so that is where the function
    // under test must find them.
    Value prior = Value::Object({{"id", Value::String("p1")}, {"selector", Value::List(held)}});
    tfsdk::ResourceData d(SelectorSchema(), prior, Value::Null());

    MatchExpressionList api;
    for (const auto& r : c.returned) {
      auto [key, op] = split(r);
      api.push_back(Expression(key, op));
    }
    Value out = flattenComputeMatchExpressionsOrdered("selector", d, api);
    // Checks the length first because the loop indexes the result by expected position.
    ASSERT_EQ(out.AsList().size(), c.expected.size()) << out.DebugString();
    for (size_t i = 0; i < c.expected.size(); ++i) {
      SCOPED_TRACE(i);
      const Value& got = out.At(i);
      // An empty position is a null element, not a missing one, which is what keeps later entries
      // at their index.
      if (c.expected[i].empty()) {
        EXPECT_TRUE(got.is_null()) << got.DebugString();
        continue;
      }
      auto [key, op] = split(c.expected[i]);
      EXPECT_EQ(got, ExpressionBlock(key, op, {"v"}));
    }
    // The result is accepted back by the resource data, empty positions included.
    EXPECT_TRUE(d.Set("selector", out).ok());
  }
}

}  // namespace
}  // namespace vastrel
