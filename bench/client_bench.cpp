// 1,000 sequential GetWorkload calls through the whole client stack (facade, REST runtime, HTTP
// client, curl transport) against the local HTTPS server, next to a plain keep-alive libcurl loop
// sending the same 1,000 requests. The counters give the TLS connections the server accepted and
// the requests sent over all iterations.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

#include "rest/http_client.h"
#include "rest/runtime.h"
#include "tests/support/https_test_server.h"
#include "vastrel/internal/client/workload_client.h"

namespace {

// One benchmark iteration is this many requests, so the reported time is per 1,000 calls, not per
// call.
constexpr int kCalls = 1000;
constexpr char kBody[] =
    R"({"workload":{"id":"w-1","name":"web","slug":"web","stackId":"s","status":"RUNNING"}})";

// Both benchmarks share this one server. It is created on the first call and never deleted, so it
// serves until the process ends.
testsupport::HttpsTestServer& Server() {
  static auto* server = new testsupport::HttpsTestServer([](const testsupport::RecordedRequest&) {
    return testsupport::TestResponse{
        .status = 200, .headers = {{"Content-Type", "application/json"}}, .body = kBody};
  });
  return *server;
}

// TLS connections the server accepted over all iterations, and the requests sent.
void Report(benchmark::State& state, int connections) {
  // The caller passes a difference of two readings, because the server's count keeps growing
  // across benchmarks and repeated runs.
  state.counters["connections"] = connections;
  // Three iterations, for example, give 3 * 1000 = 3000 requests.
  state.counters["requests"] = static_cast<double>(state.iterations()) * kCalls;
}

void BM_GetWorkload(benchmark::State& state) {
  testsupport::HttpsTestServer& server = Server();
  // The stack is built once, before the timed loop, so every call goes through the same transport
  // and setup costs stay out of the result.
  auto runtime = std::make_shared<rest::Runtime>(
      server.host(), "/", std::vector<std::string>{"https"},
      std::make_shared<rest::HttpClient>(
          std::make_shared<rest::CurlTransport>(
              rest::CurlTransportOptions{.extra_ca_file = server.ca_file()}),
          std::chrono::seconds(60)));
  std::shared_ptr<vastrel::client::Compute> compute = vastrel::client::NewCompute(runtime);
  vastrel::client::GetWorkloadParams params;
  params.StackID = "s";
  params.WorkloadID = "w-1";
  params.Context = rest::Context::Background();
  const int before = server.connection_count();
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      auto got = compute->GetWorkload(&params);
      if (!got.ok()) {
        state.SkipWithError(got.error().message().c_str());
        // Leaving here also skips Report, so a failed run carries no counters.
        return;
      }
      benchmark::DoNotOptimize(got->Payload.Workload);
    }
  }
  Report(state, server.connection_count() - before);
}

// curl may deliver one body in several pieces, hence the append. Returning anything but size * n
// makes curl fail the transfer with a write error.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_PlainCurlKeepAlive(benchmark::State& state) {
  testsupport::HttpsTestServer& server = Server();
  std::string url = server.base_url() + "/workload/v1/stacks/s/workloads/w-1";
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, server.ca_file().c_str());
  // curl keeps the pointer to this list without copying it, so the list must stay alive until the
  // last transfer is done.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const int before = server.connection_count();
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      // Collect only appends, so without this the bodies of all requests would pile up in one
      // string.
      body.clear();
      CURLcode rc = curl_easy_perform(curl);
      if (rc != CURLE_OK) {
        state.SkipWithError(curl_easy_strerror(rc));
        break;
      }
      benchmark::DoNotOptimize(body.data());
    }
  }
  Report(state, server.connection_count() - before);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

// Wall time is the measure because a call spends much of its time waiting for the server, which
// the CPU time of this thread would miss. The plain loop uses the same settings, so the two
// results compare directly.
BENCHMARK(BM_GetWorkload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainCurlKeepAlive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
