/*
 * Configures the provider and handles settings whose values are not known yet. ConfigureProvider
 * runs the configure callback and returns the Meta that resource and data source callbacks
 * receive. UnknownSettings lists the settings that stand in the way; the list then words either a
 * warning, where a read can fall back on stored state, or an error, where the operation cannot go
 * on.
 */
#include "tfsdk/internal/engine.h"
#include "tfsdk/internal/engine_support.h"
#include "tfsdk/internal/write_only.h"

namespace tfsdk {

using engine_internal::Call;
using engine_internal::Error;

Meta ConfigureProvider(const Provider& p, const Value& config, Diagnostics* diags,
                       const HostInfo& host) {
  // A provider without a configure callback gets a placeholder that is not null, which keeps it
  // distinct from the null returned after a failure.
  if (!p.configure) return std::make_shared<int>(0);
  ResourceData d(std::make_shared<const SchemaMap>(p.schema), Value(),
                 config.is_null() ? Value::Object({}) : config);
  Meta meta;
  util::Status st = Call("configure", [&]() -> util::Status {
    auto res = p.configure(d, host);
    if (!res.ok()) return res.error();
    meta = std::move(*res);
    return util::Status::Ok();
  });
  if (!st.ok()) {
    diags->push_back(Error(st.error().message()));
    return nullptr;
  }
  return meta;
}

std::vector<std::string> ProviderSecrets(const Provider& p, const Value& config) {
  return SensitiveTexts(p.schema, config);
}

std::vector<std::string> UnknownSettings(const Provider& p, const Value& config) {
  std::vector<std::string> out;
  for (const auto& [name, s] : p.schema) {
    // If the config as a whole is unknown, every setting is listed. A setting that is known only
    // in part, such as a list with one unknown element, counts as unknown too.
    if (config.is_unknown() || !config.At(name).IsWhollyKnown()) out.push_back(name);
  }
  return out;
}

namespace {

// "a", "a and b", "a, b and c".
std::string Names(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

const char* Settings(const std::vector<std::string>& names) {
  return names.size() == 1 ? "setting" : "settings";
}

}  // namespace

// The object is returned unchanged with a warning, not an error, so planning can continue. For one
// setting named region the text begins "The provider setting region is only known after apply".
Value ReadWithoutConfiguration(const Value& current, const std::vector<std::string>& unknown,
                               Diagnostics* diags) {
  diags->push_back(Diagnostic{
      Diagnostic::Severity::kWarning, util::Format("Provider %s not known yet", Settings(unknown)),
      util::Format("The provider %s %s %s only known after apply, so this object was not read "
                   "from the API: the plan uses its stored state.",
                   Settings(unknown), Names(unknown), unknown.size() == 1 ? "is" : "are"),
      std::nullopt});
  return current;
}

// The diagnostic is returned and not added to any list, so the caller must report it.
Diagnostic UnknownSettingsError(const std::vector<std::string>& unknown) {
  return Error(util::Format("Provider %s not known", Settings(unknown)),
               util::Format("The provider %s %s %s not known, so the provider cannot be "
                            "configured for this operation.",
                            Settings(unknown), Names(unknown), unknown.size() == 1 ? "is" : "are"));
}

}  // namespace tfsdk
