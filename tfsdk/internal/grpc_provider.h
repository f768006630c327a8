// The gRPC services a plugin serves. Each Provider handler has the same steps: find the type the
// request names (in a table built once, when the provider is served), decode the request's values
// against that type (proto_convert), call the engine, encode the answer; the engine sees no
// protobuf. Problems with a request (an unknown type name, a value that does not decode) are
// error diagnostics in the answer, never a failed call or a crash. Data sources are one more table
// of types beside the resources: their schemas are exported with the provider's, and
// ValidateDataSourceConfig and ReadDataSource answer for them. RPCs for features the provider does
// not offer (ephemeral resources, functions, moves) answer UNIMPLEMENTED, which the host never
// reaches for undeclared types.
//
// Handlers run concurrently on the server's threads: the provider definition is fixed at
// construction, and the configured record is set under a lock.
//
// One file per family of RPCs: grpc_provider_handlers.cpp (metadata, schema, provider config,
// configure, functions, stop), grpc_resource_handlers.cpp (validate, upgrade, read, plan, apply,
// import), grpc_data_source_handlers.cpp and grpc_plugin_services.cpp (controller, stdio, health);
// grpc_provider.cpp builds the server, and grpc_handler_support.h holds what the handlers share.
#ifndef TFSDK_INTERNAL_GRPC_PROVIDER_H_
#define TFSDK_INTERNAL_GRPC_PROVIDER_H_

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "tfsdk/internal/engine.h"
#include "tfsdk/internal/host_type.h"
#include "tfsdk/proto/health.grpc.pb.h"
#include "tfsdk/proto/plugin.grpc.pb.h"
#include "tfsdk/proto/tfplugin5.grpc.pb.h"
#include "tfsdk/provider.h"

namespace tfsdk {

// Set once, by the controller's Shutdown; waited for by the serving loop and by open streams.
class ShutdownSignal {
 public:
  void Notify();
  bool notified() const;
  void Wait() const;
  // Waits at most `ms` milliseconds; true when notified.
  bool WaitFor(int ms) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool notified_ = false;
};

class ProviderServer final : public tfplugin5::Provider::Service {
 public:
  explicit ProviderServer(Provider provider);

  grpc::Status GetMetadata(grpc::ServerContext*, const tfplugin5::GetProviderMetadata::Request*,
                           tfplugin5::GetProviderMetadata::Response*) override;
  grpc::Status GetSchema(grpc::ServerContext*, const tfplugin5::GetProviderSchema::Request*,
                         tfplugin5::GetProviderSchema::Response*) override;
  grpc::Status PrepareProviderConfig(grpc::ServerContext*,
                                     const tfplugin5::PrepareProviderConfig::Request*,
                                     tfplugin5::PrepareProviderConfig::Response*) override;
  grpc::Status ValidateResourceTypeConfig(
      grpc::ServerContext*, const tfplugin5::ValidateResourceTypeConfig::Request*,
      tfplugin5::ValidateResourceTypeConfig::Response*) override;
  grpc::Status ValidateDataSourceConfig(grpc::ServerContext*,
                                        const tfplugin5::ValidateDataSourceConfig::Request*,
                                        tfplugin5::ValidateDataSourceConfig::Response*) override;
  grpc::Status UpgradeResourceState(grpc::ServerContext*,
                                    const tfplugin5::UpgradeResourceState::Request*,
                                    tfplugin5::UpgradeResourceState::Response*) override;
  grpc::Status Configure(grpc::ServerContext*, const tfplugin5::Configure::Request*,
                         tfplugin5::Configure::Response*) override;
  grpc::Status ReadResource(grpc::ServerContext*, const tfplugin5::ReadResource::Request*,
                            tfplugin5::ReadResource::Response*) override;
  grpc::Status PlanResourceChange(grpc::ServerContext*,
                                  const tfplugin5::PlanResourceChange::Request*,
                                  tfplugin5::PlanResourceChange::Response*) override;
  grpc::Status ApplyResourceChange(grpc::ServerContext*,
                                   const tfplugin5::ApplyResourceChange::Request*,
                                   tfplugin5::ApplyResourceChange::Response*) override;
  grpc::Status ImportResourceState(grpc::ServerContext*,
                                   const tfplugin5::ImportResourceState::Request*,
                                   tfplugin5::ImportResourceState::Response*) override;
  grpc::Status ReadDataSource(grpc::ServerContext*, const tfplugin5::ReadDataSource::Request*,
                              tfplugin5::ReadDataSource::Response*) override;
  grpc::Status GetFunctions(grpc::ServerContext*, const tfplugin5::GetFunctions::Request*,
                            tfplugin5::GetFunctions::Response*) override;
  grpc::Status Stop(grpc::ServerContext*, const tfplugin5::Stop::Request*,
                    tfplugin5::Stop::Response*) override;

  // What Stop does: hands the configured record to the provider's stop hook, if both exist.
  void StopWork();

 private:
  // The types of one kind (resources; data sources are one more such table), by type name.
  template <class Type>
  struct TypeTable {
    std::map<std::string, Type> types;
    Diagnostic (*unknown)(const std::string& type_name);
    // The type, or an error diagnostic naming the unknown type (then nullptr).
    const Type* Find(const std::string& type_name, Diagnostics* diags) const;
  };
  // Runs `body(type, codec, diags)` for the type of `table` that the request names, guarded, with
  // a codec for that type's values; an unknown name is an error diagnostic in the answer.
  template <class Type, class Request, class Response, class Body>
  grpc::Status OnType(const TypeTable<Type>& table, const char* rpc, const Request& req,
                      Response* resp, Body body) const;
  template <class Request, class Response, class Body>
  grpc::Status OnResource(const char* rpc, const Request& req, Response* resp, Body body) const {
    return OnType(resources_, rpc, req, resp, body);
  }
  template <class Request, class Response, class Body>
  grpc::Status OnDataSource(const char* rpc, const Request& req, Response* resp, Body body) const {
    return OnType(data_sources_, rpc, req, resp, body);
  }
  // The configured record, or an error diagnostic when Configure has not succeeded. While
  // configuring is put off (settings not known yet): with `unknown`, true and the settings in it
  // (meta null); without, an error diagnostic naming them.
  bool ConfiguredMeta(Meta* meta, Diagnostics* diags,
                      std::vector<std::string>* unknown = nullptr) const;
  // The texts of the sensitive settings the provider was configured with, masked in the errors of
  // every callback.
  std::shared_ptr<const std::vector<std::string>> ConfiguredSecrets() const;
  // Those texts and, when an error is to be shown, the provider's held secrets of `meta`.
  SecretTexts CallSecrets(const Meta& meta) const;

  const Provider provider_;
  const HostTypePtr provider_type_;
  TypeTable<ResourceType> resources_;
  TypeTable<DataSourceType> data_sources_;
  tfplugin5::GetProviderSchema::Response schema_;  // built once

  mutable std::mutex mu_;
  Meta meta_;
  bool configured_ = false;
  std::vector<std::string> unknown_settings_;  // Configure put off while these are unknown
  // ProviderSecrets of the configuration; shared, as every call reads it.
  std::shared_ptr<const std::vector<std::string>> secrets_ =
      std::make_shared<const std::vector<std::string>>();
};

// Shutdown answers and then notifies the signal; the serving loop stops the server.
class ControllerServer final : public plugin::GRPCController::Service {
 public:
  explicit ControllerServer(ShutdownSignal* shutdown) : shutdown_(shutdown) {}
  grpc::Status Shutdown(grpc::ServerContext*, const plugin::Empty*, plugin::Empty*) override;

 private:
  ShutdownSignal* shutdown_;
};

// The standard-stream relay: the host opens the stream and only logs what arrives on it. All our
// output goes to the real stderr, so the stream stays open and silent until the host cancels it or
// the plugin shuts down.
class StdioServer final : public plugin::GRPCStdio::Service {
 public:
  explicit StdioServer(const ShutdownSignal* shutdown) : shutdown_(shutdown) {}
  grpc::Status StreamStdio(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                           grpc::ServerWriter<plugin::StdioData>*) override;

 private:
  const ShutdownSignal* shutdown_;
};

// The standard health check: the server ("") and the service "plugin" are SERVING, any other name
// is NOT_FOUND. A synchronous service of our own rather than the library's default one, which
// starts a callback queue with threads of its own.
class HealthServer final : public grpc::health::v1::Health::Service {
 public:
  grpc::Status Check(grpc::ServerContext*, const grpc::health::v1::HealthCheckRequest* req,
                     grpc::health::v1::HealthCheckResponse* resp) override;
};

}  // namespace tfsdk

#endif  // TFSDK_INTERNAL_GRPC_PROVIDER_H_
