/*
 * Checks the conversions between the SDK's own types and the tfplugin5 messages: schemas,
 * attribute paths, diagnostics and dynamic values. The schema tests build a SchemaMap, pass it
 * through ToProtoSchema and look results up by name with FindAttr and FindBlock, so they do not
 * depend on the order in which entries are emitted. Paths and dynamic values go out and are read
 * back, while diagnostics are only checked on the way out. The tests share helper functions but no
 * state, so they can run in any order.
 */
#include "tfsdk/internal/proto_convert.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tfsdk/internal/host_type.h"
#include "tfsdk/internal/msgpack.h"

namespace tfsdk {
namespace {

// The result points into the block's repeated field, so the schema must outlive it and stay
// unchanged meanwhile. Null means that no attribute has the name; the tests use that to prove
// absence as well as presence.
const tfplugin5::Schema::Attribute* FindAttr(const tfplugin5::Schema::Block& b,
                                             const std::string& name) {
  for (const auto& a : b.attributes()) {
    if (a.name() == name) return &a;
  }
  return nullptr;
}

// Nested blocks live in a different repeated field from attributes. Looking a name up here and
// with FindAttr shows which of the two forms the converter chose for a list of blocks.
const tfplugin5::Schema::NestedBlock* FindBlock(const tfplugin5::Schema::Block& b,
                                                const std::string& name) {
  for (const auto& nb : b.block_types()) {
    if (nb.type_name() == name) return &nb;
  }
  return nullptr;
}

// Holds one scalar and one collection, so that turning the block into an object type has to
// translate both: port becomes "number" and tags becomes ["list","string"].
SchemaMap RuleBlock() {
  return {{"port", {.type = ValueType::kInt, .required = true}},
          {"tags",
           {.type = ValueType::kList,
            .optional = true,
            .elem = ScalarElem({.type = ValueType::kString})}}};
}

TEST(ToProtoSchemaTest, AttributesCarryTypeAndFlags) {
  SchemaMap s = {
      {"name", {.type = ValueType::kString, .required = true}},
      {"size", {.type = ValueType::kInt, .optional = true, .computed = true}},
      {"ratio", {.type = ValueType::kFloat, .optional = true}},
      {"on", {.type = ValueType::kBool, .optional = true}},
      {"secret", {.type = ValueType::kString, .optional = true, .sensitive = true}},
      {"labels",
       {.type = ValueType::kMap,
        .optional = true,
        .elem = ScalarElem({.type = ValueType::kString})}},
      {"ports",
       {.type = ValueType::kList, .optional = true, .elem = ScalarElem({.type = ValueType::kInt})}},
      {"out", {.type = ValueType::kString, .computed = true}},
      {"mode", {.type = ValueType::kString, .optional = true, .default_value = Value::String("a")}},
  };
  // The version is not zero, because a version that was never copied would read back as the
  // protobuf default 0.
  tfplugin5::Schema ps = ToProtoSchema(s, 3, /*with_id=*/true);
  EXPECT_EQ(ps.version(), 3);
  ASSERT_TRUE(ps.has_block());

  struct Case {
    std::string name, type;
    bool required, optional, computed, sensitive;
  };
  // There are ten rows for the nine schema entries: id is not in the map and comes from with_id.
  // The type column holds JSON text, so a plain string type includes its quotes, and both kInt and
  // kFloat turn into "number".
  const Case cases[] = {
      {"id", R"("string")", false, false, true, false},  // computed only
      {"name", R"("string")", true, false, false, false},
      {"size", R"("number")", false, true, true, false},
      {"ratio", R"("number")", false, true, false, false},
      {"on", R"("bool")", false, true, false, false},
      {"secret", R"("string")", false, true, false, true},
      {"labels", R"(["map","string"])", false, true, false, false},
      {"ports", R"(["list","number"])", false, true, false, false},
      {"out", R"("string")", false, false, true, false},
      // A resource plans the default where the configuration leaves it out.
      {"mode", R"("string")", false, true, true, false},
  };
  // Catches surplus attributes, which the lookups by name below would not notice.
  EXPECT_EQ(ps.block().attributes_size(), static_cast<int>(std::size(cases)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* a = FindAttr(ps.block(), c.name);
    ASSERT_NE(a, nullptr);
    // Compares the text byte for byte, so the converter must write the type without spaces, as in
    // ["map","string"].
    EXPECT_EQ(a->type(), c.type);
    EXPECT_TRUE(nlohmann::json::accept(a->type()));  // the host panics on invalid JSON
    EXPECT_EQ(a->required(), c.required);
    EXPECT_EQ(a->optional(), c.optional);
    EXPECT_EQ(a->computed(), c.computed);
    EXPECT_EQ(a->sensitive(), c.sensitive);
  }
}

TEST(ToProtoSchemaTest, ListsOfBlocksBecomeListNestedBlocks) {
  SchemaMap s = {
      {"rule",
       {.type = ValueType::kList,
        .optional = true,
        .min_items = 1,
        .max_items = 3,
        .elem = Block(RuleBlock())}},
      {"must", {.type = ValueType::kList, .required = true, .elem = Block(RuleBlock())}},
      {"seen",
       {.type = ValueType::kList, .optional = true, .computed = true, .elem = Block(RuleBlock())}},
  };
  tfplugin5::Schema ps = ToProtoSchema(s, 0, /*with_id=*/false);
  EXPECT_EQ(FindAttr(ps.block(), "id"), nullptr);
  // Of the three lists only "seen" is left as an attribute; "rule" and "must" leave this field and
  // become nested blocks.
  EXPECT_EQ(ps.block().attributes_size(), 1);

  const auto* rule = FindBlock(ps.block(), "rule");
  ASSERT_NE(rule, nullptr);
  EXPECT_EQ(rule->nesting(), tfplugin5::Schema::NestedBlock::LIST);
  // Explicit limits are passed on even though the list is optional: a configuration may not leave
  // out a block whose minimum is 1.
  EXPECT_EQ(rule->min_items(), 1);
  EXPECT_EQ(rule->max_items(), 3);
  ASSERT_TRUE(rule->has_block());
  const auto* port = FindAttr(rule->block(), "port");
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(port->required());
  EXPECT_EQ(FindAttr(rule->block(), "id"), nullptr);  // no implicit id inside blocks

  const auto* must = FindBlock(ps.block(), "must");
  ASSERT_NE(must, nullptr);
  EXPECT_EQ(must->min_items(), 1);  // a required list needs at least one block
  // The schema sets no maximum, and 0 is how the protocol says that there is no upper limit.
  EXPECT_EQ(must->max_items(), 0);

  // A computed list of blocks, optional or not, is an attribute: the host lets only attributes be
  // planned unknown or with elements the configuration does not hold.
  EXPECT_EQ(FindBlock(ps.block(), "seen"), nullptr);
  const auto* seen = FindAttr(ps.block(), "seen");
  ASSERT_NE(seen, nullptr);
  EXPECT_TRUE(seen->optional());
  EXPECT_TRUE(seen->computed());
}

TEST(ToProtoSchemaTest, ComputedOnlyBlockListIsAnObjectListAttribute) {
  SchemaMap s = {
      {"instances", {.type = ValueType::kList, .computed = true, .elem = Block(RuleBlock())}}};
  tfplugin5::Schema ps = ToProtoSchema(s, 0, /*with_id=*/true);
  EXPECT_EQ(FindBlock(ps.block(), "instances"), nullptr);
  const auto* a = FindAttr(ps.block(), "instances");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->computed());
  EXPECT_FALSE(a->optional());
  // Both sides are parsed first, so spacing and key order do not matter here. The type keeps only
  // names and types: that port is required and tags optional does not show in it.
  EXPECT_EQ(
      nlohmann::json::parse(a->type()),
      nlohmann::json::parse(R"(["list",["object",{"port":"number","tags":["list","string"]}]])"));
}

// Provider settings are never planned: one with a default stays optional only.
TEST(ToProtoSchemaTest, ProviderSettingWithADefaultIsNotComputed) {
  // The counterpart is "mode" in the first test, where a default_value makes the attribute
  // optional and computed. A default_from_env must leave the computed flag off.
  SchemaMap s = {{"url",
                  {.type = ValueType::kString,
                   .optional = true,
                   .default_from_env = EnvDefault{"SOME_URL", "https://x"}}}};
  tfplugin5::Schema ps = ToProtoSchema(s, 0, /*with_id=*/false);
  const auto* a = FindAttr(ps.block(), "url");
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->optional());
  EXPECT_FALSE(a->computed());
}

TEST(ToProtoSchemaTest, DescriptionsGoOutAsMarkdownWhereTheHostReadsThem) {
  SchemaMap rule = {{"port", {.type = ValueType::kInt, .required = true, .description = "`port`"}}};
  SchemaMap s = {
      {"name", {.type = ValueType::kString, .optional = true, .description = "The *name*."}},
      {"rule",
       {.type = ValueType::kList,
        .optional = true,
        .elem = Block(rule),
        .description = "Rules | with <pipes>"}},
      {"bare", {.type = ValueType::kString, .optional = true}},
  };
  // The last argument carries the two texts that have no schema entry to hang on: the one for the
  // whole block and the one for the implicit id.
  tfplugin5::Schema ps = ToProtoSchema(s, 0, /*with_id=*/true,
                                       {.description = "A thing.", .id_description = "Its ID."});
  EXPECT_EQ(ps.block().description(), "A thing.");
  EXPECT_EQ(ps.block().description_kind(), tfplugin5::StringKind::MARKDOWN);
  const auto* id = FindAttr(ps.block(), "id");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->description(), "Its ID.");
  const auto* name = FindAttr(ps.block(), "name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->description(), "The *name*.");
  EXPECT_EQ(name->description_kind(), tfplugin5::StringKind::MARKDOWN);
  // A nested block has no description of its own in the protocol: its inner block carries it.
  const auto* nb = FindBlock(ps.block(), "rule");
  ASSERT_NE(nb, nullptr);
  // The text set on the list entry has to move one level down, and its pipe and angle brackets
  // must arrive unescaped.
  EXPECT_EQ(nb->block().description(), "Rules | with <pipes>");
  EXPECT_EQ(nb->block().description_kind(), tfplugin5::StringKind::MARKDOWN);
  EXPECT_EQ(FindAttr(nb->block(), "port")->description(), "`port`");
  // No text, no kind: the host shows nothing rather than an empty markdown text.
  const auto* bare = FindAttr(ps.block(), "bare");
  EXPECT_EQ(bare->description(), "");
  EXPECT_EQ(bare->description_kind(), tfplugin5::StringKind::PLAIN);
}

TEST(ToProtoSchemaTest, EmptySchemaStillHasABlock) {
  tfplugin5::Schema ps = ToProtoSchema({}, 0, /*with_id=*/false);
  // has_block tells a block that was set but is empty from one that was never set; attributes_size
  // alone would be 0 in both cases.
  EXPECT_TRUE(ps.has_block());
  EXPECT_EQ(ps.block().attributes_size(), 0);
}

TEST(AttributePathTest, RoundTripsEveryStepKind) {
  // Covers the three step kinds. An attribute step and a map key step both carry a string in name,
  // so only kind decides which protocol field it goes to; "labels" and "team" put the two next to
  // each other.
  AttributePath path = {
      {.kind = PathStep::Kind::kAttribute, .name = "rule"},
      {.kind = PathStep::Kind::kIndex, .index = 2},
      {.kind = PathStep::Kind::kAttribute, .name = "labels"},
      {.kind = PathStep::Kind::kMapKey, .name = "team"},
  };
  tfplugin5::AttributePath pp = ToProtoPath(path);
  ASSERT_EQ(pp.steps_size(), 4);
  EXPECT_EQ(pp.steps(0).attribute_name(), "rule");
  EXPECT_EQ(pp.steps(1).element_key_int(), 2);
  EXPECT_EQ(pp.steps(3).element_key_string(), "team");

  AttributePath back = FromProtoPath(pp);
  ASSERT_EQ(back.size(), path.size());
  // Compares the fields a step does not use as well: an index step must come back with an empty
  // name, and a named step with the default index.
  for (size_t i = 0; i < path.size(); ++i) {
    EXPECT_EQ(back[i].kind, path[i].kind) << i;
    EXPECT_EQ(back[i].name, path[i].name) << i;
    EXPECT_EQ(back[i].index, path[i].index) << i;
  }
}

TEST(DiagnosticsTest, SeverityAndPathAreKept) {
  Diagnostics diags = {
      {.severity = Diagnostic::Severity::kError,
       .summary = "bad",
       .detail = "very bad",
       .attribute = AttributePath{{.kind = PathStep::Kind::kAttribute, .name = "size"}}},
      {.severity = Diagnostic::Severity::kWarning, .summary = "hmm"},
  };
  google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic> out;
  AppendDiagnostics(diags, &out);
  ASSERT_EQ(out.size(), 2);
  EXPECT_EQ(out[0].severity(), tfplugin5::Diagnostic::ERROR);
  EXPECT_EQ(out[0].summary(), "bad");
  EXPECT_EQ(out[0].detail(), "very bad");
  ASSERT_EQ(out[0].attribute().steps_size(), 1);
  EXPECT_EQ(out[0].attribute().steps(0).attribute_name(), "size");
  EXPECT_EQ(out[1].severity(), tfplugin5::Diagnostic::WARNING);
  // A diagnostic without a path must leave the message field unset, which is different from
  // sending a path with no steps.
  EXPECT_FALSE(out[1].has_attribute());
}

TEST(DiagnosticsTest, TextsThatAreNotUtf8GoOutAsUtf8) {
  // A protobuf string field must hold valid UTF-8. The lone bytes e9 and fc are not valid there,
  // while c3 a9 in the detail is a proper two-byte character and has to survive next to a bad
  // byte.
  Diagnostics diags = {{.severity = Diagnostic::Severity::kError,
                        .summary = "a redirect to caf\xe9",
                        .detail = "301 Verschoben \xfc, caf\xc3\xa9"}};
  google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic> out;
  AppendDiagnostics(diags, &out);
  ASSERT_EQ(out.size(), 1);
  // The bytes ef bf bd are U+FFFD, the replacement character: one bad byte turns into one of them
  // and the text around it stays.
  EXPECT_EQ(out[0].summary(), "a redirect to caf\xef\xbf\xbd");
  EXPECT_EQ(out[0].detail(), "301 Verschoben \xef\xbf\xbd, caf\xc3\xa9");
}

TEST(DynamicValueTest, MsgpackFirstThenJsonThenNull) {
  HostTypePtr t = HostType::Object({{"name", HostType::String()}});
  tfplugin5::DynamicValue dv;
  // Neither field is set yet, and that decodes to null instead of an error.
  auto empty = DecodeDynamicValue(dv, *t);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->is_null());

  dv.set_json(R"({"name":"from-json"})");
  auto j = DecodeDynamicValue(dv, *t);
  ASSERT_TRUE(j.ok()) << j.error().message();
  EXPECT_EQ(j->At("name").AsString(), "from-json");

  tfplugin5::DynamicValue enc;
  ASSERT_TRUE(EncodeDynamicValue(Value::Object({{"name", Value::String("mp")}}), *t, &enc).ok());
  // The encoder fills msgpack only, so a message it writes never carries two forms of the value.
  EXPECT_TRUE(enc.json().empty());
  // The JSON from above is still set, so reading "mp" rather than "from-json" proves that msgpack
  // takes precedence.
  dv.set_msgpack(enc.msgpack());
  auto m = DecodeDynamicValue(dv, *t);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->At("name").AsString(), "mp");

  // Byte 81 opens a map with one entry and a4 announces a four-byte key, of which only "na"
  // follows. The valid JSON is still there, so the error also shows that bad msgpack does not fall
  // back to it.
  dv.set_msgpack("\x81\xa4na");  // truncated
  EXPECT_FALSE(DecodeDynamicValue(dv, *t).ok());
}

}  // namespace
}  // namespace tfsdk
