/*
 * Writes the workload service's requests and runs its calls. A facade method only picks its
 * operation type and passes `params` to Run, which goes through Call to the runtime; the writer
 * callback that Call installs then leads back to WriteToRequest of that operation's parameter
 * record. Each writer starts with the timeout and returns at the first failed status, leaving the
 * later parts unset. The calls share the transport of their `compute`, which SetTransport
 * replaces.
 */
#include "vastrel/internal/client/workload_client.h"

namespace vastrel::client {

util::Status CreateWorkloadParams::WriteToRequest(rest::ClientRequest& request,
                                                  const Formats&) const {
  UTIL_RETURN_IF_ERROR(write::Timeout(request, timeout));
  // The request gets a pointer into this record's Body, not a copy, so the record must stay alive
  // and unchanged until the body has been encoded.
  UTIL_RETURN_IF_ERROR(write::Body(request, Body));
  return request.SetPathParam("stack_id", StackID);
}

util::Status UpdateWorkloadParams::WriteToRequest(rest::ClientRequest& request,
                                                  const Formats&) const {
  UTIL_RETURN_IF_ERROR(write::Timeout(request, timeout));
  UTIL_RETURN_IF_ERROR(write::Body(request, Body));
  UTIL_RETURN_IF_ERROR(request.SetPathParam("stack_id", StackID));
  return request.SetPathParam("workload_id", WorkloadID);
}

util::Status GetWorkloadParams::WriteToRequest(rest::ClientRequest& request, const Formats&) const {
  UTIL_RETURN_IF_ERROR(write::Timeout(request, timeout));
  UTIL_RETURN_IF_ERROR(request.SetPathParam("stack_id", StackID));
  return request.SetPathParam("workload_id", WorkloadID);
}

util::Status GetWorkloadsParams::WriteToRequest(rest::ClientRequest& request,
                                                const Formats&) const {
  UTIL_RETURN_IF_ERROR(write::Timeout(request, timeout));
  // The template reads the four page members by name, so renaming one here breaks the build. With
  // PageRequestFirst "50" and the others unset, the only query value is page_request.first with
  // "50".
  UTIL_RETURN_IF_ERROR(write::PageRequest(request, *this));
  return request.SetPathParam("stack_id", StackID);
}

util::Status GetWorkloadInstancesParams::WriteToRequest(rest::ClientRequest& request,
                                                        const Formats&) const {
  UTIL_RETURN_IF_ERROR(write::Timeout(request, timeout));
  UTIL_RETURN_IF_ERROR(write::PageRequest(request, *this));
  UTIL_RETURN_IF_ERROR(request.SetPathParam("stack_id", StackID));
  return request.SetPathParam("workload_id", WorkloadID);
}

util::Status DeleteWorkloadParams::WriteToRequest(rest::ClientRequest& request,
                                                  const Formats&) const {
  UTIL_RETURN_IF_ERROR(write::Timeout(request, timeout));
  UTIL_RETURN_IF_ERROR(request.SetPathParam("stack_id", StackID));
  return request.SetPathParam("workload_id", WorkloadID);
}

util::Status GetLocationsParams::WriteToRequest(rest::ClientRequest& request,
                                                const Formats&) const {
  UTIL_RETURN_IF_ERROR(write::Timeout(request, timeout));
  return write::PageRequest(request, *this);
}

util::Result<CreateWorkloadOK> compute::CreateWorkload(const CreateWorkloadParams* params) const {
  return Run<CreateWorkloadOp>(params);
}

util::Result<DeleteWorkloadNoContent> compute::DeleteWorkload(
    const DeleteWorkloadParams* params) const {
  return Run<DeleteWorkloadOp>(params);
}

util::Result<GetLocationsOK> compute::GetLocations(const GetLocationsParams* params) const {
  return Run<GetLocationsOp>(params);
}

util::Result<GetWorkloadOK> compute::GetWorkload(const GetWorkloadParams* params) const {
  return Run<GetWorkloadOp>(params);
}

util::Result<GetWorkloadInstancesOK> compute::GetWorkloadInstances(
    const GetWorkloadInstancesParams* params) const {
  return Run<GetWorkloadInstancesOp>(params);
}

util::Result<GetWorkloadsOK> compute::GetWorkloads(const GetWorkloadsParams* params) const {
  return Run<GetWorkloadsOp>(params);
}

void compute::SetTransport(std::shared_ptr<const rest::Runtime> runtime) {
  // Run dereferences this member without taking its own reference, so dropping the last owner here
  // would destroy the runtime under a running call.
  transport = std::move(runtime);
}

util::Result<UpdateWorkloadOK> compute::UpdateWorkload(const UpdateWorkloadParams* params) const {
  return Run<UpdateWorkloadOp>(params);
}

// `runtime` must not be null when the first operation runs, since Run dereferences it unchecked.
std::shared_ptr<Compute> NewCompute(std::shared_ptr<const rest::Runtime> runtime) {
  return std::make_shared<compute>(std::move(runtime), Formats{});
}

}  // namespace vastrel::client
