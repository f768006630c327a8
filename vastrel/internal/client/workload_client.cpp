#include "vastrel/internal/client/workload_client.h"

namespace vastrel::client {

class compute final : public Compute, private Service {
 public:
  using Service::Service;

  util::Result<CreateWorkloadOK> CreateWorkload(const CreateWorkloadParams* params) const override {
    return Run<CreateWorkloadOp>(params);
  }
  util::Result<DeleteWorkloadNoContent> DeleteWorkload(
      const DeleteWorkloadParams* params) const override {
    return Run<DeleteWorkloadOp>(params);
  }
  util::Result<GetLocationsOK> GetLocations(const GetLocationsParams* params) const override {
    return Run<GetLocationsOp>(params);
  }
  util::Result<GetWorkloadOK> GetWorkload(const GetWorkloadParams* params) const override {
    return Run<GetWorkloadOp>(params);
  }
  util::Result<GetWorkloadInstancesOK> GetWorkloadInstances(
      const GetWorkloadInstancesParams* params) const override {
    return Run<GetWorkloadInstancesOp>(params);
  }
  util::Result<GetWorkloadsOK> GetWorkloads(const GetWorkloadsParams* params) const override {
    return Run<GetWorkloadsOp>(params);
  }
  void SetTransport(std::shared_ptr<const rest::Runtime> runtime) override {
    transport = std::move(runtime);
  }
  util::Result<UpdateWorkloadOK> UpdateWorkload(const UpdateWorkloadParams* params) const override {
    return Run<UpdateWorkloadOp>(params);
  }
};

// `runtime` must not be null when the first operation runs, since Run dereferences it unchecked.
std::shared_ptr<Compute> NewCompute(std::shared_ptr<const rest::Runtime> runtime) {
  return std::make_shared<compute>(std::move(runtime), Formats{});
}

}  // namespace vastrel::client
