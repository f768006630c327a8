/*
 * Builds the type tables and the schema answer once, hands out the configured record, and
 * implements the shutdown signal. What the constructor fills is read later without a lock;
 * ConfiguredMeta and ConfiguredSecrets copy the changing part out under `mu_`, so their callers
 * work on it without holding the lock.
 */
#include "tfsdk/internal/grpc_provider.h"

#include <utility>

#include "tfsdk/internal/proto_convert.h"
#include "tfsdk/internal/write_only.h"

namespace tfsdk {

void ShutdownSignal::Notify() {
  {
    // Setting the flag under the lock keeps a waiter from missing the wake-up between testing the
    // flag and going to sleep.
    std::lock_guard<std::mutex> lock(mu_);
    notified_ = true;
  }
  cv_.notify_all();
}

bool ShutdownSignal::notified() const {
  std::lock_guard<std::mutex> lock(mu_);
  return notified_;
}

void ShutdownSignal::Wait() const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate returns at once if the signal came before the wait, and sleeps on after a
  // spurious wake-up.
  cv_.wait(lock, [this] { return notified_; });
}

bool ShutdownSignal::WaitFor(int ms) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return notified_; });
}

ProviderServer::ProviderServer(Provider provider)
    : provider_(std::move(provider)),
      provider_type_(ObjectTypeOf(provider_.schema, false)),
      resources_{.types = {}, .unknown = UnknownResourceTypeDiagnostic},
      data_sources_{.types = {}, .unknown = UnknownDataSourceTypeDiagnostic} {
  *schema_.mutable_provider() = ToProtoSchema(provider_.schema, 0, /*with_id=*/false);
  auto* caps = schema_.mutable_server_capabilities();
  caps->set_get_provider_schema_optional(true);
  auto& resource_schemas = *schema_.mutable_resource_schemas();
  for (const auto& [name, r] : provider_.resources) {
    // ResourceType keeps the address of `r`, so the loop must run over `provider_`, which lives as
    // long as the table, and by reference.
    resources_.types.emplace(name, ResourceType(r));
    resource_schemas[name] = ToProtoSchema(r.schema, r.schema_version, /*with_id=*/true);
  }
  auto& data_source_schemas = *schema_.mutable_data_source_schemas();
  for (const auto& [name, ds] : provider_.data_sources) {
    const DataSourceType& dt = data_sources_.types.emplace(name, DataSourceType(ds)).first->second;
    data_source_schemas[name] = ToProtoSchema(*dt.schema, 0, /*with_id=*/false);
  }
  // A schema the host cannot honour stops every command at its first schema request.
  AppendDiagnostics(ValidateWriteOnlySchemas(provider_), schema_.mutable_diagnostics());
}

bool ProviderServer::ConfiguredMeta(Meta* meta, Diagnostics* diags,
                                    std::vector<std::string>* unknown) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (!configured_) {
    diags->push_back(ErrorDiagnostic("Provider not configured",
                                     "The provider was asked to manage a resource before it was "
                                     "configured."));
    return false;
  }
  if (!unknown_settings_.empty()) {
    if (unknown == nullptr) {
      diags->push_back(UnknownSettingsError(unknown_settings_));
      return false;
    }
    *unknown = unknown_settings_;
  }
  *meta = meta_;
  return true;
}

std::shared_ptr<const std::vector<std::string>> ProviderServer::ConfiguredSecrets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return secrets_;
}

SecretTexts ProviderServer::CallSecrets(const Meta& meta) const {
  // The closure owns what it captures, so it can outlive this call and takes no lock when run. The
  // held secrets are fetched at that point, and only if there is both a hook and a configured
  // record.
  return [settings = ConfiguredSecrets(), held = provider_.held_secrets, meta] {
    std::vector<std::string> out = *settings;
    if (held && meta) {
      std::vector<std::string> more = held(meta);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  };
}

}  // namespace tfsdk
