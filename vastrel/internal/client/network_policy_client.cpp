/*
 * Fills the requests of the network-policy operations and starts them. Each facade method passes
 * its parameters to Run with the matching operation type, which ties together the descriptor, the
 * parameter record and the payload. Each WriteToRequest sets the timeout, then the body or page
 * members if the operation has them, then the path values, and stops at the first failure.
 */
#include "vastrel/internal/client/network_policy_client.h"

namespace vastrel::client {

util::Status CreateNetworkPolicyParams::WriteToRequest(rest::ClientRequest& request,
                                                       const Formats&) const {
  UTIL_RETURN_IF_ERROR(write::Timeout(request, timeout));
  UTIL_RETURN_IF_ERROR(write::Body(request, Body));
  // The name must equal the placeholder in CreateNetworkPolicyOp's path, dot included.
  return request.SetPathParam("network_policy.stack_id", NetworkPolicyStackID);
}

util::Status UpdateNetworkPolicyParams::WriteToRequest(rest::ClientRequest& request,
                                                       const Formats&) const {
  UTIL_RETURN_IF_ERROR(write::Timeout(request, timeout));
  UTIL_RETURN_IF_ERROR(write::Body(request, Body));
  // Update uses the dotted names "network_policy.id" and "network_policy.stack_id", while get and
  // delete use "network_policy_id" and "stack_id"; they follow the paths and cannot be swapped.
  UTIL_RETURN_IF_ERROR(request.SetPathParam("network_policy.id", NetworkPolicyID));
  return request.SetPathParam("network_policy.stack_id", NetworkPolicyStackID);
}

util::Status GetNetworkPolicyParams::WriteToRequest(rest::ClientRequest& request,
                                                    const Formats&) const {
  UTIL_RETURN_IF_ERROR(write::Timeout(request, timeout));
  UTIL_RETURN_IF_ERROR(request.SetPathParam("network_policy_id", NetworkPolicyID));
  return request.SetPathParam("stack_id", StackID);
}

util::Status GetNetworkPoliciesParams::WriteToRequest(rest::ClientRequest& request,
                                                      const Formats&) const {
  UTIL_RETURN_IF_ERROR(write::Timeout(request, timeout));
  // Takes the whole record and picks out the PageRequest members itself.
  UTIL_RETURN_IF_ERROR(write::PageRequest(request, *this));
  return request.SetPathParam("stack_id", StackID);
}

util::Status DeleteNetworkPolicyParams::WriteToRequest(rest::ClientRequest& request,
                                                       const Formats&) const {
  UTIL_RETURN_IF_ERROR(write::Timeout(request, timeout));
  UTIL_RETURN_IF_ERROR(request.SetPathParam("network_policy_id", NetworkPolicyID));
  return request.SetPathParam("stack_id", StackID);
}

util::Result<CreateNetworkPolicyOK> ipam::CreateNetworkPolicy(
    const CreateNetworkPolicyParams* params) const {
  return Run<CreateNetworkPolicyOp>(params);
}

util::Result<DeleteNetworkPolicyNoContent> ipam::DeleteNetworkPolicy(
    const DeleteNetworkPolicyParams* params) const {
  // The result is a no-content record, so success carries no policy data.
  return Run<DeleteNetworkPolicyOp>(params);
}

util::Result<GetNetworkPoliciesOK> ipam::GetNetworkPolicies(
    const GetNetworkPoliciesParams* params) const {
  return Run<GetNetworkPoliciesOp>(params);
}

util::Result<GetNetworkPolicyOK> ipam::GetNetworkPolicy(
    const GetNetworkPolicyParams* params) const {
  return Run<GetNetworkPolicyOp>(params);
}

void ipam::SetTransport(std::shared_ptr<const rest::Runtime> runtime) {
  // Drops this object's share of the old runtime, which is destroyed here if nobody else holds it.
  transport = std::move(runtime);
}

util::Result<UpdateNetworkPolicyOK> ipam::UpdateNetworkPolicy(
    const UpdateNetworkPolicyParams* params) const {
  return Run<UpdateNetworkPolicyOp>(params);
}

std::shared_ptr<IPAM> NewIPAM(std::shared_ptr<const rest::Runtime> runtime) {
  // Returned as the interface, which has no SetTransport, so callers of NewIPAM cannot replace the
  // runtime through it.
  return std::make_shared<ipam>(std::move(runtime), Formats{});
}

}  // namespace vastrel::client
