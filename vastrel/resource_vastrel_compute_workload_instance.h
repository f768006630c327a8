// The read-only block of one running instance of a workload (an element of the workload's computed
// `instances`), mirroring the API's instance record.
#ifndef VASTREL_RESOURCE_VASTREL_COMPUTE_WORKLOAD_INSTANCE_H_
#define VASTREL_RESOURCE_VASTREL_COMPUTE_WORKLOAD_INSTANCE_H_

#include "tfsdk/schema.h"

namespace vastrel {

// name, metadata, location, external_ip_address, ip_address, network_interface, virtual_machine,
// container, reason, message, phase. Its container and virtual machine blocks are the workload's
// own (same attributes, flags and defaults).
tfsdk::SchemaMap resourceComputeWorkloadInstance();

}  // namespace vastrel

#endif  // VASTREL_RESOURCE_VASTREL_COMPUTE_WORKLOAD_INSTANCE_H_
