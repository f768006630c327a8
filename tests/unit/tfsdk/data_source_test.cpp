// Data sources in the engine: the read-only schema derived from a resource's, exactly-one-of
// validation, and the read.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tfsdk/internal/engine.h"
#include "tfsdk/internal/host_type.h"
#include "tfsdk/internal/msgpack.h"
#include "tfsdk/internal/proto_convert.h"

namespace tfsdk {
namespace {

Value S(const char* s) { return Value::String(s); }
Value Obj(ValueMap m) { return Value::Object(std::move(m)); }

// The walk in the test below can show that a property is dropped only if something here sets it.
// Hence the force-new flags, default, conflict and item limits, along with sensitive and
// write-only members both at the top level and inside blocks.
SchemaMap ResourceSchema() {
  SchemaMap env = {
      {"key", {.type = ValueType::kString, .required = true}},
      {"secret", {.type = ValueType::kString, .optional = true, .sensitive = true}},
      {"secret_wo",
       {.type = ValueType::kString, .optional = true, .sensitive = true, .write_only = true}},
  };
  SchemaMap port = {
      {"port", {.type = ValueType::kInt, .required = true, .force_new = true}},
      {"proto", {.type = ValueType::kString, .optional = true, .default_value = S("tcp")}},
  };
  SchemaMap container = {
      {"name", {.type = ValueType::kString, .required = true}},
      {"env", {.type = ValueType::kList, .optional = true, .elem = Block(env)}},
      {"port", {.type = ValueType::kList, .optional = true, .max_items = 1, .elem = Block(port)}},
      {"password_wo",
       {.type = ValueType::kString, .optional = true, .sensitive = true, .write_only = true}},
  };
  return {
      {"name", {.type = ValueType::kString, .required = true, .force_new = true}},
      {"size", {.type = ValueType::kFloat, .optional = true, .conflicts_with = {"name"}}},
      {"tags",
       {.type = ValueType::kList,
        .optional = true,
        .min_items = 1,
        .elem = ScalarElem({.type = ValueType::kInt})}},
      {"labels", {.type = ValueType::kMap, .optional = true}},
      {"token", {.type = ValueType::kString, .optional = true, .sensitive = true}},
      {"token_wo",
       {.type = ValueType::kString, .optional = true, .sensitive = true, .write_only = true}},
      {"container",
       {.type = ValueType::kList, .required = true, .min_items = 1, .elem = Block(container)}},
      {"status", {.type = ValueType::kString, .computed = true}},
  };
}

TEST(ReadOnlySchemaTest, EveryAttributeComputedOnlyWithTheResourcesTypes) {
  const SchemaMap resource = ResourceSchema();
  const SchemaMap ro = ReadOnlySchema(resource);
  ASSERT_EQ(ro.size(), resource.size() - 1);
  // The host sees the same object type but for the top-level write-only attribute, which no state
  // holds; inside blocks write-only members stay, as they do (null) in the resource's state. So a
  // resource's state value fits the data source.
  EXPECT_EQ(ro.count("token_wo"), 0u);
  EXPECT_EQ(ro.at("container").elem.block->count("password_wo"), 1u);
  SchemaMap stored = resource;
  stored.erase("token_wo");
  // The pointers are dereferenced so that the types are compared by structure and not by address.
  // With token_wo erased from the copy, the seven attributes left and their nested members must
  // match in type, password_wo included.
  EXPECT_EQ(*ObjectTypeOfBlock(ro), *ObjectTypeOfBlock(stored));
  // Nested blocks are walked with an explicit stack instead of recursion, in four turns: the top
  // level, container, container.env and container.port. The pointers borrow from ro, which
  // outlives the loop.
  std::vector<std::pair<std::string, const SchemaMap*>> blocks = {{"", &ro}};
  while (!blocks.empty()) {
    // The binding copies the back entry, which matters because pop_back destroys that entry while
    // path and block are still used below.
    auto [path, block] = blocks.back();
    blocks.pop_back();
    for (const auto& [name, s] : *block) {
      SCOPED_TRACE(path + name);
      EXPECT_TRUE(s.computed && !s.optional && !s.required && !s.force_new);
      EXPECT_FALSE(s.default_value || s.validate || s.diff_suppress);
      EXPECT_TRUE(s.conflicts_with.empty() && s.min_items == 0 && s.max_items == 0);
      if (s.elem.block) blocks.emplace_back(path + name + ".", s.elem.block.get());
    }
  }
  EXPECT_TRUE(ro.at("token").sensitive);
  EXPECT_TRUE(ro.at("container").sensitive);  // holds env.secret
  // Sensitivity climbs from a member to the blocks around it: secret marks env, and env marks
  // container. Nothing in port is sensitive, so it stays unmarked beside its marked sibling.
  EXPECT_TRUE(ro.at("container").elem.block->at("env").sensitive);
  EXPECT_FALSE(ro.at("container").elem.block->at("port").sensitive);
  EXPECT_FALSE(ro.at("name").sensitive);

  // Exported, the nested blocks are attributes holding lists of objects.
  auto proto = ToProtoSchema(ro, 0, /*with_id=*/false);
  EXPECT_EQ(proto.block().block_types_size(), 0);
  for (const auto& a : proto.block().attributes()) {
    SCOPED_TRACE(a.name());
    EXPECT_TRUE(a.computed() && !a.optional() && !a.required());
    if (a.name() == "container") {
      EXPECT_TRUE(a.sensitive());
      // The type travels as JSON text. It is compared with the type of the resource's own
      // container, a real block there, so exporting the block as an attribute may not change the
      // type the host sees.
      EXPECT_EQ(a.type(), HostTypeOf(stored.at("container"))->ToJSON());
    }
  }
}

// Flattens diagnostics into one string, so a test compares path, summary, detail and count at
// once, and no diagnostics give an empty string. One without an attribute has an empty path and
// starts with ": ", as kNone does; several are joined by "; ".
std::string Describe(const Diagnostics& diags) {
  std::string out;
  for (const Diagnostic& d : diags) {
    std::string path;
    for (const PathStep& step : d.attribute.value_or(AttributePath{})) {
      path += (path.empty() ? "" : ".") + step.name;
    }
    out += (out.empty() ? "" : "; ") + path + ": " + d.summary + ": " + d.detail;
  }
  return out;
}

TEST(ExactlyOneOfTest, OneOfTheGroupMustBeGiven) {
  SchemaMap schema = {
      {"id",
       {.type = ValueType::kString,
        .optional = true,
        .computed = true,
        .exactly_one_of = {"id", "slug"}}},
      {"slug",
       {.type = ValueType::kString,
        .optional = true,
        .computed = true,
        .exactly_one_of = {"id", "slug"}}},
      {"other", {.type = ValueType::kString, .optional = true}},
  };
  // Both attributes list the same group, yet each wrong configuration must give a single
  // diagnostic. With none given there is no one attribute to point at, so the path is empty; with
  // two given the error sits on slug.
  const std::string kNone = R"(: Invalid combination of arguments: Exactly one of "id" and )"
                            R"("slug" must be given, but none is.)";
  const std::string kBoth = R"(slug: Invalid combination of arguments: Exactly one of "id" and )"
                            R"("slug" must be given, but 2 are.)";
  struct Case {
    const char* name;
    Value config;
    std::string want;
  } cases[] = {
      {"id", Obj({{"id", S("w-1")}}), ""},
      {"slug", Obj({{"slug", S("web")}, {"other", S("x")}}), ""},
      {"an empty text is given", Obj({{"slug", S("")}}), ""},
      {"neither", Obj({{"other", S("x")}}), kNone},
      {"both", Obj({{"id", S("w-1")}, {"slug", S("web")}}), kBoth},
      {"unknown may be the one", Obj({{"slug", Value::Unknown()}}), ""},
      {"unknown beside a known one", Obj({{"id", S("w-1")}, {"slug", Value::Unknown()}}), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostics diags;
    // An empty text counts as given, since it is not null. An unknown value may later turn out to
    // be the one given or to be null, so neither case with an unknown is an error yet.
    ValidateConfig(schema, c.config, &diags);
    EXPECT_EQ(Describe(diags), c.want);
  }
}

// The slug chooses the outcome: "broken" fails, "no-id" succeeds without an ID, and another text
// is found as "id-" plus the slug. reads is captured as a pointer, so the caller's vector must
// outlive the data source; it records each run of the read.
DataSource TestDataSource(std::vector<std::string>* reads) {
  DataSource ds;
  ds.schema = {
      {"slug", {.type = ValueType::kString, .required = true}},
      {"found", {.type = ValueType::kString, .computed = true}},
      {"items",
       {.type = ValueType::kList,
        .computed = true,
        .elem = Block({{"n", {.type = ValueType::kInt, .computed = true}}})}},
  };
  ds.read = [reads](ResourceData& d, const Meta&) -> util::Status {
    const std::string slug = d.Get("slug").AsString();
    reads->push_back(slug);
    if (slug == "broken") return util::Error("no compute workload with slug \"broken\"");
    if (slug == "no-id") return util::Status::Ok();
    d.SetId("id-" + slug);
    UTIL_RETURN_IF_ERROR(d.Set("found", S("yes")));
    return d.Set("items", Value::List({Obj({{"n", Value::Int(7)}})}));
  };
  return ds;
}

TEST(ReadDataSourceTest, ReadsTheConfigurationIntoAWhollyKnownState) {
  std::vector<std::string> reads;
  const DataSource ds = TestDataSource(&reads);
  const auto schema = DataSourceSchemaWithId(ds);
  EXPECT_TRUE(schema->at("id").computed && !schema->at("id").optional);

  Diagnostics diags;
  Value state = ReadDataSource(ds, nullptr, Obj({{"slug", S("web")}}), &diags);
  ASSERT_EQ(Describe(diags), "");
  // slug is in the state though the read never sets it: the configured arguments are carried over,
  // and the read adds the ID and the computed values.
  EXPECT_EQ(state, Obj({{"id", S("id-web")},
                        {"slug", S("web")},
                        {"found", S("yes")},
                        {"items", Value::List({Obj({{"n", Value::Int(7)}})})}}));
  EXPECT_TRUE(EncodeMsgpack(state, *ObjectTypeOfBlock(*schema)).ok());

  struct Case {
    const char* name;
    Value config;
    std::string want;
    // How often the read must have run; an unknown argument has to stop the engine before the hook
    // is called.
    size_t reads;
  } cases[] = {
      {"a failed read", Obj({{"slug", S("broken")}}),
       ": no compute workload with slug \"broken\": ", 1},
      {"a read that sets no ID", Obj({{"slug", S("no-id")}}),
       ": the data source's read set no ID: ", 1},
      {"unknown arguments are not read", Obj({{"slug", Value::Unknown()}}),
       ": Data source arguments not known yet: The data source was asked to read before all of "
       "its arguments were known; it is read once they are.",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The hook appends to one vector across all cases, and the read of "web" above has already
    // left an entry, so the count starts over here.
    reads.clear();
    Diagnostics failed;
    EXPECT_TRUE(ReadDataSource(ds, nullptr, c.config, &failed).is_null());
    EXPECT_EQ(Describe(failed), c.want);
    EXPECT_EQ(reads.size(), c.reads);
  }
}

}  // namespace
}  // namespace tfsdk
