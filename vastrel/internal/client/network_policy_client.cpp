#include "vastrel/internal/client/network_policy_client.h"

namespace vastrel::client {

class ipam final : public IPAM, private Service {
 public:
  using Service::Service;

  util::Result<CreateNetworkPolicyOK> CreateNetworkPolicy(
      const CreateNetworkPolicyParams* params) const override {
    return Run<CreateNetworkPolicyOp>(params);
  }
  util::Result<DeleteNetworkPolicyNoContent> DeleteNetworkPolicy(
      const DeleteNetworkPolicyParams* params) const override {
    return Run<DeleteNetworkPolicyOp>(params);
  }
  util::Result<GetNetworkPoliciesOK> GetNetworkPolicies(
      const GetNetworkPoliciesParams* params) const override {
    return Run<GetNetworkPoliciesOp>(params);
  }
  util::Result<GetNetworkPolicyOK> GetNetworkPolicy(
      const GetNetworkPolicyParams* params) const override {
    return Run<GetNetworkPolicyOp>(params);
  }
  void SetTransport(std::shared_ptr<const rest::Runtime> runtime) {
    transport = std::move(runtime);
  }
  util::Result<UpdateNetworkPolicyOK> UpdateNetworkPolicy(
      const UpdateNetworkPolicyParams* params) const override {
    return Run<UpdateNetworkPolicyOp>(params);
  }
};

std::shared_ptr<IPAM> NewIPAM(std::shared_ptr<const rest::Runtime> runtime) {
  // Returned as the interface, which has no SetTransport, so callers of NewIPAM cannot replace the
  // runtime through it.
  return std::make_shared<ipam>(std::move(runtime), Formats{});
}

}  // namespace vastrel::client
