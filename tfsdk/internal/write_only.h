// Write-only attributes: values that exist in the configuration only. The host keeps them out of
// every plan and state it stores, so the provider answers with null for them everywhere and takes
// them from the configuration when it applies a change.
//
//   {"password_wo", {.type = tfsdk::ValueType::kString, .optional = true, .sensitive = true,
//                    .write_only = true}},
//
// Nested block elements of the configuration and the plan are matched by position: the host plans
// a list block with as many elements as the configuration has.
#ifndef TFSDK_INTERNAL_WRITE_ONLY_H_
#define TFSDK_INTERNAL_WRITE_ONLY_H_

#include "tfsdk/internal/engine.h"
#include "tfsdk/provider.h"
#include "tfsdk/schema.h"
#include "tfsdk/value.h"

namespace tfsdk {

// `v` (an object of `schema`) with every write-only attribute null, in nested blocks too. Null and
// unknown objects come back as they are.
Value WithoutWriteOnly(const SchemaMap& schema, const Value& v);

// `planned` with every write-only attribute set to its value in `config`. Where the two disagree
// in shape (a block list of another length, a null object), `planned` is kept as it is.
Value WithWriteOnlyFromConfig(const SchemaMap& schema, const Value& planned, const Value& config);

// An error diagnostic, at its path, for every write-only attribute that `config` sets when the
// host has said it does not accept write-only attributes.
void ValidateWriteOnlyAllowed(const SchemaMap& schema, const Value& config, bool allowed,
                              Diagnostics* diags);

// The schema rules of write-only attributes, checked for every resource type: a write-only
// attribute is neither computed nor force-new, has no default and is not a nested block. One error
// diagnostic per offending attribute, naming the resource type and the attribute's dotted path.
Diagnostics ValidateWriteOnlySchemas(const Provider& p);

}  // namespace tfsdk

#endif  // TFSDK_INTERNAL_WRITE_ONLY_H_
