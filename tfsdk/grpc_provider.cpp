#include "tfsdk/grpc_provider.h"

#include <exception>
#include <utility>

#include "tfsdk/crash.h"
#include "tfsdk/proto_convert.h"
#include "tfsdk/write_only.h"
#include "util/format.h"
#include "util/log.h"

namespace tfsdk {

// The flag is set under the mutex, so a waiter that has just found it false cannot miss the
// wake-up before it goes to sleep. Nothing here sets it back to false, so later waits return at
// once.
void ShutdownSignal::Notify() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    notified_ = true;
  }
  // Called after the lock is released, so that woken threads do not run straight into a mutex
  // still held here.
  cv_.notify_all();
}

bool ShutdownSignal::notified() const {
  std::lock_guard<std::mutex> lock(mu_);
  return notified_;
}

// The predicate covers both a Notify that came before the wait, which makes this return
// immediately, and spurious wake-ups, after which it sleeps again.
void ShutdownSignal::Wait() const {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return notified_; });
}

// Returns the flag, not the reason for waking: true as soon as Notify has run, false if `ms`
// milliseconds pass without it. With 100, a signal after 30 ms returns true at about 30 ms.
bool ShutdownSignal::WaitFor(int ms) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return notified_; });
}

namespace {

// Runs a handler body; an escaping exception becomes an error diagnostic rather than the end of
// the process.
template <class Response, class Body>
grpc::Status Guarded(const char* rpc, Response* resp, Body body) {
  // Provider code runs on the server's worker threads: a stack overflow there must be reported.
  EnsureThreadCrashStack();
  // Declared outside the try block so that diagnostics gathered before an exception are still
  // sent, followed by the one for the exception itself.
  Diagnostics diags;
  try {
    body(&diags);
  } catch (const std::exception& e) {
    diags.push_back(ErrorDiagnostic("Internal error in the provider",
                                    util::Format("%s failed: %s", rpc, e.what())));
  } catch (...) {
    diags.push_back(
        ErrorDiagnostic("Internal error in the provider", util::Format("%s failed", rpc)));
  }
  // Failures travel as diagnostics in the response, and the gRPC status stays OK; a failing status
  // would be reported as a broken call rather than as a provider error. Fields that the body set
  // before it returned early or threw are sent as well.
  AppendDiagnostics(diags, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

// Decodes and encodes the values of one type; a value that does not fit is an error diagnostic
// naming the request or answer field.
class Codec {
 public:
  // Holds a reference and a pointer, owning neither: the type and the diagnostics list must
  // outlive the codec. Within a handler both do, since the type sits in the server and the list in
  // Guarded's frame.
  Codec(const HostType& type, Diagnostics* diags) : type_(type), diags_(diags) {}

  // False, with the diagnostic, when `dv` does not decode.
  bool Decode(const tfplugin5::DynamicValue& dv, const char* field, Value* out) const {
    // `out` is assigned only on success, so after a false return it still holds what the caller
    // put there.
    auto v = DecodeDynamicValue(dv, type_);
    if (!v.ok()) {
      diags_->push_back(ErrorDiagnostic("Invalid value from Terraform",
                                        util::Format("cannot decode %s: %v", field, v.error())));
      return false;
    }
    *out = std::move(*v);
    return true;
  }

  // Gives the caller no result: a value that does not fit shows up solely as an error diagnostic.
  // Handlers therefore encode as a last step, where nothing further depends on it.
  void Encode(const Value& value, const char* field, tfplugin5::DynamicValue* out) const {
    if (auto st = EncodeDynamicValue(value, type_, out); !st.ok()) {
      diags_->push_back(ErrorDiagnostic("Invalid value from the provider",
                                        util::Format("cannot encode %s: %v", field, st.error())));
    }
  }

 private:
  const HostType& type_;
  Diagnostics* diags_;
};

}  // namespace

// An unknown name adds the table's own error and returns null, so callers just return. The result
// points into the table rather than to a copy, and is valid for as long as the entry stays there.
template <class Type>
const Type* ProviderServer::TypeTable<Type>::Find(const std::string& type_name,
                                                  Diagnostics* diags) const {
  auto it = types.find(type_name);
  if (it != types.end()) return &it->second;
  diags->push_back(unknown(type_name));
  return nullptr;
}

// The body runs only for a type the provider offers, with a codec bound to that type. The lookup
// happens inside Guarded, so an unknown type name is answered as a diagnostic too. Any request
// message with a type_name() can be used.
template <class Type, class Request, class Response, class Body>
grpc::Status ProviderServer::OnType(const TypeTable<Type>& table, const char* rpc,
                                    const Request& req, Response* resp, Body body) const {
  return Guarded(rpc, resp, [&](Diagnostics* diags) {
    const Type* t = table.Find(req.type_name(), diags);
    if (t == nullptr) return;
    body(*t, Codec(*t->type, diags), diags);
  });
}

// The initializers read provider_, not the parameter, which has been moved from by then; provider_
// must therefore be initialized before provider_type_. The table entries keep pointers to
// definitions inside provider_, so it must not be changed or moved once they are built.
ProviderServer::ProviderServer(Provider provider)
    : provider_(std::move(provider)),
      provider_type_(ObjectTypeOf(provider_.schema, false)),
      resources_{.types = {}, .unknown = UnknownResourceTypeDiagnostic},
      data_sources_{.types = {}, .unknown = UnknownDataSourceTypeDiagnostic} {
  *schema_.mutable_provider() = ToProtoSchema(provider_.schema, 0, /*with_id=*/false);
  auto* caps = schema_.mutable_server_capabilities();
  // Tells the host that it may skip GetSchema and use a schema it already has. Other handlers must
  // therefore not depend on GetSchema having been called, which holds because everything they need
  // is built in this constructor.
  caps->set_get_provider_schema_optional(true);
  auto& resource_schemas = *schema_.mutable_resource_schemas();
  for (const auto& [name, r] : provider_.resources) {
    resources_.types.emplace(name, ResourceType(r));
    // Converts the schema as declared and asks for "id" to be added, whereas the data source loop
    // below passes a schema that already contains it. Mixing the two up would lose "id" or add it
    // twice.
    resource_schemas[name] = ToProtoSchema(r.schema, r.schema_version, /*with_id=*/true);
  }
  auto& data_source_schemas = *schema_.mutable_data_source_schemas();
  for (const auto& [name, ds] : provider_.data_sources) {
    // The entry is built first because its schema, with "id" included, is what gets converted.
    // Data sources have no stored state to upgrade, so their version is 0.
    const DataSourceType& dt = data_sources_.types.emplace(name, DataSourceType(ds)).first->second;
    data_source_schemas[name] = ToProtoSchema(*dt.schema, 0, /*with_id=*/false);
  }
  // A schema the host cannot honour stops every command at its first schema request.
  AppendDiagnostics(ValidateWriteOnlySchemas(provider_), schema_.mutable_diagnostics());
}

// Has three outcomes. Before Configure has succeeded it returns false with an error. With settings
// still unknown it returns false with an error if `unknown` is null; otherwise it returns true and
// fills in their names, and the caller must then not use `meta` for API calls, because the
// configure hook has not run. Fully configured, it returns true with `meta` set and leaves
// `unknown` alone. The record is copied out under the lock, so callbacks run without holding it.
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

// Callers dereference the result at once, so they must first have had true from ConfiguredMeta:
// Configure stores the list in the same step that marks the provider configured. The shared
// pointer keeps the list alive for the length of the call even if another Configure replaces it
// meanwhile.
std::shared_ptr<const std::vector<std::string>> ProviderServer::ConfiguredSecrets() const {
  std::lock_guard<std::mutex> lock(mu_);
  return secrets_;
}

SecretTexts ProviderServer::CallSecrets(const Meta& meta) const {
  return [settings = ConfiguredSecrets(), held = provider_.held_secrets, meta] {
    std::vector<std::string> out = *settings;
    if (held && meta) {
      std::vector<std::string> more = held(meta);
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  };
}

// Lists type names without their schemas, a much smaller answer than GetSchema gives. The
// capabilities are copied from the stored schema so that both answers agree.
grpc::Status ProviderServer::GetMetadata(grpc::ServerContext*,
                                         const tfplugin5::GetProviderMetadata::Request*,
                                         tfplugin5::GetProviderMetadata::Response* resp) {
  *resp->mutable_server_capabilities() = schema_.server_capabilities();
  for (const auto& [name, _] : resources_.types) resp->add_resources()->set_type_name(name);
  for (const auto& [name, _] : data_sources_.types) resp->add_data_sources()->set_type_name(name);
  return grpc::Status::OK;
}

grpc::Status ProviderServer::GetSchema(grpc::ServerContext*,
                                       const tfplugin5::GetProviderSchema::Request*,
                                       tfplugin5::GetProviderSchema::Response* resp) {
  *resp = schema_;
  return grpc::Status::OK;
}

grpc::Status ProviderServer::PrepareProviderConfig(
    grpc::ServerContext*, const tfplugin5::PrepareProviderConfig::Request* req,
    tfplugin5::PrepareProviderConfig::Response* resp) {
  return Guarded("PrepareProviderConfig", resp, [&](Diagnostics* diags) {
    Codec codec(*provider_type_, diags);
    Value config;
    if (!codec.Decode(req->config(), "config", &config)) return;
    Value prepared = tfsdk::PrepareProviderConfig(provider_, config, diags);
    ValidateConfig(provider_.schema, prepared, diags);
    if (provider_.validate)
      provider_.validate(config.is_null() ? Value::Object({}) : config, diags);
    if (HasError(*diags)) return;
    // The host does not use a prepared config (Configure applies the defaults again) and warns
    // when the answer differs from what it sent, so the config goes back as it came.
    *resp->mutable_prepared_config() = req->config();
  });
}

grpc::Status ProviderServer::ValidateResourceTypeConfig(
    grpc::ServerContext*, const tfplugin5::ValidateResourceTypeConfig::Request* req,
    tfplugin5::ValidateResourceTypeConfig::Response* resp) {
  return OnResource("ValidateResourceTypeConfig", *req, resp,
                    [&](const ResourceType& rt, const Codec& codec, Diagnostics* diags) {
                      Value config;
                      if (!codec.Decode(req->config(), "config", &config)) return;
                      ClientCapabilities caps;
                      // The capability comes with the request and is not remembered, so a host
                      // that does not send it gets the protobuf default, false, and write-only
                      // attributes set in the config are reported as errors.
                      caps.write_only_attributes_allowed =
                          req->client_capabilities().write_only_attributes_allowed();
                      ValidateResourceConfig(rt, config, diags, caps);
                    });
}

grpc::Status ProviderServer::ValidateDataSourceConfig(
    grpc::ServerContext*, const tfplugin5::ValidateDataSourceConfig::Request* req,
    tfplugin5::ValidateDataSourceConfig::Response* resp) {
  return OnDataSource("ValidateDataSourceConfig", *req, resp,
                      [&](const DataSourceType& dt, const Codec& codec, Diagnostics* diags) {
                        Value config;
                        if (!codec.Decode(req->config(), "config", &config)) return;
                        tfsdk::ValidateDataSourceConfig(dt, config, diags);
                      });
}

grpc::Status ProviderServer::UpgradeResourceState(
    grpc::ServerContext*, const tfplugin5::UpgradeResourceState::Request* req,
    tfplugin5::UpgradeResourceState::Response* resp) {
  return OnResource(
      "UpgradeResourceState", *req, resp,
      [&](const ResourceType& rt, const Codec& codec, Diagnostics* diags) {
        // Refused only when the flat map is the sole content. If JSON is present it is decoded and
        // the flat map ignored; if both are empty, DecodeRawState decides.
        if (req->raw_state().json().empty() && !req->raw_state().flatmap().empty()) {
          diags->push_back(ErrorDiagnostic(
              "Unsupported state format",
              "The stored state is in the flat format of very old Terraform versions, which this "
              "provider cannot read."));
          return;
        }
        auto stored = DecodeRawState(req->raw_state(), *rt.type);
        if (!stored.ok()) {
          diags->push_back(ErrorDiagnostic("Invalid stored state",
                                           util::Format("cannot decode the stored state of %s: %v",
                                                        req->type_name(), stored.error())));
          return;
        }
        Value upgraded = tfsdk::UpgradeResourceState(rt, *stored, diags);
        // Warnings alone do not stop the answer; with an error, upgraded_state stays unset.
        if (HasError(*diags)) return;
        codec.Encode(upgraded, "upgraded_state", resp->mutable_upgraded_state());
      });
}

grpc::Status ProviderServer::Configure(grpc::ServerContext*,
                                       const tfplugin5::Configure::Request* req,
                                       tfplugin5::Configure::Response* resp) {
  return Guarded("Configure", resp, [&](Diagnostics* diags) {
    Value config;
    if (!Codec(*provider_type_, diags).Decode(req->config(), "config", &config)) return;
    // The host does not keep the prepared config, so environment defaults are applied again.
    Value prepared = tfsdk::PrepareProviderConfig(provider_, config, diags);
    if (HasError(*diags)) return;
    // Runs on the prepared config, so a setting filled in by a default is not counted as missing.
    // With unknown settings the hook is skipped and `meta` keeps its initial value, yet the
    // provider is still marked configured below; that is how ConfiguredMeta tells "put off" from
    // "not configured".
    std::vector<std::string> unknown = UnknownSettings(provider_, prepared);
    Meta meta;
    if (unknown.empty()) {
      meta = ConfigureProvider(provider_, prepared, diags);
      if (HasError(*diags)) return;
    }
    // Taken from the prepared config rather than the one received, so that secrets supplied
    // through the environment are masked as well.
    auto secrets =
        std::make_shared<const std::vector<std::string>>(ProviderSecrets(provider_, prepared));
    // Locked only now, so a slow configure hook does not block other calls. The four members
    // change together, and a call never sees the new record with the old list of unknown settings.
    // An error return above leaves the previous configuration in place.
    std::lock_guard<std::mutex> lock(mu_);
    meta_ = std::move(meta);
    secrets_ = std::move(secrets);
    unknown_settings_ = std::move(unknown);
    configured_ = true;
  });
}

grpc::Status ProviderServer::ReadResource(grpc::ServerContext*,
                                          const tfplugin5::ReadResource::Request* req,
                                          tfplugin5::ReadResource::Response* resp) {
  // The host replaces the stored private data with what we return.
  resp->set_private_(req->private_());
  return OnResource("ReadResource", *req, resp,
                    [&](const ResourceType& rt, const Codec& codec, Diagnostics* diags) {
                      Value current;
                      if (!codec.Decode(req->current_state(), "current_state", &current)) return;
                      Value new_state;
                      if (!current.is_null()) {
                        Meta meta;
                        std::vector<std::string> unknown;
                        if (!ConfiguredMeta(&meta, diags, &unknown)) return;
                        new_state =
                            unknown.empty()
                                ? tfsdk::ReadResource(rt, meta, current, diags, CallSecrets(meta))
                                : ReadWithoutConfiguration(current, unknown, diags);
                      }
                      codec.Encode(new_state, "new_state", resp->mutable_new_state());
                    });
}

grpc::Status ProviderServer::PlanResourceChange(grpc::ServerContext*,
                                                const tfplugin5::PlanResourceChange::Request* req,
                                                tfplugin5::PlanResourceChange::Response* resp) {
  resp->set_planned_private(req->prior_private());
  resp->set_legacy_type_system(kLegacyTypeSystem);
  return OnResource(
      "PlanResourceChange", *req, resp,
      [&](const ResourceType& rt, const Codec& codec, Diagnostics* diags) {
        // Planning does not ask for the configured record, so it works the same while configuring
        // is put off. Prior is null on create and proposed is null on destroy; both still have to
        // decode.
        Value prior, proposed, config;
        // Decoding stops at the first value that fails, so the host gets one diagnostic, not
        // three.
        if (!codec.Decode(req->prior_state(), "prior_state", &prior) ||
            !codec.Decode(req->proposed_new_state(), "proposed_new_state", &proposed) ||
            !codec.Decode(req->config(), "config", &config)) {
          return;
        }
        PlanResult plan = tfsdk::PlanResourceChange(rt, prior, proposed, config, diags);
        if (HasError(*diags)) return;
        codec.Encode(plan.planned_state, "planned_state", resp->mutable_planned_state());
        for (const AttributePath& p : plan.requires_replace) {
          *resp->add_requires_replace() = ToProtoPath(p);
        }
      });
}

grpc::Status ProviderServer::ApplyResourceChange(grpc::ServerContext*,
                                                 const tfplugin5::ApplyResourceChange::Request* req,
                                                 tfplugin5::ApplyResourceChange::Response* resp) {
  resp->set_private_(req->planned_private());
  resp->set_legacy_type_system(kLegacyTypeSystem);
  return OnResource("ApplyResourceChange", *req, resp,
                    [&](const ResourceType& rt, const Codec& codec, Diagnostics* diags) {
                      Value prior, planned, config;
                      if (!codec.Decode(req->prior_state(), "prior_state", &prior) ||
                          !codec.Decode(req->planned_state(), "planned_state", &planned) ||
                          !codec.Decode(req->config(), "config", &config)) {
                        // Keep what is stored: a failed decode must not drop the object from state.
                        *resp->mutable_new_state() = req->prior_state();
                        return;
                      }
                      Meta meta;
                      if (!ConfiguredMeta(&meta, diags)) {
                        *resp->mutable_new_state() = req->prior_state();
                        return;
                      }
                      Value new_state = tfsdk::ApplyResourceChange(rt, meta, prior, planned, config,
                                                                   diags, CallSecrets(meta));
                      codec.Encode(new_state, "new_state", resp->mutable_new_state());
                    });
}

grpc::Status ProviderServer::ImportResourceState(grpc::ServerContext*,
                                                 const tfplugin5::ImportResourceState::Request* req,
                                                 tfplugin5::ImportResourceState::Response* resp) {
  return OnResource(
      "ImportResourceState", *req, resp,
      [&](const ResourceType& rt, const Codec&, Diagnostics* diags) {
        Meta meta;
        if (!ConfiguredMeta(&meta, diags)) return;
        std::vector<ImportedResource> imported = tfsdk::ImportResourceState(
            rt, req->type_name(), meta, req->id(), diags, CallSecrets(meta));
        if (HasError(*diags)) return;
        for (const ImportedResource& ir : imported) {
          const ResourceType* irt = resources_.Find(ir.type_name, diags);
          if (irt == nullptr) return;
          auto* out = resp->add_imported_resources();
          out->set_type_name(ir.type_name);
          Codec(*irt->type, diags).Encode(ir.state, "imported state", out->mutable_state());
        }
      });
}

grpc::Status ProviderServer::ReadDataSource(grpc::ServerContext*,
                                            const tfplugin5::ReadDataSource::Request* req,
                                            tfplugin5::ReadDataSource::Response* resp) {
  return OnDataSource("ReadDataSource", *req, resp,
                      [&](const DataSourceType& dt, const Codec& codec, Diagnostics* diags) {
                        Value config;
                        if (!codec.Decode(req->config(), "config", &config)) return;
                        Meta meta;
                        if (!ConfiguredMeta(&meta, diags)) return;
                        Value state =
                            tfsdk::ReadDataSource(dt, meta, config, diags, CallSecrets(meta));
                        if (HasError(*diags)) return;
                        codec.Encode(state, "state", resp->mutable_state());
                      });
}

grpc::Status ProviderServer::GetFunctions(grpc::ServerContext*,
                                          const tfplugin5::GetFunctions::Request*,
                                          tfplugin5::GetFunctions::Response*) {
  // The empty response tells the host that the provider offers no functions.
  return grpc::Status::OK;
}

grpc::Status ProviderServer::Stop(grpc::ServerContext*, const tfplugin5::Stop::Request*,
                                  tfplugin5::Stop::Response*) {
  // Callbacks are bounded by their own HTTP time limits; in-flight calls finish on their own.
  util::LogInfo("stop requested by the host");
  return grpc::Status::OK;
}

grpc::Status ControllerServer::Shutdown(grpc::ServerContext*, const plugin::Empty*,
                                        plugin::Empty*) {
  // Just raises the signal and answers; whoever waits on it does the stopping, so this call can
  // still be answered normally.
  shutdown_->Notify();
  return grpc::Status::OK;
}

grpc::Status StdioServer::StreamStdio(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                                      grpc::ServerWriter<plugin::StdioData>*) {
  // Writes nothing and holds the stream open until the host cancels or shutdown is signalled.
  // Cancellation does not wake the wait, hence the slices of 100 ms: a cancel is noticed within
  // about that time, a shutdown at once.
  while (!ctx->IsCancelled() && !shutdown_->WaitFor(100)) {
  }
  return grpc::Status::OK;
}

grpc::Status HealthServer::Check(grpc::ServerContext*,
                                 const grpc::health::v1::HealthCheckRequest* req,
                                 grpc::health::v1::HealthCheckResponse* resp) {
  // An empty service name asks about the server as a whole. So "" and "plugin" are answered
  // SERVING, and any other name gets NOT_FOUND.
  if (!req->service().empty() && req->service() != "plugin") {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
  }
  resp->set_status(grpc::health::v1::HealthCheckResponse::SERVING);
  return grpc::Status::OK;
}

}  // namespace tfsdk
