// Converting the resource data of a workload with 50 containers into its V1Workload, and
// flattening that record back into resource data that already holds the 50 containers (the read
// after an apply), which walks every position-keeping merge.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "tfsdk/resource_data.h"
#include "tfsdk/value.h"
#include "vastrel/resource_vastrel_compute_workload.h"
#include "vastrel/structure_compute_workload.h"

namespace vastrel {
namespace {

using tfsdk::Value;
using tfsdk::ValueList;

// The converted record is checked against this count, and the benchmark names repeat it, so change
// them together.
constexpr int kContainers = 50;

Value S(const std::string& s) { return Value::String(s); }

// The name, the image and the env values carry the container's number, while ports and probes are
// alike in all containers. Container 7, for example, is container-7 and its VAR_3 holds value-7-3.
Value Container(int i) {
  const std::string n = std::to_string(i);
  ValueList ports;
  for (int p = 0; p < 3; ++p) {
    ports.push_back(Value::Object({{"name", S("port-" + std::to_string(p))},
                                   {"port", Value::Int(8000 + p)},
                                   {"protocol", S(p == 2 ? "udp" : "tcp")}}));
  }
  ValueList env;
  for (int e = 0; e < 8; ++e) {
    env.push_back(Value::Object({{"key", S("VAR_" + std::to_string(e))},
                                 {"value", S("value-" + n + "-" + std::to_string(e))}}));
  }
  // A nested block is a list with one object, here and for http_get and resources. The value is
  // used for both probes below, so it is copied, not moved as the ports and env lists are.
  Value probe = Value::List({Value::Object({
      {"success_threshold", Value::Int(1)},
      {"failure_threshold", Value::Int(3)},
      {"initial_delay_seconds", Value::Int(5)},
      {"timeout_seconds", Value::Int(2)},
      {"period_seconds", Value::Int(10)},
      {"http_get",
       Value::List({Value::Object(
           {{"path", S("/healthz")}, {"port", Value::Int(8000)}, {"scheme", S("http")}})})},
  })});
  return Value::Object({
      {"name", S("container-" + n)},
      {"image", S("registry.example/team/app-" + n + ":1.4.2")},
      {"command", Value::List({S("/bin/app"), S("--listen"), S(":8000")})},
      {"port", Value::List(std::move(ports))},
      {"env", Value::List(std::move(env))},
      {"liveness_probe", probe},
      {"readiness_probe", probe},
      {"resources", Value::List({Value::Object(
                        {{"requests", Value::Map({{"cpu", S("1")}, {"memory", S("1Gi")}})}})})},
  });
}

// The complete planned value of the resource. Both benchmarks start from it, so a member added
// here affects the conversion and the flattening alike.
Value Planned() {
  ValueList containers;
  for (int i = 0; i < kContainers; ++i) containers.push_back(Container(i));
  Value selector = Value::Object({{"key", S("cityCode")},
                                  {"operator", S("In")},
                                  {"values", Value::List({S("AMS"), S("FRA")})}});
  return Value::Object({
      {"id", S("workload-1")},
      {"name", S("web")},
      {"slug", S("web")},
      {"labels", Value::Map({{"team", S("edge")}, {"app", S("web")}})},
      {"network_interface", Value::List({Value::Object({{"network", S("default")}})})},
      {"container", Value::List(std::move(containers))},
      {"target", Value::List({Value::Object({{"name", S("eu")},
                                             {"min_replicas", Value::Int(2)},
                                             {"max_replicas", Value::Int(4)},
                                             {"selector", Value::List({selector})}})})},
  });
}

// Built on the first call and shared afterwards. The flatten benchmark calls this inside its timed
// loop, where building the whole resource schema each time would distort the result.
std::shared_ptr<const tfsdk::SchemaMap> Schema() {
  static const auto schema =
      std::make_shared<const tfsdk::SchemaMap>(resourceComputeWorkload().schema);
  return schema;
}

void BM_ConvertWorkload50Containers(benchmark::State& state) {
  const Value planned = Planned();
  // One resource data object serves all passes, since the conversion only needs to read the
  // planned value from it.
  tfsdk::ResourceData d(Schema(), Value(), planned);
  for (auto _ : state) {
    models::V1Workload w = convertComputeWorkload(d);
    benchmark::DoNotOptimize(w);
  }
  // Converts once more after the loop, so that the check on the result adds nothing to the
  // measured time.
  const models::V1Workload w = convertComputeWorkload(d);
  // Spec and Containers are both optional; if either is absent the count is 0, and the comparison
  // below reports an error.
  const auto containers = w.Spec && w.Spec->Containers ? w.Spec->Containers->size() : 0;
  if (containers != kContainers) state.SkipWithError("conversion lost containers");
  state.counters["containers"] = static_cast<double>(containers);
}
BENCHMARK(BM_ConvertWorkload50Containers)->Unit(benchmark::kMicrosecond);

void BM_FlattenWorkload50Containers(benchmark::State& state) {
  const Value planned = Planned();
  // The record comes from the same planned value that d holds below, so its containers match the
  // ones already there in number and order.
  models::V1Workload api = convertComputeWorkload(tfsdk::ResourceData(Schema(), Value(), planned));
  // The two IDs are set by hand, completing the record before it is flattened.
  api.ID = "workload-1";
  api.StackID = "stack-1";
  for (auto _ : state) {
    // Flattening writes into d, so each pass needs a new one; a reused object would hold the
    // previous pass's result instead of the planned value. Its construction is therefore part of
    // the measured time.
    tfsdk::ResourceData d(Schema(), Value(), planned);
    util::Status s = flattenComputeWorkload(d, api);
    if (!s.ok()) {
      state.SkipWithError(s.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_FlattenWorkload50Containers)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vastrel

BENCHMARK_MAIN();
