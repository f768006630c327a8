/*
 * Builds, compares, prints and parses the host's type descriptions, and derives them from schemas
 * or from plain values. Types are trees of nodes shared through pointers to const, so a subtree
 * can be reused without copying. ToJSONValue and FromJSONValue are opposite recursions between a
 * tree and its notation, while HostTypeOf and ObjectTypeOfBlock call each other to follow the
 * nested blocks of a schema.
 */
#include "tfsdk/internal/host_type.h"

#include <nlohmann/json.hpp>

#include "util/format.h"

namespace tfsdk {

namespace {

HostTypePtr Make(HostType::Kind kind) {
  auto t = std::make_shared<HostType>();
  t->kind = kind;
  return t;
}

// One shared instance per scalar kind.
template <HostType::Kind K>
const HostTypePtr& Scalar() {
  // Each instantiation has its own static, built on first use; C++ makes that initialization
  // thread-safe, so concurrent first calls still get the same node.
  static const HostTypePtr t = Make(K);
  return t;
}

// `elem` must not be null, because ToJSONValue and the msgpack code dereference it without a
// check.
HostTypePtr Collection(HostType::Kind kind, HostTypePtr elem) {
  auto t = std::make_shared<HostType>();
  t->kind = kind;
  t->elem = std::move(elem);
  return t;
}

// Scalars become a bare string and composites a two-element array whose second part comes from the
// recursion. A list of objects with one string member gives ["list",["object",{"name":"string"}]].
nlohmann::json ToJSONValue(const HostType& t) {
  switch (t.kind) {
    case HostType::Kind::kString:
    case HostType::Kind::kNumber:
    case HostType::Kind::kBool:
    case HostType::Kind::kDynamic:
      return KindName(t.kind);
    case HostType::Kind::kList:
    case HostType::Kind::kSet:
    case HostType::Kind::kMap:
      return nlohmann::json::array({KindName(t.kind), ToJSONValue(*t.elem)});
    case HostType::Kind::kObject: {
      nlohmann::json attrs = nlohmann::json::object();
      // Both the attribute map and the JSON object keep their keys sorted, so equal types print as
      // identical text.
      for (const auto& [k, a] : t.attributes) attrs[k] = ToJSONValue(*a);
      return nlohmann::json::array({"object", std::move(attrs)});
    }
    case HostType::Kind::kTuple: {
      nlohmann::json elems = nlohmann::json::array();
      for (const auto& e : t.elements) elems.push_back(ToJSONValue(*e));
      return nlohmann::json::array({"tuple", std::move(elems)});
    }
  }
  // Reached only if `kind` holds a value outside the enum, since each enumerator returns above.
  return "dynamic";
}

util::Error BadType(const std::string& what) {
  return util::Error(util::Format("invalid type notation: %s", what), util::ErrorKind::kParse);
}

// Turns one JSON node into a type and passes the first error from below straight up. `depth` is 0
// at the root and grows by one per level; 64 is still accepted and 65 is refused, which keeps
// deeply nested text from using up the stack.
util::Result<HostTypePtr> FromJSONValue(const nlohmann::json& j, int depth) {
  if (depth > 64) return BadType("nested too deeply");
  if (j.is_string()) {
    const std::string& s = j.get_ref<const std::string&>();
    if (s == "string") return HostType::String();
    if (s == "number") return HostType::Number();
    if (s == "bool") return HostType::Bool();
    if (s == "dynamic") return HostType::Dynamic();
    return BadType(util::Format("unknown type %q", s));
  }
  // The order matters: the size test comes before j[0] is read, and it also makes j[1] valid for
  // the branches below.
  if (!j.is_array() || j.size() < 2 || !j[0].is_string()) return BadType(j.dump());
  const std::string& k = j[0].get_ref<const std::string&>();
  if (k == "list" || k == "set" || k == "map") {
    if (j.size() != 2) return BadType(j.dump());
    auto elem = FromJSONValue(j[1], depth + 1);
    if (!elem.ok()) return elem;
    if (k == "list") return HostType::List(*elem);
    if (k == "set") return HostType::Set(*elem);
    return HostType::Map(*elem);
  }
  if (k == "object") {
    // A third element lists optional attributes; it does not change the shape of values.
    if (!j[1].is_object() || j.size() > 3) return BadType(j.dump());
    std::map<std::string, HostTypePtr> attrs;
    for (const auto& [name, sub] : j[1].items()) {
      auto a = FromJSONValue(sub, depth + 1);
      if (!a.ok()) return a;
      attrs.emplace(name, *a);
    }
    return HostType::Object(std::move(attrs));
  }
  if (k == "tuple") {
    // The second element is required even when there are no members: ["tuple",[]] is valid and
    // gives an empty tuple, but ["tuple"] was refused above for its size.
    if (!j[1].is_array() || j.size() != 2) return BadType(j.dump());
    std::vector<HostTypePtr> elems;
    for (const auto& sub : j[1]) {
      auto e = FromJSONValue(sub, depth + 1);
      if (!e.ok()) return e;
      elems.push_back(*e);
    }
    return HostType::Tuple(std::move(elems));
  }
  return BadType(util::Format("unknown type %q", k));
}

}  // namespace

const char* KindName(HostType::Kind kind) {
  switch (kind) {
    case HostType::Kind::kString:
      return "string";
    case HostType::Kind::kNumber:
      return "number";
    case HostType::Kind::kBool:
      return "bool";
    case HostType::Kind::kList:
      return "list";
    case HostType::Kind::kSet:
      return "set";
    case HostType::Kind::kMap:
      return "map";
    case HostType::Kind::kObject:
      return "object";
    case HostType::Kind::kTuple:
      return "tuple";
    case HostType::Kind::kDynamic:
      return "dynamic";
  }
  // Fallback for a value outside the enum; FromJSONValue does not accept this word as a type.
  return "value";
}

HostTypePtr HostType::String() { return Scalar<Kind::kString>(); }
HostTypePtr HostType::Number() { return Scalar<Kind::kNumber>(); }
HostTypePtr HostType::Bool() { return Scalar<Kind::kBool>(); }
HostTypePtr HostType::Dynamic() { return Scalar<Kind::kDynamic>(); }
HostTypePtr HostType::List(HostTypePtr elem) { return Collection(Kind::kList, std::move(elem)); }
HostTypePtr HostType::Set(HostTypePtr elem) { return Collection(Kind::kSet, std::move(elem)); }
HostTypePtr HostType::Map(HostTypePtr elem) { return Collection(Kind::kMap, std::move(elem)); }
HostTypePtr HostType::Object(std::map<std::string, HostTypePtr> attributes) {
  auto t = std::make_shared<HostType>();
  t->kind = Kind::kObject;
  t->attributes = std::move(attributes);
  return t;
}
HostTypePtr HostType::Tuple(std::vector<HostTypePtr> elements) {
  auto t = std::make_shared<HostType>();
  t->kind = Kind::kTuple;
  t->elements = std::move(elements);
  return t;
}

std::string HostType::ToJSON() const { return ToJSONValue(*this).dump(); }

// Compares by structure, not by pointer, so two trees built separately are equal when their shapes
// match. The null test on `elem` is what allows both sides to be dereferenced after it.
bool HostType::operator==(const HostType& other) const {
  if (kind != other.kind) return false;
  if ((elem == nullptr) != (other.elem == nullptr)) return false;
  if (elem && !(*elem == *other.elem)) return false;
  if (attributes.size() != other.attributes.size()) return false;
  // Both maps iterate in name order and have the same size, so stepping them together pairs equal
  // names and `b` cannot run past its end.
  for (auto a = attributes.begin(), b = other.attributes.begin(); a != attributes.end(); ++a, ++b) {
    if (a->first != b->first || !(*a->second == *b->second)) return false;
  }
  if (elements.size() != other.elements.size()) return false;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (!(*elements[i] == *other.elements[i])) return false;
  }
  return true;
}

util::Result<HostTypePtr> HostTypeFromJSON(std::string_view json) {
  // With exceptions off, malformed text gives a discarded value instead of a throw, and the next
  // line turns that into an ordinary error.
  nlohmann::json j = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return BadType("not JSON");
  return FromJSONValue(j, 0);
}

HostTypePtr InferHostType(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kString:
      return HostType::String();
    case Value::Kind::kNumber:
      return HostType::Number();
    case Value::Kind::kBool:
      return HostType::Bool();
    // A tuple lets every element keep its own type: the list 1, "a" gives
    // ["tuple",["number","string"]], which no single list type could describe.
    case Value::Kind::kList: {
      std::vector<HostTypePtr> elems;
      for (const Value& e : v.AsList()) elems.push_back(InferHostType(e));
      return HostType::Tuple(std::move(elems));
    }
    case Value::Kind::kMap:
    case Value::Kind::kObject: {
      std::map<std::string, HostTypePtr> attrs;
      for (const auto& [k, e] : v.AsMap()) attrs.emplace(k, InferHostType(e));
      return HostType::Object(std::move(attrs));
    }
    default:
      return HostType::Dynamic();
  }
}

bool IsNestedBlock(const Schema& s) {
  return s.type == ValueType::kList && s.elem.block != nullptr;
}

bool IsHostBlock(const Schema& s) { return IsNestedBlock(s) && !s.computed; }

HostTypePtr HostTypeOf(const Schema& s) {
  switch (s.type) {
    case ValueType::kString:
      return HostType::String();
    case ValueType::kInt:
    case ValueType::kFloat:
      return HostType::Number();
    case ValueType::kBool:
      return HostType::Bool();
    // A block element becomes an object type, any other element a scalar type. The computed flag
    // plays no part, so a list of blocks has the same type whether the host sees it as a block or
    // as an attribute.
    case ValueType::kList:
      return HostType::List(s.elem.block ? ObjectTypeOfBlock(*s.elem.block)
                                         : HostTypeOf(ScalarElemOf(s)));
    case ValueType::kMap:
      return HostType::Map(s.elem.block ? ObjectTypeOfBlock(*s.elem.block)
                                        : HostTypeOf(ScalarElemOf(s)));
  }
  return HostType::Dynamic();
}

// Adds no "id": only ObjectTypeOf does that, and only at the top level.
HostTypePtr ObjectTypeOfBlock(const SchemaMap& block) {
  std::map<std::string, HostTypePtr> attrs;
  for (const auto& [name, s] : block) attrs.emplace(name, HostTypeOf(s));
  return HostType::Object(std::move(attrs));
}

HostTypePtr ObjectTypeOf(const SchemaMap& schema, bool with_id) {
  std::map<std::string, HostTypePtr> attrs;
  for (const auto& [name, s] : schema) attrs.emplace(name, HostTypeOf(s));
  // emplace leaves an existing entry alone, so this must come after the loop for an "id" declared
  // by the schema to keep its own type.
  if (with_id) attrs.emplace("id", HostType::String());
  return HostType::Object(std::move(attrs));
}

}  // namespace tfsdk
