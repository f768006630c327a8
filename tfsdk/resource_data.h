// The host's view of one resource's attributes, as resource callbacks read and write them.
//
// Paths are dotted: "name", "container.0.name", "container.0.port.1.protocol"; "container.#" is a
// list's element count and "annotations.%" a map's entry count; "labels.team" is one map entry.
//
// Values that callbacks read are shaped by the schema: a string, int, float or bool attribute
// gives that kind; a list gives a Value list (a nested block: a list of objects, attribute name to
// value); a map gives a Value map. An unset attribute reads as its type's zero value ("", 0, 0.0,
// false, an empty list, an empty map), never as null.
#ifndef TFSDK_RESOURCE_DATA_H_
#define TFSDK_RESOURCE_DATA_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tfsdk/schema.h"
#include "tfsdk/value.h"
#include "util/error.h"

namespace tfsdk {

class ResourceData {
 public:
  // `prior` is the stored state (null when there is none), `planned` the value being applied or
  // the configuration being read (null for a delete or a read). Both are objects of `schema`'s
  // shape; members that are missing count as null. The ID starts as the `id` member of `planned`,
  // else of `prior`.
  ResourceData(std::shared_ptr<const SchemaMap> schema, Value prior, Value planned);

  // The value at `path`: what Set wrote to its top-level attribute, else the planned object's value
  // (the prior object's when there is no planned one, as in read and delete); the zero value of
  // the path's type when it holds nothing, is unknown, or the path does not exist (null for a path
  // that names no attribute).
  Value Get(std::string_view path) const;
  // The value and whether it is set: false when it is unset, unknown, or the zero value of its type
  // (an empty string counts as unset).
  std::pair<Value, bool> GetOk(std::string_view path) const;
  // Writes a top-level attribute. Objects and maps are accepted for nested block elements; numbers
  // for int or float attributes. Fails, writing nothing, when the value does not fit the schema.
  util::Status Set(std::string_view key, const Value& value);

  void SetId(std::string id);
  // The ID set by SetId, else that of the planned value, else that of the prior state.
  std::string Id() const;

  // Whether the planned value at `path` differs from the prior one (null and zero count as equal).
  bool HasChange(std::string_view path) const;
  // The prior state's value and the planned value at `path` (zero values when unset).
  std::pair<Value, Value> GetChange(std::string_view path) const;

  // The resulting object: prior or planned overlaid with every Set, `id` from Id(); null when the
  // ID is empty (the object is gone). Every schema attribute is present.
  Value State() const;

  const SchemaMap& schema() const { return *schema_; }

  // A warning for the host to show with the callback's outcome (sensitive values masked), for a
  // callback that succeeds with a reservation: the object was made, but its state is incomplete.
  void AddWarning(std::string summary, std::string detail);
  struct Warning {
    std::string summary;
    std::string detail;
  };
  const std::vector<Warning>& warnings() const { return warnings_; }

 private:
  std::shared_ptr<const SchemaMap> schema_;
  Value prior_;
  Value planned_;
  ValueMap written_;  // top-level attributes written by Set
  std::optional<std::string> id_;
  std::vector<Warning> warnings_;
};

}  // namespace tfsdk

#endif  // TFSDK_RESOURCE_DATA_H_
