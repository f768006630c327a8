// Workload instance and location records, and the two list envelopes that carry them. These come
// back from the workload service and are never sent. Several date-times are held by value: a
// missing member reads as the zero date-time (year 1) and writing always writes them.
#ifndef VASTREL_INTERNAL_MODELS_INSTANCE_H_
#define VASTREL_INTERNAL_MODELS_INSTANCE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "util/rfc3339.h"
#include "vastrel/internal/models/common.h"
#include "vastrel/internal/models/record.h"
#include "vastrel/internal/models/workload.h"

namespace vastrel::models {

using Workloadv1InstanceInstancePhase = std::string;
using V1ContainerStatusContainerPhase = std::string;
using VirtualMachineStatusPhase = std::string;
// The phase types above are plain `std::string` aliases, so the compiler accepts any text in them;
// only a comparison with these lists tells a known phase from an unknown one. `extern` is needed
// because a `const` at namespace scope is otherwise private to each translation unit.
extern const EnumList workloadv1InstanceInstancePhaseEnum;
extern const EnumList v1ContainerStatusContainerPhaseEnum;
extern const EnumList virtualMachineStatusPhaseEnum;
// The three validators are not interchangeable: COMPLETED is in this list alone, while STOPPED is
// in the container and machine lists but has no match here.
inline util::Status ValidateWorkloadv1InstanceInstancePhase(std::string_view v) {
  return ValidateEnum(v, workloadv1InstanceInstancePhaseEnum);
}
// This list has neither SCHEDULING nor COMPLETED, so an instance phase cannot be checked with it
// in general.
inline util::Status ValidateV1ContainerStatusContainerPhase(std::string_view v) {
  return ValidateEnum(v, v1ContainerStatusContainerPhaseEnum);
}
// PENDING and UNKNOWN occur in this list alone, and it has no name ending in _UNSPECIFIED as the
// other two do.
inline util::Status ValidateVirtualMachineStatusPhase(std::string_view v) {
  return ValidateEnum(v, virtualMachineStatusPhaseEnum);
}

// Held as an optional by V1ContainerStatus. The block can be present while StartedAt is still the
// zero date-time, so its presence does not prove that a start time is known.
struct ContainerStatusRunning {
  util::Time StartedAt{};

  static constexpr std::string_view kRecordName = "ContainerStatusRunning";
  static auto Fields() {
    using Self = ContainerStatusRunning;
    return std::make_tuple(VASTREL_FIELD(StartedAt, "startedAt", kAlways, kDateTime));
  }
};

// Carries both ends of a finished run. Test both times against the zero date-time before
// subtracting them, since a missing one reads as year 1 and would give a span of some two thousand
// years.
struct ContainerStatusTerminated {
  int32_t ExitCode = 0;
  util::Time FinishedAt{};
  std::string Message{};
  std::string Reason{};
  util::Time StartedAt{};

  static constexpr std::string_view kRecordName = "ContainerStatusTerminated";
  static auto Fields() {
    using Self = ContainerStatusTerminated;
    // An exit code of 0 is left out when written. ExitCode also starts at 0, so the value survives
    // a round trip, but a missing exitCode cannot be told from a real 0.
    return std::make_tuple(VASTREL_FIELD(ExitCode, "exitCode", kIfSet),
                           VASTREL_FIELD(FinishedAt, "finishedAt", kAlways, kDateTime),
                           VASTREL_FIELD(Message, "message", kIfSet),
                           VASTREL_FIELD(Reason, "reason", kIfSet),
                           VASTREL_FIELD(StartedAt, "startedAt", kAlways, kDateTime));
  }
};

// Both texts are dropped from the output when empty, so a waiting block without them has no
// members left to write; its presence in V1ContainerStatus is then the only information it
// carries.
struct ContainerStatusWaiting {
  std::string Message{};
  std::string Reason{};

  static constexpr std::string_view kRecordName = "ContainerStatusWaiting";
  static auto Fields() {
    using Self = ContainerStatusWaiting;
    return std::make_tuple(VASTREL_FIELD(Message, "message", kIfSet),
                           VASTREL_FIELD(Reason, "reason", kIfSet));
  }
};

// Joins a container's phase with three optional detail blocks. Nothing in the type ties Phase to
// the blocks or stops two of them from being set together, so test each optional itself instead of
// inferring from Phase which one is there.
struct V1ContainerStatus {
  std::string ContainerID{};
  // FinishedAt and StartedAt also exist inside the detail blocks, and nothing here keeps the
  // copies equal. A container without a finish time reads as year 1, which lies before any present
  // time, so compare with the zero date-time first: a bare "earlier than now" test would count it
  // as finished.
  util::Time FinishedAt{};
  std::string Name{};
  V1ContainerStatusContainerPhase Phase{};
  // False, like a RestartCount of 0, is left out when written and is also the starting value, so
  // "not ready" and "not reported" look the same to a reader.
  bool Ready = false;
  int32_t RestartCount = 0;
  std::optional<ContainerStatusRunning> Running{};
  util::Time StartedAt{};
  std::optional<ContainerStatusTerminated> Terminated{};
  std::optional<ContainerStatusWaiting> Waiting{};

  static constexpr std::string_view kRecordName = "V1ContainerStatus";
  static auto Fields() {
    using Self = V1ContainerStatus;
    // Phase is entered with the address of its own list. All three lists have the type EnumList,
    // so naming another one would still compile but compare with the wrong names.
    return std::make_tuple(
        VASTREL_FIELD(ContainerID, "containerId", kIfSet),
        VASTREL_FIELD(FinishedAt, "finishedAt", kAlways, kDateTime),
        VASTREL_FIELD(Name, "name", kIfSet),
        VASTREL_FIELD(Phase, "phase", kIfSet, kEnum, &v1ContainerStatusContainerPhaseEnum),
        VASTREL_FIELD(Ready, "ready", kIfSet), VASTREL_FIELD(RestartCount, "restartCount", kIfSet),
        VASTREL_FIELD(Running, "running", kIfSet, kNested),
        VASTREL_FIELD(StartedAt, "startedAt", kAlways, kDateTime),
        VASTREL_FIELD(Terminated, "terminated", kIfSet, kNested),
        VASTREL_FIELD(Waiting, "waiting", kIfSet, kNested));
  }
};

// Unlike V1ContainerStatus, this record has no times and no detail blocks: Message and Reason sit
// directly beside Phase, and an empty one is dropped on writing.
struct V1VirtualMachineStatus {
  std::string Message{};
  std::string Name{};
  VirtualMachineStatusPhase Phase{};
  std::string Reason{};

  static constexpr std::string_view kRecordName = "V1VirtualMachineStatus";
  static auto Fields() {
    using Self = V1VirtualMachineStatus;
    return std::make_tuple(
        VASTREL_FIELD(Message, "message", kIfSet), VASTREL_FIELD(Name, "name", kIfSet),
        VASTREL_FIELD(Phase, "phase", kIfSet, kEnum, &virtualMachineStatusPhaseEnum),
        VASTREL_FIELD(Reason, "reason", kIfSet));
  }
};

struct Workloadv1NetworkInterfaceStatus {
  std::string Gateway{};
  std::string IPAddress{};
  // The optional tells a list that is absent from one that is present but empty, which the plain
  // strings around it cannot do. Test it before looping over the aliases.
  std::optional<std::vector<std::string>> IPAddressAliases{};
  std::string Network{};

  static constexpr std::string_view kRecordName = "Workloadv1NetworkInterfaceStatus";
  static auto Fields() {
    using Self = Workloadv1NetworkInterfaceStatus;
    return std::make_tuple(VASTREL_FIELD(Gateway, "gateway", kIfSet),
                           VASTREL_FIELD(IPAddress, "ipAddress", kIfSet),
                           VASTREL_FIELD(IPAddressAliases, "ipAddressAliases", kAlways),
                           VASTREL_FIELD(Network, "network", kIfSet));
  }
};

// An edge location. A latitude or longitude of exactly 0 is left out when written.
struct Workloadv1Location {
  std::string City{};
  std::string CityCode{};
  std::string Continent{};
  std::string ContinentCode{};
  std::string Country{};
  std::string CountryCode{};
  // Both coordinates start at 0, so a location that arrived without them cannot be told from the
  // real point 0, 0.
  double Latitude = 0;
  double Longitude = 0;
  std::string Name{};
  std::string Region{};
  std::string RegionCode{};
  std::string Subdivision{};
  std::string SubdivisionCode{};

  static constexpr std::string_view kRecordName = "Workloadv1Location";
  static auto Fields() {
    using Self = Workloadv1Location;
    return std::make_tuple(
        VASTREL_FIELD(City, "city", kIfSet), VASTREL_FIELD(CityCode, "cityCode", kIfSet),
        VASTREL_FIELD(Continent, "continent", kIfSet),
        VASTREL_FIELD(ContinentCode, "continentCode", kIfSet),
        VASTREL_FIELD(Country, "country", kIfSet),
        VASTREL_FIELD(CountryCode, "countryCode", kIfSet),
        VASTREL_FIELD(Latitude, "latitude", kIfSet), VASTREL_FIELD(Longitude, "longitude", kIfSet),
        VASTREL_FIELD(Name, "name", kIfSet), VASTREL_FIELD(Region, "region", kIfSet),
        VASTREL_FIELD(RegionCode, "regionCode", kIfSet),
        VASTREL_FIELD(Subdivision, "subdivision", kIfSet),
        VASTREL_FIELD(SubdivisionCode, "subdivisionCode", kIfSet));
  }
};

// One running instance of a workload.
struct Workloadv1Instance {
  // There are two levels of optional here: the outer one is empty when there is no list, the inner
  // one when an element holds no record. Test both before reading a status; the same holds for the
  // other record lists below.
  std::optional<std::vector<std::optional<V1ContainerStatus>>> ContainerStatuses{};
  std::optional<V1ContainerSpecMapEntry> Containers{};
  std::optional<std::vector<std::optional<V1VirtualMachineStatus>>> VirtualMachineStatuses{};
  std::optional<V1VirtualMachineSpecMapEntry> VirtualMachines{};
  util::Time CreatedAt{};
  // Held by value, so there is no presence to test: an instance without a deletion time holds the
  // zero date-time. This differs from the DeleteRequestedAt of the metadata block, which is an
  // optional.
  util::Time DeletedAt{};
  std::string ExternalIPAddress{};
  std::string ID{};
  std::string IPAddress{};
  std::optional<Workloadv1Location> Location{};
  std::string Message{};
  std::optional<V1Metadata> Metadata{};
  std::string Name{};
  std::optional<std::vector<std::optional<Workloadv1NetworkInterfaceStatus>>> NetworkInterfaces{};
  Workloadv1InstanceInstancePhase Phase{};
  std::string Reason{};
  std::optional<V1ResourceRequirements> Resources{};
  std::string StackID{};
  util::Time StartedAt{};

  static constexpr std::string_view kRecordName = "Workloadv1Instance";
  static auto Fields() {
    using Self = Workloadv1Instance;
    // For an instance with nothing filled in, the kAlways entries are what is still written: the
    // two status lists, the network interfaces, and the created, deleted and started times. The
    // kIfSet members drop out.
    return std::make_tuple(
        VASTREL_FIELD(ContainerStatuses, "containerStatuses", kAlways, kEachElement),
        VASTREL_FIELD(Containers, "containers", kIfSet, kEachEntry),
        VASTREL_FIELD(VirtualMachineStatuses, "virtualMachineStatuses", kAlways),
        VASTREL_FIELD(VirtualMachines, "virtualMachines", kIfSet),
        VASTREL_FIELD(CreatedAt, "createdAt", kAlways, kDateTime),
        VASTREL_FIELD(DeletedAt, "deletedAt", kAlways, kDateTime),
        VASTREL_FIELD(ExternalIPAddress, "externalIpAddress", kIfSet),
        VASTREL_FIELD(ID, "id", kIfSet), VASTREL_FIELD(IPAddress, "ipAddress", kIfSet),
        VASTREL_FIELD(Location, "location", kIfSet, kNested),
        VASTREL_FIELD(Message, "message", kIfSet),
        VASTREL_FIELD(Metadata, "metadata", kIfSet, kNested), VASTREL_FIELD(Name, "name", kIfSet),
        VASTREL_FIELD(NetworkInterfaces, "networkInterfaces", kAlways, kEachElement),
        VASTREL_FIELD(Phase, "phase", kIfSet, kEnum, &workloadv1InstanceInstancePhaseEnum),
        VASTREL_FIELD(Reason, "reason", kIfSet),
        VASTREL_FIELD(Resources, "resources", kIfSet, kNested),
        VASTREL_FIELD(StackID, "stackId", kIfSet),
        VASTREL_FIELD(StartedAt, "startedAt", kAlways, kDateTime));
  }
};

// One page of instances. PageInfo may be empty, so test it before reading HasNextPage or
// EndCursor; without it the page itself does not say whether more instances follow.
struct V1GetWorkloadInstancesResponse {
  std::optional<PaginationPageInfo> PageInfo{};
  std::optional<std::vector<std::optional<Workloadv1Instance>>> Results{};

  static constexpr std::string_view kRecordName = "V1GetWorkloadInstancesResponse";
  static auto Fields() {
    using Self = V1GetWorkloadInstancesResponse;
    return std::make_tuple(VASTREL_FIELD(PageInfo, "pageInfo", kIfSet, kNested),
                           VASTREL_FIELD(Results, "results", kAlways, kEachElement));
  }
};

// Has the same shape as the instances page, with the location record that an instance also holds
// in its Location member; a change to that record therefore alters both responses.
struct V1GetLocationsResponse {
  std::optional<PaginationPageInfo> PageInfo{};
  std::optional<std::vector<std::optional<Workloadv1Location>>> Results{};

  static constexpr std::string_view kRecordName = "V1GetLocationsResponse";
  static auto Fields() {
    using Self = V1GetLocationsResponse;
    return std::make_tuple(VASTREL_FIELD(PageInfo, "pageInfo", kIfSet, kNested),
                           VASTREL_FIELD(Results, "results", kAlways, kEachElement));
  }
};

}  // namespace vastrel::models

#endif  // VASTREL_INTERNAL_MODELS_INSTANCE_H_
