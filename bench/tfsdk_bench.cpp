// Decoding plus encoding of a resource state of about 1 MB, the way every plan and apply of a
// large resource handles it.
#include <benchmark/benchmark.h>

#include <string>

#include "tfsdk/internal/engine.h"
#include "tfsdk/internal/host_type.h"
#include "tfsdk/internal/msgpack.h"
#include "tfsdk/internal/state_json.h"

namespace {

using tfsdk::Value;

// Blocks nest three deep here: the resource holds a list of instances, and each instance a list of
// ports. The names and value types must stay in step with BigState, whose values are encoded
// against the type made from this schema.
tfsdk::SchemaMap StateSchema() {
  tfsdk::SchemaMap port = {
      {"name", {.type = tfsdk::ValueType::kString, .required = true}},
      {"port", {.type = tfsdk::ValueType::kInt, .required = true}},
      {"protocol", {.type = tfsdk::ValueType::kString, .optional = true}},
  };
  tfsdk::SchemaMap instance = {
      {"name", {.type = tfsdk::ValueType::kString, .computed = true}},
      {"ip_address", {.type = tfsdk::ValueType::kString, .computed = true}},
      {"cpu", {.type = tfsdk::ValueType::kFloat, .computed = true}},
      {"ready", {.type = tfsdk::ValueType::kBool, .computed = true}},
      {"labels", {.type = tfsdk::ValueType::kMap, .computed = true}},
      {"port", {.type = tfsdk::ValueType::kList, .computed = true, .elem = tfsdk::Block(port)}},
  };
  return {
      {"name", {.type = tfsdk::ValueType::kString, .required = true}},
      {"annotations", {.type = tfsdk::ValueType::kMap, .optional = true}},
      {"instances",
       {.type = tfsdk::ValueType::kList, .computed = true, .elem = tfsdk::Block(instance)}},
  };
}

Value BigState(size_t instances) {
  tfsdk::ValueList list;
  for (size_t i = 0; i < instances; ++i) {
    std::string n = std::to_string(i);
    tfsdk::ValueList ports;
    for (int p = 0; p < 3; ++p) {
      ports.push_back(Value::Object({{"name", Value::String("port-" + std::to_string(p))},
                                     {"port", Value::Int(8000 + p)},
                                     {"protocol", Value::String("TCP")}}));
    }
    list.push_back(Value::Object({
        {"name", Value::String("workload-instance-" + n)},
        {"ip_address", Value::String("10.0." + std::to_string(i % 256) + ".17")},
        {"cpu", Value::Float(0.25 * static_cast<double>(i))},
        {"ready", Value::Bool(i % 2 == 0)},
        {"labels",
         Value::Map({{"team", Value::String("edge")}, {"zone", Value::String("zone-" + n)}})},
        {"port", Value::List(std::move(ports))},
    }));
  }
  return Value::Object({{"id", Value::String("w-1")},
                        {"name", Value::String("web")},
                        {"annotations", Value::Map({{"a", Value::String("b")}})},
                        {"instances", Value::List(std::move(list))}});
}

// About 1 MB of MessagePack.
constexpr size_t kInstances = 4900;

// The type and the first encoding are made before the loop. Each pass then decodes those bytes
// into a new value and encodes that value again, so the cost covers a full round trip.
void BM_MsgpackDecodeEncode1MB(benchmark::State& state) {
  auto type = tfsdk::ObjectTypeOf(StateSchema(), true);
  std::string bytes = *tfsdk::EncodeMsgpack(BigState(kInstances), *type);
  for (auto _ : state) {
    auto v = tfsdk::DecodeMsgpack(bytes, *type);
    auto out = tfsdk::EncodeMsgpack(*v, *type);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  // Reports the real size of the encoded state, which shows whether kInstances still gives about 1
  // MB after a change to the schema or the values.
  state.counters["state_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_MsgpackDecodeEncode1MB)->Unit(benchmark::kMillisecond);

// Input and output formats differ here: state JSON is decoded, then the value is encoded as
// MessagePack with the same type.
void BM_StateJSONDecodeMsgpackEncode1MB(benchmark::State& state) {
  auto type = tfsdk::ObjectTypeOf(StateSchema(), true);
  // JSON needs more bytes per instance than MessagePack, so fewer instances are used: 4900 * 2 / 3
  // is 3266. The order matters, as 2 / 3 worked out first would be 0 in integer arithmetic.
  std::string json = *tfsdk::EncodeStateJSON(BigState(kInstances * 2 / 3), *type);
  for (auto _ : state) {
    auto v = tfsdk::DecodeStateJSON(json, *type);
    auto out = tfsdk::EncodeMsgpack(*v, *type);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
  state.counters["state_bytes"] = static_cast<double>(json.size());
}
BENCHMARK(BM_StateJSONDecodeMsgpackEncode1MB)->Unit(benchmark::kMillisecond);

// A plan of an unchanged 1 MB object: the no-op that every refresh-then-plan ends in.
void BM_PlanUnchanged1MB(benchmark::State& state) {
  // Only planning is measured, so the resource needs no more than a schema and an update callback
  // that succeeds without doing anything.
  tfsdk::Resource r;
  r.schema = StateSchema();
  r.update = [](tfsdk::ResourceData&, const tfsdk::Meta&) { return util::Status::Ok(); };
  Value prior = BigState(kInstances);
  // The configuration starts as its own copy of the prior members, so the prior value stays whole.
  // Then id and instances are emptied, because a configuration does not set values the provider
  // computes; name and annotations stay equal to the prior ones.
  tfsdk::ValueMap config_members = prior.AsMap();
  config_members["id"] = Value();
  config_members["instances"] = Value();
  Value config = Value::Object(std::move(config_members));
  for (auto _ : state) {
    // New on each pass, so messages cannot pile up from one plan to the next.
    tfsdk::Diagnostics diags;
    // The same value is passed twice, so planning finds no difference between them and has to walk
    // the whole object to establish that.
    auto plan = tfsdk::PlanResourceChange(r, prior, prior, config, &diags);
    benchmark::DoNotOptimize(plan);
  }
}
BENCHMARK(BM_PlanUnchanged1MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
