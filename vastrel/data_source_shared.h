// Pieces the data sources share: the `id` / `slug` arguments of the data sources that find one
// object of the stack, and the copy of a resource's read into a data source's attributes.
#ifndef VASTREL_DATA_SOURCE_SHARED_H_
#define VASTREL_DATA_SOURCE_SHARED_H_

#include <memory>
#include <string>
#include <string_view>

#include "tfsdk/provider.h"
#include "tfsdk/resource_data.h"
#include "tfsdk/schema.h"
#include "tfsdk/value.h"
#include "util/error.h"
#include "util/format.h"
#include "vastrel/config.h"
#include "vastrel/resource_toolkit.h"

namespace vastrel {

// Adds (or replaces) `id` and `slug`: optional and computed strings, exactly one of them given,
// and neither an empty text ("expected \"id\" to not be an empty string").
void dataSourceLookupArguments(tfsdk::SchemaMap& schema);

// Writes every attribute of `state` (a resource's state object, as ResourceData::State gives it)
// into `d` under the same name, shaped to the data source's schema (members it does not have,
// such as a top-level write-only one, are left out; write-only ones inside blocks stay null), and
// its `id` as the ID. The first failing write ends it with "Error setting <attribute>: %v".
util::Status dataSourceSetFromResourceState(tfsdk::ResourceData& d, const tfsdk::Value& state);

// The words of a data source that finds one object of the stack.
struct LookupNames {
  std::string_view noun;    // "compute workload"
  std::string_view plural;  // "compute workloads"
};

// The read of a data source that finds one object of the stack by `id` or `slug`. By slug,
// `find(config, slug)` (a util::Result of an optional record with an `ID`) walks the stack's
// listing: "failed to read <plural>: %v" when it fails, "no <noun> with slug %q in stack %q" when
// nothing matches. Then, by the ID given or found, the resource type's read runs on resource data
// of its schema and its state is copied in (dataSourceSetFromResourceState). An empty ID, or a read
// that finds the object gone, is "<noun> %q not found in stack %q"; any other failure is the
// read's own error.
template <class Find>
util::Status dataSourceReadOneObject(tfsdk::ResourceData& d, const tfsdk::Meta& meta,
                                     const LookupNames& names, Find find,
                                     const tfsdk::Resource& resource) {
  const Config& config = configOf(meta);
  std::string id = d.Get("id").AsString();
  if (id.empty()) {
    const std::string slug = d.Get("slug").AsString();
    auto found = find(config, slug);
    if (!found.ok()) {
      return operationFailed({.noun = names.plural, .record = names.noun}, "read", found.error());
    }
    if (!*found) {
      return util::Error(
          util::Format("no %s with slug %q in stack %q", names.noun, slug, config.StackID));
    }
    id = (*found)->ID;
  }
  auto not_found = [&] {
    return util::Error(util::Format("%s %q not found in stack %q", names.noun, id, config.StackID));
  };
  if (id.empty()) return not_found();
  tfsdk::ResourceData object(std::make_shared<const tfsdk::SchemaMap>(resource.schema),
                             tfsdk::Value(), tfsdk::Value());
  object.SetId(id);
  UTIL_RETURN_IF_ERROR(resource.read(object, meta));
  if (object.Id().empty()) return not_found();
  return dataSourceSetFromResourceState(d, object.State());
}

}  // namespace vastrel

#endif  // VASTREL_DATA_SOURCE_SHARED_H_
