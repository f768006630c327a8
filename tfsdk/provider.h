// Provider and resource definitions as provider authors write them, and the configured record
// ("meta") that the configure hook returns and every resource callback receives.
//
//   tfsdk::Provider p;
//   p.schema = {{"stack_id", {.type = tfsdk::ValueType::kString, .optional = true}}};
//   p.resources["example_thing"] = ThingResource();
//   p.data_sources["example_thing"] = ThingDataSource();
//   p.configure = [](tfsdk::ResourceData& d, const tfsdk::HostInfo& host)
//       -> util::Result<tfsdk::Meta> { ... };
//   tfsdk::Serve({.provider_factory = [] { return MakeProvider(); }});
#ifndef TFSDK_PROVIDER_H_
#define TFSDK_PROVIDER_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tfsdk/diagnostics.h"
#include "tfsdk/resource_data.h"
#include "tfsdk/schema.h"
#include "util/error.h"

namespace tfsdk {

// The configured record; the provider casts it back to its own type
// (std::static_pointer_cast<const Config>(meta)).
using Meta = std::shared_ptr<const void>;

using CrudFunc = std::function<util::Status(ResourceData& d, const Meta& meta)>;
// Returns the resource data to store (the host then reads each of them).
using ImportFunc =
    std::function<util::Result<std::vector<ResourceData>>(ResourceData& d, const Meta& meta)>;
// What the host says of itself when it configures the provider.
struct HostInfo {
  std::string terraform_version{};  // "1.11.4"; empty when the host sends none
};
using ConfigureFunc =
    std::function<util::Result<Meta>(ResourceData& settings, const HostInfo& host)>;
// Texts that the configured record holds and that no error may show, beyond the values of the
// sensitive settings (masked already): a token read from the file a setting names, or fetched
// with the credentials it holds. Asked each time an error is about to be shown.
using HeldSecretsFunc = std::function<std::vector<std::string>(const Meta& meta)>;
// The host asks the provider to stop (the user pressed Ctrl-C): work under way should end soon,
// and nothing new should start. Called once per Stop, from the RPC thread, while callbacks may run.
using StopFunc = std::function<void(const Meta& meta)>;

// Checks of a whole configuration that no single attribute's hook can make (attributes that must
// agree with each other). Gets the configuration object as the host sends it, where any value may
// be null or unknown (leave those alone); adds error diagnostics, each on the attribute to show.
// It runs when the host validates the configuration, and again on the planned value before a
// create or an update, when the values unknown at validation are known.
using ConfigCheckFunc = std::function<void(const Value& config, std::vector<Diagnostic>* diags)>;

struct Resource {
  SchemaMap schema{};  // without "id": every resource gets the implicit computed-only "id"
  // Markdown, as for an attribute's description: what an object of this type is, and what its
  // implicit "id" holds.
  std::string description{};
  std::string id_description{};
  int schema_version = 0;
  ConfigCheckFunc validate{};
  CrudFunc create{};
  CrudFunc read{};
  CrudFunc update{};  // absent: every change of a non-computed attribute must be force-new
  CrudFunc delete_{};
  ImportFunc importer{};  // absent: the type cannot be imported
};

// A data source: its arguments and computed attributes in one schema, and one callback. `read` gets
// resource data whose planned value is the configuration (no prior state); it sets the computed
// attributes and the ID, and the data source's state is what it leaves. An empty ID after a
// successful read is an error.
struct DataSource {
  SchemaMap schema{};  // without "id": every data source gets the implicit computed-only "id"
  std::string description{};     // markdown: what the data source reads
  std::string id_description{};  // of the implicit "id", unless the schema declares its own
  CrudFunc read{};
  // For a data source that shows what a resource of this schema holds: its state holds null
  // wherever that resource's state would after an import of the same object (an attribute that
  // is not computed and that the read gives as its zero value), not the zero value.
  SchemaMap reads_like{};
};

struct Provider {
  SchemaMap schema{};         // provider settings
  std::string description{};  // markdown: what the provider manages, shown for its settings
  std::map<std::string, Resource> resources{};
  std::map<std::string, DataSource> data_sources{};
  ConfigureFunc configure{};
  // Checks of the settings beyond the schema's, run when the host validates them (with the
  // configuration as the host sends it, before the environment defaults).
  ConfigCheckFunc validate{};
  HeldSecretsFunc held_secrets{};  // absent: the record holds none
  StopFunc stop{};                 // absent, or not configured yet: Stop does nothing
};

// The provider's schemas as JSON for documentation tools: {"provider", "resources",
// "data_sources"}, each schema a {"description", "attributes"} whose attributes (the implicit "id"
// included) hold the host's view ("block" for a nested block, "required", "optional", "computed"
// as the host sees them, "sensitive", "write_only", "min_items", "max_items") and what the host
// does not show: "force_new", "default", "env" (variable and fallback), "conflicts_with", the
// element type of a list or map ("elem"), and the "attributes" of every list of blocks, computed
// ones included. Cannot fail.
std::string DescribeProvider(const Provider& p);

}  // namespace tfsdk

#endif  // TFSDK_PROVIDER_H_
