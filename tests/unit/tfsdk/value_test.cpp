/*
 * Pins the rules of Value and its container ValueMap: what accessors give for the wrong kind, when
 * two values are equal, how unknowns are found in nested values, how the map orders and replaces
 * entries, and the debug text. These are pure value checks with no state shared between tests.
 */
#include "tfsdk/value.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tfsdk {
namespace {

TEST(ValueTest, AccessorsGiveZeroValuesForOtherKinds) {
  // A kind mismatch is not an error: the accessor falls back to an empty string, zero, false, an
  // empty container or a null Value.
  Value s = Value::String("x");
  EXPECT_EQ(s.AsInt(), 0);
  EXPECT_FALSE(s.AsBool());
  EXPECT_TRUE(s.AsList().empty());
  EXPECT_TRUE(s.AsMap().empty());
  EXPECT_TRUE(s.At("k").is_null());
  EXPECT_TRUE(s.At(size_t{0}).is_null());
  EXPECT_EQ(Value::Int(7).AsString(), "");
  // Floats are cut toward zero, so -2.9 gives -2, and 1e300 is clamped to INT64_MAX, because a
  // plain C++ cast out of range is undefined.
  EXPECT_EQ(Value::Float(-2.9).AsInt(), -2);
  EXPECT_EQ(Value::Float(1e300).AsInt(), INT64_MAX);
  EXPECT_DOUBLE_EQ(Value::Int(3).AsFloat(), 3.0);
}

TEST(ValueTest, Equality) {
  struct Case {
    Value a, b;
    bool equal;
  };
  // Int and Float compare by numeric value; other kinds must match. The literal
  // 9223372036854775807.0 rounds to 2^63, one above INT64_MAX, so comparing both as doubles would
  // wrongly call them equal. A null member also differs from an absent one.
  Case cases[] = {
      {Value(), Value::Null(), true},
      {Value(), Value::Unknown(), false},
      {Value::Unknown(), Value::Unknown(), true},
      {Value::String(""), Value(), false},
      {Value::Int(1), Value::Float(1.0), true},
      {Value::Int(1), Value::Float(1.5), false},
      {Value::Int(INT64_MAX), Value::Float(9223372036854775807.0), false},
      {Value::Int(0), Value::Bool(false), false},
      {Value::List({Value::Int(1)}), Value::List({Value::Int(1)}), true},
      {Value::List({Value::Int(1)}), Value::List({Value::Int(2)}), false},
      {Value::Map({{"a", Value::Int(1)}}), Value::Object({{"a", Value::Int(1)}}), false},
      {Value::Object({{"a", Value()}}), Value::Object({}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.DebugString() << " vs " << c.b.DebugString();
  }
}

TEST(ValueTest, WhollyKnownLooksInside) {
  // One unknown at any depth, in a list, map or object, makes the whole value not wholly known.
  EXPECT_TRUE(Value::Object({{"a", Value::List({Value::Int(1)})}}).IsWhollyKnown());
  EXPECT_FALSE(Value::Object({{"a", Value::List({Value::Unknown()})}}).IsWhollyKnown());
  EXPECT_FALSE(Value::Map({{"k", Value::Unknown()}}).IsWhollyKnown());
}

TEST(ValueMapTest, BehavesLikeAnOrderedMap) {
  ValueMap m = {{"b", Value::Int(2)}, {"a", Value::Int(1)}, {"b", Value::Int(99)}};
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at("b"), Value::Int(2)) << "the first of duplicate keys wins";
  // emplace leaves an existing entry alone, so "a" is still 1 here; insert_or_assign below is what
  // makes it 10.
  EXPECT_FALSE(m.emplace("a", Value::Int(5)).second);
  EXPECT_TRUE(m.try_emplace("c").second);
  m.insert_or_assign("a", Value::Int(10));
  m["0"] = Value::String("front");
  m.emplace_hint(m.end(), "aa", Value::Bool(true));  // a wrong hint still lands in order
  std::string keys;
  for (const auto& [k, v] : m) keys += k + ",";
  EXPECT_EQ(keys, "0,a,aa,b,c,");
  EXPECT_EQ(m.at("a"), Value::Int(10));
  EXPECT_EQ(m.count("zz"), 0u);
  EXPECT_EQ(m.find("zz"), m.end());
  EXPECT_EQ(m.erase("aa"), 1u);
  EXPECT_EQ(m.erase("aa"), 0u);
  EXPECT_THROW(m.at("aa"), std::out_of_range);
  // Listed in reverse order, yet equal: the order of insertion does not count.
  ValueMap same = {
      {"c", Value()}, {"b", Value::Int(2)}, {"a", Value::Int(10)}, {"0", Value::String("front")}};
  EXPECT_TRUE(m == same);
  same["c"] = Value::Int(0);
  EXPECT_FALSE(m == same);
}

TEST(ValueTest, DebugString) {
  Value v = Value::Object({{"n", Value::Float(0.1)},
                           {"l", Value::List({Value::Unknown(), Value()})},
                           {"m", Value::Map({{"k", Value::String("a\"b")}})},
                           {"b", Value::Bool(true)}});
  // Objects print bare names with "=", maps print quoted keys with ":", and names are sorted, so b
  // comes first although it was given last.
  EXPECT_EQ(v.DebugString(), R"({b = true, l = [<unknown>, null], m = map{"k": "a\"b"}, n = 0.1})");
}

}  // namespace
}  // namespace tfsdk
