/*
 * Turns the dynamic values exchanged with the host into the shapes that a schema calls for, and
 * derives read-only schemas from resource schemas. Three recursive walks follow the schema tree:
 * ConformValue checks input and can fail, Normalize fills in zero values for reading and
 * comparing, and StateValue replaces unknowns with nulls. Each pairs with a helper for block
 * elements that iterates over the schema's attributes, not the value's, so an absent member is
 * read as null and the resulting object is complete. Inputs are never modified; a value is
 * returned as it is or rebuilt.
 */
#include "tfsdk/schema.h"

#include <cmath>

#include "util/format.h"

namespace tfsdk {

namespace {

const char* KindName(Value::Kind k) {
  switch (k) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kUnknown:
      return "unknown";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kNumber:
      return "number";
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kList:
      return "list";
    case Value::Kind::kMap:
      return "map";
    case Value::Kind::kObject:
      return "object";
  }
  return "value";
}

util::Error Mismatch(const std::string& name, const char* want, const Value& got) {
  return util::Error(util::Format("%s: expected %s, got %s", name, want, KindName(got.kind())),
                     util::ErrorKind::kInvalidArgument);
}

// A null or unknown element passes through without being expanded into an object. A map is
// accepted as well as an object, and either one comes out as an object.
util::Result<Value> ConformBlockElem(const std::string& name, const SchemaMap& block,
                                     const Value& v) {
  if (v.is_null() || v.is_unknown()) return v;
  if (v.kind() != Value::Kind::kObject && v.kind() != Value::Kind::kMap) {
    return Mismatch(name, "an object", v);
  }
  // Extra keys must be refused here: the loop below visits only the schema's attributes, so a
  // misspelt key would otherwise vanish without an error.
  for (const auto& [k, member] : v.AsMap()) {
    if (!block.count(k)) {
      return util::Error(util::Format("%s: unsupported attribute %q", name, k),
                         util::ErrorKind::kInvalidArgument);
    }
  }
  ValueMap out;
  for (const auto& [k, sub] : block) {
    auto c = ConformValue(name + "." + k, sub, v.At(k));
    if (!c.ok()) return c.error();
    out.emplace(k, std::move(*c));
  }
  return Value::Object(std::move(out));
}

}  // namespace

Elem ScalarElem(Schema schema) {
  Elem e;
  e.schema = std::make_shared<const Schema>(std::move(schema));
  return e;
}

Elem Block(SchemaMap block) {
  Elem e;
  e.block = std::make_shared<const SchemaMap>(std::move(block));
  return e;
}

// Allocated once and never deleted, so the reference stays valid even while static objects are
// destroyed at exit.
const Schema& IdSchema() {
  static const Schema* s = new Schema{.type = ValueType::kString, .computed = true};
  return *s;
}

namespace {

// Looks through nested blocks at any depth: an "auth" block whose "token" is sensitive makes the
// enclosing block count as well. Write-only attributes are skipped because they are always null in
// what is read back.
bool HoldsSensitive(const SchemaMap& block) {
  for (const auto& [_, s] : block) {
    if (s.write_only) continue;
    if (s.sensitive || (s.elem.block && HoldsSensitive(*s.elem.block))) return true;
  }
  return false;
}

SchemaMap ReadOnlyBlock(const SchemaMap& resource, bool top_level) {
  SchemaMap out;
  for (const auto& [name, s] : resource) {
    if (s.write_only && top_level) continue;
    Schema r{
        .type = s.type, .computed = true, .sensitive = s.sensitive, .description = s.description};
    if (s.elem.block) {
      r.elem = Block(ReadOnlyBlock(*s.elem.block, /*top_level=*/false));
      r.sensitive = r.sensitive || HoldsSensitive(*s.elem.block);
    } else if (s.elem.schema) {
      // A scalar element keeps its type alone; the flags on the outer attribute are what apply.
      r.elem = ScalarElem(Schema{.type = s.elem.schema->type});
    }
    out.emplace(name, std::move(r));
  }
  return out;
}

}  // namespace

SchemaMap ReadOnlySchema(const SchemaMap& resource) {
  return ReadOnlyBlock(resource, /*top_level=*/true);
}

const Schema& ScalarElemOf(const Schema& s) {
  static const Schema* str = new Schema{.type = ValueType::kString};
  return s.elem.schema ? *s.elem.schema : *str;
}

Value ZeroValue(const Schema& s) {
  switch (s.type) {
    case ValueType::kString:
      return Value::String("");
    case ValueType::kInt:
      return Value::Int(0);
    case ValueType::kFloat:
      return Value::Float(0);
    case ValueType::kBool:
      return Value::Bool(false);
    case ValueType::kList:
      return Value::List({});
    case ValueType::kMap:
      return Value::Map({});
  }
  return Value();
}

// Never fails: a value of the wrong kind ends up as the attribute's zero value, since the
// accessors return zero or empty then. For an int attribute, 2.9 becomes 2 and a string becomes 0.
Value Normalize(const Schema& s, const Value& v) {
  if (v.is_null() || v.is_unknown()) return ZeroValue(s);
  switch (s.type) {
    case ValueType::kString:
      return v.kind() == Value::Kind::kString ? v : ZeroValue(s);
    case ValueType::kInt:
      return Value::Int(v.AsInt());
    case ValueType::kFloat:
      return Value::Float(v.AsFloat());
    case ValueType::kBool:
      return Value::Bool(v.AsBool());
    case ValueType::kList: {
      ValueList out;
      out.reserve(v.AsList().size());
      // Elements are normalized, not dropped, so positions and length hold: [null, "a"] as a list
      // of strings becomes ["", "a"].
      for (const Value& e : v.AsList()) {
        out.push_back(s.elem.block ? NormalizeObject(*s.elem.block, e)
                                   : Normalize(ScalarElemOf(s), e));
      }
      return Value::List(std::move(out));
    }
    case ValueType::kMap: {
      ValueMap out;
      for (const auto& [k, e] : v.AsMap()) {
        out.emplace(
            k, s.elem.block ? NormalizeObject(*s.elem.block, e) : Normalize(ScalarElemOf(s), e));
      }
      return Value::Map(std::move(out));
    }
  }
  return v;
}

// Members that the block does not name are left out, and a null `v` gives an object with every
// attribute at its zero value.
Value NormalizeObject(const SchemaMap& block, const Value& v) {
  ValueMap out;
  for (const auto& [k, s] : block) out.emplace(k, Normalize(s, v.At(k)));
  return Value::Object(std::move(out));
}

bool EquivalentValues(const Schema& s, const Value& a, const Value& b) {
  // Equal values normalize equally, so this shortcut saves building two normalized copies.
  if (a == b) return true;
  return Normalize(s, a) == Normalize(s, b);
}

bool IsZeroValue(const Schema& s, const Value& v) {
  if (v.is_null() || v.is_unknown()) return true;
  // Only an empty list or map is zero: [""] normalizes to a list of one element, which differs
  // from [].
  return Normalize(s, v) == ZeroValue(s);
}

Value StateObject(const SchemaMap& block, const Value& v) {
  ValueMap out;
  for (const auto& [k, s] : block) out.emplace(k, StateValue(s, v.At(k)));
  return Value::Object(std::move(out));
}

Value StateValue(const Schema& s, const Value& v) {
  // This case must precede the unknown check. AsList is empty for a null or unknown value, so an
  // unknown block list becomes [] here, where the later check would make it null.
  if (s.elem.block && s.type == ValueType::kList) {
    ValueList out;
    out.reserve(v.AsList().size());
    for (const Value& e : v.AsList()) out.push_back(StateObject(*s.elem.block, e));
    return Value::List(std::move(out));
  }
  if (v.is_unknown()) return Value();
  // A wholly known list skips this and is returned as is, sharing its storage. Otherwise ["a",
  // unknown] becomes ["a", null], keeping each element's index.
  if (v.kind() == Value::Kind::kList && !v.IsWhollyKnown()) {
    ValueList out;
    for (const Value& e : v.AsList()) out.push_back(e.is_unknown() ? Value() : e);
    return Value::List(std::move(out));
  }
  if (v.kind() == Value::Kind::kMap && !v.IsWhollyKnown()) {
    ValueMap out;
    for (const auto& [k, e] : v.AsMap()) {
      out.emplace(k, s.elem.block ? StateObject(*s.elem.block, e) : (e.is_unknown() ? Value() : e));
    }
    return Value::Map(std::move(out));
  }
  return v;
}

// Recursion extends `name` into a dotted path, so an error points at the exact spot, such as
// "port.0.name". The first mismatch ends the walk and no partial value is returned.
util::Result<Value> ConformValue(const std::string& name, const Schema& s, const Value& v) {
  if (v.is_null() || v.is_unknown()) return v;
  switch (s.type) {
    case ValueType::kString:
      if (v.kind() != Value::Kind::kString) return Mismatch(name, "a string", v);
      return v;
    case ValueType::kInt:
      if (v.kind() != Value::Kind::kNumber) return Mismatch(name, "a whole number", v);
      if (!v.is_integer()) {
        double d = v.AsFloat();
        // Separates two messages: 1e19 is whole but too large, while 2.5 and infinity go on to the
        // next check. It also guards the cast below, because converting a double outside the int64
        // range is undefined behaviour.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) >= 9.2e18) {
          return util::Error(
              util::Format("%s: %v is too large: whole numbers go from -2^63 to 2^63-1", name, d),
              util::ErrorKind::kInvalidArgument);
        }
        if (!std::isfinite(d) || std::trunc(d) != d) {
          return util::Error(util::Format("%s: %v is not a whole number", name, d),
                             util::ErrorKind::kInvalidArgument);
        }
        return Value::Int(static_cast<int64_t>(d));
      }
      return v;
    case ValueType::kFloat:
      if (v.kind() != Value::Kind::kNumber) return Mismatch(name, "a number", v);
      return Value::Float(v.AsFloat());
    case ValueType::kBool:
      if (v.kind() != Value::Kind::kBool) return Mismatch(name, "a bool", v);
      return v;
    case ValueType::kList: {
      if (v.kind() != Value::Kind::kList) return Mismatch(name, "a list", v);
      ValueList out;
      out.reserve(v.AsList().size());
      for (size_t i = 0; i < v.AsList().size(); ++i) {
        std::string elem_name = name + "." + std::to_string(i);
        auto c = s.elem.block ? ConformBlockElem(elem_name, *s.elem.block, v.AsList()[i])
                              : ConformValue(elem_name, ScalarElemOf(s), v.AsList()[i]);
        if (!c.ok()) return c.error();
        out.push_back(std::move(*c));
      }
      return Value::List(std::move(out));
    }
    case ValueType::kMap: {
      // An object is accepted too, and the result is rebuilt as a map, so later code sees one
      // kind.
      if (v.kind() != Value::Kind::kMap && v.kind() != Value::Kind::kObject) {
        return Mismatch(name, "a map", v);
      }
      ValueMap out;
      for (const auto& [k, e] : v.AsMap()) {
        std::string elem_name = name + "." + k;
        auto c = s.elem.block ? ConformBlockElem(elem_name, *s.elem.block, e)
                              : ConformValue(elem_name, ScalarElemOf(s), e);
        if (!c.ok()) return c.error();
        out.emplace(k, std::move(*c));
      }
      return Value::Map(std::move(out));
    }
  }
  return v;
}

namespace {

// Appends every string found at any depth. Numbers, bools, nulls and unknowns add nothing.
void AllTexts(const Value& v, std::vector<std::string>* out) {
  switch (v.kind()) {
    case Value::Kind::kString:
      out->push_back(v.AsString());
      break;
    case Value::Kind::kList:
      for (const Value& e : v.AsList()) AllTexts(e, out);
      break;
    case Value::Kind::kMap:
    case Value::Kind::kObject:
      for (const auto& [key, e] : v.AsMap()) AllTexts(e, out);
      break;
    default:
      break;
  }
}

void CollectSensitiveTexts(const SchemaMap& block, const Value& v, std::vector<std::string>* out) {
  // Null and unknown block elements hold no members to collect from, so they end here.
  if (v.kind() != Value::Kind::kObject) return;
  for (const auto& [name, s] : block) {
    const Value& member = v.At(name);
    // Once an attribute is marked, everything beneath it is taken without consulting the schema
    // further; an unmarked block list is searched attribute by attribute.
    if (s.sensitive || s.write_only) {
      AllTexts(member, out);
    } else if (s.elem.block && member.kind() == Value::Kind::kList) {
      for (const Value& e : member.AsList()) CollectSensitiveTexts(*s.elem.block, e, out);
    }
  }
}

}  // namespace

// Texts come in attribute-name order, with duplicates and empty strings kept.
std::vector<std::string> SensitiveTexts(const SchemaMap& block, const Value& v) {
  std::vector<std::string> out;
  CollectSensitiveTexts(block, v, &out);
  return out;
}

}  // namespace tfsdk
