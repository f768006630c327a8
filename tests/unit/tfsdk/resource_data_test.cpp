/*
 * Checks how ResourceData reads, writes and assembles a resource's attributes. Each test builds
 * one from the shared schema, a prior value and a planned value, in that order, then reads by
 * dotted path, writes with Set or SetId, and compares the reads or the assembled State with
 * literals. Reads turn null, unknown and absent attributes into the zero value of their schema
 * type, while State keeps nulls, so the two views of one attribute can differ. Writes lie over the
 * plan, and the plan's known values lie over the prior ones.
 */
#include "tfsdk/resource_data.h"

#include <gtest/gtest.h>

namespace tfsdk {
namespace {

// Built from the inside out: port is nested in container, so a path such as
// container.0.port.1.number crosses two list levels. There is no id attribute here, yet
// ResourceData serves id all the same, which is why State holds one member more than the schema.
std::shared_ptr<const SchemaMap> TestSchema() {
  SchemaMap port = {
      {"number", {.type = ValueType::kInt, .required = true}},
      {"protocol", {.type = ValueType::kString, .optional = true}},
  };
  SchemaMap container = {
      {"name", {.type = ValueType::kString, .required = true}},
      {"port", {.type = ValueType::kList, .optional = true, .elem = Block(port)}},
      {"env",
       {.type = ValueType::kMap,
        .optional = true,
        .elem = ScalarElem({.type = ValueType::kString})}},
  };
  return std::make_shared<const SchemaMap>(SchemaMap{
      {"name", {.type = ValueType::kString, .required = true}},
      {"count", {.type = ValueType::kInt, .optional = true}},
      {"ratio", {.type = ValueType::kFloat, .optional = true}},
      {"enabled", {.type = ValueType::kBool, .optional = true}},
      {"tags",
       {.type = ValueType::kList,
        .optional = true,
        .elem = ScalarElem({.type = ValueType::kString})}},
      {"labels",
       {.type = ValueType::kMap,
        .optional = true,
        .elem = ScalarElem({.type = ValueType::kString})}},
      {"container", {.type = ValueType::kList, .optional = true, .elem = Block(container)}},
  });
}

Value S(const char* s) { return Value::String(s); }

// Mixes filled values, explicit nulls (enabled, the second port's protocol) and empty strings, so
// that the read tests cover each kind of unset value.
Value PlannedFixture() {
  Value port0 = Value::Object({{"number", Value::Int(80)}, {"protocol", S("tcp")}});
  Value port1 = Value::Object({{"number", Value::Int(443)}, {"protocol", Value()}});
  // Reading container.0.env.B.C must take all that follows env as one key, not look up B and then
  // C.
  Value c0 = Value::Object({{"name", S("web")},
                            {"port", Value::List({port0, port1})},
                            {"env", Value::Map({{"A", S("1")}, {"B.C", S("2")}})}});
  return Value::Object({{"id", S("w-1")},
                        {"name", S("alpha")},
                        {"count", Value::Int(3)},
                        {"ratio", Value::Int(2)},  // numbers may arrive as ints
                        {"enabled", Value()},
                        {"tags", Value::List({S("a"), S("")})},
                        {"labels", Value::Map({{"team", S("core")}, {"empty", S("")}})},
                        {"container", Value::List({c0})}});
}

// The flag is false for a zero value even when it is present: tags.1 holds an empty string and
// reads just like tags.7, which is past the end. The # and % suffixes give list and map sizes. A
// path the schema cannot resolve, such as name.extra or container.x.name, gives a null Value
// rather than a typed zero.
TEST(ResourceDataTest, GetAndGetOkByPath) {
  ResourceData d(TestSchema(), Value(), PlannedFixture());
  struct Case {
    const char* path;
    Value want;
    bool set;
  } cases[] = {
      {"name", S("alpha"), true},
      {"count", Value::Int(3), true},
      {"ratio", Value::Float(2.0), true},
      {"enabled", Value::Bool(false), false},
      {"tags.#", Value::Int(2), true},
      {"tags.0", S("a"), true},
      {"tags.1", S(""), false},
      {"tags.7", S(""), false},
      {"labels.%", Value::Int(2), true},
      {"labels.team", S("core"), true},
      {"labels.empty", S(""), false},
      {"labels.nope", S(""), false},
      {"container.#", Value::Int(1), true},
      {"container.0.name", S("web"), true},
      {"container.0.port.#", Value::Int(2), true},
      {"container.0.port.1.number", Value::Int(443), true},
      {"container.0.port.1.protocol", S(""), false},
      {"container.0.env.%", Value::Int(2), true},
      {"container.0.env.B.C", S("2"), true},  // map keys may hold dots
      {"container.1.name", S(""), false},
      {"container.x.name", Value(), false},
      {"name.extra", Value(), false},
      {"unknown_attr", Value(), false},
      {"id", S("w-1"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto [v, ok] = d.GetOk(c.path);
    EXPECT_EQ(v, c.want) << v.DebugString();
    // Checked apart from equality, so ratio must come back as a float although the plan holds the
    // int 2, however == treats the two.
    EXPECT_EQ(v.kind(), c.want.kind());
    EXPECT_EQ(ok, c.set);
  }
}

// The plan gives the container only a name; reading the block must still add port as an empty list
// and env as an empty map. Top-level attributes missing from the plan read the same way.
TEST(ResourceDataTest, BlocksReadAsObjectsWithEveryAttributeAtItsZeroValue) {
  Value planned = Value::Object({{"container", Value::List({Value::Object({{"name", S("x")}})})}});
  ResourceData d(TestSchema(), Value(), planned);
  Value want = Value::List(
      {Value::Object({{"name", S("x")}, {"port", Value::List({})}, {"env", Value::Map({})}})});
  EXPECT_EQ(d.Get("container"), want) << d.Get("container").DebugString();
  EXPECT_EQ(d.Get("labels"), Value::Map({}));
  EXPECT_EQ(d.Get("tags"), Value::List({}));
  EXPECT_EQ(d.Get("count"), Value::Int(0));
}

// An unknown list has no length yet, so its # reads as 0 and unset.
TEST(ResourceDataTest, UnknownReadsAsZeroAndUnset) {
  Value planned = Value::Object({{"name", Value::Unknown()}, {"tags", Value::Unknown()}});
  ResourceData d(TestSchema(), Value(), planned);
  EXPECT_EQ(d.GetOk("name"), std::make_pair(S(""), false));
  EXPECT_EQ(d.GetOk("tags.#"), std::make_pair(Value::Int(0), false));
}

// Numbers convert only when nothing is lost: 4.0 fits an int, 4.5 does not, and an int fits a
// float. Strings are not converted to or from other types. A block may be given as a Map, but its
// members are still checked against the nested schema, down to the port's number.
TEST(ResourceDataTest, SetChecksTheSchema) {
  struct Case {
    const char* name;
    const char* key;
    Value value;
    bool ok;
  } cases[] = {
      {"string", "name", S("b"), true},
      {"string from number", "name", Value::Int(1), false},
      {"int from integral float", "count", Value::Float(4.0), true},
      {"int from fraction", "count", Value::Float(4.5), false},
      {"float from int", "ratio", Value::Int(1), true},
      {"bool from string", "enabled", S("true"), false},
      {"null clears", "labels", Value(), true},
      {"list of strings", "tags", Value::List({S("x")}), true},
      {"list with a wrong element", "tags", Value::List({Value::Bool(true)}), false},
      {"map of strings", "labels", Value::Map({{"k", S("v")}}), true},
      {"map from list", "labels", Value::List({}), false},
      {"block from maps", "container", Value::List({Value::Map({{"name", S("n")}})}), true},
      {"block with unknown member", "container", Value::List({Value::Map({{"nope", S("n")}})}),
       false},
      {"block with wrong nested type", "container",
       Value::List(
           {Value::Object({{"port", Value::List({Value::Object({{"number", S("80")}})})}})}),
       false},
      {"block element not an object", "container", Value::List({S("x")}), false},
      {"not in schema", "bogus", S("x"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new instance for each case, so an accepted write cannot change what the next case starts
    // from.
    ResourceData d(TestSchema(), Value(), PlannedFixture());
    // The fixture holds a real container and real tags, so a list written in part before the error
    // would show up in the later comparison.
    Value before = d.Get(c.key);
    util::Status st = d.Set(c.key, c.value);
    EXPECT_EQ(st.ok(), c.ok) << (st.ok() ? "" : st.error().message());
    if (!st.ok()) {
      EXPECT_EQ(d.Get(c.key), before) << "a failed Set must write nothing";
    }
  }
}

// The block is passed as Maps that lack env and protocol. Set accepts them, and State returns
// Objects in which the missing members are present as nulls.
TEST(ResourceDataTest, SetBlockFillsMissingMembersAndIsReadBack) {
  ResourceData d(TestSchema(), Value(), PlannedFixture());
  ASSERT_TRUE(d.Set("container",
                    Value::List({Value::Map(
                        {{"name", S("api")},
                         {"port", Value::List({Value::Map({{"number", Value::Int(8080)}})})}})}))
                  .ok());
  // The plan has 80 at this path, so 8080 shows that reads see the write first.
  EXPECT_EQ(d.Get("container.0.port.0.number"), Value::Int(8080));
  EXPECT_EQ(d.Get("container.#"), Value::Int(1));
  Value state = d.State();
  Value c0 = state.At("container").At(size_t{0});
  EXPECT_EQ(c0.kind(), Value::Kind::kObject);
  EXPECT_TRUE(c0.At("env").is_null());
  EXPECT_EQ(c0.At("port").At(size_t{0}).At("protocol"), Value());
  // Two members, number and protocol: the null protocol is stored, whatever At gives for an absent
  // key.
  EXPECT_EQ(c0.At("port").At(size_t{0}).AsMap().size(), 2u);
}

// An id from SetId wins over a planned one, and that over the prior one; an unknown planned id
// falls back to the prior id.
TEST(ResourceDataTest, IdPrecedence) {
  Value prior = Value::Object({{"id", S("old")}});
  Value planned_unknown = Value::Object({{"id", Value::Unknown()}});
  EXPECT_EQ(ResourceData(TestSchema(), prior, Value()).Id(), "old");
  EXPECT_EQ(ResourceData(TestSchema(), prior, planned_unknown).Id(), "old");
  EXPECT_EQ(ResourceData(TestSchema(), prior, Value::Object({{"id", S("new")}})).Id(), "new");
  ResourceData d(TestSchema(), prior, planned_unknown);
  // An empty id is a write too: it hides "old" instead of counting as unset, and it makes the
  // whole State null.
  d.SetId("");
  EXPECT_EQ(d.Id(), "");
  EXPECT_TRUE(d.State().is_null());
}

// Int 0 against null, and null against an empty list, are no change, because both sides read as
// the same zero value.
TEST(ResourceDataTest, HasChangeTreatsNullAndZeroAlike) {
  Value prior = Value::Object({{"id", S("w-1")},
                               {"name", S("alpha")},
                               {"count", Value::Int(0)},
                               {"labels", Value::Map({{"team", S("core")}})},
                               {"tags", Value()}});
  Value planned = Value::Object({{"id", S("w-1")},
                                 {"name", S("beta")},
                                 {"count", Value()},
                                 {"labels", Value::Map({{"team", S("edge")}})},
                                 {"tags", Value::List({})}});
  ResourceData d(TestSchema(), prior, planned);
  EXPECT_TRUE(d.HasChange("name"));
  EXPECT_FALSE(d.HasChange("count"));
  EXPECT_FALSE(d.HasChange("tags"));
  EXPECT_TRUE(d.HasChange("labels"));
  EXPECT_TRUE(d.HasChange("labels.team"));
  // Both maps have one entry, so the size is unchanged although the entry's value differs.
  EXPECT_FALSE(d.HasChange("labels.%"));
  // The old value comes first, then the new one.
  auto [o, n] = d.GetChange("labels.team");
  EXPECT_EQ(o, S("core"));
  EXPECT_EQ(n, S("edge"));
}

TEST(ResourceDataTest, StateOverlaysWritesAndHasEveryAttribute) {
  Value planned = Value::Object(
      {{"name", S("alpha")}, {"count", Value::Unknown()}, {"container", Value::Unknown()}});
  ResourceData d(TestSchema(), Value(), planned);
  d.SetId("w-9");
  ASSERT_TRUE(d.Set("labels", Value::Map({{"a", S("b")}})).ok());
  Value st = d.State();
  // Seven schema attributes plus id make 8, though the plan names only three of them.
  EXPECT_EQ(st.AsMap().size(), TestSchema()->size() + 1);
  EXPECT_EQ(st.At("id"), S("w-9"));
  EXPECT_EQ(st.At("name"), S("alpha"));
  EXPECT_TRUE(st.At("count").is_null()) << "unknowns never reach the state";
  // An unknown block list ends up as an empty list, while the unknown scalar count becomes null.
  EXPECT_EQ(st.At("container"), Value::List({}));
  EXPECT_EQ(st.At("labels"), Value::Map({{"a", S("b")}}));
  EXPECT_TRUE(st.IsWhollyKnown());
}

}  // namespace
}  // namespace tfsdk
