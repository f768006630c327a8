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

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "rest/runtime.h"
#include "util/error.h"
#include "vastrel/internal/client/operation.h"
#include "vastrel/internal/models/network_policy.h"

namespace vastrel::client {

// Parameter records. The create and update paths name their placeholders after members of the
// body ({network_policy.stack_id}, {network_policy.id}), but the values always come from these
// members, never from the body: `NetworkPolicyStackID` fills {network_policy.stack_id},
// `NetworkPolicyID` {network_policy.id} (update) or {network_policy_id} (get, delete), `StackID`
// {stack_id}. Every placeholder is set even when its member is empty.

struct CreateNetworkPolicyParams {
  // Optional, so a body that was not set can be told from one whose fields are empty.
  std::optional<models::V1CreateNetworkPolicyRequest> Body{};
  // The stack that goes into the path; a stack ID inside Body does not replace it.
  std::string NetworkPolicyStackID{};
  // Zero unless the caller sets it; WriteToRequest hands it to write::Timeout before it writes
  // anything else.
  std::chrono::milliseconds timeout{0};
  // WriteToRequest puts neither this nor HTTPClient into the request.
  std::optional<rest::Context> Context{};
  std::shared_ptr<const rest::HttpClient> HTTPClient{};

  // Const, so filling a request leaves the record as it was. On an error the request may be partly
  // filled, as the steps run in order and stop at the first failure.
  util::Status WriteToRequest(rest::ClientRequest& request, const Formats& formats) const;
};

// Both IDs are needed to address the policy: NetworkPolicyStackID "stack-1" and NetworkPolicyID
// "np-1" give PUT /ipam/v1/stacks/stack-1/network_policies/np-1.
struct UpdateNetworkPolicyParams {
  // Written before the path values, so a body that fails to write is reported first.
  std::optional<models::V1UpdateNetworkPolicyRequest> Body{};
  std::string NetworkPolicyID{};
  std::string NetworkPolicyStackID{};
  std::chrono::milliseconds timeout{0};
  std::optional<rest::Context> Context{};
  std::shared_ptr<const rest::HttpClient> HTTPClient{};

  util::Status WriteToRequest(rest::ClientRequest& request, const Formats& formats) const;
};

// Has no body: the two IDs in the path say all there is to say about which policy is meant.
struct GetNetworkPolicyParams {
  std::string NetworkPolicyID{};
  std::string StackID{};
  std::chrono::milliseconds timeout{0};
  std::optional<rest::Context> Context{};
  std::shared_ptr<const rest::HttpClient> HTTPClient{};

  util::Status WriteToRequest(rest::ClientRequest& request, const Formats& formats) const;
};

// Lists the policies of one stack. The PageRequest members are read by write::PageRequest, so
// renaming one here breaks that code.
struct GetNetworkPoliciesParams {
  // Like the other page members optional, which keeps "not given" apart from an empty text.
  std::optional<std::string> PageRequestAfter{};
  std::optional<std::string> PageRequestFilter{};
  std::optional<std::string> PageRequestFirst{};
  std::optional<std::string> PageRequestSortBy{};
  // Goes into the path and not into the page request, so it stays the same while the page members
  // change.
  std::string StackID{};
  std::chrono::milliseconds timeout{0};
  std::optional<rest::Context> Context{};
  std::shared_ptr<const rest::HttpClient> HTTPClient{};

  util::Status WriteToRequest(rest::ClientRequest& request, const Formats& formats) const;
};

// Carries the same members as GetNetworkPolicyParams and fills the same path; the method in the
// descriptor is what makes it a delete.
struct DeleteNetworkPolicyParams {
  std::string NetworkPolicyID{};
  std::string StackID{};
  std::chrono::milliseconds timeout{0};
  std::optional<rest::Context> Context{};
  std::shared_ptr<const rest::HttpClient> HTTPClient{};

  util::Status WriteToRequest(rest::ClientRequest& request, const Formats& formats) const;
};

// The descriptor table of the network-policy service.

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

// Result records and readers.

using CreateNetworkPolicyReader = Reader<CreateNetworkPolicyOp>;
using CreateNetworkPolicyOK = OKResult<CreateNetworkPolicyOp>;
using CreateNetworkPolicyBadRequest = BadRequestResult<CreateNetworkPolicyOp>;
using CreateNetworkPolicyUnauthorized = UnauthorizedResult<CreateNetworkPolicyOp>;
using CreateNetworkPolicyInternalServerError = InternalServerErrorResult<CreateNetworkPolicyOp>;
using CreateNetworkPolicyDefault = DefaultResult<CreateNetworkPolicyOp>;

using UpdateNetworkPolicyReader = Reader<UpdateNetworkPolicyOp>;
using UpdateNetworkPolicyOK = OKResult<UpdateNetworkPolicyOp>;
using UpdateNetworkPolicyUnauthorized = UnauthorizedResult<UpdateNetworkPolicyOp>;
using UpdateNetworkPolicyInternalServerError = InternalServerErrorResult<UpdateNetworkPolicyOp>;
using UpdateNetworkPolicyDefault = DefaultResult<UpdateNetworkPolicyOp>;

using GetNetworkPolicyReader = Reader<GetNetworkPolicyOp>;
using GetNetworkPolicyOK = OKResult<GetNetworkPolicyOp>;
using GetNetworkPolicyUnauthorized = UnauthorizedResult<GetNetworkPolicyOp>;
using GetNetworkPolicyInternalServerError = InternalServerErrorResult<GetNetworkPolicyOp>;
using GetNetworkPolicyDefault = DefaultResult<GetNetworkPolicyOp>;

using GetNetworkPoliciesReader = Reader<GetNetworkPoliciesOp>;
using GetNetworkPoliciesOK = OKResult<GetNetworkPoliciesOp>;
using GetNetworkPoliciesUnauthorized = UnauthorizedResult<GetNetworkPoliciesOp>;
using GetNetworkPoliciesInternalServerError = InternalServerErrorResult<GetNetworkPoliciesOp>;
using GetNetworkPoliciesDefault = DefaultResult<GetNetworkPoliciesOp>;

using DeleteNetworkPolicyReader = Reader<DeleteNetworkPolicyOp>;
using DeleteNetworkPolicyNoContent = NoContentResult<DeleteNetworkPolicyOp>;
using DeleteNetworkPolicyUnauthorized = UnauthorizedResult<DeleteNetworkPolicyOp>;
using DeleteNetworkPolicyInternalServerError = InternalServerErrorResult<DeleteNetworkPolicyOp>;
using DeleteNetworkPolicyDefault = DefaultResult<DeleteNetworkPolicyOp>;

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

// The implementation over one REST runtime.
class ipam final : public IPAM, private Service {
 public:
  using Service::Service;

  // The overrides add no logic: each one names its operation type and leaves the work to Run.
  // Private inheritance from Service keeps Run and the runtime pointer out of reach of code that
  // holds an `ipam`.
  util::Result<CreateNetworkPolicyOK> CreateNetworkPolicy(
      const CreateNetworkPolicyParams* params) const override;
  util::Result<DeleteNetworkPolicyNoContent> DeleteNetworkPolicy(
      const DeleteNetworkPolicyParams* params) const override;
  util::Result<GetNetworkPoliciesOK> GetNetworkPolicies(
      const GetNetworkPoliciesParams* params) const override;
  util::Result<GetNetworkPolicyOK> GetNetworkPolicy(
      const GetNetworkPolicyParams* params) const override;
  // Replaces the runtime. Not safe while calls are in flight.
  void SetTransport(std::shared_ptr<const rest::Runtime> runtime);
  // A new operation needs a parameter record, an operation type, aliases, a pure virtual method in
  // IPAM and an override here.
  util::Result<UpdateNetworkPolicyOK> UpdateNetworkPolicy(
      const UpdateNetworkPolicyParams* params) const override;
};

// An `ipam` over `runtime` with an empty format registry.
std::shared_ptr<IPAM> NewIPAM(std::shared_ptr<const rest::Runtime> runtime);

}  // namespace vastrel::client

#endif  // VASTREL_INTERNAL_CLIENT_NETWORK_POLICY_CLIENT_H_
