/*
 * Drives the provider engine in-process and checks that values marked write-only come from the
 * configuration, reach the create and update callbacks, and are null in each plan and state handed
 * back. A shared resource definition supplies the schema and callbacks. These note what they
 * received in a process-wide list, then try to store a write-only value themselves. The main test
 * chains plan, apply, refresh, import and upgrade, so each step works on the result of an earlier
 * one. The others cover filling a plan from the configuration, refusing hosts without support,
 * rules between sibling attributes, and schema checks.
 */
#include "tfsdk/internal/write_only.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tfsdk/internal/engine.h"
#include "tfsdk/internal/grpc_provider.h"
#include "tfsdk/internal/proto_convert.h"

namespace tfsdk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

Value S(const char* s) { return Value::String(s); }
Value I(int64_t n) { return Value::Int(n); }
Value Obj(ValueMap m) { return Value::Object(std::move(m)); }
Value List(ValueList l) { return Value::List(std::move(l)); }

// What the callbacks saw of the write-only values, in call order.
std::vector<std::string>* Seen() {
  // Static, so entries outlive a test; a test that compares the list has to clear it before its
  // first apply.
  static std::vector<std::string> seen;
  return &seen;
}

// Joins both values into one entry, such as "tok-1|sec-1", so a single comparison covers the
// top-level attribute and the nested one. Only the first item block is read.
void Record(const ResourceData& d) {
  Seen()->push_back(d.Get("token").AsString() + "|" + d.Get("item.0.secret").AsString());
}

// A resource with a write-only attribute at the top level and one in a nested block. Every
// callback also tries to store a write-only value, as a careless provider would.
Resource WriteOnlyResource() {
  SchemaMap item = {
      {"name", {.type = ValueType::kString, .required = true}},
      {"secret", {.type = ValueType::kString, .optional = true, .write_only = true}},
  };
  Resource r;
  r.schema = {
      {"name", {.type = ValueType::kString, .required = true}},
      {"token",
       {.type = ValueType::kString, .optional = true, .sensitive = true, .write_only = true}},
      {"token_version", {.type = ValueType::kInt, .optional = true}},
      {"item", {.type = ValueType::kList, .optional = true, .elem = Block(item)}},
  };
  // Overwrites the top-level token only, never the nested secret, and passes on the result of the
  // Set, so a refused write would surface as a callback error.
  auto leak = [](ResourceData& d) { return d.Set("token", S("leaked")); };
  r.create = [leak](ResourceData& d, const Meta&) -> util::Status {
    // Has to run before the leak, which overwrites the token: recorded afterwards, the entry could
    // show "leaked" instead of what the engine passed in.
    Record(d);
    d.SetId("t-1");
    return leak(d);
  };
  r.update = [leak](ResourceData& d, const Meta&) -> util::Status {
    Record(d);
    return leak(d);
  };
  // Read does not record, so refreshing adds nothing to the list that the create and update checks
  // compare.
  r.read = [leak](ResourceData& d, const Meta&) { return leak(d); };
  r.delete_ = [](ResourceData&, const Meta&) { return util::Status::Ok(); };
  r.importer = [leak](ResourceData& d, const Meta&) -> util::Result<std::vector<ResourceData>> {
    // A failed Set ends the import with that error; otherwise the data is returned with the leaked
    // token in it, and the engine has to drop it.
    UTIL_RETURN_IF_ERROR(leak(d));
    return std::vector<ResourceData>{d};
  };
  return r;
}

// Builds a configuration with exactly one item block, named "x". The helpers below rely on that
// shape. The id is null because it is assigned by the create callback, not configured.
Value Config(const char* token, int64_t version, const char* secret) {
  return Obj({{"id", Value()},
              {"name", S("a")},
              {"token", S(token)},
              {"token_version", I(version)},
              {"item", List({Obj({{"name", S("x")}, {"secret", S(secret)}})})}});
}

// A value with the write-only members replaced, as the host would hand over a plan or state that
// (wrongly) held them.
Value WithSecrets(const Value& v, const char* token, const char* secret) {
  // Works on a copy of the map, so the plan or state passed in stays usable for later comparisons.
  ValueMap out = v.AsMap();
  out["token"] = S(token);
  // Replaces the whole list instead of editing the block in place, which is right only while the
  // value has the single block "x".
  out["item"] = List({Obj({{"name", S("x")}, {"secret", S(secret)}})});
  return Obj(std::move(out));
}

// Also checks the block count and the plain name beside the secret, so blanking the whole list or
// block would not pass. A failed ASSERT leaves only this helper; the calling test carries on.
void ExpectWriteOnlyNull(const Value& v) {
  ASSERT_FALSE(v.is_null());
  EXPECT_TRUE(v.At("token").is_null()) << "token";
  ASSERT_EQ(v.At("item").AsList().size(), 1u);
  EXPECT_TRUE(v.At("item").At(size_t{0}).At("secret").is_null()) << "item.0.secret";
  EXPECT_EQ(v.At("item").At(size_t{0}).At("name"), S("x"));
}

TEST(WriteOnlyTest, NullInEveryPlanAndState) {
  Resource r = WriteOnlyResource();
  Diagnostics diags;
  // The list is shared by the process, and the exact comparison further down counts entries from
  // here on.
  Seen()->clear();

  // Create: the host's proposal carries the configured values; the plan holds none of them.
  Value config = Config("tok-1", 1, "sec-1");
  // A null prior state makes this a create. The configuration doubles as the proposed state, so
  // the plan must drop "tok-1" and "sec-1" itself.
  PlanResult created_plan = PlanResourceChange(r, Value(), config, config, &diags);
  ExpectWriteOnlyNull(created_plan.planned_state);
  // The id is known only once the create callback calls SetId, so the plan can promise no value
  // for it.
  EXPECT_TRUE(created_plan.planned_state.At("id").is_unknown());

  // Apply reads the values from the configuration, never from the plan.
  Value planned = WithSecrets(created_plan.planned_state, "from-plan", "from-plan");
  // The plan is given "from-plan" in both places while the configuration has "tok-1" and "sec-1";
  // the recorded entry shows which of them the callback got.
  Value created = ApplyResourceChange(r, nullptr, Value(), planned, config, &diags);
  ExpectWriteOnlyNull(created);
  // An ordinary attribute is stored, which is what lets a later plan notice a changed version.
  EXPECT_EQ(created.At("token_version"), I(1));

  // The same configuration against the stored state plans no change at all.
  PlanResult same = PlanResourceChange(r, created, config, config, &diags);
  // The stored token is null and the configured one is "tok-1", yet the two must not count as a
  // difference.
  EXPECT_EQ(same.planned_state, created);

  // A new secret alone is invisible; its version is what plans the update.
  Value rotated = Config("tok-2", 2, "sec-2");
  // Token and secret change here but the version stays 1, so the planned state has to equal the
  // stored one exactly.
  EXPECT_EQ(PlanResourceChange(r, created, Config("tok-2", 1, "sec-2"), Config("tok-2", 1, "sec-2"),
                               &diags)
                .planned_state,
            created);
  // With the version going from 1 to 2 there is a storable difference, and the plan carries it
  // without the secrets that came along.
  PlanResult update_plan = PlanResourceChange(r, created, rotated, rotated, &diags);
  ExpectWriteOnlyNull(update_plan.planned_state);
  EXPECT_EQ(update_plan.planned_state.At("token_version"), I(2));

  // Update: neither the prior state's nor the plan's value reaches the callback.
  Value prior = WithSecrets(created, "from-state", "from-state");
  Value updated = ApplyResourceChange(
      r, nullptr, prior, WithSecrets(update_plan.planned_state, "from-plan", "from-plan"), rotated,
      &diags);
  ExpectWriteOnlyNull(updated);
  // Exactly two entries in order, one for the create and one for the update: planning ran neither
  // callback, and no "from-plan" or "from-state" text got through.
  EXPECT_THAT(*Seen(), ElementsAre("tok-1|sec-1", "tok-2|sec-2"));

  // Refresh, import and upgrade answer with null too, whatever the callbacks or the stored JSON
  // held.
  ExpectWriteOnlyNull(ReadResource(r, nullptr, prior, &diags));
  EXPECT_TRUE(ReadResource(r, nullptr, prior, &diags).At("token").is_null());
  auto imported = ImportResourceState(r, "thing", nullptr, "t-1", &diags);
  ASSERT_EQ(imported.size(), 1u);
  // Only the token is checked, because the importer sets no item block.
  EXPECT_TRUE(imported[0].state.At("token").is_null());
  ExpectWriteOnlyNull(UpgradeResourceState(r, prior, &diags));
  // One diagnostics list went through all the steps above, so this single check covers each of
  // them.
  EXPECT_TRUE(diags.empty());
}

TEST(WriteOnlyTest, ConfigValuesAreMatchedToThePlanByPosition) {
  const SchemaMap schema = WriteOnlyResource().schema;
  Value planned = Obj({{"token", Value()},
                       {"item", List({Obj({{"name", S("x")}, {"secret", Value()}}),
                                      Obj({{"name", S("y")}, {"secret", Value()}})})}});
  Value config = Obj({{"token", S("t")},
                      {"item", List({Obj({{"name", S("x")}, {"secret", S("sx")}}),
                                     Obj({{"name", S("y")}, {"secret", S("sy")}})})}});
  // The planned value supplies the structure and the configuration fills in the write-only
  // members, block 0 from block 0 and block 1 from block 1.
  Value got = WithWriteOnlyFromConfig(schema, planned, config);
  EXPECT_EQ(got.At("token"), S("t"));
  // Looking at the second block tells matching by position from taking the first block throughout,
  // which would give "sx".
  EXPECT_EQ(got.At("item").At(size_t{1}).At("secret"), S("sy"));

  // A block list of another length than the config's (not a plan of this config) is left alone.
  Value shorter =
      Obj({{"token", Value()}, {"item", List({Obj({{"name", S("x")}, {"secret", Value()}})})}});
  // Block 0 is named "x" on both sides, yet its secret stays null: one planned block against two
  // configured ones rules out matching for the whole list.
  EXPECT_TRUE(WithWriteOnlyFromConfig(schema, shorter, config)
                  .At("item")
                  .At(size_t{0})
                  .At("secret")
                  .is_null());
  // A null plan stays null; no object is built from the configuration.
  EXPECT_TRUE(WithWriteOnlyFromConfig(schema, Value(), config).is_null());
}

TEST(WriteOnlyTest, HostWithoutWriteOnlySupportIsRefused) {
  Resource r = WriteOnlyResource();
  // Leaves the write-only keys out altogether instead of setting them to null.
  Value unset = Obj({{"name", S("a")}, {"item", List({Obj({{"name", S("x")}})})}});
  struct Case {
    const char* name;
    Value config;
    bool allowed;
    std::vector<std::string> paths;  // of the errors expected
  } cases[] = {
      {"allowed", Config("t", 1, "s"), true, {}},
      {"not allowed, nothing write-only set", unset, false, {}},
      {"not allowed, both set", Config("t", 1, "s"), false, {"token", "item.0.secret"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostics diags;
    // The capability is what the host declares about itself; the same configuration passes or
    // fails depending on this flag.
    ValidateResourceConfig(r, c.config, &diags,
                           ClientCapabilities{.write_only_attributes_allowed = c.allowed});
    std::vector<std::string> paths;
    for (const Diagnostic& d : diags) {
      EXPECT_EQ(d.summary, "Write-only attribute not supported");
      EXPECT_THAT(d.detail, HasSubstr("Terraform 1.11 or later"));
      std::string p;
      // Joins the steps of the path with dots, so name "item", index 0 and name "secret" become
      // "item.0.secret".
      for (const PathStep& s : *d.attribute) {
        p += (p.empty() ? "" : ".") +
             (s.kind == PathStep::Kind::kIndex ? std::to_string(s.index) : s.name);
      }
      paths.push_back(p);
    }
    // Compares without regard to order. An empty expectation also demands that no diagnostic was
    // reported.
    EXPECT_THAT(paths, ::testing::UnorderedElementsAreArray(c.paths));
  }
}

TEST(WriteOnlyTest, SiblingRules) {
  // Together the two rules ask for exactly one of the pair: password may be missing only if
  // password_wo is set, and password_wo may not appear beside password.
  SchemaMap cred = {
      {"password",
       {.type = ValueType::kString, .optional = true, .required_unless_siblings = {"password_wo"}}},
      {"password_wo",
       {.type = ValueType::kString,
        .optional = true,
        .write_only = true,
        .conflicts_with_siblings = {"password"}}},
  };
  SchemaMap schema = {{"cred", {.type = ValueType::kList, .optional = true, .elem = Block(cred)}}};
  // Puts a valid block first and the one under test second, so a rule that looked for siblings in
  // the wrong block would be caught.
  auto config = [](Value password, Value password_wo) {
    return Obj({{"cred", List({Obj({{"password", S("ok")}, {"password_wo", Value()}}),
                               Obj({{"password", password}, {"password_wo", password_wo}})})}});
  };
  struct Case {
    const char* name;
    Value config;
    std::vector<std::string> summaries;
  } cases[] = {
      {"password", config(S("p"), Value()), {}},
      {"password_wo", config(Value(), S("w")), {}},
      {"both", config(S("p"), S("w")), {"Conflicting configuration arguments"}},
      {"neither", config(Value(), Value()), {"Missing required argument"}},
      {"password_wo unknown", config(Value(), Value::Unknown()), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostics diags;
    ValidateConfig(schema, c.config, &diags);
    std::vector<std::string> summaries;
    for (const Diagnostic& d : diags) {
      summaries.push_back(d.summary);
      // The text is also a prefix of "cred.1.password_wo", so the check fits whichever of the two
      // attributes is reported.
      EXPECT_THAT(d.detail, HasSubstr("cred.1.password"));
      ASSERT_TRUE(d.attribute);
      // Step 0 of the path is the name "cred" and step 1 the list index, here that of the second
      // block.
      EXPECT_EQ(d.attribute->at(1).index, 1);
    }
    EXPECT_EQ(summaries, c.summaries);
  }
}

TEST(WriteOnlyTest, SchemaIsExportedAndChecked) {
  Provider p;
  p.resources["thing"] = WriteOnlyResource();
  EXPECT_TRUE(ValidateWriteOnlySchemas(p).empty());

  tfplugin5::Schema proto = ToProtoSchema(p.resources["thing"].schema, 0, true);
  std::vector<std::string> write_only;
  for (const auto& a : proto.block().attributes()) {
    if (a.write_only()) write_only.push_back(a.name());
  }
  // Block types are walked after the plain attributes, which is why "token" precedes "item.secret"
  // in the expected list.
  for (const auto& nb : proto.block().block_types()) {
    for (const auto& a : nb.block().attributes()) {
      if (a.write_only()) write_only.push_back(nb.type_name() + "." + a.name());
    }
  }
  EXPECT_THAT(write_only, ElementsAre("token", "item.secret"));

  // Sits one level down, so its error appears only if the check descends into nested blocks.
  SchemaMap inner = {
      {"s", {.type = ValueType::kString, .optional = true, .computed = true, .write_only = true}}};
  Resource bad;
  // Attributes a, b and c each break one rule, and d breaks one through its nested block, so four
  // errors are expected.
  bad.schema = {
      {"a", {.type = ValueType::kString, .optional = true, .computed = true, .write_only = true}},
      {"b", {.type = ValueType::kString, .optional = true, .force_new = true, .write_only = true}},
      {"c",
       {.type = ValueType::kString, .optional = true, .write_only = true, .default_value = S("x")}},
      {"d", {.type = ValueType::kList, .optional = true, .elem = Block(inner)}},
  };
  p.resources["bad"] = bad;
  std::vector<std::string> details;
  // The valid resource is still registered and must add nothing to the four.
  for (const Diagnostic& d : ValidateWriteOnlySchemas(p)) details.push_back(d.detail);
  EXPECT_THAT(details, ElementsAre(HasSubstr("\"a\" cannot be computed"),
                                   HasSubstr("\"b\" cannot be force-new"),
                                   HasSubstr("\"c\" cannot be given a default"),
                                   HasSubstr("\"d.s\" cannot be computed")));

  // The host hears of it at its first schema request, and stops there.
  ProviderServer server(p);
  tfplugin5::GetProviderSchema::Request req;
  tfplugin5::GetProviderSchema::Response resp;
  // The call itself succeeds; the schema errors travel as diagnostics inside the response.
  ASSERT_TRUE(server.GetSchema(nullptr, &req, &resp).ok());
  ASSERT_EQ(resp.diagnostics_size(), 4);
  EXPECT_EQ(resp.diagnostics(0).severity(), tfplugin5::Diagnostic::ERROR);
}

}  // namespace
}  // namespace tfsdk
