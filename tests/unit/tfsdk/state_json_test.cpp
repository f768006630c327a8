/*
 * Checks how state is read from JSON and written back, and how host types are expressed in their
 * JSON notation. Decoding and encoding both take a HostType beside the data, because JSON alone
 * cannot tell a map from an object; most tests use the object type from ThingType. The round-trip
 * tests feed the encoder's text back to the decoder and compare values, while the error test
 * expects failed results. The last test derives a type from a schema, writes it out and parses it
 * again.
 */
#include "tfsdk/internal/state_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tfsdk/internal/engine.h"

namespace tfsdk {
namespace {

// Has an attribute for each kind of type the state tests need, including a list of objects and a
// dynamic one, so that an error case can break a single attribute and leave the others out.
HostTypePtr ThingType() {
  auto rule = HostType::Object({{"port", HostType::Number()}, {"proto", HostType::String()}});
  return HostType::Object({
      {"id", HostType::String()},
      {"name", HostType::String()},
      {"size", HostType::Number()},
      {"on", HostType::Bool()},
      {"tags", HostType::Map(HostType::String())},
      {"rule", HostType::List(rule)},
      {"dyn", HostType::Dynamic()},
  });
}

TEST(StateJSONTest, DecodesStoredAttributes) {
  const char* stored = R"({
    "id": "thing-60012", "name": "alpha", "size": 3, "on": null,
    "tags": { "env": "dev" },
    "rule": [ { "port": 80, "proto": null } ],
    "dyn": { "value": ["a", 1], "type": ["tuple", ["string", "number"]] },
    "removed_attribute": "dropped"
  })";
  // Three rules show in one document: an attribute that the type does not know is dropped, a null
  // stays null inside nested objects too, and a dynamic value is unwrapped using the type stored
  // next to it. The tuple in "dyn" becomes a list.
  auto v = DecodeStateJSON(stored, *ThingType());
  ASSERT_TRUE(v.ok()) << v.error().message();
  Value want = Value::Object({
      {"id", Value::String("thing-60012")},
      {"name", Value::String("alpha")},
      {"size", Value::Int(3)},
      {"on", Value()},
      {"tags", Value::Map({{"env", Value::String("dev")}})},
      {"rule", Value::List({Value::Object({{"port", Value::Int(80)}, {"proto", Value()}})})},
      {"dyn", Value::List({Value::String("a"), Value::Int(1)})},
  });
  EXPECT_EQ(*v, want);
  // The stored text writes maps and objects alike, so the kinds are checked on their own: they can
  // only have come from the type.
  EXPECT_EQ(v->At("tags").kind(), Value::Kind::kMap);
  EXPECT_EQ(v->At("rule").At(size_t{0}).kind(), Value::Kind::kObject);
}

TEST(StateJSONTest, NumberForms) {
  struct Case {
    const char* json;
    Value want;
    // Says whether the value must be held as an integer. The value counts, not the spelling: 3.0
    // and 1e2 are integers, while 18446744073709551615 and 1e20 are whole but beyond int64 and
    // become floats.
    bool integer;
  } cases[] = {
      {"0", Value::Int(0), true},
      {"-0", Value::Int(0), true},
      {"2147483647", Value::Int(2147483647), true},
      {"2147483648", Value::Int(2147483648), true},
      {"-2147483649", Value::Int(-2147483649LL), true},
      {"9223372036854775807", Value::Int(std::numeric_limits<int64_t>::max()), true},
      {"-9223372036854775808", Value::Int(std::numeric_limits<int64_t>::min()), true},
      {"18446744073709551615", Value::Float(18446744073709551615.0), false},
      {"3.0", Value::Int(3), true},
      {"1e2", Value::Int(100), true},
      {"0.1", Value::Float(0.1), false},
      {"1e20", Value::Float(1e20), false},
      {"-2.5e-3", Value::Float(-0.0025), false},
      {"1.7976931348623157e308", Value::Float(std::numeric_limits<double>::max()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = DecodeStateJSON(c.json, *HostType::Number());
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(*v, c.want);
    EXPECT_EQ(v->is_integer(), c.integer);
    auto text = EncodeStateJSON(*v, *HostType::Number());
    ASSERT_TRUE(text.ok());
    auto back = DecodeStateJSON(*text, *HostType::Number());
    ASSERT_TRUE(back.ok()) << *text;
    // Compares values and not texts, since a number such as 1e2 may be written differently from
    // how it was read.
    EXPECT_EQ(*back, *v) << *text;
  }
}

TEST(StateJSONTest, RoundTrip) {
  // Picks values that are easily lost: a tab, quotes and a two-byte character in a string, an
  // empty map and an empty list that must not turn into null, and a null member inside a dynamic
  // object.
  Value v = Value::Object({
      {"id", Value::String("x")},
      {"name", Value::String("tab\there \"quoted\" \xc3\xa9")},
      {"size", Value::Float(-0.5)},
      {"on", Value::Bool(true)},
      {"tags", Value::Map({})},
      {"rule", Value::List({})},
      {"dyn", Value::Object({{"a", Value::Int(1)}, {"b", Value()}})},
  });
  auto text = EncodeStateJSON(v, *ThingType());
  ASSERT_TRUE(text.ok()) << text.error().message();
  auto back = DecodeStateJSON(*text, *ThingType());
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, v) << *text;
}

TEST(StateJSONTest, ErrorsAreValues) {
  struct Case {
    const char* name;
    std::string json;
  } cases[] = {
      {"empty", ""},
      {"truncated", R"({"id": "x")"},
      {"not JSON", "nope"},
      {"wrong kind", R"({"size": "three"})"},
      {"list for a map", R"({"tags": []})"},
      {"object for a string", R"({"name": {}})"},
      {"dynamic without type", R"({"dyn": {"value": 1}})"},
      {"dynamic with a bad type", R"({"dyn": {"value": 1, "type": "integer"}})"},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
      {"trailing garbage", R"({} x)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bad input must come back as an error result. The 100000 nested brackets would exhaust the
    // stack of a decoder that recursed without a limit.
    EXPECT_FALSE(DecodeStateJSON(c.json, *ThingType()).ok());
  }
  // Neither an unknown value nor infinity can be written in JSON, so encoding has to fail instead
  // of storing something else.
  EXPECT_FALSE(EncodeStateJSON(Value::Unknown(), *HostType::String()).ok());
  EXPECT_FALSE(EncodeStateJSON(Value::Float(INFINITY), *HostType::Number()).ok());
}

TEST(HostTypeTest, JSONTypeNotation) {
  SchemaMap block = {{"n", {.type = ValueType::kInt, .optional = true}}};
  SchemaMap schema = {
      {"s", {.type = ValueType::kString, .required = true}},
      {"f", {.type = ValueType::kFloat, .optional = true}},
      {"b", {.type = ValueType::kBool, .optional = true}},
      {"l",
       {.type = ValueType::kList, .optional = true, .elem = ScalarElem({.type = ValueType::kInt})}},
      {"m", {.type = ValueType::kMap, .optional = true}},
      {"blk", {.type = ValueType::kList, .optional = true, .elem = Block(block)}},
  };
  HostTypePtr t = ObjectTypeOf(schema, /*with_id=*/true);
  // Attributes come out sorted by name, with the implicit id between "f" and "l" but none inside
  // "blk". The map "m" names no element type and becomes a map of strings.
  EXPECT_EQ(t->ToJSON(),
            R"(["object",{"b":"bool","blk":["list",["object",{"n":"number"}]],"f":"number",)"
            R"("id":"string","l":["list","number"],"m":["map","string"],"s":"string"}])");
  EXPECT_EQ(t->attributes.at("s")->ToJSON(), "\"string\"");
  EXPECT_FALSE(ObjectTypeOf(schema, false)->attributes.count("id"));

  auto back = HostTypeFromJSON(t->ToJSON());
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(**back == *t);
  // A third element listing optional attributes is accepted on reading but not kept, so it is gone
  // when the type is written again.
  auto with_optional = HostTypeFromJSON(R"(["object",{"a":"string"},["a"]])");
  ASSERT_TRUE(with_optional.ok());
  EXPECT_EQ((*with_optional)->ToJSON(), R"(["object",{"a":"string"}])");
  // The first entry is the bare word without JSON quotes. The others are an unknown type name, a
  // missing and a surplus element, an attribute list that is not an object, and a value that is
  // neither string nor array.
  for (const char* bad :
       {"string", "\"integer\"", "[\"list\"]", "[\"map\",\"string\",1]", "[\"object\",[]]", "{}"}) {
    EXPECT_FALSE(HostTypeFromJSON(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace tfsdk
