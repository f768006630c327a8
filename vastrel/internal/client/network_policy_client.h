// The network-policy service's five operations and the `IPAM` facade over them.
//
//   std::shared_ptr<client::IPAM> ipam = client::NewIPAM(runtime);
//   client::GetNetworkPolicyParams params;
//   params.Context = rest::Context::Background();
//   params.StackID = stack_id;
//   params.NetworkPolicyID = id;
//   util::Result<client::GetNetworkPolicyOK> got = ipam->GetNetworkPolicy(&params);
//   if (!got.ok() && got.error().http_status() == 404) ...  // gone
//
// Each operation returns its success record or an error as described in operation.h.
#ifndef VASTREL_INTERNAL_CLIENT_NETWORK_POLICY_CLIENT_H_
#define VASTREL_INTERNAL_CLIENT_NETWORK_POLICY_CLIENT_H_

#include <memory>
#include <string>

#include "rest/runtime.h"
#include "util/error.h"
#include "vastrel/internal/client/operation.h"
#include "vastrel/internal/models/network_policy.h"

namespace vastrel::client {

VASTREL_PATH_PARAM(NetworkPolicyID);
VASTREL_PATH_PARAM(NetworkPolicyStackID);

// The operations: parameter record and descriptor. The create and update paths name their
// placeholders after members of the body ({network_policy.stack_id}, {network_policy.id}), but the
// values always come from the parameter record, never from the body.

struct CreateNetworkPolicyParams final
    : Params<BodyParam<models::V1CreateNetworkPolicyRequest>,
             NetworkPolicyStackIDParam<"network_policy.stack_id">> {};
struct CreateNetworkPolicyOp {
  // Designated initializers must follow the order in which Descriptor declares its members, so a
  // new one has to be inserted at its place. Among the operations here this is the one that sets
  // declares_bad_request, and so the one with a BadRequest alias below.
  static constexpr Descriptor kDescriptor{
      .id = "CreateNetworkPolicy",
      .method = "POST",
      .path = "/ipam/v1/stacks/{network_policy.stack_id}/network_policies",
      .ok_word = "OK",
      .declares_bad_request = true};
  using Params = CreateNetworkPolicyParams;
  using Payload = models::V1CreateNetworkPolicyResponse;
};

struct UpdateNetworkPolicyParams final
    : Params<BodyParam<models::V1UpdateNetworkPolicyRequest>,
             NetworkPolicyIDParam<"network_policy.id">,
             NetworkPolicyStackIDParam<"network_policy.stack_id">> {};
// An operation type holds no data. It is a compile-time key that gives Run, Reader and the result
// templates the descriptor and the types that belong together.
struct UpdateNetworkPolicyOp {
  // The text in braces must equal the names UpdateNetworkPolicyParams::WriteToRequest passes to
  // SetPathParam; change both together.
  static constexpr Descriptor kDescriptor{
      .id = "UpdateNetworkPolicy",
      .method = "PUT",
      .path = "/ipam/v1/stacks/{network_policy.stack_id}/network_policies/{network_policy.id}",
      .ok_word = "OK"};
  using Params = UpdateNetworkPolicyParams;
  using Payload = models::V1UpdateNetworkPolicyResponse;
};

struct GetNetworkPolicyParams final
    : Params<NetworkPolicyIDParam<"network_policy_id">, StackIDParam<"stack_id">> {};
// Params has to be the record whose WriteToRequest fills this path, here {stack_id} and
// {network_policy_id}.
struct GetNetworkPolicyOp {
  static constexpr Descriptor kDescriptor{
      .id = "GetNetworkPolicy",
      .method = "GET",
      .path = "/ipam/v1/stacks/{stack_id}/network_policies/{network_policy_id}",
      .ok_word = "OK"};
  using Params = GetNetworkPolicyParams;
  using Payload = models::V1GetNetworkPolicyResponse;
};

struct GetNetworkPoliciesParams final : Params<PageParams, StackIDParam<"stack_id">> {};
struct GetNetworkPoliciesOp {
  // The same URL as the create operation once the stack is filled in; GET and POST tell them
  // apart.
  static constexpr Descriptor kDescriptor{.id = "GetNetworkPolicies",
                                          .method = "GET",
                                          .path = "/ipam/v1/stacks/{stack_id}/network_policies",
                                          .ok_word = "OK"};
  using Params = GetNetworkPoliciesParams;
  using Payload = models::V1GetNetworkPoliciesResponse;
};

struct DeleteNetworkPolicyParams final
    : Params<NetworkPolicyIDParam<"network_policy_id">, StackIDParam<"stack_id">> {};
// Has no Payload, because a 204 answer carries no body; its success type is therefore
// NoContentResult and not OKResult.
struct DeleteNetworkPolicyOp {
  // Sets success_status to 204, where the other operations leave it at the descriptor's default.
  static constexpr Descriptor kDescriptor{
      .id = "DeleteNetworkPolicy",
      .method = "DELETE",
      .path = "/ipam/v1/stacks/{stack_id}/network_policies/{network_policy_id}",
      .ok_word = "OK",
      .success_status = 204};
  using Params = DeleteNetworkPolicyParams;
};

// The success records the facade returns.
using CreateNetworkPolicyOK = OKResult<CreateNetworkPolicyOp>;
using UpdateNetworkPolicyOK = OKResult<UpdateNetworkPolicyOp>;
using GetNetworkPolicyOK = OKResult<GetNetworkPolicyOp>;
using GetNetworkPoliciesOK = OKResult<GetNetworkPoliciesOp>;
using DeleteNetworkPolicyNoContent = NoContentResult<DeleteNetworkPolicyOp>;

// The network-policy service. A null `params` means defaults: the runtime's timeout, everything
// else empty. Safe to call from several threads at once.
class IPAM {
 public:
  // Virtual, so that an implementation can be destroyed through a pointer to this interface.
  virtual ~IPAM() = default;

  // The policy arrives in the result record; check ok() before using it, as failures come back as
  // values of the same Result.
  virtual util::Result<CreateNetworkPolicyOK> CreateNetworkPolicy(
      const CreateNetworkPolicyParams* params) const = 0;
  virtual util::Result<DeleteNetworkPolicyNoContent> DeleteNetworkPolicy(
      const DeleteNetworkPolicyParams* params) const = 0;
  // Returns the single response for the page members in `params`; a caller that wants the whole
  // list has to ask again for later pages.
  virtual util::Result<GetNetworkPoliciesOK> GetNetworkPolicies(
      const GetNetworkPoliciesParams* params) const = 0;
  virtual util::Result<GetNetworkPolicyOK> GetNetworkPolicy(
      const GetNetworkPolicyParams* params) const = 0;
  // Sent as a PUT to the policy's own URL, so NetworkPolicyID must be filled in as well as Body.
  virtual util::Result<UpdateNetworkPolicyOK> UpdateNetworkPolicy(
      const UpdateNetworkPolicyParams* params) const = 0;
};

// The implementation, `ipam` (which alone offers SetTransport), over `runtime` with an empty
// format registry.
std::shared_ptr<IPAM> NewIPAM(std::shared_ptr<const rest::Runtime> runtime);

}  // namespace vastrel::client

#endif  // VASTREL_INTERNAL_CLIENT_NETWORK_POLICY_CLIENT_H_
