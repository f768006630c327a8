// The request-logging layer's cost on a large body (dump, JSON re-indent and masking of a 1 MiB
// workload-like JSON line, and of the same body spread over many lines), and the token cache's
// cost per API request when the cached token is valid, from one thread and from eight at once.
#include <benchmark/benchmark.h>

#include <string>

#include "rest/logging_transport.h"
#include "rest/oauth2.h"

namespace {

// A JSON body of about `bytes` bytes: containers with environment variables, one in four secret.
std::string Body(size_t bytes, bool one_member_per_line) {
  const char* nl = one_member_per_line ? "\n" : "";
  std::string out = std::string("{") + nl + "\"containers\":{" + nl;
  for (int i = 0; out.size() < bytes; ++i) {
    if (i > 0) out += std::string(",") + nl;
    out += "\"c" + std::to_string(i) + "\":{\"image\":\"registry.example/app:1.2.3\"," + nl;
    out += std::string("\"env\":{\"K\":{") + (i % 4 == 0 ? "\"secretValue\"" : "\"value\"") +
           ":\"" + std::string(64, 'v') + "\"}}}";
  }
  return out + nl + "}}";
}

const rest::MaskedKeys kKeys = {"secretValue", "email", "password"};

// The argument is the body size: a 1 MiB line is just past the re-indenting cap, so the smaller
// sizes show the re-indented path and all of them show that the cost grows linearly.
void BM_DumpJsonLine(benchmark::State& state) {
  rest::HttpRequest req{.method = "POST",
                        .url = "https://api.example/workload/v1/stacks/s/workloads",
                        .headers = {{"Content-Type", "application/json"}},
                        .body = Body(static_cast<size_t>(state.range(0)), false)};
  for (auto _ : state) {
    auto dump = rest::DumpRequest(req);
    benchmark::DoNotOptimize(rest::PrettyPrintAndMask(*dump, kKeys));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * req.body->size());
}
BENCHMARK(BM_DumpJsonLine)
    ->Arg(256 << 10)
    ->Arg((1 << 20) - 512)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond);

void BM_DumpMultiLine(benchmark::State& state) {
  std::string body = Body(1 << 20, true);
  for (auto _ : state) benchmark::DoNotOptimize(rest::PrettyPrintAndMask(body, kKeys));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body.size());
}
BENCHMARK(BM_DumpMultiLine)->Unit(benchmark::kMillisecond);

// 60 KB of nested arrays: the shape that once made a quadratic dump.
void BM_DumpDeepNesting(benchmark::State& state) {
  size_t depth = static_cast<size_t>(state.range(0));
  std::string body = std::string(depth, '[') + std::string(depth, ']');
  for (auto _ : state) benchmark::DoNotOptimize(rest::PrettyPrintAndMask(body, kKeys));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * body.size());
}
BENCHMARK(BM_DumpDeepNesting)->Arg(30000)->Unit(benchmark::kMillisecond);

void BM_CachedToken(benchmark::State& state) {
  static auto source = rest::ReuseTokenSource(rest::StaticTokenSource({.access_token = "t"}));
  for (auto _ : state) benchmark::DoNotOptimize(source->GetToken());
}
BENCHMARK(BM_CachedToken)->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
