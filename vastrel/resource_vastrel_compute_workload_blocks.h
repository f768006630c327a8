// Nested blocks that describe what a workload runs: containers and virtual machines (used by the
// workload itself and by its read-only instances), and the edge location of an instance. Each
// builder returns a fresh block, so one block can sit at several places without sharing.
#ifndef VASTREL_RESOURCE_VASTREL_COMPUTE_WORKLOAD_BLOCKS_H_
#define VASTREL_RESOURCE_VASTREL_COMPUTE_WORKLOAD_BLOCKS_H_

#include <string>

#include "tfsdk/resource_data.h"
#include "tfsdk/schema.h"

namespace vastrel {

// name, image, command, env, port, readiness_probe, liveness_probe, resources, volume_mount.
tfsdk::SchemaMap resourceComputeWorkloadContainer();
// name, image, port, liveness_probe, readiness_probe, resources, volume_mount, user_data.
tfsdk::SchemaMap resourceComputeWorkloadVirtualMachine();
// The `virtual_machine` (at most one) and `container` attributes of a workload and of an
// instance: optional lists of those blocks, each conflicting with the other.
tfsdk::Schema resourceComputeWorkloadVirtualMachineList();
tfsdk::Schema resourceComputeWorkloadContainerList();
// The `readiness_probe` / `liveness_probe` attribute: an optional list of at most one probe block.
tfsdk::Schema resourceComputeWorkloadProbeSchema();

// Thirteen optional attributes: names and codes of the place, latitude and longitude.
tfsdk::SchemaMap resourceComputeLocation();

// Hides a difference of letter case only ("tcp" planned, "TCP" stored): port protocols and probe
// schemes are sent upper-cased and the API echoes them that way.
bool suppressCaseDifference(const std::string& path, const std::string& old_value,
                            const std::string& new_value, const tfsdk::ResourceData& d);

}  // namespace vastrel

#endif  // VASTREL_RESOURCE_VASTREL_COMPUTE_WORKLOAD_BLOCKS_H_
