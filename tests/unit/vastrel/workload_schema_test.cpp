/*
 * Checks the parts of the compute workload schema that work without a client: hiding of
 * differences that don't matter, and validation of lists keyed by name. The hooks are called
 * directly with hand-made paths, values and resource data, so no plan is run. Some tests then look
 * the hooks up in the real schema, because a correct function has no effect unless it is attached
 * to its attribute.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tfsdk/resource_data.h"
#include "tfsdk/value.h"
#include "vastrel/resource_vastrel_compute_workload.h"
#include "vastrel/resource_vastrel_compute_workload_blocks.h"
#include "vastrel/validation.h"

namespace vastrel {
namespace {

using tfsdk::Value;
using tfsdk::ValueMap;

// The old and new strings are passed empty throughout, so the verdict has to come from comparing
// the prior and planned maps held in the resource data.
TEST(WorkloadSchema, AnnotationDifferencesAreHiddenOnlyForTheAnycastKey) {
  const std::string anycast = kAnycastSubnetsAnnotation;
  struct Case {
    const char* name;
    ValueMap prior;
    ValueMap planned;
    bool hidden;
  };
  // A difference is hidden when the two maps are equal once the anycast key is left out of both.
  // In the first case {a, anycast} against {a} becomes {a: 1} on both sides and is hidden; in the
  // second, a goes from 1 to 2 and must show. The last case requires the key to match exactly, not
  // just by its beginning.
  const Case cases[] = {
      {"anycast only in state",
       {{"a", Value::String("1")}, {anycast, Value::String("x")}},
       {{"a", Value::String("1")}},
       true},
      {"another key changes too",
       {{"a", Value::String("1")}, {anycast, Value::String("x")}},
       {{"a", Value::String("2")}},
       false},
      {"anycast only in configuration",
       {{"a", Value::String("1")}},
       {{"a", Value::String("1")}, {anycast, Value::String("y")}},
       true},
      {"anycast value differs",
       {{anycast, Value::String("x")}},
       {{anycast, Value::String("y")}},
       true},
      {"key added", {}, {{"b", Value::String("1")}}, false},
      {"key removed", {{"b", Value::String("1")}}, {}, false},
      {"similar but different key", {{anycast + "x", Value::String("1")}}, {}, false},
  };
  auto schema = std::make_shared<const tfsdk::SchemaMap>(resourceComputeWorkload().schema);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tfsdk::ResourceData d(
        schema, Value::Object({{"id", Value::String("w")}, {"annotations", Value::Map(c.prior)}}),
        Value::Object({{"id", Value::String("w")}, {"annotations", Value::Map(c.planned)}}));
    // "annotations.%" is the map's element count. It changes when the anycast key comes or goes,
    // so it must be hidden along with the entries, or the plan would still show a change.
    for (const char* path : {"annotations.%", "annotations.a"}) {
      EXPECT_EQ(suppressComputeWorkloadAnnotationDiff(path, "", "", d), c.hidden) << path;
    }
    // The API keeps its own annotation whatever an update sends: a plan keeps it as stored.
    EXPECT_TRUE(suppressComputeWorkloadAnnotationDiff("annotations." + anycast, "", "", d));
  }
}

TEST(WorkloadSchema, RepeatedNamesInAKeyedListAreRefused) {
  // Takes a Value rather than a string so that null and unknown names can be passed too.
  auto named = [](Value name) { return Value::Object({{"name", std::move(name)}}); };
  tfsdk::ValidateFunc check = validateUniqueKeys("name");
  // Null and unknown names are not compared; the same name again after the second is a further
  // error, each naming the first element that holds it.
  tfsdk::ValidateResult r = check(
      Value::List({named(Value::String("a")), named(Value::Null()), named(Value::Null()),
                   named(Value::Unknown()), named(Value::Unknown()), named(Value::String("b")),
                   named(Value::String("a")), named(Value::String("a"))}),
      "container");
  EXPECT_TRUE(r.warnings.empty());
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_EQ(r.errors[0].message(),
            "container: elements 0 and 6 both have name \"a\"; each name must be unique within "
            "the list");
  // The first 30 characters reach just past the two indexes, the part that differs from the first
  // message.
  EXPECT_EQ(r.errors[1].message().substr(0, 30), "container: elements 0 and 7 bo");
  // Names are compared with their letter case, so "a" and "A" may stand in one list.
  EXPECT_TRUE(check(Value::List({named(Value::String("a")), named(Value::String("A"))}), "port")
                  .errors.empty());
  // Shows that a validator is attached to this list, without running it.
  EXPECT_TRUE(resourceComputeWorkload().schema.at("target").validate);
}

TEST(WorkloadSchema, ProtocolAndSchemeHideLetterCaseOnly) {
  auto schema = std::make_shared<const tfsdk::SchemaMap>(resourceComputeWorkload().schema);
  // Both values are null because this check, unlike the annotation one, decides from the old and
  // new strings it is given.
  tfsdk::ResourceData d(schema, Value(), Value());
  EXPECT_TRUE(suppressCaseDifference("container.0.port.0.protocol", "TCP", "tcp", d));
  EXPECT_TRUE(suppressCaseDifference("p", "HTTPS", "https", d));
  EXPECT_FALSE(suppressCaseDifference("p", "TCP", "udp", d));
  EXPECT_FALSE(suppressCaseDifference("p", "HTTP", "https", d));
  // An empty old value is a real difference, so setting a protocol for the first time still shows
  // in the plan.
  EXPECT_FALSE(suppressCaseDifference("p", "", "tcp", d));

  // The hook sits on exactly those two attributes, with the defaults "tcp" and "http".
  const auto& container = *schema->at("container").elem.block;
  const auto& port = container.at("port").elem.block->at("protocol");
  EXPECT_TRUE(port.diff_suppress);
  EXPECT_EQ(port.default_value, Value::String("tcp"));
  const auto& probe = *container.at("liveness_probe").elem.block;
  const auto& scheme = probe.at("http_get").elem.block->at("scheme");
  EXPECT_TRUE(scheme.diff_suppress);
  EXPECT_EQ(scheme.default_value, Value::String("http"));
  // The contrast to scheme in the same block: URL paths are case-sensitive, so a change of case
  // there has to show.
  EXPECT_FALSE(probe.at("http_get").elem.block->at("path").diff_suppress);
}

}  // namespace
}  // namespace vastrel
