// The protocol-independent semantics of every RPC a managed-resource provider answers. The gRPC
// handlers (grpc_provider) decode the request, call one of these, and encode the result; nothing
// here knows of protobuf. Values are whole objects in the shape that HostType(schema) gives.
#ifndef TFSDK_ENGINE_H_
#define TFSDK_ENGINE_H_

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tfsdk/provider.h"
#include "tfsdk/value.h"

namespace tfsdk {

// One step of an attribute path: an attribute name, a map key or a list index.
struct PathStep {
  enum class Kind { kAttribute, kMapKey, kIndex };
  Kind kind = Kind::kAttribute;
  std::string name{};  // attribute name or map key
  int64_t index = 0;
};
using AttributePath = std::vector<PathStep>;

struct Diagnostic {
  enum class Severity { kError, kWarning };
  Severity severity = Severity::kError;
  std::string summary{};
  std::string detail{};
  std::optional<AttributePath> attribute{};
};
using Diagnostics = std::vector<Diagnostic>;
bool HasError(const Diagnostics& diags);

// The host-side type of a schema: an object type whose members are the attributes (with "id" for
// resources) and nested blocks (lists of objects). Used by the codecs to decode DynamicValues.
struct HostType;
std::shared_ptr<const HostType> ObjectTypeOf(const SchemaMap& schema, bool with_id);

// A schema map of a resource with its implicit "id" added.
std::shared_ptr<const SchemaMap> ResourceSchemaWithId(const Resource& r);

// ---- provider ----
// Applies default-from-environment and defaults to the provider config; returns the prepared
// config (unknowns left as they are).
Value PrepareProviderConfig(const Provider& p, const Value& config, Diagnostics* diags);
void ValidateConfig(const SchemaMap& schema, const Value& config, Diagnostics* diags);
// Runs the configure hook with the prepared config; returns the configured record or null.
Meta ConfigureProvider(const Provider& p, const Value& config, Diagnostics* diags);

// ---- resources ----
void ValidateResourceConfig(const Resource& r, const Value& config, Diagnostics* diags);
// Returns the upgraded state object (for schema version 0: the state as stored, every attribute
// present).
Value UpgradeResourceState(const Resource& r, const Value& stored, Diagnostics* diags);

struct PlanResult {
  Value planned_state{};
  std::vector<AttributePath> requires_replace{};
};
PlanResult PlanResourceChange(const Resource& r, const Value& prior, const Value& proposed,
                              const Value& config, Diagnostics* diags);

// Create, update or delete, chosen from which of prior and planned are null. Returns the new state
// (null after a delete). On an error after the ID was set, returns that state too so that the host
// keeps the object as tainted.
Value ApplyResourceChange(const Resource& r, const Meta& meta, const Value& prior,
                          const Value& planned, const Value& config, Diagnostics* diags);

// Null when the callback emptied the ID (the object is gone).
Value ReadResource(const Resource& r, const Meta& meta, const Value& current, Diagnostics* diags);

struct ImportedResource {
  std::string type_name{};
  Value state{};
};
std::vector<ImportedResource> ImportResourceState(const Resource& r, const std::string& type_name,
                                                  const Meta& meta, const std::string& id,
                                                  Diagnostics* diags);

}  // namespace tfsdk

#endif  // TFSDK_ENGINE_H_
