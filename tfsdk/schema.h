// Schemas as provider authors write them: a map of attribute name to `Schema`, with flags set by
// name.
//
//   tfsdk::SchemaMap s = {
//       {"name", {.type = tfsdk::ValueType::kString, .required = true}},
//       {"slug", {.type = tfsdk::ValueType::kString, .required = true, .force_new = true}},
//       {"port", {.type = tfsdk::ValueType::kList, .optional = true,
//                 .elem = tfsdk::Block(PortSchema())}},
//   };
//
// A list whose element is a block (`elem` holding a SchemaMap) is a nested block in the host's
// schema (nesting LIST, with min/max items); a list or map whose element is a scalar Schema is an
// attribute of list or map type.
#ifndef TFSDK_SCHEMA_H_
#define TFSDK_SCHEMA_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tfsdk/value.h"
#include "util/error.h"

namespace tfsdk {

class ResourceData;
struct Schema;
using SchemaMap = std::map<std::string, Schema>;

enum class ValueType { kString, kInt, kFloat, kBool, kList, kMap };

// Default-from-environment: the variable's value when it is set and non-empty, else `fallback`.
struct EnvDefault {
  std::string variable{};
  std::string fallback{};
};

// What a validation hook reports; any error fails validation and the plan.
struct ValidateResult {
  std::vector<std::string> warnings{};
  std::vector<util::Error> errors{};
};
// Value and attribute name in.
using ValidateFunc = std::function<ValidateResult(const Value& value, const std::string& key)>;
// Path ("annotations.team"), old and new value as text, and the resource data; true hides the
// difference.
using DiffSuppressFunc = std::function<bool(const std::string& path, const std::string& old_value,
                                            const std::string& new_value, const ResourceData& d)>;

// The element of a list or map: a scalar attribute schema, or a nested block.
struct Elem {
  std::shared_ptr<const Schema> schema{};    // scalar element
  std::shared_ptr<const SchemaMap> block{};  // nested block element
};
Elem ScalarElem(Schema schema);
Elem Block(SchemaMap block);

struct Schema {
  ValueType type = ValueType::kString;
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool force_new = false;
  bool sensitive = false;
  // Held in the configuration only: the host stores it in no plan or state, so every plan and
  // state the provider returns holds null for it, and apply reads it from the configuration. It
  // cannot be computed or force-new, nor have a default (nothing would ever show the value).
  bool write_only = false;
  std::optional<Value> default_value{};          // a fixed default
  std::optional<EnvDefault> default_from_env{};  // default-from-environment
  int min_items = 0;
  int max_items = 0;                          // 0: no limit
  std::vector<std::string> conflicts_with{};  // top-level attribute names, or dotted paths
  // Attributes of the same block element (of the resource, at the top level) that must not be set
  // together with this one.
  std::vector<std::string> conflicts_with_siblings{};
  // For an optional attribute that another one can stand in for: when none of these attributes
  // of the same block element is set, this one is required.
  std::vector<std::string> required_unless_siblings{};
  // With required_unless_siblings, for a text that the remote API cannot tell from none: an empty
  // text counts as not set, in this attribute and in those siblings.
  bool empty_is_unset = false;
  // Names of attributes of the same block, this one included, of which exactly one must be given
  // (non-null). An unknown value may still be either, so it satisfies "one" and is not counted.
  std::vector<std::string> exactly_one_of{};
  Elem elem{};  // for kList and kMap
  ValidateFunc validate{};
  DiffSuppressFunc diff_suppress{};
  // For an optional and computed map to which the remote API adds entries of its own when it
  // creates the object (entries that the diff-suppression hook hides afterwards): unknown in the
  // plan of a create or a replacement, even where the configuration sets it, since the added
  // entries are known only after apply.
  bool extended_on_create = false;
  // What the attribute or block means to a user of the provider, in markdown: editors show it on
  // hover and the docs are rendered from it. Given last, after the flags it explains.
  std::string description{};
};

// The schema of the implicit "id" attribute every resource has: a computed-only string (the remote
// API assigns it; a configuration that sets it is refused by the host). It has no description:
// the resource's `id_description` gives it.
const Schema& IdSchema();

// The schema of a data source that reads what a resource of schema `resource` holds: the same
// names, types, elements and descriptions, every attribute computed only, in nested blocks too
// (which the host then sees as attributes holding lists of objects). A write-only attribute at the
// top level, which no state holds, is left out; inside blocks it stays a (always null) member, as
// in the resource's state. Defaults, limits, conflicts and hooks are dropped. The host cannot mark
// part of an attribute sensitive, so a list of blocks that holds a sensitive attribute anywhere is
// sensitive as a whole.
SchemaMap ReadOnlySchema(const SchemaMap& resource);

// The element schema of a list or map attribute whose element is a scalar (a string when `elem`
// names none).
const Schema& ScalarElemOf(const Schema& s);

// The texts held by the sensitive and write-only attributes of `v`, an object of `block` (nested
// blocks included): what error texts and logs must not show.
std::vector<std::string> SensitiveTexts(const SchemaMap& block, const Value& v);

// The zero value of an attribute's type: "", 0, 0.0, false, an empty list or an empty map.
Value ZeroValue(const Schema& s);

// A value as resource callbacks read it: null and unknown become the zero value, numbers take the
// attribute's kind (int or float), and every element of a nested block is an object holding each
// of the block's attributes.
Value Normalize(const Schema& s, const Value& v);
Value NormalizeObject(const SchemaMap& block, const Value& v);

// Whether two values of an attribute are the same once null, unknown and zero are treated alike.
bool EquivalentValues(const Schema& s, const Value& a, const Value& b);
// Whether a value is null, unknown or its type's zero value.
bool IsZeroValue(const Schema& s, const Value& v);

// What a stored state may hold: unknowns become null, and nested block lists are lists (never
// null) of objects holding every attribute of the block.
Value StateValue(const Schema& s, const Value& v);
Value StateObject(const SchemaMap& block, const Value& v);

// Checks that `v` fits attribute `name` of schema `s` and returns it in the host's shape: nested
// block elements become objects holding every attribute of the block, numbers become ints or
// floats. Null fits every attribute.
util::Result<Value> ConformValue(const std::string& name, const Schema& s, const Value& v);

}  // namespace tfsdk

#endif  // TFSDK_SCHEMA_H_
