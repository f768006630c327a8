// Read-back of a workload's running instances into elements of its computed `instances`.
#ifndef VASTREL_STRUCTURE_COMPUTE_WORKLOAD_INSTANCE_H_
#define VASTREL_STRUCTURE_COMPUTE_WORKLOAD_INSTANCE_H_

#include "tfsdk/value.h"
#include "vastrel/internal/models/instance.h"

namespace vastrel {

// One instance block: name, ip_address, external_ip_address, reason, message, phase (texts, empty
// when absent) and container / virtual_machine (lists in the map's walk order, empty when none).
// The instance's other members are not read.
tfsdk::Value flattenComputeWorkloadInstance(const models::Workloadv1Instance& instance);

// One container status: name, phase, started_at, finished_at, ready, restart_count, container_id,
// and the lists waiting, terminated and running (one element when the API gives that state, else
// empty). Times are RFC 3339 with three fraction digits at the time's own offset; an absent one
// prints as 0001-01-01T00:00:00.000Z. The instance block has no attribute for it: nothing stores
// it yet.
tfsdk::Value flattenComputeWorkloadContainerStatus(const models::V1ContainerStatus& status);

}  // namespace vastrel

#endif  // VASTREL_STRUCTURE_COMPUTE_WORKLOAD_INSTANCE_H_
