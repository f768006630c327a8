/*
 * Carries a provider's resources and data sources through configuration, validation, planning,
 * apply, read and import. Validator walks a configuration along its schema and collects
 * diagnostics; Planner merges the prior object and the configuration into a planned one and
 * records which paths force a replacement. Apply then picks delete, create or update by which of
 * the two objects is null, and what the callback leaves goes through Agreed, so that the stored
 * state matches the plan where only null versus zero or a suppressed difference separates them.
 * Failures travel as entries in the caller's Diagnostics, next to a returned value that is fit to
 * store.
 */
#include "tfsdk/engine.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <set>
#include <vector>

#include "tfsdk/host_type.h"
#include "tfsdk/write_only.h"
#include "util/format.h"
#include "util/log.h"

namespace tfsdk {

namespace {

Diagnostic Error(std::string summary, std::string detail = "",
                 std::optional<AttributePath> path = std::nullopt) {
  return Diagnostic{Diagnostic::Severity::kError, std::move(summary), std::move(detail),
                    std::move(path)};
}

Diagnostic Warning(std::string summary, std::optional<AttributePath> path) {
  return Diagnostic{Diagnostic::Severity::kWarning, std::move(summary), "", std::move(path)};
}

// Works on a copy, so that a caller can extend one parent path for several siblings without them
// disturbing each other.
AttributePath Append(const AttributePath& p, std::string name) {
  AttributePath out = p;
  out.push_back(PathStep{PathStep::Kind::kAttribute, std::move(name), 0});
  return out;
}

AttributePath AppendIndex(const AttributePath& p, size_t i) {
  AttributePath out = p;
  out.push_back(PathStep{PathStep::Kind::kIndex, "", static_cast<int64_t>(i)});
  return out;
}

// A map key has a step kind of its own, so a key that reads like an attribute name is not mistaken
// for one.
AttributePath AppendKey(const AttributePath& p, std::string key) {
  AttributePath out = p;
  out.push_back(PathStep{PathStep::Kind::kMapKey, std::move(key), 0});
  return out;
}

// An empty prefix stands for the root: "" and "a" give "a", while "block.0" and "b" give
// "block.0.b".
std::string Dotted(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "." + name;
}

// True where the provider alone decides the value. Validator refuses a configured value for such
// an attribute, and Planner::ForceNew exempts it, since a configuration cannot change it.
bool ComputedOnly(const Schema& s) { return s.computed && !s.optional && !s.required; }

// Runs a resource or provider callback; an escaping exception becomes an error.
template <class F>
util::Status Call(const char* what, F f) {
  try {
    // A failed status that the callback returns passes through as it is; only an exception gets
    // the `what` prefix and kInternal. Callbacks that produce more than a status hand it out
    // through a variable their lambda captures by reference.
    return f();
  } catch (const std::exception& e) {
    return util::Error(util::Format("%s: unexpected failure: %s", what, e.what()),
                       util::ErrorKind::kInternal);
  } catch (...) {
    return util::Error(util::Format("%s: unexpected failure", what), util::ErrorKind::kInternal);
  }
}

// ---- defaults ----

util::Result<Value> ParseEnvText(const Schema& s, const std::string& text) {
  switch (s.type) {
    case ValueType::kString:
      return Value::String(text);
    case ValueType::kInt: {
      char* end = nullptr;
      // strtoll reports a number out of range only through errno and never clears it, so a value
      // left by an earlier call would refuse good text. The test below also refuses empty text
      // (end at the start) and trailing text: "12x" leaves end at "x".
      errno = 0;
      long long n = std::strtoll(text.c_str(), &end, 10);
      if (errno != 0 || end == text.c_str() || *end != '\0') break;
      return Value::Int(n);
    }
    case ValueType::kFloat: {
      char* end = nullptr;
      double d = std::strtod(text.c_str(), &end);
      // The whole text must be a number: "1.5s" stops at "s" and falls to the error below.
      if (end == text.c_str() || *end != '\0') break;
      return Value::Float(d);
    }
    case ValueType::kBool:
      if (text == "true" || text == "1") return Value::Bool(true);
      if (text == "false" || text == "0") return Value::Bool(false);
      break;
    // The remaining types have no text form here, so an environment default on them ends in the
    // error.
    default:
      break;
  }
  return util::Error(util::Format("%q is not a valid value of this attribute's type", text),
                     util::ErrorKind::kInvalidArgument);
}

// The default of an attribute that the config leaves null: from the environment, else the fixed
// default; null when it has neither. An empty text from the environment rule counts as no default.
util::Result<Value> DefaultOf(const Schema& s) {
  if (s.default_from_env) {
    const char* env = std::getenv(s.default_from_env->variable.c_str());
    // A variable that is set but empty is treated like an unset one and gives way to the fallback.
    // If that is empty as well, default_value below is the last resort.
    std::string text = (env != nullptr && *env != '\0') ? env : s.default_from_env->fallback;
    if (!text.empty()) {
      auto v = ParseEnvText(s, text);
      if (!v.ok()) {
        // Format turns %%v into %v, which leaves Wrap a placeholder for the inner error.
        return util::Wrap(util::Format("default for %s: %%v", s.default_from_env->variable),
                          v.error());
      }
      return v;
    }
  }
  if (s.default_value) return *s.default_value;
  return Value();
}

// Returns a copy of `obj` in which each null or absent attribute of the block takes its default,
// going down into the elements of host blocks. Unknown values are kept, since they may yet turn
// out to be set. An attribute whose default cannot be parsed stays null and adds an error at its
// path; the rest are still filled in.
Value WithDefaults(const SchemaMap& block, const Value& obj, const AttributePath& path,
                   Diagnostics* diags) {
  if (obj.is_null() || obj.is_unknown()) return obj;
  ValueMap out = obj.AsMap();
  for (const auto& [name, s] : block) {
    // Indexing inserts a null for an absent name, so the result holds an entry for each attribute
    // of the schema, with or without a default.
    Value& v = out[name];
    if (v.is_null()) {
      auto d = DefaultOf(s);
      if (!d.ok()) {
        diags->push_back(Error(d.error().message(), "", Append(path, name)));
      } else {
        v = *d;
      }
    } else if (IsHostBlock(s) && v.kind() == Value::Kind::kList) {
      ValueList elems;
      for (size_t i = 0; i < v.AsList().size(); ++i) {
        elems.push_back(
            WithDefaults(*s.elem.block, v.AsList()[i], AppendIndex(Append(path, name), i), diags));
      }
      v = Value::List(std::move(elems));
    }
  }
  return Value::Object(std::move(out));
}

// ---- validation ----

// The value at a dotted path of the root config ("a", "block.0.b"); null when absent.
Value AtDotted(const Value& root, const std::string& dotted) {
  Value cur = root;
  size_t start = 0;
  // For "block.0.b" the first pass takes "block", the second reads "0" as an index because the
  // value reached is a list, and the third takes "b" from that element. The pass that finds no
  // further dot leaves the loop.
  while (start <= dotted.size()) {
    size_t dot = dotted.find('.', start);
    std::string seg =
        dotted.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (cur.kind() == Value::Kind::kList) {
      char* end = nullptr;
      unsigned long i = std::strtoul(seg.c_str(), &end, 10);
      // A segment that is not a whole number names nothing in a list, so the lookup ends as
      // absent.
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

// Checks a configuration against its schema, block by block. `root` stays the whole configuration
// at every depth, because conflicts_with names attributes by their path from the top, while the
// sibling rules look only into the element at hand. It is a reference, so the configuration must
// outlive the validator. Unknown values are passed over: what they will hold cannot be judged yet,
// and ApplyResourceChange validates again once they are known.
struct Validator {
  const Value& root;
  Diagnostics* diags;
  // When set, what the validation hooks report goes here instead of to `diags`.
  Diagnostics* hook_diags = nullptr;

  void Block(const SchemaMap& block, const Value& obj, const AttributePath& path,
             const std::string& dotted) {
    if (obj.is_unknown()) return;
    // Each member of an exactly-one group may carry the same list, perhaps in another order.
    // Sorted and put in a set, the lists of "a" {a, b} and "b" {b, a} become one entry, so a
    // broken rule is reported once.
    std::set<std::vector<std::string>> exactly_one_groups;
    for (const auto& [name, s] : block) {
      Attribute(s, obj.At(name), Append(path, name), Dotted(dotted, name));
      Siblings(s, obj, Append(path, name), dotted, name);
      if (!s.exactly_one_of.empty()) {
        std::vector<std::string> group = s.exactly_one_of;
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
      // An unknown member may turn out to be the one given, so it holds back the "none is" error.
      // It does not excuse two known members: with a and b set and c unknown, the rule is already
      // broken.
      if (v.is_unknown()) {
        unknown = true;
      } else if (!v.is_null()) {
        given.push_back(name);
      }
    }
    std::string names;
    for (size_t i = 0; i < group.size(); ++i) {
      // Three names come out as "a", "b" and "c", each in quotes, and two as "a" and "b".
      if (i > 0) names += i + 1 == group.size() ? " and " : ", ";
      names += util::Format("%q", Dotted(dotted, group[i]));
    }
    if (given.empty() && !unknown) {
      diags->push_back(Error("Invalid combination of arguments",
                             util::Format("Exactly one of %s must be given, but none is.", names),
                             path));
    } else if (given.size() > 1) {
      // The error points at the last given member in the group's sorted order, since a diagnostic
      // carries a single path.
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
    // When two attributes name each other here, each of them gets its own error at its own path.
    for (const std::string& other : s.conflicts_with_siblings) {
      if (Given(v) && Given(obj.At(other))) {
        diags->push_back(Error(
            "Conflicting configuration arguments",
            util::Format("%q: conflicts with %s", Dotted(dotted, name), Dotted(dotted, other)),
            path));
      }
    }
    if (s.required_unless_siblings.empty()) return;
    // With empty_is_unset, "" counts as missing both for the attribute itself and for the siblings
    // that could stand in for it.
    auto empty = [&](const Value& x) {
      return s.empty_is_unset && x.kind() == Value::Kind::kString && x.AsString().empty();
    };
    if (!v.is_null() && !empty(v)) return;
    std::string others;
    for (const std::string& other : s.required_unless_siblings) {
      const Value& o = obj.At(other);
      // One given sibling satisfies the rule. An unknown one may still do so, so it ends the check
      // without an error too.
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
    // A hook sees only values that are known throughout, so a list with one unknown element waits
    // until apply, when the validator runs again.
    if (!s.validate || v.is_null() || !v.IsWhollyKnown()) return;
    ValidateResult res;
    util::Status st = Call("validation", [&]() -> util::Status {
      res = s.validate(Normalize(s, v), dotted);
      return util::Status::Ok();
    });
    // If the hook throws, `res` was never assigned, so this failure is the only thing reported for
    // it.
    if (!st.ok()) res.errors.push_back(st.error());
    // This local hides the member of the same name: from here on everything goes to hook_diags
    // when that is set, which lets ApplyResourceChange tell hook findings from the schema checks.
    Diagnostics* diags = hook_diags != nullptr ? hook_diags : this->diags;
    for (const std::string& w : res.warnings) diags->push_back(Warning(w, path));
    for (const util::Error& e : res.errors) {
      const ErrorReport* report = e.detail<ErrorReport>();
      if (report == nullptr) {
        diags->push_back(Error(e.message(), "", path));
        continue;
      }
      // The path in a report is relative to the attribute whose hook ran. For a hook on "rule"
      // that reports index 0 and "port", the steps are joined to rule, 0, port.
      AttributePath at = path;
      if (report->attribute)
        at.insert(at.end(), report->attribute->begin(), report->attribute->end());
      diags->push_back(Error(report->summary, report->detail, std::move(at)));
    }
  }

  // Judges one attribute. A missing value, or a value for an attribute that cannot be configured,
  // ends the checks at once; otherwise conflicts come first, then item counts, then the elements,
  // and last the attribute's own hook. Scalars take the shorter way through Scalar.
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
      // Looked up from the root, so `other` may lie in another block. An unknown value there is no
      // conflict yet.
      Value o = AtDotted(root, other);
      bool other_absent = o.kind() == Value::Kind::kList && o.AsList().empty();
      if (!o.is_null() && !o.is_unknown() && !other_absent) {
        diags->push_back(Error("Conflicting configuration arguments",
                               util::Format("%q: conflicts with %s", dotted, other), path));
      }
    }
    if (s.type == ValueType::kList && v.kind() == Value::Kind::kList) {
      size_t n = v.AsList().size();
      // A limit of 0 or below means no limit. Since an omitted block is an empty list, a block
      // that must be present is caught here and not by the null check above: min_items 1 against 0
      // declared.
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
      for (size_t i = 0; i < n; ++i) {
        const Value& e = v.AsList()[i];
        AttributePath ep = AppendIndex(path, i);
        std::string ed = dotted + "." + std::to_string(i);
        // Elements that are blocks are walked with their own schema, so sibling and exactly-one
        // rules apply inside each element separately. Plain elements are checked against the
        // element schema, whose hook runs once per element.
        if (s.elem.block) {
          Block(*s.elem.block, e, ep, ed);
        } else {
          Scalar(ScalarElemOf(s), e, ep, ed);
        }
      }
      // Runs after the elements and on the list as a whole, in addition to the hooks of the
      // elements.
      RunHook(s, v, path, dotted);
      return;
    }
    if (s.type == ValueType::kMap && (v.kind() == Value::Kind::kMap)) {
      // Keys take the place of indexes: the entry "env" of "tags" is reported as "tags.env", with
      // a map-key step in its path.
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
    // A list or map attribute whose value is of another kind also ends up here, for ConformValue
    // to judge.
    Scalar(s, v, path, dotted);
  }

  void Scalar(const Schema& s, const Value& v, const AttributePath& path,
              const std::string& dotted) {
    if (v.is_unknown()) return;
    // The type is checked before the hook runs, so a hook is not handed a value that does not
    // conform to its schema.
    auto conformed = ConformValue(dotted, s, v);
    if (!conformed.ok()) {
      diags->push_back(Error("Incorrect attribute value type", conformed.error().message(), path));
      return;
    }
    RunHook(s, v, path, dotted);
  }
};

// ---- planning ----

std::string HookText(const Value& v) {
  // Diff-suppression hooks compare texts, so values are spelled out for them: the integer 3 is "3"
  // and true is "true". Null, unknown and the kinds not listed all become "", so a hook cannot
  // tell null from an empty string.
  switch (v.kind()) {
    case Value::Kind::kString:
      return v.AsString();
    case Value::Kind::kNumber: {
      if (v.is_integer()) return std::to_string(v.AsInt());
      std::string s = util::Format("%v", v.AsFloat());
      return s;
    }
    case Value::Kind::kBool:
      return v.AsBool() ? "true" : "false";
    default:
      return "";
  }
}

// Works out the planned value attribute by attribute. The configuration decides the values; the
// proposed object mainly gives the shape of blocks, that is, how many elements they have.
// `hook_data`, `replace` and `diags` must be set before Block is called, since they are used
// without a null check. `replace` gathers the paths whose change cannot be made in place.
struct Planner {
  bool no_update = false;
  const ResourceData* hook_data = nullptr;
  std::vector<AttributePath>* replace = nullptr;
  Diagnostics* diags = nullptr;

  // `is_new`: the object holding these attributes has no prior value (a create, or a block element
  // beyond the end of the prior list).
  Value Block(const SchemaMap& block, const Value& prior, const Value& proposed,
              const Value& config, bool is_new, const AttributePath& path,
              const std::string& dotted) {
    if (proposed.is_null() || proposed.is_unknown()) return proposed;
    ValueMap out;
    for (const auto& [name, s] : block) {
      out.emplace(name, Attribute(s, prior.At(name), proposed.At(name), config.At(name), is_new,
                                  Append(path, name), Dotted(dotted, name)));
    }
    return Value::Object(std::move(out));
  }

  // A resource without an update callback cannot change in place, so there each attribute that a
  // configuration can set forces a replacement, whether or not its schema says so.
  bool ForceNew(const Schema& s) const { return s.force_new || (no_update && !ComputedOnly(s)); }

  void CheckReplace(const Schema& s, const Value& prior, const Value& planned, bool is_new,
                    const AttributePath& path) {
    if (is_new || !ForceNew(s)) return;
    // A planned value that is still unknown in part cannot be shown to equal the prior one, so it
    // counts as a change and the replacement is announced now, not discovered during apply.
    if (planned.IsWhollyKnown() && EquivalentValues(s, planned, prior)) return;
    replace->push_back(path);
  }

  Value Attribute(const Schema& s, const Value& prior, const Value& proposed, const Value& config,
                  bool is_new, const AttributePath& path, const std::string& dotted) {
    if (IsHostBlock(s)) {
      if (proposed.is_unknown()) return proposed;
      ValueList elems;
      // At the top level Shaped has already turned a null block into an empty list.
      const ValueList& items = proposed.AsList();
      for (size_t i = 0; i < items.size(); ++i) {
        // Elements are matched by position. With one prior element and two proposed, the second
        // has no prior value and is planned as new: its computed attributes become defaults or
        // unknown, and its own attributes record no replacement.
        bool elem_new = is_new || prior.At(i).is_null();
        elems.push_back(Block(*s.elem.block, prior.At(i), items[i], config.At(i), elem_new,
                              AppendIndex(path, i), dotted + "." + std::to_string(i)));
      }
      Value planned = Value::List(std::move(elems));
      // When the lists are equivalent the prior value itself is returned, so that a mere
      // difference of representation does not appear in the plan.
      if (!is_new && prior.kind() == Value::Kind::kList && planned.IsWhollyKnown() &&
          EquivalentValues(s, planned, prior)) {
        return prior;
      }
      // The elements have already recorded their own paths; this asks whether the list as a whole,
      // for example when it loses an element, forces a replacement.
      CheckReplace(s, prior, planned, is_new, path);
      return planned;
    }
    // Planned as unknown even when configured, because the stored value may come to hold more than
    // the configuration. WithExtendedFromConfig puts the configured value back before the create
    // callback runs.
    if (is_new && s.extended_on_create) return Value::Unknown();
    // Left out of the configuration, a computed attribute keeps its prior value. On a new object
    // it takes its default, or stays unknown until apply.
    if (s.computed && config.is_null()) {
      if (!is_new) return prior;
      auto d = DefaultOf(s);
      if (d.ok() && !d->is_null()) return *d;
      return Value::Unknown();
    }
    // Not the proposed value: the host proposes the prior value for an attribute with a default
    // that the config leaves out (to the host it is computed, see proto_convert.h).
    Value planned = config;
    // An attribute removed from the configuration goes back to its default: with a prior value of
    // 5 and a default of 3 it plans 3, not 5.
    if (planned.is_null()) {
      auto d = DefaultOf(s);
      if (!d.ok()) {
        diags->push_back(Error(d.error().message(), "", path));
      } else {
        planned = *d;
      }
    }
    // Without a prior value there is no difference to hide and nothing to replace.
    if (is_new) return planned;
    // A map's keys are known even where some of its values are not: the entries that are known
    // may still hide a difference.
    bool keys_known = s.type == ValueType::kMap && planned.kind() == Value::Kind::kMap;
    if ((planned.IsWhollyKnown() || keys_known) && !EquivalentValues(s, planned, prior)) {
      planned = Suppress(s, prior, planned, dotted);
    }
    // Compared again because Suppress may have put prior values back. A difference that is hidden
    // completely ends here, before CheckReplace, and so cannot force a replacement.
    if (planned.IsWhollyKnown() && EquivalentValues(s, planned, prior)) return prior;
    CheckReplace(s, prior, planned, is_new, path);
    return planned;
  }

  // Asks one hook whether to hide one difference. A hook that throws adds an error, and the
  // difference is treated as real.
  bool Hook(const DiffSuppressFunc& f, const std::string& path, const std::string& old_text,
            const std::string& new_text) {
    bool hide = false;
    util::Status st = Call("diff suppression", [&]() -> util::Status {
      hide = f(path, old_text, new_text, *hook_data);
      return util::Status::Ok();
    });
    if (!st.ok()) {
      diags->push_back(Error(st.error().message()));
      return false;
    }
    return hide;
  }

  // Consults the diff-suppression hooks on a value that differs from the prior one; what they hide
  // takes the prior value.
  Value Suppress(const Schema& s, const Value& prior, const Value& planned,
                 const std::string& dotted) {
    if (s.type == ValueType::kMap) {
      if (!s.diff_suppress) return planned;
      const Schema& es = ScalarElemOf(s);
      const ValueMap& old_map = prior.AsMap();
      const ValueMap& new_map = planned.AsMap();
      if (old_map.size() != new_map.size()) {
        Hook(s.diff_suppress, dotted + ".%", std::to_string(old_map.size()),
             std::to_string(new_map.size()));
      }
      // The keys of both maps are needed: a removed entry is found only in the old map and an
      // added one only in the new.
      std::set<std::string> keys;
      for (const auto& [k, _] : old_map) keys.insert(k);
      for (const auto& [k, _] : new_map) keys.insert(k);
      ValueMap out = new_map;
      for (const std::string& k : keys) {
        auto o = old_map.find(k);
        auto n = new_map.find(k);
        Value ov = o == old_map.end() ? Value() : o->second;
        Value nv = n == new_map.end() ? Value() : n->second;
        if (nv.is_unknown()) continue;
        // A key held by one map alone is a difference even if its value would compare as
        // equivalent to null, so presence is compared before the values.
        if ((o == old_map.end()) == (n == new_map.end()) && EquivalentValues(es, ov, nv)) continue;
        if (!Hook(s.diff_suppress, dotted + "." + k, HookText(ov), HookText(nv))) continue;
        // Hiding an added entry removes it; hiding a changed or removed one restores the prior
        // value. From prior {a: 1} and planned {b: 2}, with both hidden, "a" is put back and "b"
        // erased, which gives {a: 1} again and so no difference.
        if (o == old_map.end()) {
          out.erase(k);
        } else {
          out[k] = ov;
        }
      }
      return Value::Map(std::move(out));
    }
    if (s.type == ValueType::kList) {
      const Schema& es = ScalarElemOf(s);
      // A hook on the element schema takes precedence over one on the list.
      const DiffSuppressFunc& f = es.diff_suppress ? es.diff_suppress : s.diff_suppress;
      if (!f || s.elem.block) return planned;
      ValueList out = planned.AsList();
      for (size_t i = 0; i < out.size(); ++i) {
        const Value& ov = prior.At(i);
        if (EquivalentValues(es, ov, out[i])) continue;
        // Only positions that the prior list has can take a prior value, so the planned length is
        // kept. From prior [a] and planned [a, b], the "b" stays even if the hook hides it, and
        // the list still differs.
        if (Hook(f, dotted + "." + std::to_string(i), HookText(ov), HookText(out[i])) &&
            i < prior.AsList().size()) {
          out[i] = ov;
        }
      }
      return Value::List(std::move(out));
    }
    if (!s.diff_suppress) return planned;
    if (Hook(s.diff_suppress, dotted, HookText(prior), HookText(planned))) return prior;
    return planned;
  }
};

bool EquivalentObjects(const SchemaMap& schema, const Value& a, const Value& b) {
  // Driven by the schema: a member that the schema does not name plays no part in the comparison.
  for (const auto& [name, s] : schema) {
    if (!EquivalentValues(s, a.At(name), b.At(name))) return false;
  }
  return true;
}

// The config, proposed and prior objects of a resource with every attribute present.
Value Shaped(const SchemaMap& schema, const Value& v) {
  if (v.is_null() || v.is_unknown()) return v;
  ValueMap out = v.AsMap();
  for (const auto& [name, s] : schema) {
    Value& m = out[name];
    // The planner takes a proposed block as a list without asking whether it is null, so an
    // omitted block has to become an empty list first.
    if (IsHostBlock(s) && m.is_null()) m = Value::List({});
  }
  return Value::Object(std::move(out));
}

Value KeepNull(const Schema& s, const Value& reference, const Value& result) {
  // An unknown reference gives nothing to agree with, and a null result is already as empty as it
  // can be.
  if (reference.is_unknown() || result.is_null() || result.is_unknown()) return result;
  // A map of plain values is compared entry by entry, with a null reference allowed as a map
  // without entries; each branch below treats it in its own way.
  bool scalar_map = s.type == ValueType::kMap && !s.elem.block &&
                    result.kind() == Value::Kind::kMap &&
                    (reference.is_null() || reference.kind() == Value::Kind::kMap);
  if (s.computed) {
    // The API's own entries stay as it gives them; only what the config set to null stays null.
    if (!scalar_map) return result;
    const Schema& es = ScalarElemOf(s);
    ValueMap entries = result.AsMap();
    for (auto& [k, e] : entries) {
      // At gives null for a missing key too, hence the test with contains: an entry set to null in
      // the reference turns back to null, while one the reference does not name keeps the zero
      // that was read.
      if (IsZeroValue(es, e) && reference.At(k).is_null() && reference.AsMap().contains(k)) {
        e = Value();
      }
    }
    return Value::Map(std::move(entries));
  }
  if (IsNestedBlock(s)) {
    if (result.kind() != Value::Kind::kList) return result;
    ValueList elems = result.AsList();
    for (size_t i = 0; i < elems.size(); ++i) {
      // Elements pair up by position. Past the end of the reference list the element's reference
      // is null, which KeepNulls accepts.
      elems[i] = KeepNulls(*s.elem.block, reference.At(i), elems[i]);
    }
    return Value::List(std::move(elems));
  }
  if (scalar_map) {
    const Schema& es = ScalarElemOf(s);
    ValueMap entries;
    for (const auto& [k, e] : result.AsMap()) {
      auto held = reference.AsMap().find(k);
      // With reference {a: null} and result {a: "", b: "", c: "x"}, "b" is dropped here as an
      // empty entry nobody set, "a" becomes null on the next line and "c" is kept. This test must
      // come first: after it a zero entry is known to have a `held`, and for any other entry the
      // && below stops before `held` is used.
      if (IsZeroValue(es, e) && held == reference.AsMap().end()) continue;
      entries.emplace(k, IsZeroValue(es, e) && held->second.is_null() ? Value() : e);
    }
    // If only dropped entries separated the result from a null map, the result is null as well and
    // not an empty map.
    if (reference.is_null() && entries.empty()) return Value();
    return Value::Map(std::move(entries));
  }
  if (s.type == ValueType::kList && !s.elem.block && result.kind() == Value::Kind::kList &&
      reference.kind() == Value::Kind::kList) {
    const Schema& es = ScalarElemOf(s);
    ValueList elems = result.AsList();
    // Null elements are restored by position; elements beyond the reference's length stay as they
    // were read.
    for (size_t i = 0; i < elems.size() && i < reference.AsList().size(); ++i) {
      if (reference.AsList()[i].is_null() && IsZeroValue(es, elems[i])) elems[i] = Value();
    }
    return Value::List(std::move(elems));
  }
  // Null stands for the default, so a zero read where the default is another value is a value of
  // its own: stored as null, it would read back as the default the remote object does not hold.
  // A configuration never leaves a required attribute null, so a null reference there means that
  // nothing is known of it yet (an import, an element new to the list); a null stored for it would
  // be written into a generated configuration, which the plan then refuses.
  if (reference.is_null() && !s.required) {
    // With no default, a 0 read against a null reference is stored as null. With a default of 5
    // the same 0 is kept.
    bool null_is_zero = !s.default_value || IsZeroValue(s, *s.default_value);
    return IsZeroValue(s, result) && null_is_zero ? Value() : result;
  }
  return result;
}

// Where the read gives a scalar that the attribute's diff-suppression hook holds equal to the
// reference's (the API's spelling of what the plan or the state shows), the reference's value, so
// that the stored value is the one the plan showed. The hook sees the read value as old and the
// reference's as new.
struct SuppressedKeeper {
  const ResourceData* hook_data = nullptr;

  Value Block(const SchemaMap& block, const Value& reference, const Value& result,
              const std::string& dotted) {
    if (result.kind() != Value::Kind::kObject || reference.kind() != Value::Kind::kObject) {
      return result;
    }
    ValueMap out = result.AsMap();
    for (auto& [name, v] : out) {
      auto it = block.find(name);
      // A member that the schema does not name stays as it was read.
      if (it != block.end()) v = Attribute(it->second, reference.At(name), v, Dotted(dotted, name));
    }
    return Value::Object(std::move(out));
  }

  Value Attribute(const Schema& s, const Value& reference, const Value& result,
                  const std::string& dotted) {
    // The provider decides computed attributes, so the value read is the one to store.
    if (s.computed) return result;
    if (IsNestedBlock(s)) {
      if (result.kind() != Value::Kind::kList) return result;
      ValueList elems = result.AsList();
      for (size_t i = 0; i < elems.size(); ++i) {
        // An element past the end of the reference list has no object to compare with, and Block
        // returns it unchanged.
        elems[i] =
            Block(*s.elem.block, reference.At(i), elems[i], dotted + "." + std::to_string(i));
      }
      return Value::List(std::move(elems));
    }
    // Only scalars are looked at; a list or map of plain values is stored as read even if it has a
    // hook.
    if (!s.diff_suppress || s.type == ValueType::kList || s.type == ValueType::kMap) return result;
    // The hook is asked only about a real difference between two known values, as in planning.
    if (reference.is_null() || !reference.IsWhollyKnown() || result.is_null() ||
        EquivalentValues(s, reference, result)) {
      return result;
    }
    bool hide = false;
    util::Status st = Call("diff suppression", [&]() -> util::Status {
      hide = s.diff_suppress(dotted, HookText(result), HookText(reference), *hook_data);
      return util::Status::Ok();
    });
    // A hook that throws hides nothing: the value that was read stands.
    return st.ok() && hide ? reference : result;
  }
};

// The state to store after a read: the read's values, agreeing with `reference` (the plan of an
// apply, the stored state of a refresh) where only null versus empty or a hidden difference
// separates them.
Value Agreed(const std::shared_ptr<const SchemaMap>& schema, const Value& reference,
             const Value& result) {
  // Nulls are restored before the hooks are asked, so that a hook is not consulted about a mere
  // null versus zero.
  Value kept = KeepNulls(*schema, reference, result);
  // Null means that the object no longer exists and has to reach the caller as it is.
  if (kept.is_null()) return kept;
  ResourceData hook_data(schema, kept, reference);
  SuppressedKeeper keeper{&hook_data};
  return keeper.Block(*schema, reference, kept, "");
}

// What stands for a masked text, in the host's own words for a sensitive value.
constexpr std::string_view kSensitiveMask = "(sensitive value)";

// The longest error text shown: an API answer may carry a message of megabytes.
constexpr size_t kMaxErrorBytes = size_t{16} << 10;

// `secrets` and the forms in which a JSON text quotes each of them, as a refusal that quotes the
// request's body shows them.
std::vector<std::string> WithQuotedForms(const std::vector<std::string>& secrets) {
  std::vector<std::string> out;
  for (const std::string& secret : secrets) {
    std::vector<std::string> forms = util::JsonQuotedForms(secret);
    out.insert(out.end(), forms.begin(), forms.end());
  }
  return out;
}

// The error of a callback, logged and added as a diagnostic with every text of `secrets` masked,
// in its JSON-quoted forms too (an API refusal may quote the very values it was sent), and cut at
// kMaxErrorBytes.
std::string Shown(const std::string& text, const std::vector<std::string>& masked) {
  // Masking comes before the cut: a secret that straddled the limit would otherwise be cut in two,
  // and its first half would no longer match.
  std::string message = util::MaskOccurrences(text, masked, kSensitiveMask);
  if (message.size() > kMaxErrorBytes) {
    // The limit is 16384 bytes, so a message of 20000 bytes shows the first 16384 and says that
    // 3616 more are not shown.
    size_t left_out = message.size() - kMaxErrorBytes;
    message.resize(kMaxErrorBytes);
    message += util::Format(" [... %d more bytes not shown]", left_out);
  }
  return message;
}

void AddCallbackError(const char* op, const util::Status& st,
                      const std::vector<std::string>& secrets, Diagnostics* diags) {
  const std::vector<std::string> masked = WithQuotedForms(secrets);
  std::string message = Shown(st.error().message(), masked);
  util::LogError(util::Format("%s failed: %s", op, message));
  // A report brings its own summary, detail and path, each text masked and cut separately. Unlike
  // in RunHook, its path is used as it stands and so counts from the root of the object. The log
  // line above gets the plain message in either case.
  if (const ErrorReport* report = st.error().detail<ErrorReport>()) {
    diags->push_back(
        Error(Shown(report->summary, masked), Shown(report->detail, masked), report->attribute));
    return;
  }
  diags->push_back(Error(std::move(message)));
}

// The sensitive texts of the objects `values` of `block`, and those of `more`.
std::vector<std::string> SecretsOf(const SchemaMap& block,
                                   std::initializer_list<const Value*> values,
                                   const SecretTexts& more) {
  // `more` may be an unset function, which adds nothing.
  std::vector<std::string> out = more ? more() : std::vector<std::string>();
  for (const Value* v : values) {
    std::vector<std::string> texts = SensitiveTexts(block, *v);
    out.insert(out.end(), texts.begin(), texts.end());
  }
  return out;
}

}  // namespace

// Goes through the attributes of one block and lets KeepNull settle each, which calls back here
// for nested blocks. A null reference is accepted and makes each attribute's reference null, as
// for a new list element. A reference of another kind, or a result that is no object, leaves the
// result unchanged.
Value KeepNulls(const SchemaMap& block, const Value& reference, const Value& result) {
  if (result.kind() != Value::Kind::kObject) return result;
  if (!reference.is_null() && reference.kind() != Value::Kind::kObject) return result;
  ValueMap out = result.AsMap();
  for (const auto& [name, s] : block) {
    auto it = out.find(name);
    if (it != out.end()) it->second = KeepNull(s, reference.At(name), it->second);
  }
  return Value::Object(std::move(out));
}

Diagnostic UnknownResourceTypeDiagnostic(const std::string& type_name) {
  return Error("Unknown resource type",
               util::Format("The provider does not offer the resource type %q.", type_name));
}

// Keeps a pointer to `r`, which must therefore outlive this object. `type` is built from
// `*schema`, so the class has to declare `schema` before `type`: members are initialised in the
// order of their declaration.
ResourceType::ResourceType(const Resource& r)
    : resource(&r), schema(ResourceSchemaWithId(r)), type(ObjectTypeOfBlock(*schema)) {}

std::shared_ptr<const SchemaMap> ResourceSchemaWithId(const Resource& r) {
  auto schema = std::make_shared<SchemaMap>(r.schema);
  // emplace does not overwrite, so a resource that declares its own "id" keeps that definition.
  // The resource's schema itself is not touched, since this is a copy.
  schema->emplace("id", IdSchema());
  return schema;
}

Value PrepareProviderConfig(const Provider& p, const Value& config, Diagnostics* diags) {
  // WithDefaults hands a null object straight back, so an absent configuration becomes an empty
  // object in order to receive the defaults.
  Value base = config.is_null() ? Value::Object({}) : config;
  return WithDefaults(p.schema, base, {}, diags);
}

void ValidateConfig(const SchemaMap& schema, const Value& config, Diagnostics* diags) {
  if (config.is_null()) return;
  // The configuration serves both as root and as the first block. hook_diags stays unset, so hook
  // findings join the others in `diags`.
  Validator v{config, diags};
  v.Block(schema, config, {}, "");
}

Meta ConfigureProvider(const Provider& p, const Value& config, Diagnostics* diags) {
  // A failed configure returns nullptr, so a provider without the callback gets a non-null
  // placeholder to keep the two apart.
  if (!p.configure) return std::make_shared<int>(0);
  // The configuration takes the place of the planned object, with no prior one, so the callback
  // reads its settings as a create callback reads its plan.
  ResourceData d(std::make_shared<const SchemaMap>(p.schema), Value(),
                 config.is_null() ? Value::Object({}) : config);
  Meta meta;
  util::Status st = Call("configure", [&]() -> util::Status {
    auto res = p.configure(d);
    if (!res.ok()) return res.error();
    meta = std::move(*res);
    return util::Status::Ok();
  });
  if (!st.ok()) {
    diags->push_back(Error(st.error().message()));
    return nullptr;
  }
  return meta;
}

std::vector<std::string> ProviderSecrets(const Provider& p, const Value& config) {
  return SensitiveTexts(p.schema, config);
}

std::vector<std::string> UnknownSettings(const Provider& p, const Value& config) {
  std::vector<std::string> out;
  for (const auto& [name, s] : p.schema) {
    // A setting counts as unknown even if only a part of it is. A configuration that is unknown as
    // a whole makes every setting of the schema count.
    if (config.is_unknown() || !config.At(name).IsWhollyKnown()) out.push_back(name);
  }
  return out;
}

namespace {

// "a", "a and b", "a, b and c".
std::string Names(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

const char* Settings(const std::vector<std::string>& names) {
  return names.size() == 1 ? "setting" : "settings";
}

}  // namespace

// Takes the place of a read while provider settings are unknown. It adds a warning and not an
// error, so that the plan can go on with the stored state, which is returned unchanged.
Value ReadWithoutConfiguration(const Value& current, const std::vector<std::string>& unknown,
                               Diagnostics* diags) {
  diags->push_back(Diagnostic{
      Diagnostic::Severity::kWarning, util::Format("Provider %s not known yet", Settings(unknown)),
      util::Format("The provider %s %s %s only known after apply, so this object was not read "
                   "from the API: the plan uses its stored state.",
                   Settings(unknown), Names(unknown), unknown.size() == 1 ? "is" : "are"),
      std::nullopt});
  return current;
}

// The counterpart of ReadWithoutConfiguration for operations that have no stored state to fall
// back on: here the unknown settings are an error.
Diagnostic UnknownSettingsError(const std::vector<std::string>& unknown) {
  return Error(util::Format("Provider %s not known", Settings(unknown)),
               util::Format("The provider %s %s %s not known, so the provider cannot be "
                            "configured for this operation.",
                            Settings(unknown), Names(unknown), unknown.size() == 1 ? "is" : "are"));
}

void ValidateResourceConfig(const ResourceType& rt, const Value& config, Diagnostics* diags,
                            const ClientCapabilities& caps) {
  const Resource& r = *rt.resource;
  ValidateConfig(*rt.schema, config, diags);
  // This hook sees the whole object and runs even if the schema checks have just reported errors,
  // so it has to cope with a configuration that failed them.
  if (r.validate && !config.is_null()) r.validate(config, diags);
  ValidateWriteOnlyAllowed(r.schema, config, caps.write_only_attributes_allowed, diags);
}

Value UpgradeResourceState(const ResourceType& rt, const Value& stored, Diagnostics*) {
  if (stored.is_null()) return stored;
  const auto& schema = rt.schema;
  // Write-only values are removed last, so a stored state that holds some comes back without them.
  return WithoutWriteOnly(*schema, StateObject(*schema, stored));
}

namespace {

PlanResult Plan(const Resource& r, const std::shared_ptr<const SchemaMap>& schema,
                const Value& prior, const Value& proposed, const Value& config,
                Diagnostics* diags) {
  PlanResult result;
  // A null proposal is a destroy: there is nothing to plan and no path to report.
  if (proposed.is_null()) return result;
  Value prior_shaped = Shaped(*schema, prior);
  Value proposed_shaped = Shaped(*schema, proposed);
  Value config_shaped = Shaped(*schema, config);
  bool create = prior.is_null();

  ResourceData hook_data(schema, prior_shaped, proposed_shaped);
  Planner planner;
  planner.no_update = !r.update;
  planner.hook_data = &hook_data;
  planner.replace = &result.requires_replace;
  planner.diags = diags;

  Value planned =
      planner.Block(*schema, prior_shaped, proposed_shaped, config_shaped, create, {}, "");
  // A create keeps the first pass as it is, for with no prior object each value was already
  // planned as new.
  if (create) {
    result.requires_replace.clear();
    result.planned_state = planned;
    return result;
  }
  if (!result.requires_replace.empty()) {
    // The replacement is a new object: its computed values are not known yet.
    std::vector<AttributePath> ignored;
    // The paths that force the replacement are known from the first pass. The second plans the
    // same configuration as a new object and gets a list of its own, so that the answer for the
    // host stays as it was.
    planner.replace = &ignored;
    result.planned_state =
        planner.Block(*schema, Value(), proposed_shaped, config_shaped, true, {}, "");
    return result;
  }
  // Nothing changes, so the prior object is returned as it came in and not in its shaped form,
  // where a null block has become an empty list and would look like a change.
  if (planned.IsWhollyKnown() && EquivalentObjects(*schema, planned, prior_shaped)) {
    result.planned_state = prior;
    return result;
  }
  ValueMap members = planned.AsMap();
  for (const auto& [name, s] : *schema) {
    const Value& c = config_shaped.At(name);
    bool left_out = c.is_null() || (c.kind() == Value::Kind::kList && c.AsList().empty());
    // Reached only when something else changes. An update may alter such an attribute, so its
    // prior value, which the planner kept, must not be promised; one that the configuration sets
    // keeps its planned value.
    if (s.recomputed_on_change && s.computed && left_out) members[name] = Value::Unknown();
  }
  result.planned_state = Value::Object(std::move(members));
  return result;
}

// Runs the one callback that the change needs and returns the state to store: a null `planned`
// deletes, a null `prior` creates, and two objects update. An error goes to `diags`, and the
// returned value still tells what is believed to exist.
Value Apply(const Resource& r, const std::shared_ptr<const SchemaMap>& schema, const Meta& meta,
            const Value& prior, const Value& planned, const SecretTexts& provider_secrets,
            Diagnostics* diags) {
  // Gathered only for an error: `planned` holds the write-only values the callbacks were given.
  auto secrets = [&] { return SecretsOf(*schema, {&prior, &planned}, provider_secrets); };
  if (planned.is_null()) {
    if (prior.is_null()) return Value();
    ResourceData d(schema, prior, Value());
    // Without a delete callback the object is merely dropped from the state.
    if (!r.delete_) return Value();
    util::Status st = Call("delete", [&] { return r.delete_(d, meta); });
    if (!st.ok()) {
      AddCallbackError("delete", st, secrets(), diags);
      // After a failed delete the object is taken to exist still, so it stays in the state for
      // another attempt.
      return prior;
    }
    return Value();
  }
  if (prior.is_null()) {
    ResourceData d(schema, Value(), planned);
    if (!r.create) {
      diags->push_back(Error("the resource type cannot be created"));
      return Value();
    }
    util::Status st = Call("create", [&] { return r.create(d, meta); });
    if (!st.ok()) AddCallbackError("create", st, secrets(), diags);
    // After an error, a set ID means the object exists: the host keeps it as tainted.
    return Agreed(schema, planned, d.State());
  }
  // Plan turns a change of any configurable attribute into a replacement when there is no update
  // callback, so such changes do not come this way.
  if (!r.update) {
    diags->push_back(Error("the resource type cannot be updated in place"));
    return prior;
  }
  ResourceData d(schema, prior, planned);
  util::Status st = Call("update", [&] { return r.update(d, meta); });
  if (!st.ok()) {
    AddCallbackError("update", st, secrets(), diags);
    // What a failed update wrote to `d` is not stored. With the prior state kept, the next plan
    // proposes the change again.
    return prior;
  }
  Value updated = Agreed(schema, planned, d.State());
  // An update that clears the ID found the object gone. The host refuses a null object from an
  // update as a fault of the provider unless an error comes with it; with the error, it keeps the
  // stored state until a refresh finds the object gone.
  if (updated.is_null()) {
    diags->push_back(Error("Object deleted outside Terraform",
                           "The object was not found when it was to be updated: it was deleted "
                           "after the plan was made. The next plan finds it gone and proposes to "
                           "create it again."));
  }
  return updated;
}

// `planned` with each attribute that it leaves unknown for being extended_on_create set to its
// value in `config`: what the remote API is asked to create.
Value WithExtendedFromConfig(const SchemaMap& schema, const Value& planned, const Value& config) {
  if (planned.kind() != Value::Kind::kObject) return planned;
  ValueMap out = planned.AsMap();
  for (const auto& [name, s] : schema) {
    auto it = out.find(name);
    // Only an unknown is filled in; a value the plan already knows stands. Only the attributes at
    // the top level are looked at.
    if (s.extended_on_create && it != out.end() && it->second.is_unknown()) {
      it->second = config.At(name);
    }
  }
  return Value::Object(std::move(out));
}

}  // namespace

// Write-only values never take part in planning: the planner sees them null throughout, so that
// they plan null and are never a difference.
PlanResult PlanResourceChange(const ResourceType& rt, const Value& prior, const Value& proposed,
                              const Value& config, Diagnostics* diags) {
  const Resource& r = *rt.resource;
  const auto& schema = rt.schema;
  PlanResult result =
      Plan(r, schema, WithoutWriteOnly(*schema, prior), WithoutWriteOnly(*schema, proposed),
           WithoutWriteOnly(*schema, config), diags);
  // To the planner a write-only attribute looks left out, so it may have been given a default or
  // made unknown; the result is therefore stripped again.
  result.planned_state = WithoutWriteOnly(*schema, result.planned_state);
  return result;
}

Value ApplyResourceChange(const ResourceType& rt, const Meta& meta, const Value& prior,
                          const Value& planned, const Value& config, Diagnostics* diags,
                          const SecretTexts& provider_secrets) {
  const Resource& r = *rt.resource;
  const auto& schema = rt.schema;
  if (!planned.is_null() && !config.is_null()) {
    // Values that were unknown when the configuration was validated are known now: nothing is
    // sent that validation would have refused.
    Diagnostics checks;
    Diagnostics ignored;  // what the host checked already
    // The whole validator runs again, but its own findings go to `ignored` and only those of the
    // hooks to `checks`.
    Validator v{config, &ignored, &checks};
    v.Block(r.schema, config, {}, "");
    if (r.validate) r.validate(config, &checks);
    // An error stops the apply before any callback runs, and the prior state is returned: null for
    // a create. Warnings are passed on only together with an error.
    if (HasError(checks)) {
      diags->insert(diags->end(), checks.begin(), checks.end());
      return prior;
    }
  }
  // The plan holds no write-only values and leaves extended attributes unknown, so both are filled
  // in from the configuration for the callbacks. The write-only values are removed again from what
  // is stored.
  Value applied = Apply(
      r, schema, meta, prior,
      WithExtendedFromConfig(*schema, WithWriteOnlyFromConfig(*schema, planned, config), config),
      provider_secrets, diags);
  return WithoutWriteOnly(*schema, applied);
}

Value ReadResource(const ResourceType& rt, const Meta& meta, const Value& current,
                   Diagnostics* diags, const SecretTexts& provider_secrets) {
  const Resource& r = *rt.resource;
  if (current.is_null()) return current;
  const auto& schema = rt.schema;
  // The stored state is the prior object and there is no planned one, so the callback starts from
  // what was known and overwrites what it reads.
  ResourceData d(schema, current, Value());
  if (!r.read) return WithoutWriteOnly(*schema, d.State());
  util::Status st = Call("read", [&] { return r.read(d, meta); });
  if (!st.ok()) {
    AddCallbackError("read", st, SecretsOf(*schema, {&current}, provider_secrets), diags);
    // A failed read says nothing about whether the object exists, so the stored state is kept.
    return WithoutWriteOnly(*schema, current);
  }
  // The stored state is the reference, so that a refresh does not report a change for null versus
  // zero or for a spelling the hook holds equal. An object found gone comes back as null.
  return WithoutWriteOnly(*schema, Agreed(schema, current, d.State()));
}

std::vector<ImportedResource> ImportResourceState(const ResourceType& rt,
                                                  const std::string& type_name, const Meta& meta,
                                                  const std::string& id, Diagnostics* diags,
                                                  const SecretTexts& provider_secrets) {
  const Resource& r = *rt.resource;
  std::vector<ImportedResource> out;
  if (!r.importer) {
    diags->push_back(Error(util::Format("resource %s doesn't support import", type_name)));
    return out;
  }
  const auto& schema = rt.schema;
  // Only the ID is known at this point; the importer has to supply the rest, and may return more
  // than one object.
  ResourceData d(schema, Value(), Value());
  d.SetId(id);
  std::vector<ResourceData> results;
  util::Status st = Call("import", [&]() -> util::Status {
    auto res = r.importer(d, meta);
    if (!res.ok()) return res.error();
    results = std::move(*res);
    return util::Status::Ok();
  });
  if (!st.ok()) {
    // There is no prior or planned object to take sensitive texts from, so only those of the
    // provider are masked.
    AddCallbackError("import", st, SecretsOf(*schema, {}, provider_secrets), diags);
    return out;
  }
  for (const ResourceData& rd : results) {
    Value state = WithoutWriteOnly(*schema, rd.State());
    // A result without a state stands for an object that was not found. It is skipped, and only if
    // none remains is the import an error.
    if (state.is_null()) continue;
    out.push_back(ImportedResource{type_name, std::move(state)});
  }
  if (out.empty()) {
    diags->push_back(Error(util::Format("import of %s %q found no object", type_name, id)));
  }
  return out;
}

// ---- data sources ----

Diagnostic UnknownDataSourceTypeDiagnostic(const std::string& type_name) {
  return Error("Unknown data source type",
               util::Format("The provider does not offer the data source type %q.", type_name));
}

std::shared_ptr<const SchemaMap> DataSourceSchemaWithId(const DataSource& ds) {
  auto schema = std::make_shared<SchemaMap>(ds.schema);
  // As for resources, a schema that declares its own "id" keeps it; otherwise the read sets this
  // computed one.
  schema->emplace("id", Schema{.type = ValueType::kString, .computed = true});
  return schema;
}

DataSourceType::DataSourceType(const DataSource& ds)
    : data_source(&ds), schema(DataSourceSchemaWithId(ds)), type(ObjectTypeOfBlock(*schema)) {}

void ValidateDataSourceConfig(const DataSourceType& dt, const Value& config, Diagnostics* diags) {
  ValidateConfig(*dt.schema, config, diags);
}

Value ReadDataSource(const DataSourceType& dt, const Meta& meta, const Value& config,
                     Diagnostics* diags, const SecretTexts& provider_secrets) {
  // A read needs the real arguments, so one unknown value anywhere in them is refused before the
  // callback is run.
  if (!config.IsWhollyKnown()) {
    diags->push_back(Error("Data source arguments not known yet",
                           "The data source was asked to read before all of its arguments were "
                           "known; it is read once they are."));
    return Value();
  }
  const DataSource& ds = *dt.data_source;
  // The arguments take the place of the planned object; a null configuration becomes an empty one,
  // so that its attributes can be looked up.
  ResourceData d(dt.schema, Value(), config.is_null() ? Value::Object({}) : config);
  if (!ds.read) {
    diags->push_back(Error("the data source type cannot be read"));
    return Value();
  }
  util::Status st = Call("read", [&] { return ds.read(d, meta); });
  if (!st.ok()) {
    AddCallbackError("read", st, SecretsOf(*dt.schema, {&config}, provider_secrets), diags);
    // A data source has no earlier state to fall back on, so a failed read returns null next to
    // its error.
    return Value();
  }
  Value state = d.State();
  // A state without an ID is null. For a resource that means the object is gone, but a data source
  // has to find something, so here it is an error.
  if (state.is_null()) diags->push_back(Error("the data source's read set no ID"));
  return state;
}

}  // namespace tfsdk
