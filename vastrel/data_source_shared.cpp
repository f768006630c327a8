/*
 * Gives data sources their `id` and `slug` arguments and copies a resource's state into them. The
 * schema drives the copy: a state member without a matching attribute is skipped.
 */
#include "vastrel/data_source_shared.h"

#include "util/format.h"
#include "vastrel/resource_toolkit.h"

namespace vastrel {
namespace {

tfsdk::ValidateResult NotEmpty(const tfsdk::Value& value, const std::string& key) {
  tfsdk::ValidateResult result;
  // Only a string that is present and empty is refused; a value of another kind, such as null for
  // the argument left out, passes.
  if (value.kind() == tfsdk::Value::Kind::kString && value.AsString().empty()) {
    result.errors.push_back(
        util::Error(util::Format("expected %q to not be an empty string", key)));
  }
  return result;
}

}  // namespace

void dataSourceLookupArguments(tfsdk::SchemaMap& schema) {
  for (const char* name : {"id", "slug"}) {
    schema[name] = {.type = tfsdk::ValueType::kString,
                    .optional = true,
                    .computed = true,
                    .exactly_one_of = {"id", "slug"},
                    .validate = NotEmpty};
  }
}

util::Status dataSourceSetFromResourceState(tfsdk::ResourceData& d, const tfsdk::Value& state) {
  for (const auto& [name, value] : state.AsMap()) {
    if (name == "id") {
      d.SetId(value.AsString());
      continue;
    }
    // Shaped to the data source's attribute; a top-level write-only member has none.
    auto attribute = d.schema().find(name);
    if (attribute == d.schema().end()) continue;
    // A failure returns at once, and the attributes written before it stay in `d`.
    UTIL_RETURN_IF_ERROR(
        setAttribute(d, name.c_str(), tfsdk::StateValue(attribute->second, value)));
  }
  return util::Status::Ok();
}

}  // namespace vastrel
