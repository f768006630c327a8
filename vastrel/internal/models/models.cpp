/*
 * Gathers the secret key names of the request and response records into one list.
 */
#include "vastrel/internal/models/models.h"

namespace vastrel::models {

// The result depends on the record types named here: a new request or response with secret fields
// has to be added by hand.
std::vector<std::string> CredentialKeys() {
  return SecretKeys<V1CreateWorkloadRequest, V1CreateWorkloadResponse, V1UpdateWorkloadRequest,
                    V1UpdateWorkloadResponse, V1GetWorkloadResponse, V1GetWorkloadsResponse,
                    V1GetWorkloadInstancesResponse, V1GetLocationsResponse,
                    V1CreateNetworkPolicyRequest, V1CreateNetworkPolicyResponse,
                    V1UpdateNetworkPolicyRequest, V1UpdateNetworkPolicyResponse,
                    V1GetNetworkPolicyResponse, V1GetNetworkPoliciesResponse>();
}

}  // namespace vastrel::models
