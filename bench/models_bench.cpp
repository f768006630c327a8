// Reading and writing a page of 1,000 workload instances (about 2 MB of JSON).
#include <benchmark/benchmark.h>

#include <string>

#include "vastrel/internal/models/models.h"

namespace vastrel::models {
namespace {

// Only the ID, the name and the two addresses depend on i; everything else is the same in each
// instance. Optional members are filled widely, so that reading and writing pass through nested
// records, lists, maps and timestamps.
Workloadv1Instance MakeInstance(int i) {
  // The parse result is dereferenced without a check, so each text passed here must be a valid RFC
  // 3339 time.
  auto at = [](const char* text) { return *util::ParseRFC3339(text); };
  Workloadv1Instance inst;
  inst.ID = "instance-" + std::to_string(i);
  inst.Name = "web-ams-" + std::to_string(i);
  inst.StackID = "stack-0123456789";
  inst.IPAddress = "10.0.3." + std::to_string(i % 250);
  inst.ExternalIPAddress = "203.0.113." + std::to_string(i % 250);
  inst.Phase = "RUNNING";
  inst.Reason = "Started";
  inst.Message = "instance is running on the edge";
  inst.CreatedAt = at("2024-05-01T12:00:00.000Z");
  // This one has an offset other than Z, so it names the instant 10:00:03.250 UTC; the other times
  // are in UTC, with and without fractional seconds.
  inst.StartedAt = at("2024-05-01T12:00:03.250+02:00");
  inst.Metadata = V1Metadata{.CreatedAt = at("2024-05-01T12:00:00Z"),
                             .Labels = V1StringMapEntry{{"app", "web"}, {"tier", "frontend"}},
                             .Version = "17"};
  inst.Location = Workloadv1Location{.City = "Amsterdam",
                                     .CityCode = "AMS",
                                     .Continent = "Europe",
                                     .ContinentCode = "EU",
                                     .Country = "Netherlands",
                                     .CountryCode = "NL",
                                     .Latitude = 52.3676,
                                     .Longitude = 4.9041,
                                     .Name = "ams-edge-1",
                                     .Region = "Western Europe",
                                     .RegionCode = "weu",
                                     .Subdivision = "North Holland",
                                     .SubdivisionCode = "NH"};
  inst.Resources =
      V1ResourceRequirements{.Requests = V1StringMapEntry{{"cpu", "1"}, {"memory", "2Gi"}}};
  // The elements are themselves optional, so the vector type is spelled out to turn each plain
  // record into an optional one.
  inst.NetworkInterfaces = std::vector<std::optional<Workloadv1NetworkInterfaceStatus>>{
      Workloadv1NetworkInterfaceStatus{.Gateway = "10.0.3.1",
                                       .IPAddress = inst.IPAddress,
                                       .IPAddressAliases = std::vector<std::string>{"10.0.4.7"},
                                       .Network = "default"}};
  V1ContainerSpec c;
  c.Image = "registry.example/web/api:1.4.2";
  c.Command = std::vector<std::string>{"/bin/api", "--listen", ":8080", "--log-level=info"};
  c.Env = V1EnvironmentVariableMapEntry{{"MODE", {.Value = "production"}},
                                        {"TOKEN", {.SecretValue = "redacted"}}};
  c.Ports = V1InstancePortMapEntry{{"http", {.Port = 8080, .Protocol = "TCP"}}};
  // The two probes take different forms, HTTP here and a bare TCP socket for readiness, so both
  // nested records appear in the JSON.
  c.LivenessProbe =
      V1Probe{.FailureThreshold = 3,
              .HTTPGet = V1HTTPGetAction{.Path = "/healthz", .Port = 8080, .Scheme = "HTTP"},
              .InitialDelaySeconds = 5,
              .PeriodSeconds = 10,
              .SuccessThreshold = 1,
              .TimeoutSeconds = 2};
  c.ReadinessProbe = V1Probe{.TCPSocket = V1TCPSocketAction{.Port = 8080}};
  c.Resources =
      V1ResourceRequirements{.Requests = V1StringMapEntry{{"cpu", "1"}, {"memory", "2Gi"}}};
  c.VolumeMounts = std::vector<std::optional<V1InstanceVolumeMount>>{
      V1InstanceVolumeMount{.MountPath = "/var/lib/data", .Slug = "data"}};
  // The container spec is copied into the map under its name, the same name that the status below
  // carries.
  inst.Containers = V1ContainerSpecMapEntry{{"api", c}};
  // Running and Terminated are both filled, so one status exercises both nested records.
  inst.ContainerStatuses = std::vector<std::optional<V1ContainerStatus>>{V1ContainerStatus{
      .ContainerID = "containerd://0123456789abcdef0123456789abcdef",
      .Name = "api",
      .Phase = "RUNNING",
      .Ready = true,
      .RestartCount = 1,
      .Running = ContainerStatusRunning{.StartedAt = at("2024-05-01T12:00:04.000Z")},
      .StartedAt = at("2024-05-01T12:00:04.000Z"),
      .Terminated = ContainerStatusTerminated{.ExitCode = 137,
                                              .FinishedAt = at("2024-05-01T11:59:00.000Z"),
                                              .Message = "container was killed",
                                              .Reason = "OOMKilled",
                                              .StartedAt = at("2024-05-01T11:00:00.000Z")}}};
  return inst;
}

// Builds the same page on every call, which keeps the read and write benchmarks on identical data
// and their byte counts comparable between runs.
V1GetWorkloadInstancesResponse MakePage() {
  V1GetWorkloadInstancesResponse page;
  page.PageInfo = PaginationPageInfo{.EndCursor = "cursor-1000",
                                     .HasNextPage = true,
                                     .StartCursor = "cursor-1",
                                     .TotalCount = "5000"};
  // Results is optional and starts out empty; it must hold a list before the loop below may push
  // through the arrow.
  page.Results.emplace();
  for (int i = 0; i < 1000; ++i) page.Results->push_back(MakeInstance(i));
  return page;
}

// The page is built once, outside the timed loop, so only the writing and the release of the text
// are measured.
void BM_WriteInstancePage(benchmark::State& state) {
  const auto page = MakePage();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = WriteJSON(page);
    // Every pass writes the same page, so the size kept from the last pass stands for all of them
    // in the totals below.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteInstancePage)->Unit(benchmark::kMillisecond);

// The input is the writer's own output for the same page. A change to the writer's format
// therefore also changes what this benchmark reads.
void BM_ReadInstancePage(benchmark::State& state) {
  const std::string text = WriteJSON(MakePage());
  for (auto _ : state) {
    // A fresh record on each pass makes the reader allocate everything again instead of reusing
    // earlier members. Destroying the record falls within the timed loop too.
    V1GetWorkloadInstancesResponse page;
    util::Status s = ReadJSON(text, &page);
    if (!s.ok()) state.SkipWithError(s.error().message().c_str());
    benchmark::DoNotOptimize(page);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  // Iterations times the text length gives the total from which the library derives bytes per
  // second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadInstancePage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vastrel::models

// This macro defines main, so the file has to be linked as a program of its own, apart from the
// other benchmarks.
BENCHMARK_MAIN();
