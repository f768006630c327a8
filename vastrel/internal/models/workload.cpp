/*
 * Decodes the two lists of allowed texts that the Validate functions and enum-tagged fields of
 * workload.h refer to.
 */
#include "vastrel/internal/models/workload.h"

namespace vastrel::models {

const EnumList v1WorkloadStatusEnum =
    DecodeEnumList(R"(["ACTIVE","SUSPENDED","BILLING_SUSPENDED","INACTIVE"])");
const EnumList volumeClaimVolumeClaimPhaseEnum =
    DecodeEnumList(R"(["VOLUME_CLAIM_PHASE_UNSPECIFIED","PENDING","UNBOUND","BOUND"])");

}  // namespace vastrel::models
