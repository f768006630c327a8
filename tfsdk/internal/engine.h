// The protocol-independent semantics of every RPC a managed-resource provider answers. The gRPC
// handlers (grpc_provider) decode the request, call one of these, and encode the result; nothing
// here knows of protobuf. Values are whole objects in the shape that HostType(schema) gives.
//
// Each job is a file of its own: engine_defaults.cpp (defaults and the provider config),
// engine_validation.cpp, engine_provider.cpp (configure, secrets, settings not known yet),
// engine_planning.cpp, engine_apply.cpp, engine_read.cpp (refresh and state upgrade),
// engine_keep_nulls.cpp, engine_import.cpp and engine_data_sources.cpp; what they share is in
// engine_support.h and engine_support.cpp (with the resource types).
#ifndef TFSDK_INTERNAL_ENGINE_H_
#define TFSDK_INTERNAL_ENGINE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tfsdk/diagnostics.h"
#include "tfsdk/internal/host_type.h"
#include "tfsdk/provider.h"
#include "tfsdk/value.h"

namespace tfsdk {

// The error an RPC answers with when it names a resource type the provider does not offer.
Diagnostic UnknownResourceTypeDiagnostic(const std::string& type_name);

// Whether plan and apply answers carry the host's legacy_type_system flag. They do, for what is
// left that departs from the host's strict plan and apply consistency rules (the flag turns those
// departures into log warnings; scripts/strictness counts them over the e2e suite):
// - apply returns what the read-back stored, which omits values that the remote API never returns
//   (a secret configured in a plain attribute is planned as configured and stored empty);
// - a stored value that equals the config's once null and zero are alike (a "" stored before
//   null stayed null, for an attribute the config leaves out; a null stored for one that the
//   config now sets to "") is planned as stored, so that it is no change;
// - a computed map that the API adds entries to is planned unknown on create although the config
//   sets it, and on update keeps the stored entries whose difference the diff-suppression hook
//   hides, next to the config's.
// Values that the API echoes empty, defaults, spellings that a diff-suppression hook hides, and
// computed lists of blocks are planned and stored strictly. The flag relaxes nothing else: answers
// still conform to the schema type, carry every attribute, hold no unknowns after apply, and keep
// null versus non-null objects right.
inline constexpr bool kLegacyTypeSystem = true;

// A resource type as the server holds it, built once when the provider is served: the
// definition, its schema with the implicit "id" added, and the object type (HostType) that its
// values are decoded and encoded against. Where a Resource is passed instead, one is built on the
// spot.
struct ResourceType {
  ResourceType(const Resource& r);  // NOLINT: implicit on purpose

  const Resource* resource;
  std::shared_ptr<const SchemaMap> schema;  // with "id"
  HostTypePtr type;
};

// A schema map of a resource with its implicit "id" added.
std::shared_ptr<const SchemaMap> ResourceSchemaWithId(const Resource& r);

// ---- provider ----
// Applies default-from-environment and defaults to the provider config; returns the prepared
// config (unknowns left as they are). A variable whose text does not fit the attribute's type is
// an error diagnostic.
Value PrepareProviderConfig(const Provider& p, const Value& config, Diagnostics* diags);
// Checks a config object against its schema: required attributes, values set for computed-only
// attributes, conflicts-with, min/max items of lists, value types (a fraction for an int) and the
// validation hooks. Every diagnostic carries the attribute's path; unknown values are skipped.
void ValidateConfig(const SchemaMap& schema, const Value& config, Diagnostics* diags);
// Runs the configure hook with the prepared config and what the host said of itself; returns the
// configured record, or null with an error diagnostic whose summary is the hook's error text. No
// hook: an empty record.
Meta ConfigureProvider(const Provider& p, const Value& config, Diagnostics* diags,
                       const HostInfo& host = {});
// The texts of the sensitive and write-only settings of the provider's configuration `config`.
std::vector<std::string> ProviderSecrets(const Provider& p, const Value& config);

// The provider's own secret texts, gathered only when an error is to be shown (a token fetched
// by the failing call itself is among them then). Empty: none.
using SecretTexts = std::function<std::vector<std::string>()>;

// The provider settings (top-level names, in schema order) whose values are not wholly known: while
// planning, a setting may be built from values of other resources. Configuring is then put off:
// the configure hook does not run, plans that need no API call go ahead, and the host configures
// again at apply with every value known, when the hook's checks run as usual.
std::vector<std::string> UnknownSettings(const Provider& p, const Value& config);
// A refresh while configuring is put off: the stored state is kept, with one warning that names
// the settings.
Value ReadWithoutConfiguration(const Value& current, const std::vector<std::string>& unknown,
                               Diagnostics* diags);
// The error of any other call that needs the configured provider while configuring is put off.
Diagnostic UnknownSettingsError(const std::vector<std::string>& unknown);

// What the host says it accepts (sent with validation and most resource RPCs).
struct ClientCapabilities {
  bool write_only_attributes_allowed = false;
};

// ---- resources ----
// Every answer below that carries a plan or a state holds null for each write-only attribute
// (tfsdk/internal/write_only.h), at every depth.

// ValidateConfig (the implicit "id" included, which a configuration cannot set), the resource's own
// check (Resource::validate), and an error for every write-only attribute set when the host does
// not accept
// them.
void ValidateResourceConfig(const ResourceType& rt, const Value& config, Diagnostics* diags,
                            const ClientCapabilities& caps = {});
// What ValidateResourceConfig checks beyond the host's own rules, run on the configuration of an
// apply, where the values unknown at validation are known: the validation hooks and the resource's
// own check (Resource::validate).
void CheckValuesBeforeApply(const ResourceType& rt, const Value& config, Diagnostics* diags);
// Returns the upgraded state object (for schema version 0: the state as stored, every attribute
// present).
Value UpgradeResourceState(const ResourceType& rt, const Value& stored, Diagnostics* diags);

struct PlanResult {
  Value planned_state{};
  std::vector<AttributePath> requires_replace{};
};
// Planning, attribute by attribute (nested blocks element by element):
// - a null proposed value (a destroy) plans null;
// - a computed attribute left out of the config keeps its prior value; on create, and in a block
//   element new to the list, it is unknown (its default if it has one); "id" likewise;
// - on create, an attribute marked extended_on_create is unknown, set in the config or not;
// - otherwise the proposed value, or the default when it is null;
// - on update, a difference hidden by the diff-suppression hook (called with the dotted path, old
//   and new text, per scalar, per list element and per map entry plus the map's ".%" count) keeps
//   the prior value, and so does a value equal to the prior one once null and zero are alike;
// - on update, a changed force-new attribute (any changed attribute that is not computed-only,
//   when the resource has no update callback) adds its path to requires_replace, and computed
//   attributes are planned as on create;
// - on update, a plan equal to the prior state (null and zero alike) returns the prior state.
PlanResult PlanResourceChange(const ResourceType& rt, const Value& prior, const Value& proposed,
                              const Value& config, Diagnostics* diags);

// Null stays null. `reference` is what the result must agree with: the planned state of an apply,
// or the stored state a refresh starts from. Where it holds null for an attribute that is not
// computed and `result` holds that type's zero value or an empty collection, the returned object
// holds null (but not where the attribute's default is another value, for which null would stand,
// nor for a required text, number, bool or list, which keeps its zero value, what a configuration
// must write for it); inside nested blocks element by element, by position (an element beyond the
// reference's list counts as all null); a map entry that the reference does not hold (a null
// reference holds none) and `result` gives with an empty value is left out, and one that the
// reference holds null stays null (in a computed map too), as does a list element that it holds
// null at the same position. Everything else is `result` unchanged, so a value the user set reads
// back as the API gives it. Remote APIs echo unset fields as "", 0 or []; without this every apply
// would store values its plan did not show.
Value KeepNulls(const SchemaMap& block, const Value& reference, const Value& result);

// The error of a resource or data source callback becomes an error diagnostic and an error log
// line, with every text held by a sensitive or write-only attribute of the object's configuration,
// plan or state, and every text of `provider_secrets` (the provider's own: ProviderSecrets and
// what its configured record holds), masked: an API refusal may quote what it was sent. A text
// longer than 16 KiB is cut, with a note of how many bytes were left out. An error that carries an
// ErrorReport (tfsdk/diagnostics.h) shows its summary, detail and attribute instead, masked and
// cut alike.
//
// Before a create or an update, CheckValuesBeforeApply runs on `config`: its errors are returned
// with the prior state, and no callback runs.
//
// Create, update or delete, chosen from which of prior and planned are null. The callbacks read
// write-only attributes from `config` (the plan holds them null), and so an attribute that the plan
// leaves unknown for being extended_on_create; everything else comes from the plan. Returns the new
// state (null after a delete), with KeepNulls against the plan. On an error after the ID was set,
// returns that state too so that the host keeps the object as tainted. A failed update returns the
// prior state (the remote object is not known to have changed); a failed delete returns the prior
// state (the object still exists).
Value ApplyResourceChange(const ResourceType& rt, const Meta& meta, const Value& prior,
                          const Value& planned, const Value& config, Diagnostics* diags,
                          const SecretTexts& provider_secrets = {});

// Null when the callback emptied the ID (the object is gone); otherwise the read, with KeepNulls
// against `current`.
Value ReadResource(const ResourceType& rt, const Meta& meta, const Value& current,
                   Diagnostics* diags, const SecretTexts& provider_secrets = {});

struct ImportedResource {
  std::string type_name{};
  Value state{};
};
std::vector<ImportedResource> ImportResourceState(const ResourceType& rt,
                                                  const std::string& type_name, const Meta& meta,
                                                  const std::string& id, Diagnostics* diags,
                                                  const SecretTexts& provider_secrets = {});

// ---- data sources ----
// The error an RPC answers with when it names a data source type the provider does not offer.
Diagnostic UnknownDataSourceTypeDiagnostic(const std::string& type_name);
// A data source's schema with its implicit computed-only "id" (unless it declares "id" itself).
std::shared_ptr<const SchemaMap> DataSourceSchemaWithId(const DataSource& ds);

// A data source type as the server holds it, built once like a ResourceType: the definition, its
// schema with "id", and the object type of its configuration and state.
struct DataSourceType {
  DataSourceType(const DataSource& ds);  // NOLINT: implicit on purpose

  const DataSource* data_source;
  std::shared_ptr<const SchemaMap> schema;  // with "id"
  HostTypePtr type;
};

void ValidateDataSourceConfig(const DataSourceType& dt, const Value& config, Diagnostics* diags);
// Runs the read callback on the configuration and returns the data source's state, every
// attribute present and wholly known. The host reads a data source only once its configuration is
// known (an argument unknown while planning defers the read to apply), so a configuration that
// still holds unknowns is answered with an error diagnostic and no read. A failed read, or one
// that leaves the ID empty, is an error diagnostic and a null state.
Value ReadDataSource(const DataSourceType& dt, const Meta& meta, const Value& config,
                     Diagnostics* diags, const SecretTexts& provider_secrets = {});

}  // namespace tfsdk

#endif  // TFSDK_INTERNAL_ENGINE_H_
