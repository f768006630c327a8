/*
 * Computes the planned state of a resource and the paths that force its replacement.
 * PlanResourceChange strips write-only values and calls Plan, which brings the objects to a common
 * shape and runs a Planner over them. The Planner walks schema, prior, proposed and config side by
 * side, asks diff-suppression hooks about differences, and records replacement paths as it goes.
 * If there are such paths, a second walk plans the object as new.
 */
#include <set>

#include "tfsdk/internal/engine.h"
#include "tfsdk/internal/engine_support.h"
#include "tfsdk/internal/host_type.h"
#include "tfsdk/internal/write_only.h"

namespace tfsdk {

using engine_internal::Append;
using engine_internal::AppendIndex;
using engine_internal::Call;
using engine_internal::ComputedOnly;
using engine_internal::DefaultOf;
using engine_internal::Dotted;
using engine_internal::Error;
using engine_internal::HookText;

namespace engine_internal {

// Null, unknown, list and map values all give the empty text, so a hook cannot tell a null from an
// empty string.
std::string HookText(const Value& v) {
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

}  // namespace engine_internal

namespace {

// Block and Attribute call each other down the schema, carrying the position twice: path for
// diagnostics and replacements, dotted for the hooks, where the first element of "disk" is
// "disk.0". All three pointers must be set before Block is called.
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

  // Without an update callback, a change to any attribute that is not computed-only can be made
  // only by replacing the object.
  bool ForceNew(const Schema& s) const { return s.force_new || (no_update && !ComputedOnly(s)); }

  void CheckReplace(const Schema& s, const Value& prior, const Value& planned, bool is_new,
                    const AttributePath& path) {
    if (is_new || !ForceNew(s)) return;
    // A value that is not wholly known may turn out different, so it counts as a change.
    if (planned.IsWhollyKnown() && EquivalentValues(s, planned, prior)) return;
    replace->push_back(path);
  }

  Value Attribute(const Schema& s, const Value& prior, const Value& proposed, const Value& config,
                  bool is_new, const AttributePath& path, const std::string& dotted) {
    if (IsHostBlock(s)) {
      if (proposed.is_unknown()) return proposed;
      ValueList elems;
      const ValueList& items = proposed.AsList();
      // Elements are paired by index. Dropping the first of three compares the old second with the
      // old first and the old third with the old second.
      for (size_t i = 0; i < items.size(); ++i) {
        bool elem_new = is_new || prior.At(i).is_null();
        elems.push_back(Block(*s.elem.block, prior.At(i), items[i], config.At(i), elem_new,
                              AppendIndex(path, i), dotted + "." + std::to_string(i)));
      }
      Value planned = Value::List(std::move(elems));
      if (!is_new && prior.kind() == Value::Kind::kList && planned.IsWhollyKnown() &&
          EquivalentValues(s, planned, prior)) {
        // Equivalent need not mean identical, so the stored value itself is returned and no
        // difference shows.
        return prior;
      }
      // Attributes of an added element are new and record no replacement themselves, and a removed
      // element is not visited, so a change in the length of the list is caught here.
      CheckReplace(s, prior, planned, is_new, path);
      return planned;
    }
    // Left unknown even if the config sets it; at apply, WithExtendedFromConfig puts the config's
    // value in its place before the create callback runs.
    if (is_new && s.extended_on_create) return Value::Unknown();
    // The config leaves the value to the provider: an existing object keeps what it has, while a
    // new one takes its default or stays unknown until apply.
    if (s.computed && config.is_null()) {
      if (!is_new) return prior;
      auto d = DefaultOf(s);
      if (d.ok() && !d->is_null()) return *d;
      return Value::Unknown();
    }
    // Not the proposed value: the host proposes the prior value for an attribute with a default
    // that the config leaves out (to the host it is computed, see proto_convert.h).
    Value planned = config;
    if (planned.is_null()) {
      auto d = DefaultOf(s);
      if (!d.ok()) {
        diags->push_back(Error(d.error().message(), "", path));
      } else {
        planned = *d;
      }
    }
    // A new object has no prior value, so there is nothing for the hooks to compare or for a
    // replacement to record.
    if (is_new) return planned;
    // A map's keys are known even where some of its values are not: the entries that are known
    // may still hide a difference.
    bool keys_known = s.type == ValueType::kMap && planned.kind() == Value::Kind::kMap;
    if ((planned.IsWhollyKnown() || keys_known) && !EquivalentValues(s, planned, prior)) {
      planned = Suppress(s, prior, planned, dotted);
    }
    // Checked again after the hooks, because what they hid may have brought the value back to the
    // prior one. This must come before CheckReplace, or a hidden difference would force a
    // replacement.
    if (planned.IsWhollyKnown() && EquivalentValues(s, planned, prior)) return prior;
    CheckReplace(s, prior, planned, is_new, path);
    return planned;
  }

  bool Hook(const DiffSuppressFunc& f, const std::string& path, const std::string& old_text,
            const std::string& new_text) {
    bool hide = false;
    util::Status st = Call("diff suppression", [&]() -> util::Status {
      hide = f(path, old_text, new_text, *hook_data);
      return util::Status::Ok();
    });
    // A hook that fails hides nothing: the error is reported and the difference stays in the plan.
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
      // The hook is told of the changed count, but its answer is not used: the keys are decided
      // one by one below.
      if (old_map.size() != new_map.size()) {
        Hook(s.diff_suppress, dotted + ".%", std::to_string(old_map.size()),
             std::to_string(new_map.size()));
      }
      // The union of both key sets, so that the hook is also asked about removed keys.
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
        // Equal values are skipped only if the key is on both sides. A key that is added or
        // removed with a null value is still a difference.
        if ((o == old_map.end()) == (n == new_map.end()) && EquivalentValues(es, ov, nv)) continue;
        if (!Hook(s.diff_suppress, dotted + "." + k, HookText(ov), HookText(nv))) continue;
        // Hiding an added key removes it; hiding a changed or removed key restores the old entry.
        // With old {a: 1} and new {b: 2}, hiding both gives {a: 1}.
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
        // An element past the end of the prior list has no old value to go back to, so it stays
        // whatever the hook answers. Elements removed from the end are not offered to the hook,
        // and the list stays shorter.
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
    // An absent block and an empty one become the same, and Attribute can call AsList on it.
    if (IsHostBlock(s) && m.is_null()) m = Value::List({});
  }
  return Value::Object(std::move(out));
}

PlanResult Plan(const Resource& r, const std::shared_ptr<const SchemaMap>& schema,
                const Value& prior, const Value& proposed, const Value& config,
                Diagnostics* diags) {
  PlanResult result;
  // A null proposal is a destroy: there is nothing to plan and no path to replace.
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

  // The first walk compares with the prior object and fills requires_replace through the planner's
  // pointer.
  Value planned =
      planner.Block(*schema, prior_shaped, proposed_shaped, config_shaped, create, {}, "");
  if (create) {
    result.requires_replace.clear();
    result.planned_state = planned;
    return result;
  }
  if (!result.requires_replace.empty()) {
    // The replacement is a new object: its computed values are not known yet.
    std::vector<AttributePath> ignored;
    // The second walk gets its own list, so that requires_replace keeps the paths found by the
    // first. As everything is new in this walk, hooks are not consulted, and a difference hidden
    // before now shows the config's value.
    planner.replace = &ignored;
    result.planned_state =
        planner.Block(*schema, Value(), proposed_shaped, config_shaped, true, {}, "");
    return result;
  }
  if (planned.IsWhollyKnown() && EquivalentObjects(*schema, planned, prior_shaped)) {
    // The original prior is returned, not the shaped copy, whose added nulls and empty lists could
    // look like a change.
    result.planned_state = prior;
    return result;
  }
  result.planned_state = planned;
  return result;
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
  // The planner fills null config values from defaults, so a write-only attribute may have gained
  // a value and is stripped again.
  result.planned_state = WithoutWriteOnly(*schema, result.planned_state);
  return result;
}

}  // namespace tfsdk
