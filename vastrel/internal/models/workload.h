// Workload records: the workload, its spec (containers or virtual machines, pull credentials,
// network interfaces, volume claim templates), its targets, and the workload envelopes.
#ifndef VASTREL_INTERNAL_MODELS_WORKLOAD_H_
#define VASTREL_INTERNAL_MODELS_WORKLOAD_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vastrel/internal/models/common.h"
#include "vastrel/internal/models/record.h"

namespace vastrel::models {

// Enum types (texts; values outside the list are carried unchanged, only Validate objects).
using V1WorkloadStatus = std::string;
using VolumeClaimVolumeClaimPhase = std::string;
// The extern gives these lists external linkage. A const object at namespace scope is otherwise
// private to its source file, and uses of the lists elsewhere would not link.
extern const EnumList v1WorkloadStatusEnum;
extern const EnumList volumeClaimVolumeClaimPhaseEnum;
// Takes any text, since the enum type is only another name for std::string and the compiler cannot
// tell a status from a claim phase. The list passed here is what makes this a status check.
inline util::Status ValidateV1WorkloadStatus(std::string_view v) {
  return ValidateEnum(v, v1WorkloadStatusEnum);
}
inline util::Status ValidateVolumeClaimVolumeClaimPhase(std::string_view v) {
  return ValidateEnum(v, volumeClaimVolumeClaimPhaseEnum);
}

// The HTTP side of a V1Probe. Like the other records here it is an aggregate with defaulted
// members, so positional initialisation follows member order and a member inserted in the middle
// shifts the values after it.
struct V1HTTPGetAction {
  std::optional<V1StringMapEntry> HTTPHeaders{};
  std::string Path{};
  // A plain integer has no unset state: 0 is both the default and a value that could have been
  // assigned. The same holds for the other int32_t members in these records.
  int32_t Port = 0;
  std::string Scheme{};

  static constexpr std::string_view kRecordName = "V1HTTPGetAction";
  // Describes the members to generic code as a tuple: each entry gives the member, its key text, a
  // presence tag and, where needed, a shape tag. kNested goes with one record, kEachEntry with a
  // map, kEachElement with a list of records and kEnum with the address of its list. A member left
  // out of the tuple is invisible to code that works through Fields().
  static auto Fields() {
    using Self = V1HTTPGetAction;
    return std::make_tuple(VASTREL_FIELD(HTTPHeaders, "httpHeaders", kIfSet, kEachEntry),
                           VASTREL_FIELD(Path, "path", kIfSet), VASTREL_FIELD(Port, "port", kIfSet),
                           VASTREL_FIELD(Scheme, "scheme", kIfSet));
  }
};

struct V1TCPSocketAction {
  int32_t Port = 0;

  static constexpr std::string_view kRecordName = "V1TCPSocketAction";
  static auto Fields() {
    using Self = V1TCPSocketAction;
    return std::make_tuple(VASTREL_FIELD(Port, "port", kIfSet));
  }
};

// A health probe, by HTTP GET or by TCP connection.
struct V1Probe {
  int32_t FailureThreshold = 0;
  // HTTPGet and TCPSocket are separate optionals, so the type allows one, both or neither; code
  // that reads a probe has to test each before dereferencing it.
  std::optional<V1HTTPGetAction> HTTPGet{};
  int32_t InitialDelaySeconds = 0;
  int32_t PeriodSeconds = 0;
  int32_t SuccessThreshold = 0;
  std::optional<V1TCPSocketAction> TCPSocket{};
  int32_t TimeoutSeconds = 0;

  static constexpr std::string_view kRecordName = "V1Probe";
  static auto Fields() {
    using Self = V1Probe;
    return std::make_tuple(VASTREL_FIELD(FailureThreshold, "failureThreshold", kIfSet),
                           VASTREL_FIELD(HTTPGet, "httpGet", kIfSet, kNested),
                           VASTREL_FIELD(InitialDelaySeconds, "initialDelaySeconds", kIfSet),
                           VASTREL_FIELD(PeriodSeconds, "periodSeconds", kIfSet),
                           VASTREL_FIELD(SuccessThreshold, "successThreshold", kIfSet),
                           VASTREL_FIELD(TCPSocket, "tcpSocket", kIfSet, kNested),
                           VASTREL_FIELD(TimeoutSeconds, "timeoutSeconds", kIfSet));
  }
};

// Carries no name of its own: the name is the key in V1InstancePortMapEntry, so a port copied out
// of the map loses it unless the key goes along.
struct V1InstancePort {
  int32_t Port = 0;
  std::string Protocol{};

  static constexpr std::string_view kRecordName = "V1InstancePort";
  static auto Fields() {
    using Self = V1InstancePort;
    return std::make_tuple(VASTREL_FIELD(Port, "port", kIfSet),
                           VASTREL_FIELD(Protocol, "protocol", kIfSet));
  }
};

// Two texts and no flag saying which one applies, so a reader can only go by which is non-empty.
struct V1EnvironmentVariable {
  std::string SecretValue{};
  std::string Value{};

  static constexpr std::string_view kRecordName = "V1EnvironmentVariable";
  static auto Fields() {
    using Self = V1EnvironmentVariable;
    // The secret macro is chosen field by field: a text put in Value is described as an ordinary
    // field, even if its content is confidential.
    return std::make_tuple(VASTREL_SECRET_FIELD(SecretValue, "secretValue", kIfSet),
                           VASTREL_FIELD(Value, "value", kIfSet));
  }
};

// Resource amounts by resource name ("cpu", "memory", "storage"), amounts as text.
struct V1ResourceRequirements {
  // Amounts stay text, so comparing them as strings does not order them by size: "10" sorts before
  // "9". Limits and Requests are independent maps, and a resource name may appear in one without
  // the other.
  std::optional<V1StringMapEntry> Limits{};
  std::optional<V1StringMapEntry> Requests{};

  static constexpr std::string_view kRecordName = "V1ResourceRequirements";
  static auto Fields() {
    using Self = V1ResourceRequirements;
    return std::make_tuple(VASTREL_FIELD(Limits, "limits", kIfSet, kEachEntry),
                           VASTREL_FIELD(Requests, "requests", kIfSet, kEachEntry));
  }
};

// Both members are strings, so swapping them in a positional initialiser still compiles: the mount
// path comes first, then the slug.
struct V1InstanceVolumeMount {
  std::string MountPath{};
  std::string Slug{};

  static constexpr std::string_view kRecordName = "V1InstanceVolumeMount";
  static auto Fields() {
    using Self = V1InstanceVolumeMount;
    return std::make_tuple(VASTREL_FIELD(MountPath, "mountPath", kIfSet),
                           VASTREL_FIELD(Slug, "slug", kIfSet));
  }
};

// Port name to port; environment variable name to variable.
using V1InstancePortMapEntry = std::map<std::string, V1InstancePort>;
using V1EnvironmentVariableMapEntry = std::map<std::string, V1EnvironmentVariable>;

// The container's name is its key in V1ContainerSpecMapEntry, so two containers of one workload
// cannot share a name. Nested records are held by value in std::optional, which needs complete
// types, so V1Probe, V1ResourceRequirements and the others must stay defined above.
struct V1ContainerSpec {
  std::optional<std::vector<std::string>> Command{};
  std::optional<V1EnvironmentVariableMapEntry> Env{};
  std::string Image{};
  std::optional<V1Probe> LivenessProbe{};
  std::optional<V1InstancePortMapEntry> Ports{};
  std::optional<V1Probe> ReadinessProbe{};
  std::optional<V1ResourceRequirements> Resources{};
  // Absence has two levels, the whole list and a single element, so a loop tests the outer
  // optional first and then each item, as walkListing does with Results.
  std::optional<std::vector<std::optional<V1InstanceVolumeMount>>> VolumeMounts{};

  static constexpr std::string_view kRecordName = "V1ContainerSpec";
  static auto Fields() {
    using Self = V1ContainerSpec;
    // List members are tagged kAlways and all others kIfSet, here and in the other records of this
    // header. Command has no shape tag because its elements are plain strings, not records.
    return std::make_tuple(VASTREL_FIELD(Command, "command", kAlways),
                           VASTREL_FIELD(Env, "env", kIfSet, kEachEntry),
                           VASTREL_FIELD(Image, "image", kIfSet),
                           VASTREL_FIELD(LivenessProbe, "livenessProbe", kIfSet, kNested),
                           VASTREL_FIELD(Ports, "ports", kIfSet, kEachEntry),
                           VASTREL_FIELD(ReadinessProbe, "readinessProbe", kIfSet, kNested),
                           VASTREL_FIELD(Resources, "resources", kIfSet, kNested),
                           VASTREL_FIELD(VolumeMounts, "volumeMounts", kAlways, kEachElement));
  }
};

// Parallels V1ContainerSpec without sharing a base: it has UserData but no Command or Env. A
// change to the common part, such as probes, ports or mounts, has to be made in both records.
struct V1VirtualMachineSpec {
  std::string Image{};
  std::optional<V1Probe> LivenessProbe{};
  std::optional<V1InstancePortMapEntry> Ports{};
  std::optional<V1Probe> ReadinessProbe{};
  std::optional<V1ResourceRequirements> Resources{};
  std::string UserData{};
  std::optional<std::vector<std::optional<V1InstanceVolumeMount>>> VolumeMounts{};

  static constexpr std::string_view kRecordName = "V1VirtualMachineSpec";
  static auto Fields() {
    using Self = V1VirtualMachineSpec;
    return std::make_tuple(VASTREL_FIELD(Image, "image", kIfSet),
                           VASTREL_FIELD(LivenessProbe, "livenessProbe", kIfSet, kNested),
                           VASTREL_FIELD(Ports, "ports", kIfSet, kEachEntry),
                           VASTREL_FIELD(ReadinessProbe, "readinessProbe", kIfSet, kNested),
                           VASTREL_FIELD(Resources, "resources", kIfSet, kNested),
                           VASTREL_FIELD(UserData, "userData", kIfSet),
                           VASTREL_FIELD(VolumeMounts, "volumeMounts", kAlways, kEachElement));
  }
};

// Container name to container; virtual machine name to virtual machine.
using V1ContainerSpecMapEntry = std::map<std::string, V1ContainerSpec>;
using V1VirtualMachineSpecMapEntry = std::map<std::string, V1VirtualMachineSpec>;

// Reuses the limits and requests maps of a container, so a claim's size is a text amount under a
// resource name and not a number.
struct V1VolumeClaimSpec {
  std::optional<V1ResourceRequirements> Resources{};

  static constexpr std::string_view kRecordName = "V1VolumeClaimSpec";
  static auto Fields() {
    using Self = V1VolumeClaimSpec;
    return std::make_tuple(VASTREL_FIELD(Resources, "resources", kIfSet, kNested));
  }
};

// A volume claim template of the workload.
struct V1VolumeClaim {
  std::string ID{};
  std::optional<V1Metadata> Metadata{};
  std::string Name{};
  // Starts as empty text, which is none of the four listed phases, so a claim built in code has no
  // phase until one is assigned.
  VolumeClaimVolumeClaimPhase Phase{};
  std::string Slug{};
  std::optional<V1VolumeClaimSpec> Spec{};
  std::string StackID{};

  static constexpr std::string_view kRecordName = "V1VolumeClaim";
  static auto Fields() {
    using Self = V1VolumeClaim;
    return std::make_tuple(
        VASTREL_FIELD(ID, "id", kIfSet), VASTREL_FIELD(Metadata, "metadata", kIfSet, kNested),
        VASTREL_FIELD(Name, "name", kIfSet),
        VASTREL_FIELD(Phase, "phase", kIfSet, kEnum, &volumeClaimVolumeClaimPhaseEnum),
        VASTREL_FIELD(Slug, "slug", kIfSet), VASTREL_FIELD(Spec, "spec", kIfSet, kNested),
        VASTREL_FIELD(StackID, "stackId", kIfSet));
  }
};

struct V1DockerRegistryCredentials {
  std::string Email{};
  std::string Password{};
  std::string Server{};
  std::string Username{};

  static constexpr std::string_view kRecordName = "V1DockerRegistryCredentials";
  static auto Fields() {
    using Self = V1DockerRegistryCredentials;
    // Email is marked secret together with Password, whereas Server and Username use the plain
    // macro. Nothing is inferred from the key, so a new confidential field must name the secret
    // macro itself.
    return std::make_tuple(VASTREL_SECRET_FIELD(Email, "email", kIfSet),
                           VASTREL_SECRET_FIELD(Password, "password", kIfSet),
                           VASTREL_FIELD(Server, "server", kIfSet),
                           VASTREL_FIELD(Username, "username", kIfSet));
  }
};

// An element of ImagePullCredentials can be present and still hold no DockerRegistry, so both
// levels need a test.
struct V1ImagePullCredential {
  std::optional<V1DockerRegistryCredentials> DockerRegistry{};

  static constexpr std::string_view kRecordName = "V1ImagePullCredential";
  static auto Fields() {
    using Self = V1ImagePullCredential;
    return std::make_tuple(VASTREL_FIELD(DockerRegistry, "dockerRegistry", kIfSet, kNested));
  }
};

struct V1NetworkInterface {
  std::string Network{};

  static constexpr std::string_view kRecordName = "V1NetworkInterface";
  static auto Fields() {
    using Self = V1NetworkInterface;
    return std::make_tuple(VASTREL_FIELD(Network, "network", kIfSet));
  }
};

// Containers and virtual machines are independent optional maps, so the type itself does not force
// a choice between them.
struct V1WorkloadSpec {
  // std::map iterates in key order, so containers added as "web" then "api" are visited as "api",
  // "web"; the vectors below keep the order in which elements were added.
  std::optional<V1ContainerSpecMapEntry> Containers{};
  std::optional<std::vector<std::optional<V1ImagePullCredential>>> ImagePullCredentials{};
  std::optional<std::vector<std::optional<V1NetworkInterface>>> NetworkInterfaces{};
  std::optional<V1VirtualMachineSpecMapEntry> VirtualMachines{};
  std::optional<std::vector<std::optional<V1VolumeClaim>>> VolumeClaimTemplates{};

  static constexpr std::string_view kRecordName = "V1WorkloadSpec";
  static auto Fields() {
    using Self = V1WorkloadSpec;
    return std::make_tuple(
        VASTREL_FIELD(Containers, "containers", kIfSet, kEachEntry),
        VASTREL_FIELD(ImagePullCredentials, "imagePullCredentials", kAlways, kEachElement),
        VASTREL_FIELD(NetworkInterfaces, "networkInterfaces", kAlways, kEachElement),
        VASTREL_FIELD(VirtualMachines, "virtualMachines", kIfSet, kEachEntry),
        VASTREL_FIELD(VolumeClaimTemplates, "volumeClaimTemplates", kAlways, kEachElement));
  }
};

// The integer and the text are separate members without a selector, so 0 and an empty text are the
// only signs that one of them was not given.
struct V1MetricSpec {
  int32_t AverageUtilization = 0;
  std::string AverageValue{};
  std::string Metric{};

  static constexpr std::string_view kRecordName = "V1MetricSpec";
  static auto Fields() {
    using Self = V1MetricSpec;
    return std::make_tuple(VASTREL_FIELD(AverageUtilization, "averageUtilization", kIfSet),
                           VASTREL_FIELD(AverageValue, "averageValue", kIfSet),
                           VASTREL_FIELD(Metric, "metric", kIfSet));
  }
};

struct V1ScaleSettings {
  std::optional<std::vector<std::optional<V1MetricSpec>>> Metrics{};

  static constexpr std::string_view kRecordName = "V1ScaleSettings";
  static auto Fields() {
    using Self = V1ScaleSettings;
    return std::make_tuple(VASTREL_FIELD(Metrics, "metrics", kAlways, kEachElement));
  }
};

// MaxReplicas is declared before MinReplicas, so a positional V1DeploymentSpec{5, 1} means a
// maximum of 5 and a minimum of 1. Nothing in the record compares the two.
struct V1DeploymentSpec {
  int32_t MaxReplicas = 0;
  int32_t MinReplicas = 0;
  std::optional<V1ScaleSettings> ScaleSettings{};
  std::optional<std::vector<std::optional<V1MatchExpression>>> Selectors{};

  static constexpr std::string_view kRecordName = "V1DeploymentSpec";
  static auto Fields() {
    using Self = V1DeploymentSpec;
    return std::make_tuple(VASTREL_FIELD(MaxReplicas, "maxReplicas", kIfSet),
                           VASTREL_FIELD(MinReplicas, "minReplicas", kIfSet),
                           VASTREL_FIELD(ScaleSettings, "scaleSettings", kIfSet, kNested),
                           VASTREL_FIELD(Selectors, "selectors", kAlways, kEachElement));
  }
};

struct V1TargetSpec {
  std::string DeploymentScope{};
  // One nested record in spite of the plural name, hence kNested below and not kEachElement.
  std::optional<V1DeploymentSpec> Deployments{};

  static constexpr std::string_view kRecordName = "V1TargetSpec";
  static auto Fields() {
    using Self = V1TargetSpec;
    return std::make_tuple(VASTREL_FIELD(DeploymentScope, "deploymentScope", kIfSet),
                           VASTREL_FIELD(Deployments, "deployments", kIfSet, kNested));
  }
};

// The target's name is its key in V1TargetMapEntry, so one workload cannot hold two targets of the
// same name.
struct V1Target {
  std::optional<V1TargetSpec> Spec{};

  static constexpr std::string_view kRecordName = "V1Target";
  static auto Fields() {
    using Self = V1Target;
    return std::make_tuple(VASTREL_FIELD(Spec, "spec", kIfSet, kNested));
  }
};

// Target name to target.
using V1TargetMapEntry = std::map<std::string, V1Target>;

// One workload.
struct V1Workload {
  std::string ID{};
  std::optional<V1Metadata> Metadata{};
  std::string Name{};
  // findComputeWorkloadBySlug compares this member, not Name, and the match is exact, including
  // case.
  std::string Slug{};
  std::optional<V1WorkloadSpec> Spec{};
  std::string StackID{};
  V1WorkloadStatus Status{};
  std::optional<V1TargetMapEntry> Targets{};

  static constexpr std::string_view kRecordName = "V1Workload";
  static auto Fields() {
    using Self = V1Workload;
    return std::make_tuple(
        VASTREL_FIELD(ID, "id", kIfSet), VASTREL_FIELD(Metadata, "metadata", kIfSet, kNested),
        VASTREL_FIELD(Name, "name", kIfSet), VASTREL_FIELD(Slug, "slug", kIfSet),
        VASTREL_FIELD(Spec, "spec", kIfSet, kNested), VASTREL_FIELD(StackID, "stackId", kIfSet),
        VASTREL_FIELD(Status, "status", kIfSet, kEnum, &v1WorkloadStatusEnum),
        VASTREL_FIELD(Targets, "targets", kIfSet, kEachEntry));
  }
};

// Envelopes of the workload operations.
struct V1CreateWorkloadRequest {
  std::optional<V1Workload> Workload{};

  static constexpr std::string_view kRecordName = "V1CreateWorkloadRequest";
  static auto Fields() {
    using Self = V1CreateWorkloadRequest;
    return std::make_tuple(VASTREL_FIELD(Workload, "workload", kIfSet, kNested));
  }
};

// Same layout as the request but a distinct type, so the compiler refuses one where the other is
// expected. The workload may be absent even in a response and has to be tested before use.
struct V1CreateWorkloadResponse {
  std::optional<V1Workload> Workload{};

  static constexpr std::string_view kRecordName = "V1CreateWorkloadResponse";
  static auto Fields() {
    using Self = V1CreateWorkloadResponse;
    return std::make_tuple(VASTREL_FIELD(Workload, "workload", kIfSet, kNested));
  }
};

// Carries a whole V1Workload; the envelope has no ID beside it, so the only ID here is the
// workload's own.
struct V1UpdateWorkloadRequest {
  std::optional<V1Workload> Workload{};

  static constexpr std::string_view kRecordName = "V1UpdateWorkloadRequest";
  static auto Fields() {
    using Self = V1UpdateWorkloadRequest;
    return std::make_tuple(VASTREL_FIELD(Workload, "workload", kIfSet, kNested));
  }
};

struct V1UpdateWorkloadResponse {
  std::optional<V1Workload> Workload{};

  static constexpr std::string_view kRecordName = "V1UpdateWorkloadResponse";
  static auto Fields() {
    using Self = V1UpdateWorkloadResponse;
    return std::make_tuple(VASTREL_FIELD(Workload, "workload", kIfSet, kNested));
  }
};

struct V1GetWorkloadResponse {
  std::optional<V1Workload> Workload{};

  static constexpr std::string_view kRecordName = "V1GetWorkloadResponse";
  static auto Fields() {
    using Self = V1GetWorkloadResponse;
    return std::make_tuple(VASTREL_FIELD(Workload, "workload", kIfSet, kNested));
  }
};

// One page of a listing. walkListing reads Results and PageInfo by name from a payload, so a
// record paged through it must keep both names.
struct V1GetWorkloadsResponse {
  // When this is absent, walkListing takes the page as the last one.
  std::optional<PaginationPageInfo> PageInfo{};
  // The walk skips absent elements, so a page of three entries with one absent gives at most two
  // visits.
  std::optional<std::vector<std::optional<V1Workload>>> Results{};

  static constexpr std::string_view kRecordName = "V1GetWorkloadsResponse";
  static auto Fields() {
    using Self = V1GetWorkloadsResponse;
    return std::make_tuple(VASTREL_FIELD(PageInfo, "pageInfo", kIfSet, kNested),
                           VASTREL_FIELD(Results, "results", kAlways, kEachElement));
  }
};

}  // namespace vastrel::models

#endif  // VASTREL_INTERNAL_MODELS_WORKLOAD_H_
