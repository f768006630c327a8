/*
 * Builds a small provider with one resource and one data source, renders it with DescribeProvider
 * and checks the returned JSON key by key. The fixture uses distinct descriptions, defaults and
 * fallbacks, so a value that lands under the wrong key shows as a mismatch. Entries for id are
 * expected too, although neither schema declares an id.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tfsdk/provider.h"

namespace tfsdk {
namespace {

// What the docs are rendered from: the host's flags, and what the host's schema leaves out.
TEST(DescribeProviderTest, CarriesWhatTheDocsNeed) {
  // Used twice, by rule as a configurable block and by seen as a computed list, so the same member
  // is checked in both renderings.
  SchemaMap member = {{"port", {.type = ValueType::kInt, .required = true, .description = "P."}}};
  Provider p;
  p.description = "The provider.";
  p.schema = {{"url",
               {.type = ValueType::kString,
                .optional = true,
                .default_from_env = EnvDefault{"URL", "https://x"},
                .description = "Where."}}};
  Resource r;
  r.description = "A thing.";
  r.id_description = "Its ID.";
  r.schema = {
      {"mode",
       {.type = ValueType::kString,
        .optional = true,
        .default_value = Value::String("a"),
        .description = "Mode."}},
      {"rule",
       {.type = ValueType::kList, .required = true, .elem = Block(member), .description = "R."}},
      {"seen",
       {.type = ValueType::kList, .computed = true, .elem = Block(member), .description = "S."}},
      {"tags",
       {.type = ValueType::kMap,
        .optional = true,
        .elem = ScalarElem({.type = ValueType::kString}),
        .description = "T."}},
  };
  p.resources["thing"] = r;
  DataSource ds;
  ds.description = "Reads things.";
  ds.id_description = "A key.";
  // This data source declares no attributes, so the id found for it below is added by the
  // rendering and described from id_description.
  p.data_sources["things"] = ds;

  // parse throws on malformed text, so this step also requires the output to be valid JSON before
  // a key is looked up.
  auto j = nlohmann::json::parse(DescribeProvider(p));
  EXPECT_EQ(j["provider"]["description"], "The provider.");
  const auto& url = j["provider"]["attributes"]["url"];
  EXPECT_EQ(url["env"]["variable"], "URL");
  EXPECT_EQ(url["env"]["fallback"], "https://x");
  EXPECT_FALSE(url["computed"]);  // settings are never planned

  const auto& thing = j["resources"]["thing"];
  EXPECT_EQ(thing["description"], "A thing.");
  EXPECT_EQ(thing["attributes"]["id"]["description"], "Its ID.");
  EXPECT_TRUE(thing["attributes"]["id"]["computed"]);
  EXPECT_EQ(thing["attributes"]["mode"]["default"], "a");
  EXPECT_TRUE(thing["attributes"]["mode"]["computed"]);  // a default is planned
  const auto& rule = thing["attributes"]["rule"];
  EXPECT_TRUE(rule["block"]);
  EXPECT_EQ(rule["min_items"], 1);  // required: at least one block
  EXPECT_EQ(rule["attributes"]["port"]["description"], "P.");
  // A computed list of blocks is an attribute to the host, and keeps its members here.
  const auto& seen = thing["attributes"]["seen"];
  EXPECT_FALSE(seen["block"]);
  EXPECT_EQ(seen["elem"], "object");
  EXPECT_EQ(seen["attributes"]["port"]["type"], "number");
  EXPECT_EQ(thing["attributes"]["tags"]["elem"], "string");

  EXPECT_EQ(j["data_sources"]["things"]["attributes"]["id"]["description"], "A key.");
  EXPECT_FALSE(j["data_sources"]["things"]["attributes"]["id"]["optional"]);
}

}  // namespace
}  // namespace tfsdk
