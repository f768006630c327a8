/*
 * Fills the enum value lists during static initialization; failure texts show the values in this
 * order.
 */
#include "vastrel/internal/models/network_policy.h"

namespace vastrel::models {

const EnumList networkPolicySpecPolicyTypeEnum =
    DecodeEnumList(R"(["RECORD_TYPE_NOT_SPECIFICED","INGRESS","EGRESS"])");
const EnumList v1ActionEnum = DecodeEnumList(R"(["UNDEFINED","BLOCK","ALLOW"])");

}  // namespace vastrel::models
