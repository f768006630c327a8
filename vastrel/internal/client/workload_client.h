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

#include <memory>
#include <string>

#include "rest/runtime.h"
#include "util/error.h"
#include "vastrel/internal/client/operation.h"
#include "vastrel/internal/models/instance.h"
#include "vastrel/internal/models/workload.h"

namespace vastrel::client {

VASTREL_PATH_PARAM(WorkloadID);

// The operations: parameter record and descriptor. `StackID` fills {stack_id}, `WorkloadID`
// {workload_id}.

struct CreateWorkloadParams final
    : Params<BodyParam<models::V1CreateWorkloadRequest>, StackIDParam<"stack_id">> {};
struct CreateWorkloadOp {
  // Designated initializers must keep the member order of Descriptor. Left out here are ok_word
  // ("Ok") and success_status (200), so the success text starts "[POST
  // /workload/v1/stacks/{stack_id}/workloads][200] createWorkloadOk". With declares_bad_request
  // set, a 400 is read as CreateWorkloadBadRequest, whose text is the message alone, without a
  // prefix.
  static constexpr Descriptor kDescriptor{.id = "CreateWorkload",
                                          .method = "POST",
                                          .path = "/workload/v1/stacks/{stack_id}/workloads",
                                          .declares_bad_request = true};
  using Params = CreateWorkloadParams;
  using Payload = models::V1CreateWorkloadResponse;
};

struct UpdateWorkloadParams final
    : Params<BodyParam<models::V1UpdateWorkloadRequest>, StackIDParam<"stack_id">,
             WorkloadIDParam<"workload_id">> {};
// Declares a 400 as CreateWorkloadOp does, so that answer becomes UpdateWorkloadBadRequest and its
// error has no http_status().
struct UpdateWorkloadOp {
  static constexpr Descriptor kDescriptor{
      .id = "UpdateWorkload",
      .method = "PATCH",
      .path = "/workload/v1/stacks/{stack_id}/workloads/{workload_id}",
      .declares_bad_request = true};
  using Params = UpdateWorkloadParams;
  using Payload = models::V1UpdateWorkloadResponse;
};

struct GetWorkloadParams final : Params<StackIDParam<"stack_id">, WorkloadIDParam<"workload_id">> {
};
// Does not declare a 400, so the reader lets that status fall through to GetWorkloadDefault, with
// Code() and http_status() both 400. That is why no BadRequest alias exists for it below.
struct GetWorkloadOp {
  static constexpr Descriptor kDescriptor{
      .id = "GetWorkload",
      .method = "GET",
      .path = "/workload/v1/stacks/{stack_id}/workloads/{workload_id}"};
  using Params = GetWorkloadParams;
  using Payload = models::V1GetWorkloadResponse;
};

struct GetWorkloadsParams final : Params<PageParams, StackIDParam<"stack_id">> {};
// Shares its path pattern with CreateWorkloadOp; the method is what separates the two requests,
// and the ID what separates their texts.
struct GetWorkloadsOp {
  static constexpr Descriptor kDescriptor{
      .id = "GetWorkloads", .method = "GET", .path = "/workload/v1/stacks/{stack_id}/workloads"};
  using Params = GetWorkloadsParams;
  using Payload = models::V1GetWorkloadsResponse;
};

struct GetWorkloadInstancesParams final
    : Params<PageParams, StackIDParam<"stack_id">, WorkloadIDParam<"workload_id">> {};
// The path holds two placeholders, and the writer of GetWorkloadInstancesParams must set both; a
// placeholder added here needs a matching SetPathParam there.
struct GetWorkloadInstancesOp {
  static constexpr Descriptor kDescriptor{
      .id = "GetWorkloadInstances",
      .method = "GET",
      .path = "/workload/v1/stacks/{stack_id}/workloads/{workload_id}/instances"};
  using Params = GetWorkloadInstancesParams;
  using Payload = models::V1GetWorkloadInstancesResponse;
};

struct DeleteWorkloadParams final
    : Params<StackIDParam<"stack_id">, WorkloadIDParam<"workload_id">> {};
// Needs no Payload type: with success_status 204, SuccessResult picks NoContentResult, and the
// reader's `if constexpr` drops the branch that would use OKResult. Only 204 counts as success, so
// a 200 answer becomes DeleteWorkloadDefault with Code() 200, returned as an error.
struct DeleteWorkloadOp {
  static constexpr Descriptor kDescriptor{
      .id = "DeleteWorkload",
      .method = "DELETE",
      .path = "/workload/v1/stacks/{stack_id}/workloads/{workload_id}",
      .success_status = 204};
  using Params = DeleteWorkloadParams;
};

struct GetLocationsParams final : Params<PageParams> {};
// The one operation here that is not bound to a stack. Like the other reads, it turns a 400 into
// its default record.
struct GetLocationsOp {
  static constexpr Descriptor kDescriptor{
      .id = "GetLocations", .method = "GET", .path = "/workload/v1/locations"};
  using Params = GetLocationsParams;
  using Payload = models::V1GetLocationsResponse;
};

// The success records the facade returns, and the default record of the read.
using CreateWorkloadOK = OKResult<CreateWorkloadOp>;
using UpdateWorkloadOK = OKResult<UpdateWorkloadOp>;
using GetWorkloadOK = OKResult<GetWorkloadOp>;
using GetWorkloadDefault = DefaultResult<GetWorkloadOp>;
using GetWorkloadsOK = OKResult<GetWorkloadsOp>;
using GetWorkloadInstancesOK = OKResult<GetWorkloadInstancesOp>;
using DeleteWorkloadNoContent = NoContentResult<DeleteWorkloadOp>;
using GetLocationsOK = OKResult<GetLocationsOp>;

// The workload service. A null `params` means defaults: the runtime's timeout, everything else
// empty. Safe to call from several threads at once.
class Compute {
 public:
  // Lets an owner destroy an implementation through a Compute pointer.
  virtual ~Compute() = default;

  // To recognise a declared 400, ask the error for detail<CreateWorkloadBadRequest>();
  // http_status() is not set for it, nor for 401 or 500.
  virtual util::Result<CreateWorkloadOK> CreateWorkload(
      const CreateWorkloadParams* params) const = 0;
  // Deleting a workload that the server answers with 404 is an error with http_status() 404, not a
  // success. A caller that accepts "already gone" must test for it.
  virtual util::Result<DeleteWorkloadNoContent> DeleteWorkload(
      const DeleteWorkloadParams* params) const = 0;
  // Nothing in the record is mandatory for the path, so null is a usable argument here.
  virtual util::Result<GetLocationsOK> GetLocations(const GetLocationsParams* params) const = 0;
  // Null is accepted but leaves both path members empty, and they are written all the same; naming
  // a workload takes a filled record.
  virtual util::Result<GetWorkloadOK> GetWorkload(const GetWorkloadParams* params) const = 0;
  virtual util::Result<GetWorkloadInstancesOK> GetWorkloadInstances(
      const GetWorkloadInstancesParams* params) const = 0;
  // Makes one Submit call and returns that answer's payload; there is no loop over further pages.
  virtual util::Result<GetWorkloadsOK> GetWorkloads(const GetWorkloadsParams* params) const = 0;
  // Replaces the runtime. Not safe while calls are in flight.
  virtual void SetTransport(std::shared_ptr<const rest::Runtime> runtime) = 0;
  virtual util::Result<UpdateWorkloadOK> UpdateWorkload(
      const UpdateWorkloadParams* params) const = 0;
};

// The implementation, `compute`, over `runtime` with an empty format registry.
std::shared_ptr<Compute> NewCompute(std::shared_ptr<const rest::Runtime> runtime);

}  // namespace vastrel::client

#endif  // VASTREL_INTERNAL_CLIENT_WORKLOAD_CLIENT_H_
