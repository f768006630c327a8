/*
 * Exercises the engine between the host and a resource's hooks: planning, validation, provider
 * setup, apply, read, import, state upgrade and the null handling of KeepNulls. Plan tests pass a
 * config through Full and then Propose to get what the host would send, and give both to
 * PlanResourceChange; apply tests hand a planned value to ApplyResourceChange and look at the
 * state and diagnostics that come back. Many start from TestResource and StoredFixture and change
 * a copy. The log behind HookCalls is shared by the whole process, so a test clears it before it
 * relies on its content.
 */
#include "tfsdk/internal/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include "tests/support/scoped_env.h"

namespace tfsdk {
namespace {

using ::testing::ElementsAre;

Value S(const char* s) { return Value::String(s); }
Value U() { return Value::Unknown(); }
Value Obj(ValueMap m) { return Value::Object(std::move(m)); }

// A function-local static, because a diff_suppress hook has a fixed signature and SuppressIgnored,
// a plain function, cannot be handed a log to write to. Plans made with TestResource in other
// tests may append to it too.
std::vector<std::string>* HookCalls() {
  static std::vector<std::string> calls;
  return &calls;
}

// Hides annotation differences when the maps agree outside the key "ignored".
bool SuppressIgnored(const std::string& path, const std::string&, const std::string&,
                     const ResourceData& d) {
  HookCalls()->push_back(path);
  // The hook ignores the two strings of the single entry and compares the whole maps, so its
  // answer is the same for each entry. {ignored 1, team x} against {ignored 2, team x} is hidden;
  // with team y nothing is hidden, and the change of ignored shows up as well.
  auto [o, n] = d.GetChange("annotations");
  auto strip = [](const Value& m) {
    ValueMap out = m.AsMap();
    out.erase("ignored");
    return out;
  };
  return strip(o) == strip(n);
}

// Has roughly one attribute per planning rule: name forces replacement, mode has a default, status
// is only computed, region is optional and computed, annotations has the hook. The rule block
// repeats force-new, default and computed one level down, and instances is a computed list of
// blocks. It is returned by value, so a test may swap hooks or schema entries without touching the
// others.
Resource TestResource() {
  SchemaMap rule = {
      {"port", {.type = ValueType::kInt, .required = true, .force_new = true}},
      {"proto", {.type = ValueType::kString, .optional = true, .default_value = S("TCP")}},
      {"uid", {.type = ValueType::kString, .computed = true}},
  };
  Resource r;
  r.schema = {
      {"name", {.type = ValueType::kString, .required = true, .force_new = true}},
      {"size", {.type = ValueType::kInt, .optional = true}},
      {"note", {.type = ValueType::kString, .optional = true}},
      {"mode", {.type = ValueType::kString, .optional = true, .default_value = S("fast")}},
      {"status", {.type = ValueType::kString, .computed = true}},
      {"region", {.type = ValueType::kString, .optional = true, .computed = true}},
      {"tags", {.type = ValueType::kMap, .optional = true}},
      {"annotations",
       {.type = ValueType::kMap,
        .optional = true,
        .computed = true,
        .diff_suppress = SuppressIgnored}},
      {"rule", {.type = ValueType::kList, .optional = true, .elem = Block(rule)}},
      {"instances",
       {.type = ValueType::kList,
        .computed = true,
        .elem = Block({{"name", {.type = ValueType::kString, .optional = true}}})}},
  };
  // Sets only the ID and status. Other planned unknowns, such as region, are left for the engine
  // to resolve, which ApplyTest checks.
  r.create = [](ResourceData& d, const Meta&) -> util::Status {
    d.SetId("t-1");
    return d.Set("status", S("ready"));
  };
  r.read = [](ResourceData&, const Meta&) { return util::Status::Ok(); };
  r.update = [](ResourceData&, const Meta&) { return util::Status::Ok(); };
  r.delete_ = [](ResourceData&, const Meta&) { return util::Status::Ok(); };
  return r;
}

// What the host proposes: config for non-computed attributes, else config when set, else prior;
// blocks merged element by element.
Value Propose(const SchemaMap& schema, const Value& prior, const Value& config) {
  ValueMap out;
  for (const auto& [name, s] : schema) {
    const Value& c = config.At(name);
    const Value& p = prior.At(name);
    // The config alone decides how many blocks there are: a removed block disappears from the
    // proposal, and an added one is paired with a position that the prior list does not have.
    if (s.elem.block && s.type == ValueType::kList && !s.computed) {
      ValueList elems;
      for (size_t i = 0; i < c.AsList().size(); ++i) {
        elems.push_back(Propose(*s.elem.block, p.At(i), c.At(i)));
      }
      // With mode "slow" in the prior and none in the config this proposes "slow", just as the
      // host would. The plan has to correct that to the default "fast", which one of the cases in
      // PlanTest checks.
      out.emplace(name, Value::List(std::move(elems)));
    } else if ((s.computed || s.default_value) && c.is_null()) {
      // To the host an attribute with a default is computed.
      out.emplace(name, p);
    } else {
      out.emplace(name, c);
    }
  }
  return Value::Object(std::move(out));
}

// Fills every attribute (nulls, empty block lists) the way the host's decoder hands them over;
// a computed list of blocks is an attribute to the host, null when absent.
Value Full(const SchemaMap& schema, const Value& v) {
  // An absent object must stay null; going on would turn it into an object whose members are all
  // empty.
  if (v.is_null()) return v;
  ValueMap out;
  for (const auto& [name, s] : schema) {
    const Value& m = v.At(name);
    if (s.elem.block && s.type == ValueType::kList && !s.computed) {
      ValueList elems;
      for (const Value& e : m.AsList()) elems.push_back(Full(*s.elem.block, e));
      // An unknown list has no elements to walk, and it must not become an empty one, which would
      // read as "no blocks".
      out.emplace(name, m.is_unknown() ? m : Value::List(std::move(elems)));
    } else {
      out.emplace(name, m);
    }
  }
  return Value::Object(std::move(out));
}

// size, note and tags hold 0, "" and {} where the configs in the plan tests mostly leave them out,
// so a plan against this state also checks that null and zero count as equal. annotations holds
// ignored next to the configured team, as if the API had added it.
Value StoredFixture() {
  return Obj(
      {{"id", S("t-1")},
       {"name", S("a")},
       {"size", Value::Int(0)},
       {"note", S("")},
       {"mode", S("fast")},
       {"status", S("ready")},
       {"region", S("eu")},
       {"tags", Value::Map({})},
       {"annotations", Value::Map({{"ignored", S("1")}, {"team", S("x")}})},
       {"rule",
        Value::List({Obj({{"port", Value::Int(80)}, {"proto", S("TCP")}, {"uid", S("u1")}})})},
       {"instances", Value::List({Obj({{"name", S("i-1")}})})}});
}

std::string PathText(const AttributePath& p) {
  std::string out;
  for (const PathStep& s : p) {
    if (!out.empty()) out += ".";
    // Indexes are written as numbers, so the port of the first rule reads rule.0.port.
    out += s.kind == PathStep::Kind::kIndex ? std::to_string(s.index) : s.name;
  }
  return out;
}

std::vector<std::string> PathTexts(const std::vector<AttributePath>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(PathText(p));
  return out;
}

// A copy of `base` with some members replaced.
Value With(const Value& base, ValueMap changes) {
  // The map is copied, so base stays as it was, and a key that base lacks is added rather than
  // refused.
  ValueMap out = base.AsMap();
  for (auto& [k, v] : changes) out[k] = std::move(v);
  return Value::Object(std::move(out));
}

TEST(PlanTest, Rules) {
  Resource r = TestResource();
  auto schema = ResourceSchemaWithId(r);
  Value stored = StoredFixture();
  Value rule80 = Obj({{"port", Value::Int(80)}});
  // Leaves out size, note, mode, tags and region. Planned against StoredFixture it must still give
  // the stored state back unchanged; the update cases below vary either this config or the prior.
  Value base_config = Obj({{"name", S("a")},
                           {"annotations", Value::Map({{"team", S("x")}})},
                           {"rule", Value::List({rule80})}});
  struct Case {
    const char* name;
    Value prior;
    Value config;
    // Null means that the planned state is not compared. The nested force-new case and the one
    // with unknown values use that and check only which paths force a replacement.
    Value want;
    std::vector<std::string> replace;
  } cases[] = {
      {"create: defaults, computed and id unknown",
       Value(),
       Obj({{"name", S("a")}, {"rule", Value::List({rule80})}}),
       Obj({{"id", U()},
            {"name", S("a")},
            {"size", Value()},
            {"note", Value()},
            {"mode", S("fast")},
            {"status", U()},
            {"region", U()},
            {"tags", Value()},
            {"annotations", U()},
            {"rule",
             Value::List({Obj({{"port", Value::Int(80)}, {"proto", S("TCP")}, {"uid", U()}})})},
            {"instances", U()}}),
       {}},
      {"null versus zero is no change", stored, base_config, stored, {}},
      {"a default left out of the config again plans the default, not the prior value",
       With(stored, {{"mode", S("slow")}}),
       base_config,
       With(stored, {{"mode", S("fast")}}),
       {}},
      {"empty text versus null is no change",
       With(stored, {{"note", Value()}}),
       With(base_config, {{"note", S("")}}),
       With(stored, {{"note", Value()}}),
       {}},
      {"update keeps computed values, a computed list of blocks too",
       stored,
       With(base_config, {{"note", S("hi")}}),
       With(stored, {{"note", S("hi")}}),
       {}},
      {"suppressed annotation difference keeps the prior map",
       stored,
       With(base_config, {{"annotations", Value::Map({{"team", S("x")}, {"ignored", S("2")}})}}),
       stored,
       {}},
      {"a real annotation change shows the whole change",
       stored,
       With(base_config, {{"annotations", Value::Map({{"team", S("y")}})}}),
       With(stored, {{"annotations", Value::Map({{"team", S("y")}})}}),
       {}},
      {"force-new change replaces with computed unknown",
       stored,
       With(base_config, {{"name", S("b")}}),
       With(stored, {{"id", U()},
                     {"name", S("b")},
                     {"size", Value()},
                     {"note", Value()},
                     {"status", U()},
                     {"region", U()},
                     {"annotations", Value::Map({{"team", S("x")}})},
                     {"tags", Value()},
                     {"rule", Value::List({Obj(
                                  {{"port", Value::Int(80)}, {"proto", S("TCP")}, {"uid", U()}})})},
                     {"instances", U()}}),
       {"name"}},
      {"nested force-new change",
       stored,
       With(base_config, {{"rule", Value::List({Obj({{"port", Value::Int(81)}})})}}),
       Value(),
       {"rule.0.port"}},
      {"unknown config values stay unknown and may replace",
       stored,
       With(base_config, {{"note", U()}, {"name", U()}}),
       Value(),
       {"name"}},
      {"block element added: its computed attributes unknown",
       stored,
       With(
           base_config,
           {{"rule", Value::List({rule80, Obj({{"port", Value::Int(81)}, {"proto", S("UDP")}})})}}),
       With(stored,
            {{"rule",
              Value::List({stored.At("rule").At(size_t{0}),
                           Obj({{"port", Value::Int(81)}, {"proto", S("UDP")}, {"uid", U()}})})}}),
       {}},
      {"block removed",
       stored,
       With(base_config, {{"rule", Value::List({})}}),
       With(stored, {{"rule", Value::List({})}}),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value config = Full(*schema, c.config);
    Value proposed = Propose(*schema, c.prior, config);
    Diagnostics diags;
    // A replacement is planned as if nothing existed. With name going from "a" to "b", id, status
    // and uid become unknown, size and note go from 0 and "" to null, and ignored drops out of
    // annotations because no prior map is left to keep it from.
    PlanResult plan = PlanResourceChange(r, c.prior, proposed, config, &diags);
    EXPECT_FALSE(HasError(diags));
    if (!c.want.is_null()) {
      EXPECT_EQ(plan.planned_state, c.want);
    }
    EXPECT_EQ(PathTexts(plan.requires_replace), c.replace);
  }
}

TEST(PlanTest, UnknownConfigValueIsPlannedUnknown) {
  Resource r = TestResource();
  auto schema = ResourceSchemaWithId(r);
  Value config = Full(*schema, Obj({{"name", S("a")},
                                    {"note", U()},
                                    {"rule", Value::List({Obj({{"port", Value::Int(80)}})})}}));
  Diagnostics diags;
  PlanResult plan = PlanResourceChange(r, StoredFixture(),
                                       Propose(*schema, StoredFixture(), config), config, &diags);
  // An unknown note counts as a change, but note does not force replacement, so this is an update
  // and the computed status keeps its stored value.
  EXPECT_TRUE(plan.planned_state.At("note").is_unknown());
  EXPECT_EQ(plan.planned_state.At("status"), S("ready"));
}

TEST(PlanTest, DiffSuppressionIsAskedPerEntryAndForTheCount) {
  Resource r = TestResource();
  auto schema = ResourceSchemaWithId(r);
  Value config = Full(*schema, Obj({{"name", S("a")},
                                    {"annotations", Value::Map({{"team", S("x")}})},
                                    {"rule", Value::List({Obj({{"port", Value::Int(80)}})})}}));
  HookCalls()->clear();
  Diagnostics diags;
  PlanResourceChange(r, StoredFixture(), Propose(*schema, StoredFixture(), config), config, &diags);
  // The stored map has two entries and the config one. The hook is therefore asked about the
  // count, under "%", and about the entry that would go away; team is the same on both sides and
  // is not asked about.
  EXPECT_THAT(*HookCalls(), ElementsAre("annotations.%", "annotations.ignored"));
  // The create below must log nothing, so the two calls made by the update have to go first.
  HookCalls()->clear();
  PlanResourceChange(r, Value(), Propose(*schema, Value(), config), config, &diags);
  EXPECT_TRUE(HookCalls()->empty()) << "nothing to suppress on create";
}

// The remote API adds the annotation "ignored" to every object it creates and keeps it whatever
// an update sends; the hook hides a difference in that key alone.
TEST(PlanTest, AMapTheApiExtendsIsUnknownOnCreateAndKeepsItsAddedEntriesOnUpdate) {
  Resource r = TestResource();
  Schema& annotations = r.schema["annotations"];
  annotations.extended_on_create = true;
  // Unlike SuppressIgnored this hook judges by path, so a change of team does not expose ignored.
  // It says no for the count "annotations.%", and the case "unchanged" still expects the stored
  // map with both entries.
  annotations.diff_suppress = [](const std::string& path, const std::string&, const std::string&,
                                 const ResourceData&) { return path == "annotations.ignored"; };
  // Static so that the create hook can write to it without a capture; it holds the map the hook
  // was handed.
  static Value sent;
  r.create = [](ResourceData& d, const Meta&) -> util::Status {
    sent = d.Get("annotations");
    d.SetId("t-1");
    ValueMap added = sent.AsMap();
    added["ignored"] = S("1");
    return d.Set("annotations", Value::Map(std::move(added)));
  };
  auto schema = ResourceSchemaWithId(r);
  // name is the force-new attribute, so passing "b" turns the same config into a replacement of
  // the object named "a".
  auto config_with = [&](Value annotations, const char* name = "a") {
    return Full(*schema, Obj({{"name", S(name)},
                              {"annotations", std::move(annotations)},
                              {"rule", Value::List({Obj({{"port", Value::Int(80)}})})}}));
  };
  auto plan = [&](const Value& prior, const Value& config) {
    Diagnostics diags;
    PlanResult p = PlanResourceChange(r, prior, Propose(*schema, prior, config), config, &diags);
    EXPECT_FALSE(HasError(diags));
    return p.planned_state;
  };

  // Create: unknown although the config sets it; the create is handed the config's map, and
  // stores what the API gave.
  Value config = config_with(Value::Map({{"team", S("x")}}));
  Value planned = plan(Value(), config);
  EXPECT_TRUE(planned.At("annotations").is_unknown());
  Diagnostics diags;
  // planned and config differ here, unlike in the ApplyTest cases: the plan holds an unknown for
  // annotations, so the entries that reach sent can only have come from the config.
  Value created = ApplyResourceChange(r, nullptr, Value(), planned, config, &diags);
  EXPECT_TRUE(diags.empty());
  EXPECT_EQ(sent, Value::Map({{"team", S("x")}}));
  EXPECT_EQ(created.At("annotations"), Value::Map({{"ignored", S("1")}, {"team", S("x")}}));

  // A replacement is a create too.
  EXPECT_TRUE(plan(created, config_with(Value::Map({{"team", S("x")}}), "b"))
                  .At("annotations")
                  .is_unknown());

  // Update: the added entry stays, next to the config's entries, known or not.
  struct Case {
    const char* name;
    Value annotations;
    Value want;
  } cases[] = {
      {"unchanged", Value::Map({{"team", S("x")}}), created.At("annotations")},
      {"changed", Value::Map({{"team", S("y")}}),
       Value::Map({{"ignored", S("1")}, {"team", S("y")}})},
      {"emptied", Value::Map({}), Value::Map({{"ignored", S("1")}})},
      {"a value unknown", Value::Map({{"team", U()}}),
       Value::Map({{"ignored", S("1")}, {"team", U()}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan(created, config_with(c.annotations)).At("annotations"), c.want);
  }
}

TEST(PlanTest, WithoutUpdateEveryChangeReplaces) {
  Resource r = TestResource();
  // Without an update hook there is no way to change the object in place, so note, which is not
  // force-new, becomes a reason to replace. size is null against a stored 0, which is no change,
  // so note is the only path listed.
  r.update = nullptr;
  auto schema = ResourceSchemaWithId(r);
  Value config = Full(*schema, Obj({{"name", S("a")},
                                    {"note", S("changed")},
                                    {"annotations", Value::Map({{"team", S("x")}})},
                                    {"rule", Value::List({Obj({{"port", Value::Int(80)}})})}}));
  Diagnostics diags;
  PlanResult plan = PlanResourceChange(r, StoredFixture(),
                                       Propose(*schema, StoredFixture(), config), config, &diags);
  EXPECT_EQ(PathTexts(plan.requires_replace), std::vector<std::string>{"note"});
}

TEST(PlanTest, DestroyPlansNull) {
  Diagnostics diags;
  // A null proposal is the host's request to destroy. The plan is null as well and has no
  // replacement paths, since nothing will be created in its place.
  PlanResult plan = PlanResourceChange(TestResource(), StoredFixture(), Value(), Value(), &diags);
  EXPECT_TRUE(plan.planned_state.is_null());
  EXPECT_TRUE(plan.requires_replace.empty());
}

TEST(ValidateTest, Diagnostics) {
  SchemaMap inner = {
      {"must", {.type = ValueType::kString, .required = true}},
      {"out", {.type = ValueType::kString, .computed = true}},
  };
  // Only a names b in conflicts_with, so the error is expected once, at a. The entry of c reaches
  // into a block by its path, blk.0.must, with the list index as a step.
  SchemaMap schema = {
      {"a", {.type = ValueType::kString, .optional = true, .conflicts_with = {"b"}}},
      {"b", {.type = ValueType::kString, .optional = true}},
      {"c", {.type = ValueType::kString, .optional = true, .conflicts_with = {"blk.0.must"}}},
      {"n", {.type = ValueType::kInt, .optional = true}},
      {"even",
       {.type = ValueType::kInt,
        .optional = true,
        .validate =
            [](const Value& v, const std::string& key) {
              ValidateResult r;
              // The value 101 sets off both checks: it is odd, which is an error, and above 100,
              // which is a warning. A hook that reports an error must not lose its warnings.
              if (v.AsInt() % 2) r.errors.push_back(util::Error(key + " must be even"));
              if (v.AsInt() > 100) r.warnings.push_back(key + " is large");
              return r;
            }}},
      {"names",
       {.type = ValueType::kList,
        .optional = true,
        .max_items = 2,
        .elem = ScalarElem({.type = ValueType::kString,
                            .validate =
                                [](const Value& v, const std::string& key) {
                                  // The hook sits on the element schema and is called with the
                                  // element's own path as key: in ["ok", ""] the second element
                                  // fails as names.1.
                                  ValidateResult r;
                                  if (v.AsString().empty()) {
                                    r.errors.push_back(util::Error(key + " is empty"));
                                  }
                                  return r;
                                }})}},
      {"blk", {.type = ValueType::kList, .optional = true, .elem = Block(inner)}},
      {"done", {.type = ValueType::kBool, .computed = true}},
  };
  struct Case {
    const char* name;
    Value config;
    std::vector<std::string> errors;  // "path: summary"
    std::vector<std::string> warnings;
  } cases[] = {
      {"valid", Obj({{"a", S("x")}, {"even", Value::Int(2)}}), {}, {}},
      {"conflict",
       Obj({{"a", S("x")}, {"b", S("y")}}),
       {"a: Conflicting configuration arguments"},
       {}},
      {"conflict with a nested path",
       Obj({{"c", S("x")}, {"blk", Value::List({Obj({{"must", S("m")}})})}}),
       {"c: Conflicting configuration arguments"},
       {}},
      {"unknown other side is no conflict", Obj({{"a", S("x")}, {"b", U()}}), {}, {}},
      {"hook error and warning with the attribute's path",
       Obj({{"even", Value::Int(101)}}),
       {"even: even must be even"},
       {"even: even is large"}},
      {"hook on list elements",
       Obj({{"names", Value::List({S("ok"), S("")})}}),
       {"names.1: names.1 is empty"},
       {}},
      {"max items",
       Obj({{"names", Value::List({S("a"), S("b"), S("c")})}}),
       {"names: names: attribute supports 2 item maximum, config has 3 declared"},
       {}},
      {"required inside a block and computed set by the user",
       Obj({{"blk", Value::List({Obj({{"out", S("x")}})})}}),
       {"blk.0.must: Missing required argument", "blk.0.out: Value for unconfigurable attribute"},
       {}},
      {"computed-only top level",
       Obj({{"done", Value::Bool(true)}}),
       {"done: Value for unconfigurable attribute"},
       {}},
      {"fraction for an int",
       Obj({{"n", Value::Float(1.5)}}),
       {"n: Incorrect attribute value type"},
       {}},
      {"unknowns are skipped", Obj({{"even", U()}, {"blk", U()}, {"names", U()}}), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostics diags;
    ValidateConfig(schema, c.config, &diags);
    std::vector<std::string> errors, warnings;
    for (const Diagnostic& d : diags) {
      // ASSERT rather than EXPECT, because the next line dereferences the attribute.
      ASSERT_TRUE(d.attribute.has_value()) << d.summary;
      std::string line = PathText(*d.attribute) + ": " + d.summary;
      (d.severity == Diagnostic::Severity::kError ? errors : warnings).push_back(line);
    }
    // The comparison is exact and in order, so a surplus diagnostic fails a case just as a missing
    // one does.
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(warnings, c.warnings);
  }
}

// A value that the remote API cannot tell from none: an empty text counts as missing, in the
// attribute and in the siblings that may stand in for it.
TEST(ValidateTest, RequiredUnlessSiblingsWithEmptyTextUnset) {
  // Only value carries empty_is_unset, but the flag governs how its siblings are read too: an
  // empty secret does not stand in for value, although secret itself is a plain optional text.
  SchemaMap schema = {
      {"value",
       {.type = ValueType::kString,
        .optional = true,
        .required_unless_siblings = {"secret"},
        .empty_is_unset = true}},
      {"secret", {.type = ValueType::kString, .optional = true}},
  };
  struct Case {
    const char* name;
    Value value;
    Value secret;
    const char* detail;  // empty: valid
  } cases[] = {
      {"value", S("x"), Value(), ""},
      {"secret", Value(), S("s"), ""},
      {"empty value beside a secret", S(""), S("s"), ""},
      {"empty value, secret unknown", S(""), U(), ""},
      {"neither", Value(), Value(), "no definition was found"},
      {"empty value", S(""), Value(), "it is empty, and an empty value counts as none"},
      {"empty secret", Value(), S(""), "no definition was found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostics diags;
    // An unknown secret lets an empty value pass, because it may still turn out to hold a text.
    ValidateConfig(schema, Obj({{"value", c.value}, {"secret", c.secret}}), &diags);
    if (*c.detail == '\0') {
      EXPECT_TRUE(diags.empty());
      continue;
    }
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0].summary, "Missing required argument");
    // The failures share one summary, and only the detail tells an absent value from an empty one.
    EXPECT_THAT(diags[0].detail, ::testing::HasSubstr(c.detail));
  }
}

TEST(ProviderTest, PrepareAppliesEnvironmentDefaults) {
  Provider p;
  p.schema = {
      {"from_env",
       {.type = ValueType::kString,
        .optional = true,
        .default_from_env = EnvDefault{"TFSDK_TEST_A", "fallback"}}},
      {"empty_env",
       {.type = ValueType::kString,
        .optional = true,
        .default_from_env = EnvDefault{"TFSDK_TEST_EMPTY", "fallback"}}},
      {"unset_env",
       {.type = ValueType::kString,
        .optional = true,
        .default_from_env = EnvDefault{"TFSDK_TEST_UNSET", ""}}},
      {"given",
       {.type = ValueType::kString,
        .optional = true,
        .default_from_env = EnvDefault{"TFSDK_TEST_A", ""}}},
      {"fixed", {.type = ValueType::kInt, .optional = true, .default_value = Value::Int(7)}},
      {"unknown",
       {.type = ValueType::kString,
        .optional = true,
        .default_from_env = EnvDefault{"TFSDK_TEST_A", ""}}},
  };
  // The three variables cover a text, an empty text and no variable. The guards have to live until
  // the end of the test, because the last call of PrepareProviderConfig reads TFSDK_TEST_A again.
  testsupport::ScopedEnv a("TFSDK_TEST_A", "env-value");
  testsupport::ScopedEnv empty("TFSDK_TEST_EMPTY", "");
  testsupport::ScopedEnv unset("TFSDK_TEST_UNSET", nullptr);
  Diagnostics diags;
  // The order is the config, then a non-empty variable, then the fallback. An empty variable
  // counts as not set and gives "fallback"; an empty fallback gives null, not "". An unknown
  // counts as given and is left alone, even with TFSDK_TEST_A set.
  Value prepared =
      PrepareProviderConfig(p, Obj({{"given", S("config wins")}, {"unknown", U()}}), &diags);
  EXPECT_TRUE(diags.empty());
  EXPECT_EQ(prepared.At("from_env"), S("env-value"));
  EXPECT_EQ(prepared.At("empty_env"), S("fallback"));
  EXPECT_TRUE(prepared.At("unset_env").is_null());
  EXPECT_EQ(prepared.At("given"), S("config wins"));
  EXPECT_EQ(prepared.At("fixed"), Value::Int(7));
  EXPECT_TRUE(prepared.At("unknown").is_unknown());

  // A null config, with no settings at all, still gets its defaults.
  EXPECT_EQ(PrepareProviderConfig(p, Value(), &diags).At("fixed"), Value::Int(7));

  // Added only now, because "env-value" is no integer and would have put an error into the earlier
  // calls. Text from the environment must be converted to the attribute's type, and a failure is
  // reported at that attribute.
  p.schema["bad_int"] = {.type = ValueType::kInt,
                         .optional = true,
                         .default_from_env = EnvDefault{"TFSDK_TEST_A", ""}};
  Diagnostics bad;
  PrepareProviderConfig(p, Obj({}), &bad);
  ASSERT_TRUE(HasError(bad));
  EXPECT_EQ(PathText(*bad[0].attribute), "bad_int");
}

TEST(ProviderTest, ConfigureHandsTheHookItsSettings) {
  Provider p;
  p.schema = {{"stack", {.type = ValueType::kString, .optional = true}}};
  p.configure = [](ResourceData& d, const HostInfo&) -> util::Result<Meta> {
    // A null setting reads as an empty text here, so this one check covers both unset and empty.
    if (d.Get("stack").AsString().empty()) return util::Error("stack_id must be set");
    return Meta(std::make_shared<std::string>(d.Get("stack").AsString()));
  };
  Diagnostics diags;
  Meta meta = ConfigureProvider(p, Obj({{"stack", S("s-1")}}), &diags);
  ASSERT_TRUE(meta);
  // Meta does not tell what type it points to, so the cast has to name the one that the configure
  // hook stored, std::string.
  EXPECT_EQ(*std::static_pointer_cast<const std::string>(meta), "s-1");
  EXPECT_TRUE(diags.empty());

  EXPECT_EQ(ConfigureProvider(p, Obj({{"stack", Value()}}), &diags), nullptr);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].severity, Diagnostic::Severity::kError);
  EXPECT_EQ(diags[0].summary, "stack_id must be set");
}

TEST(ApplyTest, CreateUpdateDelete) {
  Resource r = TestResource();
  // The same value serves as plan and as config. region is unknown and the create hook never sets
  // it, so it must end as null, while Full gives rule as an empty list and the stored state has to
  // keep it that way, not as null.
  Value planned = Full(*ResourceSchemaWithId(r),
                       Obj({{"id", U()}, {"name", S("a")}, {"status", U()}, {"region", U()}}));
  Diagnostics diags;
  Value created = ApplyResourceChange(r, nullptr, Value(), planned, planned, &diags);
  EXPECT_TRUE(diags.empty());
  EXPECT_EQ(created.At("id"), S("t-1"));
  EXPECT_EQ(created.At("status"), S("ready"));
  EXPECT_TRUE(created.At("region").is_null()) << "no unknown survives apply";
  EXPECT_EQ(created.At("rule"), Value::List({}));
  EXPECT_TRUE(created.IsWhollyKnown());

  Value changed = With(created, {{"note", S("n")}});
  // The update hook does nothing, so the new state is the planned one as it stands.
  EXPECT_EQ(ApplyResourceChange(r, nullptr, created, changed, changed, &diags), changed);
  EXPECT_TRUE(ApplyResourceChange(r, nullptr, created, Value(), Value(), &diags).is_null());
  EXPECT_TRUE(diags.empty());
}

TEST(ApplyTest, Failures) {
  Value stored = StoredFixture();
  Value planned = With(stored, {{"note", S("n")}});
  // The object exists once it has an ID. If the create fails after that, the state must still come
  // back with "t-9", or the host would lose track of the new object; without an ID the result is
  // null.
  auto fail_after_id = [](ResourceData& d, const Meta&) -> util::Status {
    d.SetId("t-9");
    return util::Error("failed to create thing: boom");
  };
  // Writes to note before it fails. A failed update has to return the stored state, so "half" must
  // not show in the result.
  auto fail = [](ResourceData& d, const Meta&) -> util::Status {
    (void)d.Set("note", S("half"));
    return util::Error("failed: boom");
  };
  struct Case {
    const char* name;
    // A null hook leaves the one from TestResource in place, so each case replaces only the
    // operation it runs.
    CrudFunc create, update, delete_;
    Value prior, planned;
    Value want;
  } cases[] = {
      {"create fails after the ID was set", fail_after_id, nullptr, nullptr, Value(),
       With(planned, {{"id", U()}}), With(planned, {{"id", S("t-9")}})},
      {"create fails before an ID", fail, nullptr, nullptr, Value(), With(planned, {{"id", U()}}),
       Value()},
      {"update fails: the stored state stays", nullptr, fail, nullptr, stored, planned, stored},
      {"delete fails: the object stays", nullptr, nullptr, fail, stored, Value(), stored},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Resource r = TestResource();
    if (c.create) r.create = c.create;
    if (c.update) r.update = c.update;
    if (c.delete_) r.delete_ = c.delete_;
    Diagnostics diags;
    Value got = ApplyResourceChange(r, nullptr, c.prior, c.planned, c.planned, &diags);
    EXPECT_EQ(got, c.want);
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0].severity, Diagnostic::Severity::kError);
    EXPECT_THAT(diags[0].summary, ::testing::HasSubstr("boom"));
  }
}

// The host refuses a null object from an update unless an error comes with it (and then keeps
// the stored state).
TEST(ApplyTest, UpdateThatFindsTheObjectGoneIsAnError) {
  Resource r = TestResource();
  r.update = [](ResourceData& d, const Meta&) {
    // An empty ID is how a hook says that the object no longer exists. In an update the engine
    // turns that into a null state and an error, although the hook itself returns Ok.
    d.SetId("");
    return util::Status::Ok();
  };
  Value stored = StoredFixture();
  Value planned = With(stored, {{"note", S("n")}});
  Diagnostics diags;
  EXPECT_TRUE(ApplyResourceChange(r, nullptr, stored, planned, planned, &diags).is_null());
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].severity, Diagnostic::Severity::kError);
  EXPECT_EQ(diags[0].summary, "Object deleted outside Terraform");
}

TEST(ReadTest, GoneAndNullStates) {
  Resource r = TestResource();
  r.read = [](ResourceData& d, const Meta&) {
    // The hook goes on to set status after clearing the ID. The result must be null all the same,
    // so the cleared ID outweighs a later write.
    if (d.Id() == "gone") d.SetId("");
    return d.Set("status", S("refreshed"));
  };
  Diagnostics diags;
  EXPECT_TRUE(ReadResource(r, nullptr, Value(), &diags).is_null());
  EXPECT_TRUE(
      ReadResource(r, nullptr, With(StoredFixture(), {{"id", S("gone")}}), &diags).is_null());
  Value read = ReadResource(r, nullptr, StoredFixture(), &diags);
  EXPECT_EQ(read, With(StoredFixture(), {{"status", S("refreshed")}}));
  EXPECT_TRUE(diags.empty());
}

TEST(ImportTest, PassThroughImporter) {
  Resource r = TestResource();
  Diagnostics diags;
  // Without an importer the import must fail with an error and an empty result.
  EXPECT_TRUE(ImportResourceState(r, "thing", nullptr, "x", &diags).empty());
  EXPECT_TRUE(HasError(diags));

  r.importer = [](ResourceData& d, const Meta&) -> util::Result<std::vector<ResourceData>> {
    return std::vector<ResourceData>{d};
  };
  diags.clear();
  // The text given for the import becomes the ID before the importer runs, so an importer that
  // returns d unchanged already yields a state. The whole text is kept, slash included.
  auto imported = ImportResourceState(r, "thing", nullptr, "stack/t-7", &diags);
  EXPECT_TRUE(diags.empty());
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(imported[0].type_name, "thing");
  EXPECT_EQ(imported[0].state.At("id"), S("stack/t-7"));
  // One more than the schema declares, for the id that the engine adds. Attributes that the
  // importer did not set must be present as well.
  EXPECT_EQ(imported[0].state.AsMap().size(), r.schema.size() + 1);
  EXPECT_EQ(imported[0].state.At("rule"), Value::List({}));
}

TEST(UpgradeTest, FillsEveryAttribute) {
  Resource r = TestResource();
  Diagnostics diags;
  // The old state holds only id and name. The other attributes of the schema have to be added, and
  // rule becomes an empty list instead of null.
  Value up = UpgradeResourceState(r, Obj({{"id", S("t-1")}, {"name", S("a")}}), &diags);
  EXPECT_EQ(up.AsMap().size(), r.schema.size() + 1);
  EXPECT_EQ(up.At("name"), S("a"));
  EXPECT_EQ(up.At("rule"), Value::List({}));
  EXPECT_TRUE(UpgradeResourceState(r, Value(), &diags).is_null());
}

}  // namespace
SchemaMap KeepNullsSchema() {
  SchemaMap inner = {
      {"port", {.type = ValueType::kInt, .optional = true}},
      {"names", {.type = ValueType::kList, .optional = true, .elem = ScalarElem({})}},
  };
  SchemaMap rule = {
      {"action", {.type = ValueType::kString, .required = true}},
      {"note", {.type = ValueType::kString, .optional = true}},
      {"limit", {.type = ValueType::kInt, .optional = true}},
      {"requests", {.type = ValueType::kMap, .optional = true, .elem = ScalarElem({})}},
      {"inner", {.type = ValueType::kList, .optional = true, .elem = Block(inner)}},
      {"uid", {.type = ValueType::kString, .computed = true}},
  };
  // timeout, scheme and delay have defaults to cover the case in which null and zero differ: a
  // null timeout would read as 10, so a 0 from the API has to be kept, while delay defaults to 0
  // and may become null. region, meta, status and seen are computed, so zero values read for them
  // stay.
  return {
      {"note", {.type = ValueType::kString, .optional = true}},
      {"size", {.type = ValueType::kInt, .optional = true}},
      {"ratio", {.type = ValueType::kFloat, .optional = true}},
      {"on", {.type = ValueType::kBool, .optional = true}},
      {"tags", {.type = ValueType::kMap, .optional = true, .elem = ScalarElem({})}},
      {"ports", {.type = ValueType::kList, .optional = true, .elem = ScalarElem({})}},
      {"region", {.type = ValueType::kString, .optional = true, .computed = true}},
      {"meta",
       {.type = ValueType::kMap, .optional = true, .computed = true, .elem = ScalarElem({})}},
      {"status", {.type = ValueType::kString, .computed = true}},
      {"rule", {.type = ValueType::kList, .optional = true, .elem = Block(rule)}},
      {"seen",
       {.type = ValueType::kList,
        .optional = true,
        .computed = true,
        .elem = Block({{"name", {.type = ValueType::kString, .optional = true}}})}},
      {"timeout", {.type = ValueType::kInt, .optional = true, .default_value = Value::Int(10)}},
      {"scheme", {.type = ValueType::kString, .optional = true, .default_value = S("http")}},
      {"delay", {.type = ValueType::kInt, .optional = true, .default_value = Value::Int(0)}},
  };
}

Value Rule(ValueMap m) {
  // Begins with the optional scalars and the map null, inner as an empty list and the computed uid
  // set, so a case names only the members it is about.
  ValueMap out = {{"action", S("allow")}, {"note", Value()},          {"limit", Value()},
                  {"requests", Value()},  {"inner", Value::List({})}, {"uid", S("u")}};
  for (auto& [k, v] : m) out[k] = std::move(v);
  return Obj(std::move(out));
}

Value Inner(Value port, Value names) { return Obj({{"port", port}, {"names", names}}); }

// KeepNulls puts null back where the reference holds null and the read gave a zero value. So note
// "" becomes null against a null reference and stays "" against "", while "set elsewhere" is kept
// against null and shows as drift.
TEST(KeepNullsTest, NullStaysNullByPosition) {
  const SchemaMap schema = KeepNullsSchema();
  const Value empty_map = Value::Map({});
  const Value empty_list = Value::List({});
  // Lists and maps differ. ports [80, null, null] with a read of [80, "", 81, ""] gives [80, null,
  // 81, ""]: positions must not move, so the surplus "" stays. For tags, which are not computed, a
  // read of {a "1", b ""} against null gives {a "1"}: an empty entry that the reference lacks is
  // dropped.
  struct Case {
    const char* name;
    Value reference;  // the plan (apply) or the stored state (refresh)
    Value result;     // what the read gave
    Value want;
  } cases[] = {
      {"top-level zero values of unset attributes become null",
       Obj({{"note", Value()},
            {"size", Value()},
            {"ratio", Value()},
            {"on", Value()},
            {"tags", Value()},
            {"ports", Value()}}),
       Obj({{"note", S("")},
            {"size", Value::Int(0)},
            {"ratio", Value::Float(0)},
            {"on", Value::Bool(false)},
            {"tags", empty_map},
            {"ports", empty_list}}),
       Obj({{"note", Value()},
            {"size", Value()},
            {"ratio", Value()},
            {"on", Value()},
            {"tags", Value()},
            {"ports", Value()}})},
      {"values the user set read back unchanged, zero values included",
       Obj({{"note", S("")}, {"size", Value::Int(0)}, {"tags", empty_map}, {"ports", empty_list}}),
       Obj({{"note", S("")}, {"size", Value::Int(0)}, {"tags", empty_map}, {"ports", empty_list}}),
       Obj({{"note", S("")}, {"size", Value::Int(0)}, {"tags", empty_map}, {"ports", empty_list}})},
      {"a value the API gives for an unset attribute is drift, not null",
       Obj({{"note", Value()}, {"tags", Value()}, {"ports", Value()}}),
       Obj({{"note", S("set elsewhere")},
            {"tags", Value::Map({{"a", S("1")}, {"b", S("")}})},
            {"ports", Value::List({S("")})}}),
       Obj({{"note", S("set elsewhere")},
            {"tags", Value::Map({{"a", S("1")}})},
            {"ports", Value::List({S("")})}})},
      {"a map of empty entries where the reference holds null is null", Obj({{"tags", Value()}}),
       Obj({{"tags", Value::Map({{"a", S("")}})}}), Obj({{"tags", Value()}})},
      {"a map entry the reference holds null stays null, in blocks too",
       Obj({{"tags", Value::Map({{"a", Value()}, {"b", Value()}})},
            {"rule", Value::List({Rule({{"requests", Value::Map({{"cpu", Value()}})}})})}}),
       Obj({{"tags", Value::Map({{"a", S("")}, {"b", S("set elsewhere")}})},
            {"rule", Value::List({Rule({{"requests", Value::Map({{"cpu", S("")}})}})})}}),
       Obj({{"tags", Value::Map({{"a", Value()}, {"b", S("set elsewhere")}})},
            {"rule", Value::List({Rule({{"requests", Value::Map({{"cpu", Value()}})}})})}})},
      {"a list element the reference holds null stays null, by position",
       Obj({{"ports", Value::List({S("80"), Value(), Value()})}}),
       Obj({{"ports", Value::List({S("80"), S(""), S("81"), S("")})}}),
       Obj({{"ports", Value::List({S("80"), Value(), S("81"), S("")})}})},
      {"a computed map keeps the API's entries, and the nulls the reference holds",
       Obj({{"meta", Value::Map({{"a", Value()}, {"b", Value()}})}}),
       Obj({{"meta", Value::Map({{"a", S("")}, {"b", S("1")}, {"api", S("")}})}}),
       Obj({{"meta", Value::Map({{"a", Value()}, {"b", S("1")}, {"api", S("")}})}})},
      {"computed attributes and unknown plans keep what the read gave",
       Obj({{"region", Value()}, {"status", Value()}, {"note", U()}, {"seen", U()}}),
       Obj({{"region", S("")},
            {"status", S("")},
            {"note", S("")},
            {"seen", Value::List({Obj({{"name", S("")}})})}}),
       Obj({{"region", S("")},
            {"status", S("")},
            {"note", S("")},
            {"seen", Value::List({Obj({{"name", S("")}})})}})},
      {"blocks: each element against the reference's element at its position",
       Obj({{"rule", Value::List({Rule({{"note", S("")}}), Rule({{"limit", Value::Int(0)}})})}}),
       Obj({{"rule", Value::List({Rule({{"note", S("")}, {"limit", Value::Int(0)}}),
                                  Rule({{"note", S("")}, {"limit", Value::Int(0)}})})}}),
       Obj({{"rule", Value::List({Rule({{"note", S("")}}), Rule({{"limit", Value::Int(0)}})})}})},
      {"blocks nested in blocks, and lists inside them",
       Obj({{"rule",
             Value::List({Rule({{"inner", Value::List({Inner(Value(), Value()),
                                                       Inner(Value::Int(0), empty_list)})}})})}}),
       Obj({{"rule",
             Value::List({Rule({{"inner", Value::List({Inner(Value::Int(0), empty_list),
                                                       Inner(Value::Int(0), empty_list)})}})})}}),
       Obj({{"rule",
             Value::List({Rule({{"inner", Value::List({Inner(Value(), Value()),
                                                       Inner(Value::Int(0), empty_list)})}})})}})},
      {"an element beyond the reference's list counts as all null",
       Obj({{"rule", Value::List({Rule({{"note", S("")}})})}}),
       Obj({{"rule",
             Value::List({Rule({{"note", S("")}}),
                          Rule({{"note", S("")}, {"requests", empty_map}, {"uid", S("")}})})}}),
       Obj({{"rule", Value::List({Rule({{"note", S("")}}), Rule({{"uid", S("")}})})}})},
      {"a required attribute keeps its zero value: the configuration must write it",
       Obj({{"rule", Value()}}), Obj({{"rule", Value::List({Rule({{"action", S("")}})})}}),
       Obj({{"rule", Value::List({Rule({{"action", S("")}, {"uid", S("u")}})})}})},
      {"map entries the reference does not hold are dropped when empty",
       Obj({{"rule", Value::List({Rule({{"requests", Value::Map({{"cpu", S("1")}})}}),
                                  Rule({{"requests", Value::Map({{"cpu", S("")}})}})})}}),
       Obj({{"rule",
             Value::List({Rule({{"requests", Value::Map({{"cpu", S("1")}, {"memory", S("")}})}}),
                          Rule({{"requests", Value::Map({{"cpu", S("")}, {"gpu", S("2")}})}})})}}),
       Obj({{"rule", Value::List({Rule({{"requests", Value::Map({{"cpu", S("1")}})}}),
                                  Rule({{"requests", Value::Map({{
                                                                     "cpu",
                                                                     S(""),
                                                                 },
                                                                 {"gpu", S("2")}})}})})}})},
      {"a zero where the default is another value is kept: null would read as the default",
       Obj({{"timeout", Value()}, {"scheme", Value()}, {"delay", Value()}}),
       Obj({{"timeout", Value::Int(0)}, {"scheme", S("")}, {"delay", Value::Int(0)}}),
       Obj({{"timeout", Value::Int(0)}, {"scheme", S("")}, {"delay", Value()}})},
      {"a slot the read left empty stays empty",
       Obj({{"rule", Value::List({Rule({{"note", S("x")}})})}}),
       Obj({{"rule", Value::List({Value()})}}), Obj({{"rule", Value::List({Value()})}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Blocks are paired by index. A second rule where the reference has one is held against nulls,
    // so its note "" and requests {} become null, but its computed uid "" stays. The required
    // action keeps its "" too.
    EXPECT_EQ(KeepNulls(schema, c.reference, c.result), c.want);
  }
  // Nothing to agree with: a destroy or a gone object.
  EXPECT_TRUE(KeepNulls(schema, Obj({}), Value()).is_null());
  // A reference of another shape than the schema's leaves the result alone rather than failing.
  EXPECT_EQ(KeepNulls(schema, S("oops"), Obj({{"note", S("")}})), Obj({{"note", S("")}}));
  // The two misfits act differently. A text in place of the list of blocks offers no elements, so
  // the block is held against nulls and its note goes from "" to null. A list in place of the tags
  // map leaves the result's {a ""} as it is.
  EXPECT_EQ(KeepNulls(schema, Obj({{"rule", S("oops")}, {"tags", Value::List({})}}),
                      Obj({{"rule", Value::List({Rule({{"note", S("")}})})},
                           {"tags", Value::Map({{"a", S("")}})}})),
            Obj({{"rule", Value::List({Rule({})})}, {"tags", Value::Map({{"a", S("")}})}}));
}

TEST(KeepNullsTest, ApplyAndRefreshStoreNullWhereTheReadGivesZeroValues) {
  Resource r = TestResource();
  // The read echoes every unset optional attribute as its zero value, as a remote API does.
  auto echo = [](ResourceData& d, const Meta&) -> util::Status {
    // Gives the same answers whatever was configured, so the differences between the stored states
    // below come from the reference and not from the hook.
    UTIL_RETURN_IF_ERROR(d.Set("note", S("")));
    UTIL_RETURN_IF_ERROR(d.Set("size", Value::Int(0)));
    UTIL_RETURN_IF_ERROR(d.Set("tags", Value::Map({})));
    return d.Set(
        "rule",
        Value::List({Obj({{"port", Value::Int(80)}, {"proto", S("TCP")}, {"uid", S("")}})}));
  };
  r.create = [echo](ResourceData& d, const Meta& m) {
    d.SetId("t-1");
    return echo(d, m);
  };
  r.update = echo;
  r.read = echo;
  auto schema = ResourceSchemaWithId(r);
  // Full fills note, size and tags with null, which is the reference that the zero values from
  // echo are held against. uid is computed and planned unknown, so its "" is kept.
  Value planned = Full(
      *schema,
      Obj({{"id", U()},
           {"name", S("a")},
           {"mode", S("fast")},
           {"status", U()},
           {"region", U()},
           {"annotations", U()},
           {"instances", U()},
           {"rule",
            Value::List({Obj({{"port", Value::Int(80)}, {"proto", S("TCP")}, {"uid", U()}})})}}));
  Diagnostics diags;
  Value created = ApplyResourceChange(r, nullptr, Value(), planned, planned, &diags);
  ASSERT_TRUE(diags.empty());
  EXPECT_TRUE(created.At("note").is_null());
  EXPECT_TRUE(created.At("size").is_null());
  EXPECT_TRUE(created.At("tags").is_null());
  EXPECT_EQ(created.At("rule").At(size_t{0}).At("uid"), S("")) << "computed: filled in";

  // The same zeros, this time written by the user: the plan now holds "" and 0, so what echo sets
  // must be stored and not turned into null.
  Value user_set = With(created, {{"note", S("")}, {"size", Value::Int(0)}});
  Value updated = ApplyResourceChange(r, nullptr, created, user_set, user_set, &diags);
  EXPECT_EQ(updated.At("note"), S(""));
  EXPECT_EQ(updated.At("size"), Value::Int(0));

  // On a refresh the stored state is the reference, so the same read leaves null in created but ""
  // and 0 in updated.
  EXPECT_EQ(ReadResource(r, nullptr, created, &diags), created) << "an echo of zero is no drift";
  EXPECT_EQ(ReadResource(r, nullptr, updated, &diags), updated);
  EXPECT_TRUE(diags.empty());
}

// The API answers an upper-cased spelling that the hook hides: apply stores what the plan showed,
// and a refresh keeps what the state holds; a real difference is read as it is.
TEST(KeepNullsTest, AHiddenDifferenceKeepsThePlannedValue) {
  auto same_letters = [](const std::string&, const std::string& o, const std::string& n,
                         const ResourceData&) {
    auto lower = [](std::string t) {
      // tolower is undefined for a negative char other than EOF, so each character goes through
      // unsigned char first.
      for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return t;
    };
    return lower(o) == lower(n);
  };
  Resource r;
  r.schema = {
      {"scheme", {.type = ValueType::kString, .optional = true, .diff_suppress = same_letters}},
      {"port",
       {.type = ValueType::kList,
        .optional = true,
        .elem = Block({{"protocol",
                        {.type = ValueType::kString,
                         .optional = true,
                         .default_value = S("tcp"),
                         .diff_suppress = same_letters}}})}},
  };
  // The hook captures this by reference, so the assignment further down changes what the next read
  // answers.
  std::string api_scheme = "HTTP";
  auto upper = [&api_scheme](ResourceData& d, const Meta&) -> util::Status {
    // One function serves as create and as read; a read already has its ID and must keep it.
    if (d.Id().empty()) d.SetId("x");
    UTIL_RETURN_IF_ERROR(d.Set("scheme", S(api_scheme.c_str())));
    return d.Set("port", Value::List({Obj({{"protocol", S("TCP")}})}));
  };
  r.create = upper;
  r.read = upper;
  Value planned = Obj(
      {{"id", U()}, {"scheme", S("http")}, {"port", Value::List({Obj({{"protocol", S("tcp")}})})}});
  Diagnostics diags;
  Value created = ApplyResourceChange(r, nullptr, Value(), planned, planned, &diags);
  // The API's "HTTP" and the nested "TCP" both give way to the planned spelling, so a hook on a
  // member of a block works like one at the top level. Only the ID comes from the create.
  EXPECT_EQ(created, With(planned, {{"id", S("x")}}));
  EXPECT_EQ(ReadResource(r, nullptr, created, &diags), created);
  // "HTTPS" and the stored "http" differ in more than case, so the hook does not hide it and the
  // new value must come through.
  api_scheme = "HTTPS";
  EXPECT_EQ(ReadResource(r, nullptr, created, &diags).At("scheme"), S("HTTPS"));
  EXPECT_TRUE(diags.empty());
}

// Values whose shape does not fit the schema (the codecs refuse them from the host, but nothing
// below may rely on that) give a result or a diagnostic, never a crash.
TEST(EngineTest, MisshapenValuesDoNotCrash) {
  Resource r = TestResource();
  auto schema = ResourceSchemaWithId(r);
  // The shapes run from a wrong kind at the top, through wrong kinds inside lists and maps, to a
  // wholly unknown value.
  const Value shapes[] = {
      S("not an object"),
      Value::List({S("x")}),
      Obj({{"rule", S("not a list")}, {"tags", Value::List({})}, {"instances", S("x")}}),
      Obj({{"rule", Value::List({S("not a block"), Value::List({})})},
           {"annotations", Value::Map({{"a", Value::List({})}})},
           {"size", S("text for a number")}}),
      U(),
  };
  for (const Value& bad : shapes) {
    SCOPED_TRACE(bad.DebugString());
    Value good = StoredFixture();
    // Each shape is used as the prior, as the proposal and as both, since the engine takes the two
    // together and either may be the one that does not fit.
    for (const auto& [prior, proposed] :
         {std::pair{bad, good}, std::pair{good, bad}, std::pair{bad, bad}}) {
      // Whatever comes back is a whole object, null, or (a plan) unknown: the codecs can encode
      // it or refuse it with a diagnostic.
      auto whole = [](const Value& v) {
        return v.is_null() || v.is_unknown() || v.kind() == Value::Kind::kObject;
      };
      // Collected but not checked: both a plain result and one with a diagnostic are accepted
      // here.
      Diagnostics diags;
      EXPECT_TRUE(whole(PlanResourceChange(r, prior, proposed, proposed, &diags).planned_state));
      EXPECT_TRUE(whole(ApplyResourceChange(r, nullptr, prior, proposed, proposed, &diags)));
      // A read may leave a misshapen state as it is, so a prior that equals bad is let through.
      // The next line does the same for KeepNulls and a misshapen result.
      EXPECT_TRUE(whole(ReadResource(r, nullptr, prior, &diags)) || prior == bad);
      EXPECT_TRUE(whole(KeepNulls(*schema, prior, proposed)) || proposed == bad);
    }
  }
}

}  // namespace tfsdk
