#include "vastrel/internal/client/workload_client.h"

namespace vastrel::client {

util::Status CreateWorkloadParams::WriteToRequest(rest::ClientRequest& request,
                                                  const Formats&) const {
  UTIL_RETURN_IF_ERROR(write::Timeout(request, timeout));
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
  UTIL_RETURN_IF_ERROR(write::PageRequest(request, PageRequestAfter, PageRequestFilter,
                                          PageRequestFirst, PageRequestSortBy));
  return request.SetPathParam("stack_id", StackID);
}

util::Status GetWorkloadInstancesParams::WriteToRequest(rest::ClientRequest& request,
                                                        const Formats&) const {
  UTIL_RETURN_IF_ERROR(write::Timeout(request, timeout));
  UTIL_RETURN_IF_ERROR(write::PageRequest(request, PageRequestAfter, PageRequestFilter,
                                          PageRequestFirst, PageRequestSortBy));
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
  return write::PageRequest(request, PageRequestAfter, PageRequestFilter, PageRequestFirst,
                            PageRequestSortBy);
}

util::Result<CreateWorkloadOK> compute::CreateWorkload(const CreateWorkloadParams* params) const {
  return Call<CreateWorkloadOp>(*transport, formats, params);
}

util::Result<DeleteWorkloadNoContent> compute::DeleteWorkload(
    const DeleteWorkloadParams* params) const {
  return Call<DeleteWorkloadOp>(*transport, formats, params);
}

util::Result<GetLocationsOK> compute::GetLocations(const GetLocationsParams* params) const {
  return Call<GetLocationsOp>(*transport, formats, params);
}

util::Result<GetWorkloadOK> compute::GetWorkload(const GetWorkloadParams* params) const {
  return Call<GetWorkloadOp>(*transport, formats, params);
}

util::Result<GetWorkloadInstancesOK> compute::GetWorkloadInstances(
    const GetWorkloadInstancesParams* params) const {
  return Call<GetWorkloadInstancesOp>(*transport, formats, params);
}

util::Result<GetWorkloadsOK> compute::GetWorkloads(const GetWorkloadsParams* params) const {
  return Call<GetWorkloadsOp>(*transport, formats, params);
}

void compute::SetTransport(std::shared_ptr<const rest::Runtime> runtime) {
  transport = std::move(runtime);
}

util::Result<UpdateWorkloadOK> compute::UpdateWorkload(const UpdateWorkloadParams* params) const {
  return Call<UpdateWorkloadOp>(*transport, formats, params);
}

std::shared_ptr<Compute> NewCompute(std::shared_ptr<const rest::Runtime> runtime) {
  return std::make_shared<compute>(std::move(runtime), Formats{});
}

}  // namespace vastrel::client
