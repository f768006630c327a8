/*
 * Serves the plugin's side services: Shutdown sets the shared signal, the stdio stream waits on
 * it, and the health check answers by service name.
 */
#include "tfsdk/internal/grpc_provider.h"

namespace tfsdk {

grpc::Status ControllerServer::Shutdown(grpc::ServerContext*, const plugin::Empty*,
                                        plugin::Empty*) {
  shutdown_->Notify();
  return grpc::Status::OK;
}

grpc::Status StdioServer::StreamStdio(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                                      grpc::ServerWriter<plugin::StdioData>*) {
  // Cancelling the stream does not wake the signal, so the wait goes in slices of 100 ms and tests
  // for it between them.
  while (!ctx->IsCancelled() && !shutdown_->WaitFor(100)) {
  }
  return grpc::Status::OK;
}

grpc::Status HealthServer::Check(grpc::ServerContext*,
                                 const grpc::health::v1::HealthCheckRequest* req,
                                 grpc::health::v1::HealthCheckResponse* resp) {
  if (!req->service().empty() && req->service() != "plugin") {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
  }
  resp->set_status(grpc::health::v1::HealthCheckResponse::SERVING);
  return grpc::Status::OK;
}

}  // namespace tfsdk
