// The workload service's seven operations and the `Compute` facade over them.
//
//   std::shared_ptr<client::Compute> compute = client::NewCompute(runtime);
//   client::GetWorkloadParams params;
//   params.Context = rest::Context::Background();
//   params.StackID = stack_id;
//   params.WorkloadID = id;
//   util::Result<client::GetWorkloadOK> got = compute->GetWorkload(&params);
//   if (!got.ok() && got.error().http_status() == 404) ...  // gone
//   const models::V1GetWorkloadResponse& body = got->Payload;
//
// Each operation returns its success record or an error as described in operation.h; the error of
// an error-status answer carries its record, e.g.
// `client::RecordOf<client::GetWorkloadDefault>(err)`.
#ifndef VASTREL_INTERNAL_CLIENT_WORKLOAD_CLIENT_H_
#define VASTREL_INTERNAL_CLIENT_WORKLOAD_CLIENT_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "rest/runtime.h"
#include "util/error.h"
#include "vastrel/internal/client/operation.h"
#include "vastrel/internal/models/instance.h"
#include "vastrel/internal/models/workload.h"

namespace vastrel::client {

// Parameter records. Path members fill the placeholder of the same name (`StackID` fills
// {stack_id}, `WorkloadID` {workload_id}), even when empty. Page members become the query values
// page_request.after, .filter, .first and .sort_by, each only when present and not empty.

struct CreateWorkloadParams {
  std::optional<models::V1CreateWorkloadRequest> Body{};
  std::string StackID{};
  std::chrono::milliseconds timeout{0};
  std::optional<rest::Context> Context{};
  std::shared_ptr<const rest::HttpClient> HTTPClient{};

  util::Status WriteToRequest(rest::ClientRequest& request, const Formats& formats) const;
};

struct UpdateWorkloadParams {
  std::optional<models::V1UpdateWorkloadRequest> Body{};
  std::string StackID{};
  std::string WorkloadID{};
  std::chrono::milliseconds timeout{0};
  std::optional<rest::Context> Context{};
  std::shared_ptr<const rest::HttpClient> HTTPClient{};

  util::Status WriteToRequest(rest::ClientRequest& request, const Formats& formats) const;
};

struct GetWorkloadParams {
  std::string StackID{};
  std::string WorkloadID{};
  std::chrono::milliseconds timeout{0};
  std::optional<rest::Context> Context{};
  std::shared_ptr<const rest::HttpClient> HTTPClient{};

  util::Status WriteToRequest(rest::ClientRequest& request, const Formats& formats) const;
};

struct GetWorkloadsParams {
  std::optional<std::string> PageRequestAfter{};
  std::optional<std::string> PageRequestFilter{};
  std::optional<std::string> PageRequestFirst{};
  std::optional<std::string> PageRequestSortBy{};
  std::string StackID{};
  std::chrono::milliseconds timeout{0};
  std::optional<rest::Context> Context{};
  std::shared_ptr<const rest::HttpClient> HTTPClient{};

  util::Status WriteToRequest(rest::ClientRequest& request, const Formats& formats) const;
};

struct GetWorkloadInstancesParams {
  std::optional<std::string> PageRequestAfter{};
  std::optional<std::string> PageRequestFilter{};
  std::optional<std::string> PageRequestFirst{};
  std::optional<std::string> PageRequestSortBy{};
  std::string StackID{};
  std::string WorkloadID{};
  std::chrono::milliseconds timeout{0};
  std::optional<rest::Context> Context{};
  std::shared_ptr<const rest::HttpClient> HTTPClient{};

  util::Status WriteToRequest(rest::ClientRequest& request, const Formats& formats) const;
};

struct DeleteWorkloadParams {
  std::string StackID{};
  std::string WorkloadID{};
  std::chrono::milliseconds timeout{0};
  std::optional<rest::Context> Context{};
  std::shared_ptr<const rest::HttpClient> HTTPClient{};

  util::Status WriteToRequest(rest::ClientRequest& request, const Formats& formats) const;
};

struct GetLocationsParams {
  std::optional<std::string> PageRequestAfter{};
  std::optional<std::string> PageRequestFilter{};
  std::optional<std::string> PageRequestFirst{};
  std::optional<std::string> PageRequestSortBy{};
  std::chrono::milliseconds timeout{0};
  std::optional<rest::Context> Context{};
  std::shared_ptr<const rest::HttpClient> HTTPClient{};

  util::Status WriteToRequest(rest::ClientRequest& request, const Formats& formats) const;
};

// The descriptor table of the workload service.

struct CreateWorkloadOp {
  static constexpr Descriptor kDescriptor{.id = "CreateWorkload",
                                          .method = "POST",
                                          .path = "/workload/v1/stacks/{stack_id}/workloads",
                                          .declares_bad_request = true};
  using Params = CreateWorkloadParams;
  using Payload = models::V1CreateWorkloadResponse;
};

struct UpdateWorkloadOp {
  static constexpr Descriptor kDescriptor{
      .id = "UpdateWorkload",
      .method = "PATCH",
      .path = "/workload/v1/stacks/{stack_id}/workloads/{workload_id}",
      .declares_bad_request = true};
  using Params = UpdateWorkloadParams;
  using Payload = models::V1UpdateWorkloadResponse;
};

struct GetWorkloadOp {
  static constexpr Descriptor kDescriptor{
      .id = "GetWorkload",
      .method = "GET",
      .path = "/workload/v1/stacks/{stack_id}/workloads/{workload_id}"};
  using Params = GetWorkloadParams;
  using Payload = models::V1GetWorkloadResponse;
};

struct GetWorkloadsOp {
  static constexpr Descriptor kDescriptor{
      .id = "GetWorkloads", .method = "GET", .path = "/workload/v1/stacks/{stack_id}/workloads"};
  using Params = GetWorkloadsParams;
  using Payload = models::V1GetWorkloadsResponse;
};

struct GetWorkloadInstancesOp {
  static constexpr Descriptor kDescriptor{
      .id = "GetWorkloadInstances",
      .method = "GET",
      .path = "/workload/v1/stacks/{stack_id}/workloads/{workload_id}/instances"};
  using Params = GetWorkloadInstancesParams;
  using Payload = models::V1GetWorkloadInstancesResponse;
};

struct DeleteWorkloadOp {
  static constexpr Descriptor kDescriptor{
      .id = "DeleteWorkload",
      .method = "DELETE",
      .path = "/workload/v1/stacks/{stack_id}/workloads/{workload_id}",
      .success_status = 204};
  using Params = DeleteWorkloadParams;
};

struct GetLocationsOp {
  static constexpr Descriptor kDescriptor{
      .id = "GetLocations", .method = "GET", .path = "/workload/v1/locations"};
  using Params = GetLocationsParams;
  using Payload = models::V1GetLocationsResponse;
};

// Result records and readers.

using CreateWorkloadReader = Reader<CreateWorkloadOp>;
using CreateWorkloadOK = OKResult<CreateWorkloadOp>;
using CreateWorkloadBadRequest = BadRequestResult<CreateWorkloadOp>;
using CreateWorkloadUnauthorized = UnauthorizedResult<CreateWorkloadOp>;
using CreateWorkloadInternalServerError = InternalServerErrorResult<CreateWorkloadOp>;
using CreateWorkloadDefault = DefaultResult<CreateWorkloadOp>;

using UpdateWorkloadReader = Reader<UpdateWorkloadOp>;
using UpdateWorkloadOK = OKResult<UpdateWorkloadOp>;
using UpdateWorkloadBadRequest = BadRequestResult<UpdateWorkloadOp>;
using UpdateWorkloadUnauthorized = UnauthorizedResult<UpdateWorkloadOp>;
using UpdateWorkloadInternalServerError = InternalServerErrorResult<UpdateWorkloadOp>;
using UpdateWorkloadDefault = DefaultResult<UpdateWorkloadOp>;

using GetWorkloadReader = Reader<GetWorkloadOp>;
using GetWorkloadOK = OKResult<GetWorkloadOp>;
using GetWorkloadUnauthorized = UnauthorizedResult<GetWorkloadOp>;
using GetWorkloadInternalServerError = InternalServerErrorResult<GetWorkloadOp>;
using GetWorkloadDefault = DefaultResult<GetWorkloadOp>;

using GetWorkloadsReader = Reader<GetWorkloadsOp>;
using GetWorkloadsOK = OKResult<GetWorkloadsOp>;
using GetWorkloadsUnauthorized = UnauthorizedResult<GetWorkloadsOp>;
using GetWorkloadsInternalServerError = InternalServerErrorResult<GetWorkloadsOp>;
using GetWorkloadsDefault = DefaultResult<GetWorkloadsOp>;

using GetWorkloadInstancesReader = Reader<GetWorkloadInstancesOp>;
using GetWorkloadInstancesOK = OKResult<GetWorkloadInstancesOp>;
using GetWorkloadInstancesUnauthorized = UnauthorizedResult<GetWorkloadInstancesOp>;
using GetWorkloadInstancesInternalServerError = InternalServerErrorResult<GetWorkloadInstancesOp>;
using GetWorkloadInstancesDefault = DefaultResult<GetWorkloadInstancesOp>;

using DeleteWorkloadReader = Reader<DeleteWorkloadOp>;
using DeleteWorkloadNoContent = NoContentResult<DeleteWorkloadOp>;
using DeleteWorkloadUnauthorized = UnauthorizedResult<DeleteWorkloadOp>;
using DeleteWorkloadInternalServerError = InternalServerErrorResult<DeleteWorkloadOp>;
using DeleteWorkloadDefault = DefaultResult<DeleteWorkloadOp>;

using GetLocationsReader = Reader<GetLocationsOp>;
using GetLocationsOK = OKResult<GetLocationsOp>;
using GetLocationsUnauthorized = UnauthorizedResult<GetLocationsOp>;
using GetLocationsInternalServerError = InternalServerErrorResult<GetLocationsOp>;
using GetLocationsDefault = DefaultResult<GetLocationsOp>;

// The workload service. A null `params` means defaults: the runtime's timeout, everything else
// empty. Safe to call from several threads at once.
class Compute {
 public:
  virtual ~Compute() = default;

  virtual util::Result<CreateWorkloadOK> CreateWorkload(
      const CreateWorkloadParams* params) const = 0;
  virtual util::Result<DeleteWorkloadNoContent> DeleteWorkload(
      const DeleteWorkloadParams* params) const = 0;
  virtual util::Result<GetLocationsOK> GetLocations(const GetLocationsParams* params) const = 0;
  virtual util::Result<GetWorkloadOK> GetWorkload(const GetWorkloadParams* params) const = 0;
  virtual util::Result<GetWorkloadInstancesOK> GetWorkloadInstances(
      const GetWorkloadInstancesParams* params) const = 0;
  virtual util::Result<GetWorkloadsOK> GetWorkloads(const GetWorkloadsParams* params) const = 0;
  // Replaces the runtime. Not safe while calls are in flight.
  virtual void SetTransport(std::shared_ptr<const rest::Runtime> runtime) = 0;
  virtual util::Result<UpdateWorkloadOK> UpdateWorkload(
      const UpdateWorkloadParams* params) const = 0;
};

// The implementation over one REST runtime.
class compute final : public Compute, private Service {
 public:
  using Service::Service;

  util::Result<CreateWorkloadOK> CreateWorkload(const CreateWorkloadParams* params) const override;
  util::Result<DeleteWorkloadNoContent> DeleteWorkload(
      const DeleteWorkloadParams* params) const override;
  util::Result<GetLocationsOK> GetLocations(const GetLocationsParams* params) const override;
  util::Result<GetWorkloadOK> GetWorkload(const GetWorkloadParams* params) const override;
  util::Result<GetWorkloadInstancesOK> GetWorkloadInstances(
      const GetWorkloadInstancesParams* params) const override;
  util::Result<GetWorkloadsOK> GetWorkloads(const GetWorkloadsParams* params) const override;
  void SetTransport(std::shared_ptr<const rest::Runtime> runtime) override;
  util::Result<UpdateWorkloadOK> UpdateWorkload(const UpdateWorkloadParams* params) const override;
};

// A `compute` over `runtime` with an empty format registry.
std::shared_ptr<Compute> NewCompute(std::shared_ptr<const rest::Runtime> runtime);

}  // namespace vastrel::client

#endif  // VASTREL_INTERNAL_CLIENT_WORKLOAD_CLIENT_H_
