/*
 * Answers the two data source RPCs, one that checks a configuration and one that reads. Both run
 * inside OnDataSource, which finds the type, supplies its codec and sends `diags` with the answer,
 * so a body reports a failure by adding to `diags` and returning.
 */
#include "tfsdk/internal/grpc_handler_support.h"

namespace tfsdk {

using grpc_internal::Codec;

grpc::Status ProviderServer::ValidateDataSourceConfig(
    grpc::ServerContext*, const tfplugin5::ValidateDataSourceConfig::Request* req,
    tfplugin5::ValidateDataSourceConfig::Response* resp) {
  return OnDataSource("ValidateDataSourceConfig", *req, resp,
                      [&](const DataSourceType& dt, const Codec& codec, Diagnostics* diags) {
                        Value config;
                        if (!codec.Decode(req->config(), "config", &config)) return;
                        // The qualifier is needed: the bare name would find this member function
                        // instead of the engine's.
                        tfsdk::ValidateDataSourceConfig(dt, config, diags);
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
                        // No list for unknown settings is passed, so a read while configuring is
                        // put off ends in an error diagnostic.
                        if (!ConfiguredMeta(&meta, diags)) return;
                        Value state =
                            tfsdk::ReadDataSource(dt, meta, config, diags, CallSecrets(meta));
                        if (HasError(*diags)) return;
                        codec.Encode(state, "state", resp->mutable_state());
                      });
}

}  // namespace tfsdk
