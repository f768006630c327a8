/*
 * Checks the reusable validation rules for numbers, texts, map keys and list entries, and then the
 * rule that compares several attributes of a workload configuration. The single-value rules share
 * one hook signature, so the tables store hooks next to their inputs and call them the same way,
 * with the attribute name passed in for the message. The workload rule takes the whole
 * configuration and returns problems that each carry a message and a path. Throughout, a value
 * that is not yet known must not be reported as wrong.
 */
#include "vastrel/validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tfsdk/diagnostics.h"
#include "tfsdk/value.h"

namespace vastrel {
namespace {

using tfsdk::Value;

// The error texts of one hook call.
std::vector<std::string> Errors(const tfsdk::ValidateResult& r) {
  std::vector<std::string> out;
  for (const util::Error& e : r.errors) out.push_back(e.message());
  return out;
}

TEST(ValidationRules, NumbersAtEveryBound) {
  struct Case {
    const char* name;
    tfsdk::ValidateFunc check;
    Value value;
    std::string error;  // empty: accepted
  };
  // validatePort is a hook itself, while validateIntBetween builds one from its two bounds. Both
  // bounds are inclusive: with (1, INT32_MAX), 1 passes and 0 fails.
  const tfsdk::ValidateFunc port = validatePort;
  const tfsdk::ValidateFunc threshold = validateIntBetween(1, INT32_MAX);
  const tfsdk::ValidateFunc replicas = validateIntBetween(0, INT32_MAX);
  // The shared start of each message; a case appends the refused value. The p is the attribute
  // name handed to the hook below.
  const std::string ports = "expected p to be in the range (1 - 65535), got ";
  const std::string one_up = "expected p to be in the range (1 - 2147483647), got ";
  const std::string zero_up = "expected p to be in the range (0 - 2147483647), got ";
  // The large values catch a rule that narrows before comparing: 65536 cut to 16 bits would be 0,
  // and 2^31 does not fit in a signed 32-bit integer. The shift starts from int64_t for that same
  // reason. 2^63 is one more than INT64_MAX, so it has to be given as a float, and its text is
  // taken from DebugString rather than spelled out. Null and unknown pass, since there is no
  // number to judge.
  const Case cases[] = {
      {"port 0", port, Value::Int(0), ports + "0"},
      {"port -1", port, Value::Int(-1), ports + "-1"},
      {"port 1", port, Value::Int(1), ""},
      {"port 65535", port, Value::Int(65535), ""},
      {"port 65536", port, Value::Int(65536), ports + "65536"},
      {"port 2^31", port, Value::Int(int64_t{1} << 31), ports + "2147483648"},
      {"port 2^63 as a float", port, Value::Float(std::ldexp(1.0, 63)),
       ports + Value::Float(std::ldexp(1.0, 63)).DebugString()},
      {"port int64 min", port, Value::Int(INT64_MIN), ports + "-9223372036854775808"},
      {"port fraction", port, Value::Float(80.5), ports + "80.5"},
      {"threshold 0", threshold, Value::Int(0), one_up + "0"},
      {"threshold 1", threshold, Value::Int(1), ""},
      {"threshold 2^31-1", threshold, Value::Int(INT32_MAX), ""},
      {"threshold 2^31", threshold, Value::Int(int64_t{1} << 31), one_up + "2147483648"},
      {"replicas -1", replicas, Value::Int(-1), zero_up + "-1"},
      {"replicas 0", replicas, Value::Int(0), ""},
      {"int32 2^31", validateInt32, Value::Int(int64_t{1} << 31),
       "expected p to be in the range (-2147483648 - 2147483647), got 2147483648"},
      {"int32 -2^31", validateInt32, Value::Int(INT32_MIN), ""},
      {"null", port, Value::Null(), ""},
      {"unknown", port, Value::Unknown(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tfsdk::ValidateResult r = c.check(c.value, "p");
    EXPECT_TRUE(r.warnings.empty());
    // Turns an empty expectation into an empty list, so an accepted value must give no error and a
    // refused one exactly one.
    EXPECT_EQ(Errors(r),
              c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
  }
}

TEST(ValidationRules, TextsEnumsAndPortTexts) {
  struct Case {
    const char* name;
    tfsdk::ValidateFunc check;
    Value value;
    std::string error;
  };
  // The second argument lets an empty string through without listing it in the message. The type
  // rule leaves it out and therefore refuses an empty string.
  const tfsdk::ValidateFunc action = validateOneOf({"UNDEFINED", "BLOCK", "ALLOW"}, true);
  const tfsdk::ValidateFunc type = validateOneOf({"INGRESS", "EGRESS"});
  const std::string actions = R"(expected k to be one of "UNDEFINED", "BLOCK", "ALLOW", got )";
  const std::string port_text =
      R"(expected k to be a port (1 - 65535) or a range of ports such as "8000-8080", got )";
  // Matching is exact: another letter case or a leading blank is refused. In a range the ends may
  // be equal, so 80-80 passes, but 90-80 does not. 000080 is refused for its length although its
  // numeric value is 80, and 9223372036854775808, too big for a signed 64-bit integer, must give
  // the ordinary error rather than overflow.
  const Case cases[] = {
      {"empty text", validateNotEmpty, Value::String(""), "expected k to not be an empty string"},
      {"one blank is a text", validateNotEmpty, Value::String(" "), ""},
      {"enum value", action, Value::String("ALLOW"), ""},
      {"enum other case", action, Value::String("allow"), actions + R"("allow")"},
      {"enum outside", action, Value::String("DENY"), actions + R"("DENY")"},
      {"enum empty where allowed", action, Value::String(""), ""},
      {"enum empty where not allowed", type, Value::String(""),
       R"(expected k to be one of "INGRESS", "EGRESS", got "")"},
      {"port text 1", validatePortText, Value::String("1"), ""},
      {"port text 65535", validatePortText, Value::String("65535"), ""},
      {"port text range", validatePortText, Value::String("1-65535"), ""},
      {"port text one-port range", validatePortText, Value::String("80-80"), ""},
      {"port text 0", validatePortText, Value::String("0"), port_text + R"("0")"},
      {"port text 65536", validatePortText, Value::String("65536"), port_text + R"("65536")"},
      {"port text -1", validatePortText, Value::String("-1"), port_text + R"("-1")"},
      {"port text upside down", validatePortText, Value::String("90-80"), port_text + R"("90-80")"},
      {"port text open range", validatePortText, Value::String("80-"), port_text + R"("80-")"},
      {"port text leading zeros past five digits", validatePortText, Value::String("000080"),
       port_text + R"("000080")"},
      {"port text name", validatePortText, Value::String("https"), port_text + R"("https")"},
      {"port text blank", validatePortText, Value::String(" 80"), port_text + R"(" 80")"},
      {"port text 2^63", validatePortText, Value::String("9223372036854775808"),
       port_text + R"("9223372036854775808")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Errors(c.check(c.value, "k")),
              c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
  }
}

TEST(ValidationRules, MapKeysAndRepeatedNamesPointAtTheEntry) {
  tfsdk::ValidateFunc requests = validateMapKeys({"cpu", "memory"});
  EXPECT_TRUE(requests(Value::Map({{"cpu", Value::String("1")}}), "r").errors.empty());
  // The message repeats the full path given by the caller, whereas the attached path is relative
  // to the map and names just the offending key, ["gpu"].
  tfsdk::ValidateResult r = requests(
      Value::Map({{"cpu", Value::String("1")}, {"gpu", Value::String("1")}}), "r.0.requests");
  ASSERT_EQ(Errors(r),
            std::vector<std::string>{
                R"(expected the keys of r.0.requests to be "cpu" or "memory", got "gpu")"});
  // The detail is fetched by type and may be null, so the pointer is checked before it is used.
  const tfsdk::ErrorReport* report = r.errors[0].detail<tfsdk::ErrorReport>();
  ASSERT_NE(report, nullptr);
  ASSERT_TRUE(report->attribute.has_value());
  EXPECT_EQ(tfsdk::FormatPath(*report->attribute), R"(["gpu"])");

  tfsdk::ValidateFunc unique = validateUniqueKeys("name");
  auto port = [](const char* name) { return Value::Object({{"name", Value::String(name)}}); };
  // The repeat is blamed, not the first use: with a, b, a the error points at the name of entry 2.
  r = unique(Value::List({port("a"), port("b"), port("a")}), "port");
  ASSERT_EQ(r.errors.size(), 1u);
  report = r.errors[0].detail<tfsdk::ErrorReport>();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(tfsdk::FormatPath(*report->attribute), "[2].name");
}

// A workload configuration as the host sends it, with `edit` applied to its members.
Value Workload(tfsdk::ValueMap members) { return Value::Object(std::move(members)); }

// Wraps the object in a list because nested blocks are represented as lists, even when there is
// one. The bounds are Values rather than integers so that a case can pass an unknown.
Value Target(Value min, Value max) {
  return Value::List({Value::Object({{"min_replicas", min}, {"max_replicas", max}})});
}

// A null mount leaves the volume_mount key out altogether, which keeps mount checks out of cases
// about something else.
Value Container(const char* mount) {
  tfsdk::ValueMap c = {{"name", Value::String("app")}};
  if (mount != nullptr) {
    c["volume_mount"] = Value::List({Value::Object({{"slug", Value::String(mount)}})});
  }
  return Value::List({Value::Object(std::move(c))});
}

// The slug is a Value so that it can be null or unknown. The name is what a mount is matched
// against when the slug is null.
Value Claim(Value slug, const char* name = "data") {
  return Value::List({Value::Object({{"slug", slug}, {"name", Value::String(name)}})});
}

TEST(WorkloadConfigProblems, SpanAttributesAndLeaveUnknownsAlone) {
  struct Case {
    const char* name;
    Value config;
    std::vector<std::string> problems;
    std::string path;  // of the first problem
  };
  const Value one = Value::Int(1), three = Value::Int(3), five = Value::Int(5);
  // Equal replica bounds are valid, 5 above 3 is not, and a maximum of 0 sets no limit, so 5 with
  // 0 passes. A mount must match a claim's slug, or its name if the slug is null: mount "data"
  // finds the claim named "data". One unknown claim slug is enough to hold back the error, because
  // it may turn out to be the match. Messages write positions with dots, as in target.0, while
  // paths print them as target[0].
  const Case cases[] = {
      {"valid",
       Workload({{"container", Container("data")},
                 {"volume_claim", Claim(Value::String("data"))},
                 {"target", Target(three, three)}}),
       {},
       ""},
      {"neither container nor virtual_machine",
       Workload({{"container", Value::List({})}, {"virtual_machine", Value::Null()}}),
       {"a workload needs a container block or a virtual_machine block"},
       ""},
      {"an unknown container list may hold one",
       Workload({{"container", Value::Unknown()}}),
       {},
       ""},
      {"a virtual machine alone",
       Workload({{"virtual_machine", Value::List({Value::Object({})})}}),
       {},
       ""},
      {"min above max",
       Workload({{"container", Container(nullptr)}, {"target", Target(five, three)}}),
       {"target.0.min_replicas (5) must not be greater than max_replicas (3)"},
       "target[0].min_replicas"},
      {"max 0 is no maximum",
       Workload({{"container", Container(nullptr)}, {"target", Target(five, Value::Int(0))}}),
       {},
       ""},
      {"unknown max",
       Workload({{"container", Container(nullptr)}, {"target", Target(five, Value::Unknown())}}),
       {},
       ""},
      {"mount naming no claim",
       Workload({{"container", Container("logs")}, {"volume_claim", Claim(Value::String("data"))}}),
       {R"(container.0.volume_mount.0.slug: no volume_claim has the slug "logs")"},
       "container[0].volume_mount[0].slug"},
      {"mount naming a claim by its name when it has no slug",
       Workload({{"container", Container("data")}, {"volume_claim", Claim(Value::Null())}}),
       {},
       ""},
      {"an unknown claim slug may be the one",
       Workload({{"container", Container("logs")}, {"volume_claim", Claim(Value::Unknown())}}),
       {},
       ""},
      {"mounts and no claims at all",
       Workload({{"container", Container("data")}}),
       {R"(container.0.volume_mount.0.slug: no volume_claim has the slug "data")"},
       "container[0].volume_mount[0].slug"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ConfigProblem> got = workloadConfigProblems(c.config);
    std::vector<std::string> messages;
    for (const ConfigProblem& p : got) messages.push_back(p.message);
    EXPECT_EQ(messages, c.problems);
    // Guards the access to the first problem. An expected path of "" there means that the problem
    // belongs to the configuration as a whole, as when both container and virtual_machine are
    // lacking.
    if (!got.empty()) {
      EXPECT_EQ(tfsdk::FormatPath(got[0].path), c.path);
    }
  }
  // With no object to look into, nothing is reported, in contrast to a known configuration that
  // lacks a container.
  EXPECT_TRUE(workloadConfigProblems(Value::Null()).empty());
  EXPECT_TRUE(workloadConfigProblems(Value::Unknown()).empty());
}

}  // namespace
}  // namespace vastrel
