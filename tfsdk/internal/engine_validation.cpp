/*
 * Checks a configuration against its schema and reports broken rules as diagnostics at the
 * attribute's path. Validator walks the value tree: Block visits the attributes of an object,
 * Attribute checks one and descends into lists and maps, going back to Block for nested blocks and
 * to Scalar for plain elements. Validation hooks run once the checks of their value are done. The
 * same walk serves full validation, which reports every finding, and the check before an apply,
 * which keeps just what the hooks report.
 */
#include <algorithm>
#include <cstdlib>
#include <set>

#include "tfsdk/internal/engine.h"
#include "tfsdk/internal/engine_support.h"
#include "tfsdk/internal/host_type.h"
#include "tfsdk/internal/write_only.h"

namespace tfsdk {

using engine_internal::Append;
using engine_internal::AppendIndex;
using engine_internal::AppendKey;
using engine_internal::Call;
using engine_internal::ComputedOnly;
using engine_internal::Dotted;
using engine_internal::Error;
using engine_internal::Warning;

namespace {

// The value at a dotted path of the root config ("a", "block.0.b"); null when absent.
Value AtDotted(const Value& root, const std::string& dotted) {
  Value cur = root;
  // For "block.0.b" the rounds take "block" from the root, element 0 of that list, and then "b" of
  // the element.
  size_t start = 0;
  while (start <= dotted.size()) {
    size_t dot = dotted.find('.', start);
    std::string seg =
        dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (cur.kind() == Value::Kind::kList) {
      char* end = nullptr;
      unsigned long i = std::strtoul(seg.c_str(), &end, 10);
      // A segment that is not a whole number, such as "0x", gives null. The test for an empty one
      // is needed too: strtoul leaves `end` at the terminator for "", which would pass as index 0.
      if (seg.empty() || *end != '\0') return Value();
      cur = cur.At(static_cast<size_t>(i));
    } else {
      cur = cur.At(seg);
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return cur;
}

// One walk over one configuration. `root` stays the whole configuration at any depth, because
// `conflicts_with` names attributes from the root. The methods carry each place in two forms:
// `path` for the diagnostic's location and `dotted` for the message text.
struct Validator {
  const Value& root;
  Diagnostics* diags;
  // When set, what the validation hooks report goes here instead of to `diags`.
  Diagnostics* hook_diags = nullptr;

  void Block(const SchemaMap& block, const Value& obj, const AttributePath& path,
             const std::string& dotted) {
    // An unknown object has no attributes to judge yet, so even its required ones are not
    // reported.
    if (obj.is_unknown()) return;
    std::set<std::vector<std::string>> exactly_one_groups;
    for (const auto& [name, s] : block) {
      Attribute(s, obj.At(name), Append(path, name), Dotted(dotted, name));
      Siblings(s, obj, Append(path, name), dotted, name);
      if (!s.exactly_one_of.empty()) {
        std::vector<std::string> group = s.exactly_one_of;
        // Several members may declare the same group, each in its own order. Sorting makes {"b",
        // "a"} and {"a", "b"} equal, so the set holds the group once and it is reported once.
        std::sort(group.begin(), group.end());
        exactly_one_groups.insert(std::move(group));
      }
    }
    for (const auto& group : exactly_one_groups) ExactlyOne(group, obj, path, dotted);
  }

  void ExactlyOne(const std::vector<std::string>& group, const Value& obj,
                  const AttributePath& path, const std::string& dotted) {
    std::vector<std::string> given;
    bool unknown = false;
    for (const std::string& name : group) {
      const Value v = obj.At(name);
      if (v.is_unknown()) {
        unknown = true;
      } else if (!v.is_null()) {
        given.push_back(name);
      }
    }
    std::string names;
    for (size_t i = 0; i < group.size(); ++i) {
      // Three names read as "a", "b" and "c": the last one is joined by "and", those before it by
      // commas.
      if (i > 0) names += i + 1 == group.size() ? " and " : ", ";
      names += util::Format("%q", Dotted(dotted, group[i]));
    }
    // An unknown member may still turn out to be set, so it holds back the "none is" error. Two
    // known members are an error whatever the unknown one becomes.
    if (given.empty() && !unknown) {
      diags->push_back(Error("Invalid combination of arguments",
                             util::Format("Exactly one of %s must be given, but none is.", names),
                             path));
    } else if (given.size() > 1) {
      // The diagnostic points to the last given member in sorted order, not in the order of the
      // configuration.
      diags->push_back(
          Error("Invalid combination of arguments",
                util::Format("Exactly one of %s must be given, but %d are.", names, given.size()),
                Append(path, given.back())));
    }
  }

  // Whether a value counts as given in the configuration; unknown counts as not given.
  static bool Given(const Value& v) {
    if (v.is_null() || v.is_unknown()) return false;
    return !(v.kind() == Value::Kind::kList && v.AsList().empty());
  }

  // The rules that tie an attribute to others of the same block element.
  void Siblings(const Schema& s, const Value& obj, const AttributePath& path,
                const std::string& dotted, const std::string& name) {
    const Value& v = obj.At(name);
    if (v.is_unknown()) return;
    // These names are looked up in the same object, not from the root, so the rule works within
    // each element of a repeated block.
    for (const std::string& other : s.conflicts_with_siblings) {
      if (Given(v) && Given(obj.At(other))) {
        diags->push_back(Error(
            "Conflicting configuration arguments",
            util::Format("%q: conflicts with %s", Dotted(dotted, name), Dotted(dotted, other)),
            path));
      }
    }
    if (s.required_unless_siblings.empty()) return;
    // With `empty_is_unset`, "" counts as missing, both for the attribute itself and for a sibling
    // that could stand in for it.
    auto empty = [&](const Value& x) {
      return s.empty_is_unset && x.kind() == Value::Kind::kString && x.AsString().empty();
    };
    if (!v.is_null() && !empty(v)) return;
    std::string others;
    for (const std::string& other : s.required_unless_siblings) {
      const Value& o = obj.At(other);
      // One sibling that is given, or is unknown and may yet be, satisfies the rule.
      if ((Given(o) && !empty(o)) || o.is_unknown()) return;
      others += (others.empty() ? "" : " or ") + util::Format("%q", other);
    }
    diags->push_back(
        Error("Missing required argument",
              util::Format("The argument %q is required unless %s is set, but %s.",
                           Dotted(dotted, name), others,
                           v.is_null() ? "no definition was found"
                                       : "it is empty, and an empty value counts as none"),
              path));
  }

  void RunHook(const Schema& s, const Value& v, const AttributePath& path,
               const std::string& dotted) {
    // A hook gets no null and no partly unknown value: a list with one unknown element is not
    // passed to it.
    if (!s.validate || v.is_null() || !v.IsWhollyKnown()) return;
    ValidateResult res;
    // Call turns an exception into an error status. `res` then still has its empty start value,
    // and the error joins its list to be reported like one the hook returned.
    util::Status st = Call("validation", [&]() -> util::Status {
      res = s.validate(Normalize(s, v), dotted);
      return util::Status::Ok();
    });
    if (!st.ok()) res.errors.push_back(st.error());
    Diagnostics* out = hook_diags != nullptr ? hook_diags : diags;
    for (const std::string& w : res.warnings) out->push_back(Warning(w, path));
    for (const util::Error& e : res.errors) {
      const ErrorReport* report = e.detail<ErrorReport>();
      if (report == nullptr) {
        out->push_back(Error(e.message(), "", path));
        continue;
      }
      // The path in a report is relative to the validated value: a report on `name` from the hook
      // of `rule` ends up at `rule`, then `name`.
      AttributePath at = path;
      if (report->attribute) {
        at.insert(at.end(), report->attribute->begin(), report->attribute->end());
      }
      out->push_back(Error(report->summary, report->detail, std::move(at)));
    }
  }

  void Attribute(const Schema& s, const Value& v, const AttributePath& path,
                 const std::string& dotted) {
    if (v.is_unknown()) return;
    if (v.is_null()) {
      if (s.required) {
        diags->push_back(
            Error("Missing required argument",
                  util::Format("The argument %q is required, but no definition was found.", dotted),
                  path));
      }
      return;
    }
    // Null has returned above, so leaving such an attribute out is no error. Setting it ends its
    // checks here, and its hook does not run.
    if (ComputedOnly(s)) {
      diags->push_back(Error("Value for unconfigurable attribute",
                             util::Format("Can't configure a value for %q: its value will be "
                                          "decided automatically based on the result of "
                                          "applying this configuration.",
                                          dotted),
                             path));
      return;
    }
    // A block left out of the configuration arrives as an empty list, not as null.
    const bool absent_block = v.kind() == Value::Kind::kList && v.AsList().empty();
    for (const std::string& other : s.conflicts_with) {
      if (absent_block) break;
      // If two attributes name each other, both get a diagnostic, each at its own path.
      Value o = AtDotted(root, other);
      bool other_absent = o.kind() == Value::Kind::kList && o.AsList().empty();
      if (!o.is_null() && !o.is_unknown() && !other_absent) {
        diags->push_back(Error("Conflicting configuration arguments",
                               util::Format("%q: conflicts with %s", dotted, other), path));
      }
    }
    if (s.type == ValueType::kList && v.kind() == Value::Kind::kList) {
      size_t n = v.AsList().size();
      // A limit of 0 means no limit. With `max_items` 1 and two elements, `n` is 2 and the maximum
      // below is reported.
      if (s.min_items > 0 && n < static_cast<size_t>(s.min_items)) {
        diags->push_back(Error(util::Format("%s: attribute supports %d item minimum, config has "
                                            "%d declared",
                                            dotted, s.min_items, n),
                               "", path));
      }
      if (s.max_items > 0 && n > static_cast<size_t>(s.max_items)) {
        diags->push_back(Error(util::Format("%s: attribute supports %d item maximum, config has "
                                            "%d declared",
                                            dotted, s.max_items, n),
                               "", path));
      }
      // A wrong count does not end the checks: the elements are still walked, so their errors show
      // up in the same run.
      for (size_t i = 0; i < n; ++i) {
        const Value& e = v.AsList()[i];
        AttributePath ep = AppendIndex(path, i);
        std::string ed = dotted + "." + std::to_string(i);
        if (s.elem.block) {
          Block(*s.elem.block, e, ep, ed);
        } else {
          Scalar(ScalarElemOf(s), e, ep, ed);
        }
      }
      // The collection's own hook sees the whole list, after the elements were checked and even if
      // some of them had errors.
      RunHook(s, v, path, dotted);
      return;
    }
    if (s.type == ValueType::kMap && (v.kind() == Value::Kind::kMap)) {
      for (const auto& [k, e] : v.AsMap()) {
        if (s.elem.block) {
          Block(*s.elem.block, e, AppendKey(path, k), dotted + "." + k);
        } else {
          Scalar(ScalarElemOf(s), e, AppendKey(path, k), dotted + "." + k);
        }
      }
      RunHook(s, v, path, dotted);
      return;
    }
    // A list or map attribute whose value is of another kind also lands here, where ConformValue
    // judges it.
    Scalar(s, v, path, dotted);
  }

  void Scalar(const Schema& s, const Value& v, const AttributePath& path,
              const std::string& dotted) {
    if (v.is_unknown()) return;
    // Conforming serves as a test only: the hook is given `v`, which RunHook normalizes itself. A
    // value of the wrong type returns before the hook.
    auto conformed = ConformValue(dotted, s, v);
    if (!conformed.ok()) {
      diags->push_back(Error("Incorrect attribute value type", conformed.error().message(), path));
      return;
    }
    RunHook(s, v, path, dotted);
  }
};

}  // namespace

void ValidateConfig(const SchemaMap& schema, const Value& config, Diagnostics* diags) {
  if (config.is_null()) return;
  // `hook_diags` stays null here, so the findings of hooks go to `diags` with the rest.
  Validator v{config, diags};
  v.Block(schema, config, {}, "");
}

void ValidateResourceConfig(const ResourceType& rt, const Value& config, Diagnostics* diags,
                            const ClientCapabilities& caps) {
  const Resource& r = *rt.resource;
  ValidateConfig(*rt.schema, config, diags);
  // Runs even when the schema walk found errors, so the resource's own check can meet a
  // configuration that breaks its schema or has unknown values.
  if (r.validate && !config.is_null()) r.validate(config, diags);
  ValidateWriteOnlyAllowed(r.schema, config, caps.write_only_attributes_allowed, diags);
}

void CheckValuesBeforeApply(const ResourceType& rt, const Value& config, Diagnostics* diags) {
  if (config.is_null()) return;
  Diagnostics ignored;  // what the host checked already
  // The walk is repeated for its hooks: one that was skipped because its value was unknown runs
  // here once the value is known.
  Validator v{config, &ignored, diags};
  v.Block(*rt.schema, config, {}, "");
  if (rt.resource->validate) rt.resource->validate(config, diags);
}

}  // namespace tfsdk
