// Pieces the data sources share: the `id` / `slug` arguments of the data sources that find one
// object of the stack, and the copy of a resource's read into a data source's attributes.
#ifndef VASTREL_DATA_SOURCE_VASTREL_CORE_H_
#define VASTREL_DATA_SOURCE_VASTREL_CORE_H_

#include <string>

#include "tfsdk/resource_data.h"
#include "tfsdk/schema.h"
#include "tfsdk/value.h"
#include "util/error.h"

namespace vastrel {

// Adds (or replaces) `id` and `slug`: optional and computed strings, exactly one of them given,
// and neither an empty text ("expected \"id\" to not be an empty string").
void dataSourceLookupArguments(tfsdk::SchemaMap& schema);

// Writes every attribute of `state` (a resource's state object, as ResourceData::State gives it)
// into `d` under the same name, shaped to the data source's schema (members it does not have, the
// write-only ones, are left out), and its `id` as the ID. The first failing write ends it with
// "Error setting <attribute>: %v".
util::Status dataSourceSetFromResourceState(tfsdk::ResourceData& d, const tfsdk::Value& state);

}  // namespace vastrel

#endif  // VASTREL_DATA_SOURCE_VASTREL_CORE_H_
