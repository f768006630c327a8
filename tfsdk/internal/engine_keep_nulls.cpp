#include "tfsdk/internal/engine.h"
#include "tfsdk/internal/engine_support.h"
#include "tfsdk/internal/host_type.h"

namespace tfsdk {

using engine_internal::Call;
using engine_internal::Dotted;
using engine_internal::HookText;

namespace {

Value KeepNull(const Schema& s, const Value& reference, const Value& result) {
  if (reference.is_unknown() || result.is_null() || result.is_unknown()) return result;
  bool scalar_map = s.type == ValueType::kMap && !s.elem.block &&
                    result.kind() == Value::Kind::kMap &&
                    (reference.is_null() || reference.kind() == Value::Kind::kMap);
  if (s.computed) {
    // The API's own entries stay as it gives them; only what the config set to null stays null.
    if (!scalar_map) return result;
    const Schema& es = ScalarElemOf(s);
    ValueMap entries = result.AsMap();
    for (auto& [k, e] : entries) {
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
      elems[i] = KeepNulls(*s.elem.block, reference.At(i), elems[i]);
    }
    return Value::List(std::move(elems));
  }
  if (scalar_map) {
    const Schema& es = ScalarElemOf(s);
    ValueMap entries;
    for (const auto& [k, e] : result.AsMap()) {
      auto held = reference.AsMap().find(k);
      if (IsZeroValue(es, e) && held == reference.AsMap().end()) continue;
      entries.emplace(k, IsZeroValue(es, e) && held->second.is_null() ? Value() : e);
    }
    if (reference.is_null() && entries.empty()) return Value();
    return Value::Map(std::move(entries));
  }
  if (s.type == ValueType::kList && !s.elem.block && result.kind() == Value::Kind::kList &&
      reference.kind() == Value::Kind::kList) {
    const Schema& es = ScalarElemOf(s);
    ValueList elems = result.AsList();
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
      if (it != block.end()) v = Attribute(it->second, reference.At(name), v, Dotted(dotted, name));
    }
    return Value::Object(std::move(out));
  }

  Value Attribute(const Schema& s, const Value& reference, const Value& result,
                  const std::string& dotted) {
    if (s.computed) return result;
    if (IsNestedBlock(s)) {
      if (result.kind() != Value::Kind::kList) return result;
      ValueList elems = result.AsList();
      for (size_t i = 0; i < elems.size(); ++i) {
        elems[i] =
            Block(*s.elem.block, reference.At(i), elems[i], dotted + "." + std::to_string(i));
      }
      return Value::List(std::move(elems));
    }
    if (!s.diff_suppress || s.type == ValueType::kList || s.type == ValueType::kMap) return result;
    if (reference.is_null() || !reference.IsWhollyKnown() || result.is_null() ||
        EquivalentValues(s, reference, result)) {
      return result;
    }
    bool hide = false;
    util::Status st = Call("diff suppression", [&]() -> util::Status {
      hide = s.diff_suppress(dotted, HookText(result), HookText(reference), *hook_data);
      return util::Status::Ok();
    });
    return st.ok() && hide ? reference : result;
  }
};

}  // namespace

namespace engine_internal {

Value Agreed(const std::shared_ptr<const SchemaMap>& schema, const Value& reference,
             const Value& result) {
  Value kept = KeepNulls(*schema, reference, result);
  if (kept.is_null()) return kept;
  ResourceData hook_data(schema, kept, reference);
  SuppressedKeeper keeper{&hook_data};
  return keeper.Block(*schema, reference, kept, "");
}

}  // namespace engine_internal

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

}  // namespace tfsdk
