/*
 * Answers the provider-level calls of the plugin protocol: listing types, returning the schema,
 * checking and applying the provider configuration, and stopping. Configure replaces the shared
 * state (meta_, secrets_, unknown_settings_, configured_) under mu_, and StopWork reads part of it
 * under the same lock. The two configuration handlers run inside Guarded, which hands them a
 * diagnostics list, and they return early once it holds an error.
 */
#include "tfsdk/internal/grpc_handler_support.h"
#include "util/log.h"

namespace tfsdk {

using grpc_internal::Codec;
using grpc_internal::Guarded;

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
    // The schema check sees the config with defaults applied, while the provider's own hook gets
    // it as decoded, with a null config replaced by an empty object.
    ValidateConfig(provider_.schema, prepared, diags);
    if (provider_.validate)
      provider_.validate(config.is_null() ? Value::Object({}) : config, diags);
    if (HasError(*diags)) return;
    // The host does not use a prepared config (Configure applies the defaults again) and warns
    // when the answer differs from what it sent, so the config goes back as it came.
    *resp->mutable_prepared_config() = req->config();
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
    // While some settings are still unknown the provider is not configured: meta stays empty and
    // the names are stored for the resource calls to consult.
    std::vector<std::string> unknown = UnknownSettings(provider_, prepared);
    Meta meta;
    if (unknown.empty()) {
      meta = ConfigureProvider(provider_, prepared, diags,
                               HostInfo{.terraform_version = req->terraform_version()});
      if (HasError(*diags)) return;
    }
    auto secrets =
        std::make_shared<const std::vector<std::string>>(ProviderSecrets(provider_, prepared));
    // Everything that can fail is done before the lock, so an early return above leaves the
    // previous configuration in place. The fields change together, so a reader holding mu_ cannot
    // pair a new meta_ with old secrets_.
    std::lock_guard<std::mutex> lock(mu_);
    meta_ = std::move(meta);
    secrets_ = std::move(secrets);
    unknown_settings_ = std::move(unknown);
    configured_ = true;
  });
}

grpc::Status ProviderServer::GetFunctions(grpc::ServerContext*,
                                          const tfplugin5::GetFunctions::Request*,
                                          tfplugin5::GetFunctions::Response*) {
  return grpc::Status::OK;
}

grpc::Status ProviderServer::Stop(grpc::ServerContext*, const tfplugin5::Stop::Request*,
                                  tfplugin5::Stop::Response*) {
  util::LogInfo("stop requested by the host");
  StopWork();
  return grpc::Status::OK;
}

// Copies meta_ under the lock but calls the hook after releasing it, so a slow hook does not hold
// up handlers that need mu_. Nothing happens before the first successful Configure, or when meta_
// is empty because settings were unknown.
void ProviderServer::StopWork() {
  Meta meta;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (configured_) meta = meta_;
  }
  if (meta && provider_.stop) provider_.stop(meta);
}

}  // namespace tfsdk
