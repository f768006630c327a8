/*
 * Checks configuration before it is used, at two levels. The `validate*` functions look at one
 * attribute value and return the errors they find, or build a closure that does so with fixed
 * settings. `workloadConfigProblems` compares attributes of a whole workload with each other, and
 * `addConfigProblems` turns its findings into diagnostics. Values that are not known yet are
 * passed over instead of being reported, as they may still turn out valid. No check changes its
 * input or keeps state between calls.
 */
#include "vastrel/validation.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "util/cidr.h"
#include "util/format.h"

namespace vastrel {

tfsdk::ValidateResult validateSubnet(const tfsdk::Value& value, const std::string& /*key*/) {
  tfsdk::ValidateResult result;
  if (value.is_null() || value.is_unknown()) return result;  // nothing to check until known
  const std::string& text = value.AsString();
  auto cidr = util::ParseCidr(text);
  if (!cidr.ok()) {
    util::Error err(util::Format("could not parse '%v' as a valid CIDR: %v", text, cidr.error()),
                    util::ErrorKind::kValidation);
    // The message holds the parser's error only as text; setting the cause keeps the error itself
    // attached.
    err.set_cause(cidr.error());
    result.errors.push_back(std::move(err));
  }
  return result;
}

namespace {

util::Error Invalid(std::string message) {
  return util::Error(std::move(message), util::ErrorKind::kValidation);
}

// Both bounds are inclusive. Null and unknown pass, so a required attribute needs its own check
// elsewhere.
tfsdk::ValidateResult IntBetween(const tfsdk::Value& value, const std::string& key, int64_t min,
                                 int64_t max) {
  tfsdk::ValidateResult result;
  if (value.is_null() || value.is_unknown()) return result;
  const int64_t n = value.AsInt();
  // The integer test stands beside the range test so that a number that is not whole is reported
  // even if its converted `n` lies within the bounds.
  if (!value.is_integer() || n < min || n > max) {
    result.errors.push_back(Invalid(util::Format("expected %v to be in the range (%v - %v), got %v",
                                                 key, min, max, value.DebugString())));
  }
  return result;
}

// "A", "B" or "A" or "B": each text quoted.
std::string QuotedList(const std::vector<std::string>& values, std::string_view last_joint) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += i + 1 == values.size() ? last_joint : std::string_view(", ");
    out += util::Quote(values[i]);
  }
  return out;
}

// Reads plain decimal digits only: a sign, a space or an empty text gives nothing. The limit of
// five characters keeps `n` at 99999 or less, so the sum cannot overflow before the range test.
// Leading zeros count as characters but are accepted: "00080" is 80, while "000080" is refused.
std::optional<int64_t> PortNumber(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 65535) return std::nullopt;
  return n;
}

}  // namespace

// Workload records keep only the low 32 bits of an integer, so a larger number would change
// silently there: 4294967297 would become 1.
tfsdk::ValidateResult validateInt32(const tfsdk::Value& value, const std::string& key) {
  return IntBetween(value, key, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max());
}

tfsdk::ValidateFunc validateIntBetween(int64_t min, int64_t max) {
  return [min, max](const tfsdk::Value& value, const std::string& key) {
    return IntBetween(value, key, min, max);
  };
}

tfsdk::ValidateResult validatePort(const tfsdk::Value& value, const std::string& key) {
  return IntBetween(value, key, 1, 65535);
}

// Only a text of length zero fails; one made of spaces passes, as does a value that is not a text.
tfsdk::ValidateResult validateNotEmpty(const tfsdk::Value& value, const std::string& key) {
  tfsdk::ValidateResult result;
  if (value.kind() == tfsdk::Value::Kind::kString && value.AsString().empty()) {
    result.errors.push_back(Invalid(util::Format("expected %v to not be an empty string", key)));
  }
  return result;
}

// The comparison is exact, including case. The closure owns its copy of `values`, so it can
// outlive the caller's list.
tfsdk::ValidateFunc validateOneOf(std::vector<std::string> values, bool empty_ok) {
  return [values = std::move(values), empty_ok](const tfsdk::Value& value, const std::string& key) {
    tfsdk::ValidateResult result;
    if (value.kind() != tfsdk::Value::Kind::kString) return result;
    const std::string& text = value.AsString();
    if (empty_ok && text.empty()) return result;
    for (const std::string& v : values) {
      if (v == text) return result;
    }
    result.errors.push_back(Invalid(
        util::Format("expected %v to be one of %v, got %q", key, QuotedList(values, ", "), text)));
    return result;
  };
}

// The text is split at its first dash, and both halves must be ports in rising or equal order:
// "80-80" passes and "8080-8000" fails. "80-" fails on its empty half, and "1-2-3" fails because
// the second half, "2-3", still holds a dash.
tfsdk::ValidateResult validatePortText(const tfsdk::Value& value, const std::string& key) {
  tfsdk::ValidateResult result;
  if (value.kind() != tfsdk::Value::Kind::kString) return result;
  const std::string& text = value.AsString();
  const size_t dash = text.find('-');
  bool ok = false;
  if (dash == std::string::npos) {
    ok = PortNumber(text).has_value();
  } else {
    auto from = PortNumber(std::string_view(text).substr(0, dash));
    auto to = PortNumber(std::string_view(text).substr(dash + 1));
    ok = from && to && *from <= *to;
  }
  if (!ok) {
    result.errors.push_back(Invalid(util::Format(
        "expected %v to be a port (1 - 65535) or a range of ports such as \"8000-8080\", got %q",
        key, text)));
  }
  return result;
}

// Checks the keys of a map and ignores its values. Each unlisted key gets its own error, so one
// run shows them all.
tfsdk::ValidateFunc validateMapKeys(std::vector<std::string> keys) {
  return [keys = std::move(keys)](const tfsdk::Value& value, const std::string& key) {
    tfsdk::ValidateResult result;
    if (value.kind() != tfsdk::Value::Kind::kMap) return result;
    for (const auto& [k, v] : value.AsMap()) {
      bool known = false;
      for (const std::string& allowed : keys) known = known || allowed == k;
      if (known) continue;
      std::string message = util::Format("expected the keys of %v to be %v, got %q", key,
                                         QuotedList(keys, " or "), k);
      util::Error err = Invalid(message);
      // The path starts at the map being checked, not at the root of the configuration, so it has
      // just the one step for the key.
      err.set_detail(tfsdk::ErrorReport{
          .summary = message,
          .attribute = tfsdk::AttributePath{{tfsdk::PathStep::Kind::kMapKey, k, 0}}});
      result.errors.push_back(std::move(err));
    }
    return result;
  };
}

// Reports list elements that share the text in `key_attr`. An element whose attribute is not a
// text is left out of the comparison, but two empty texts do count as duplicates.
tfsdk::ValidateFunc validateUniqueKeys(std::string key_attr) {
  return [key_attr = std::move(key_attr)](const tfsdk::Value& value, const std::string& key) {
    tfsdk::ValidateResult result;
    if (value.kind() != tfsdk::Value::Kind::kList) return result;
    std::map<std::string, size_t> first;
    const tfsdk::ValueList& elements = value.AsList();
    for (size_t i = 0; i < elements.size(); ++i) {
      const tfsdk::Value::Kind kind = elements[i].kind();
      if (kind != tfsdk::Value::Kind::kObject && kind != tfsdk::Value::Kind::kMap) continue;
      const tfsdk::Value& name = elements[i].At(key_attr);
      if (name.kind() != tfsdk::Value::Kind::kString) continue;
      // `emplace` leaves an existing entry alone, so each repeat is compared with the first
      // holder: the same name at 0, 2 and 3 reports 0 with 2, then 0 with 3. The error path points
      // at the later element.
      auto [it, added] = first.emplace(name.AsString(), i);
      if (added) continue;
      std::string message = util::Format(
          "%v: elements %d and %d both have %v %q; each %v must be unique within "
          "the list",
          key, it->second, i, key_attr, name.AsString(), key_attr);
      util::Error err(message, util::ErrorKind::kValidation);
      err.set_detail(tfsdk::ErrorReport{
          .summary = message,
          .attribute =
              tfsdk::AttributePath{{tfsdk::PathStep::Kind::kIndex, "", static_cast<int64_t>(i)},
                                   {tfsdk::PathStep::Kind::kAttribute, key_attr, 0}}});
      result.errors.push_back(std::move(err));
    }
    return result;
  };
}

namespace {

using tfsdk::AttributePath;
using tfsdk::PathStep;
using tfsdk::Value;
using tfsdk::ValueList;

AttributePath Attr(AttributePath p, std::string name) {
  p.push_back({PathStep::Kind::kAttribute, std::move(name), 0});
  return p;
}

AttributePath Index(AttributePath p, size_t i) {
  p.push_back({PathStep::Kind::kIndex, "", static_cast<int64_t>(i)});
  return p;
}

// Lets callers loop without testing the kind first. The result refers into `v` or to a static
// empty list, so `v` must outlive its use.
const ValueList& Elements(const Value& v) {
  static const ValueList kNone;
  return v.kind() == Value::Kind::kList ? v.AsList() : kNone;
}

// An empty list counts as not given, just like a null value.
bool Given(const Value& v) {
  return v.kind() == Value::Kind::kList ? !v.AsList().empty() : !v.is_null();
}

// Steps target, index 0 and min_replicas become "target.0.min_replicas"; an index step prints its
// number, the others their name.
std::string Dotted(const AttributePath& path) {
  std::string out;
  for (const PathStep& s : path) {
    if (!out.empty()) out += '.';
    out += s.kind == PathStep::Kind::kIndex ? std::to_string(s.index) : s.name;
  }
  return out;
}

}  // namespace

// The volume check comes last because it can return early; problems found before that point are
// still in `out` and are returned.
std::vector<ConfigProblem> workloadConfigProblems(const tfsdk::Value& config) {
  using tfsdk::Value;
  using tfsdk::ValueList;
  std::vector<ConfigProblem> out;
  if (config.kind() != Value::Kind::kObject) return out;
  const Value& containers = config.At("container");
  const Value& machines = config.At("virtual_machine");
  // If either list is unknown it may yet hold a block, so the absence is reported only when both
  // are known. The problem has an empty path, as it belongs to no single attribute.
  if (!containers.is_unknown() && !machines.is_unknown() && !Given(containers) &&
      !Given(machines)) {
    out.push_back({{}, "a workload needs a container block or a virtual_machine block"});
  }

  const ValueList& targets = Elements(config.At("target"));
  for (size_t i = 0; i < targets.size(); ++i) {
    const Value& min = targets[i].At("min_replicas");
    const Value& max = targets[i].At("max_replicas");
    // Replica bounds are compared only when both are integers and the maximum is above zero: a
    // minimum of 3 with a maximum of 2 is reported, with a maximum of 0 it is not.
    if (!min.is_integer() || !max.is_integer() || max.AsInt() <= 0) continue;
    if (min.AsInt() > max.AsInt()) {
      AttributePath at = Attr(Index(Attr({}, "target"), i), "min_replicas");
      out.push_back({at, util::Format("%s (%d) must not be greater than max_replicas (%d)",
                                      Dotted(at), min.AsInt(), max.AsInt())});
    }
  }

  // The claims' slugs, unless one is unknown (then any mount may name it).
  const Value& claims_value = config.At("volume_claim");
  if (claims_value.is_unknown()) return out;
  std::vector<std::string> slugs;
  for (const Value& claim : Elements(claims_value)) {
    const Value& slug = claim.At("slug");
    const Value& name = claim.At("name");
    if (slug.is_unknown() || (slug.is_null() && name.is_unknown())) return out;
    // A claim with no slug, or an empty one, is known by its name: a claim named "data" without a
    // slug satisfies a mount whose slug is "data".
    slugs.push_back(slug.kind() == Value::Kind::kString && !slug.AsString().empty()
                        ? slug.AsString()
                        : name.AsString());
  }
  for (const char* kind : {"container", "virtual_machine"}) {
    const ValueList& list = Elements(config.At(kind));
    for (size_t i = 0; i < list.size(); ++i) {
      const ValueList& mounts = Elements(list[i].At("volume_mount"));
      for (size_t j = 0; j < mounts.size(); ++j) {
        const Value& slug = mounts[j].At("slug");
        // A mount without a slug text cannot be matched and is passed over. With no claims at all,
        // `slugs` is empty and every mount that has a slug text is reported.
        if (slug.kind() != Value::Kind::kString) continue;
        bool found = false;
        for (const std::string& s : slugs) found = found || s == slug.AsString();
        if (found) continue;
        AttributePath at = Attr(Index(Attr(Index(Attr({}, kind), i), "volume_mount"), j), "slug");
        out.push_back(
            {at, util::Format("%s: no volume_claim has the slug %q", Dotted(at), slug.AsString())});
      }
    }
  }
  return out;
}

// Appends to `diags` and keeps what it already holds; the pointer must not be null. A problem with
// an empty path leaves the diagnostic's attribute unset, so it applies to the configuration as a
// whole.
void addConfigProblems(const std::vector<ConfigProblem>& problems, tfsdk::Diagnostics* diags) {
  for (const ConfigProblem& p : problems) {
    tfsdk::Diagnostic d;
    d.summary = p.message;
    if (!p.path.empty()) d.attribute = p.path;
    diags->push_back(std::move(d));
  }
}

}  // namespace vastrel
