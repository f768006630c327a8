/*
 * Decodes the allowed phase names of instances, containers and virtual machines from JSON arrays;
 * the header's `extern` declarations, seen first, give these constants external linkage.
 */
#include "vastrel/internal/models/instance.h"

namespace vastrel::models {

const EnumList workloadv1InstanceInstancePhaseEnum = DecodeEnumList(
    R"(["INSTANCE_PHASE_UNSPECIFIED","STARTING","RUNNING","FAILED","COMPLETED","SCHEDULING"])");
const EnumList v1ContainerStatusContainerPhaseEnum =
    DecodeEnumList(R"(["CONTAINER_PHASE_UNSPECIFIED","STARTING","RUNNING","FAILED","STOPPED"])");
const EnumList virtualMachineStatusPhaseEnum =
    DecodeEnumList(R"(["UNKNOWN","PENDING","SCHEDULING","STARTING","RUNNING","STOPPED","FAILED"])");

}  // namespace vastrel::models
