// The host's own type system: the type every value exchanged with the host is encoded against,
// and its JSON type notation ("string", ["list","string"], ["object",{"name":"string"}]).
//
//   auto t = tfsdk::ObjectTypeOf(resource.schema, /*with_id=*/true);
//   t->attributes.at("name")->ToJSON();  // "\"string\""
#ifndef TFSDK_INTERNAL_HOST_TYPE_H_
#define TFSDK_INTERNAL_HOST_TYPE_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tfsdk/schema.h"
#include "util/error.h"

namespace tfsdk {

struct HostType;
using HostTypePtr = std::shared_ptr<const HostType>;

struct HostType {
  enum class Kind { kString, kNumber, kBool, kList, kSet, kMap, kObject, kTuple, kDynamic };
  Kind kind = Kind::kDynamic;
  HostTypePtr elem{};                               // list, set, map
  std::map<std::string, HostTypePtr> attributes{};  // object
  std::vector<HostTypePtr> elements{};              // tuple

  static HostTypePtr String();
  static HostTypePtr Number();
  static HostTypePtr Bool();
  static HostTypePtr Dynamic();
  static HostTypePtr List(HostTypePtr elem);
  static HostTypePtr Set(HostTypePtr elem);
  static HostTypePtr Map(HostTypePtr elem);
  static HostTypePtr Object(std::map<std::string, HostTypePtr> attributes);
  static HostTypePtr Tuple(std::vector<HostTypePtr> elements);

  // The JSON type notation, compact: `"string"` with its quotes, `["map","number"]`.
  std::string ToJSON() const;
  bool operator==(const HostType& other) const;
};

// The kind's name in type notation: "string", "number", "bool", "list", "set", "map", "object",
// "tuple", "dynamic".
const char* KindName(HostType::Kind kind);

// Parses JSON type notation. Malformed text or an unknown type name gives an error.
util::Result<HostTypePtr> HostTypeFromJSON(std::string_view json);

// The type a dynamic value is sent with: lists as tuples and maps as objects of the element types,
// null and unknown as dynamic.
HostTypePtr InferHostType(const Value& v);

// Whether an attribute is a list whose element is a block.
bool IsNestedBlock(const Schema& s);
// Whether the host's schema declares it as a nested block: a list of blocks that is not computed.
// A computed one (filled by the provider, such as a list read back from an API) is an attribute of
// list-of-object type, since the host lets only attributes be planned unknown or with elements
// the configuration does not hold.
bool IsHostBlock(const Schema& s);

// The host type of one attribute: string for kString, number for kInt and kFloat, bool, list(T),
// map(T); a nested block is list(object).
HostTypePtr HostTypeOf(const Schema& s);

// The object type of a schema map.
HostTypePtr ObjectTypeOfBlock(const SchemaMap& block);

// The host-side type of a provider's or a resource's schema: an object type whose members are the
// attributes and nested blocks (lists of objects), with the string "id" added for `with_id` unless
// the schema declares it.
HostTypePtr ObjectTypeOf(const SchemaMap& schema, bool with_id);

}  // namespace tfsdk

#endif  // TFSDK_INTERNAL_HOST_TYPE_H_
