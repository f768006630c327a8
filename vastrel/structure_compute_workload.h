// Conversions between the resource data of `vastrel_compute_workload` and the API's workload
// records.
//
// `convert*` read the planned values by path and build the V1Workload that create and update send:
// containers, ports, environment variables and targets become maps keyed by name; integers keep
// their low 32 bits; port protocols and probe schemes are upper-cased; user data is base64. On an
// update, a container, port or environment variable that has left the configuration is sent as a
// removal marker (its name with an empty record), and a removed probe as an empty probe. The
// ports, variables and probes of a container are compared with those of the prior container of
// the same name, wherever it stood, as well as with those of the one that held its position. A
// write-only secret (`secret_value_wo`, the registry `password_wo`, read from the configuration at
// apply) travels in the field of its stored counterpart (`secretValue`, `password`).
//
// `flatten*` build resource data values (a block is a list of objects) from what the API returns.
// The `...Ordered` and path-taking flatteners keep the order that the resource data already holds
// at their path: an item whose key is held goes to that position, new items are appended, and a
// position that no item fills stays a null element, so the list keeps its length. Secret inputs
// (`secret_value`, the registry `password`) are never written back. The versions of write-only
// secrets (`secret_value_wo_version`, `password_wo_version`), which the API does not know, keep
// the value held at the item's position.
#ifndef VASTREL_STRUCTURE_COMPUTE_WORKLOAD_H_
#define VASTREL_STRUCTURE_COMPUTE_WORKLOAD_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tfsdk/resource_data.h"
#include "tfsdk/value.h"
#include "util/error.h"
#include "vastrel/internal/models/workload.h"

namespace vastrel {

using ContainerSpecMap = std::map<std::string, models::V1ContainerSpec>;
using VirtualMachineSpecMap = std::map<std::string, models::V1VirtualMachineSpec>;
using InstancePortMap = std::map<std::string, models::V1InstancePort>;
using EnvironmentVariableMap = std::map<std::string, models::V1EnvironmentVariable>;
using TargetMap = std::map<std::string, models::V1Target>;

// --- Resource data to API records -------------------------------------------------------------

models::V1Workload convertComputeWorkload(const tfsdk::ResourceData& d);
// `prefix` is the list path ("container"); elements with the same name: the later one wins.
ContainerSpecMap convertComputeWorkloadContainers(std::string_view prefix,
                                                  const tfsdk::ResourceData& d);
// `path` is one element's path ("container.0").
models::V1ContainerSpec convertComputeWorkloadContainer(std::string_view path,
                                                        const tfsdk::ResourceData& d);
VirtualMachineSpecMap convertComputeWorkloadVirtualMachines(std::string_view prefix,
                                                            const tfsdk::ResourceData& d);
InstancePortMap convertComputeWorkloadPorts(std::string_view prefix, const tfsdk::ResourceData& d);
EnvironmentVariableMap convertComputeWorkloadEnvironmentVariables(std::string_view prefix,
                                                                  const tfsdk::ResourceData& d);
// Absent when no probe is configured and none was removed; an empty probe when it was removed.
std::optional<models::V1Probe> convertComputeWorkloadProbe(std::string_view prefix,
                                                           const tfsdk::ResourceData& d);
std::optional<models::V1HTTPGetAction> convertComputeWorkloadProbeHTTPGet(
    const tfsdk::Value& http_get);
models::V1ResourceRequirements convertComputeWorkloadResourceRequirements(
    std::string_view prefix, const tfsdk::ResourceData& d);
std::vector<std::optional<models::V1InstanceVolumeMount>> convertComputeWorkloadVolumeMounts(
    std::string_view prefix, const tfsdk::ResourceData& d);
std::vector<std::optional<models::V1VolumeClaim>> convertComputeWorkloadVolumeClaims(
    std::string_view prefix, const tfsdk::ResourceData& d);
std::vector<std::optional<models::V1ImagePullCredential>>
convertComputeWorkloadImagePullCredentials(std::string_view prefix, const tfsdk::ResourceData& d);
std::vector<std::optional<models::V1NetworkInterface>> convertComputeWorkloadNetworkInterfaces(
    const tfsdk::Value& network_interfaces);
TargetMap convertComputeWorkloadTargets(const tfsdk::Value& targets);
std::optional<models::V1ScaleSettings> convertComputeWorkloadTargetScaleSettings(
    const tfsdk::Value& scale_settings);

// --- API records to resource data -------------------------------------------------------------

// Writes name, slug, labels, annotations, network_interface, container, image_pull_credentials,
// virtual_machine, volume_claim and target, in that order. The first failing write ends it with
// "Error setting <attribute>: %v"; what was written before stays. Records the API left out are
// read as empty ones.
util::Status flattenComputeWorkload(tfsdk::ResourceData& d, const models::V1Workload& workload);

tfsdk::Value flattenComputeWorkloadNetworkInterfaces(
    const std::optional<std::vector<std::optional<models::V1NetworkInterface>>>& interfaces);
tfsdk::Value flattenComputeWorkloadContainers(std::string_view path, const tfsdk::ResourceData& d,
                                              const std::optional<ContainerSpecMap>& containers);
tfsdk::Value flattenComputeWorkloadContainerOrdered(std::string_view path, const std::string& name,
                                                    const tfsdk::ResourceData& d,
                                                    const models::V1ContainerSpec& container);
tfsdk::Value flattenComputeWorkloadContainer(const std::string& name,
                                             const models::V1ContainerSpec& container);
tfsdk::Value flattenComputeWorkloadVirtualMachines(
    std::string_view path, const tfsdk::ResourceData& d,
    const std::optional<VirtualMachineSpecMap>& machines);
tfsdk::Value flattenComputeWorkloadVirtualMachineOrdered(
    std::string_view path, const std::string& name, const tfsdk::ResourceData& d,
    const models::V1VirtualMachineSpec& machine);
tfsdk::Value flattenComputeWorkloadVirtualMachine(const std::string& name,
                                                  const models::V1VirtualMachineSpec& machine);
tfsdk::Value flattenComputeWorkloadImagePullCredentials(
    std::string_view path, const tfsdk::ResourceData& d,
    const std::optional<std::vector<std::optional<models::V1ImagePullCredential>>>& credentials);
tfsdk::Value flattenComputeWorkloadVolumeClaims(
    const std::optional<std::vector<std::optional<models::V1VolumeClaim>>>& claims);
tfsdk::Value flattenComputeWorkloadTargets(std::string_view path, const tfsdk::ResourceData& d,
                                           const std::optional<TargetMap>& targets);
tfsdk::Value flattenComputeWorkloadTarget(std::string_view path, const std::string& name,
                                          const tfsdk::ResourceData& d,
                                          const std::optional<models::V1TargetSpec>& spec);
// `path` is the target's scale_settings path; the metrics keep the order held at path +
// ".0.metrics".
tfsdk::Value flattenComputeWorkloadTargetScaleSettings(
    std::string_view path, const tfsdk::ResourceData& d,
    const std::optional<models::V1ScaleSettings>& settings);
tfsdk::Value flattenComputeWorkloadPortsOrdered(std::string_view path, const tfsdk::ResourceData& d,
                                                const std::optional<InstancePortMap>& ports);
tfsdk::Value flattenComputeWorkloadPorts(const std::optional<InstancePortMap>& ports);
tfsdk::Value flattenComputeWorkloadEnvVarsOrdered(std::string_view path,
                                                  const tfsdk::ResourceData& d,
                                                  const std::optional<EnvironmentVariableMap>& env);
tfsdk::Value flattenComputeWorkloadEnvVars(const std::optional<EnvironmentVariableMap>& env);
tfsdk::Value flattenComputeWorkloadProbe(const std::optional<models::V1Probe>& probe);
tfsdk::Value flattenComputeWorkloadHTTPGetAction(
    const std::optional<models::V1HTTPGetAction>& action);
tfsdk::Value flattenComputeWorkloadVolumeMounts(
    const std::optional<std::vector<std::optional<models::V1InstanceVolumeMount>>>& mounts);

}  // namespace vastrel

#endif  // VASTREL_STRUCTURE_COMPUTE_WORKLOAD_H_
