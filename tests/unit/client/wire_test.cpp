// The operations over the curl transport against a local HTTPS server that records each request.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rest/http_client.h"
#include "rest/runtime.h"
#include "tests/support/https_test_server.h"
#include "vastrel/internal/client/network_policy_client.h"
#include "vastrel/internal/client/workload_client.h"

namespace vastrel::client {
namespace {

using testsupport::HttpsTestServer;
using testsupport::RecordedRequest;
using testsupport::TestResponse;

// Answers like the platform would for a few paths.
TestResponse Platform(const RecordedRequest& r) {
  // There is no `error` key and `details` is empty, so the printed record shows nothing after
  // `Error:` and `[]` for the details.
  const TestResponse json_error{
      .status = 404,
      .headers = {{"Content-Type", "application/json"}},
      .body = R"({"code":5,"message":"workload not found","details":[]})"};
  if (r.path == "/workload/v1/stacks/s/workloads/gone") return json_error;
  if (r.path == "/workload/v1/stacks/s/workloads/proxy") {
    return TestResponse{.status = 502,
                        .headers = {{"Content-Type", "text/html; charset=utf-8"}},
                        .body = "<html><body>Bad Gateway</body></html>"};
  }
  // Tested after the two paths above, so a delete of `gone` or `proxy` would get their error
  // answers and not this 204.
  if (r.method == "DELETE") return TestResponse{.status = 204};
  if (r.path == "/workload/v1/stacks/s/workloads/empty") {
    return TestResponse{.status = 200, .headers = {{"Content-Type", "application/json"}}};
  }
  // Answers whatever is left: gets, lists, creates and updates. It holds both `workload` and
  // `pageInfo`, and each payload type picks the keys it knows.
  return TestResponse{
      .status = 200,
      .headers = {{"Content-Type", "application/json"}},
      .body = R"({"workload":{"id":"w-1","name":"web"},"pageInfo":{"hasNextPage":true}})"};
}

// Each test gets its own server, so the request and connection counts start from zero.
class WireTest : public ::testing::Test {
 protected:
  // The runtime is pointed at the server's own host, and the curl transport is given the server's
  // CA file so that the TLS handshake can succeed.
  WireTest()
      : server_(Platform),
        runtime_(std::make_shared<rest::Runtime>(
            server_.host(), "/", std::vector<std::string>{"https"},
            std::make_shared<rest::HttpClient>(
                std::make_shared<rest::CurlTransport>(
                    rest::CurlTransportOptions{.extra_ca_file = server_.ca_file()}),
                std::chrono::seconds(60)))),
        compute_(NewCompute(runtime_)),
        ipam_(NewIPAM(runtime_)) {}

  // Has to stay the first member: the runtime's initializer calls `host()` and `ca_file()` on it.
  // It is also destroyed last, after the clients that use it.
  HttpsTestServer server_;
  std::shared_ptr<rest::Runtime> runtime_;
  std::shared_ptr<Compute> compute_;
  std::shared_ptr<IPAM> ipam_;
};

TEST_F(WireTest, ReadsRecordsAndStatuses) {
  GetWorkloadParams p;
  p.StackID = "s";
  p.WorkloadID = "w-1";
  // `p` is reused for the next three calls, so this context applies to them as well.
  p.Context = rest::Context::Background();
  auto got = compute_->GetWorkload(&p);
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_TRUE(got->Payload.Workload.has_value());
  EXPECT_EQ(got->Payload.Workload->Name, "web");

  p.WorkloadID = "gone";
  auto gone = compute_->GetWorkload(&p);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().http_status(), 404);
  const GetWorkloadDefault* d = RecordOf<GetWorkloadDefault>(gone.error());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Payload.Message, "workload not found");
  EXPECT_EQ(
      gone.error().message(),
      "[GET /workload/v1/stacks/{stack_id}/workloads/{workload_id}][404] GetWorkload default  "
      "&{Code:5 detailsField:[] Error: Message:workload not found}");

  p.WorkloadID = "proxy";
  auto proxy = compute_->GetWorkload(&p);
  ASSERT_FALSE(proxy.ok());
  // The whole header value is quoted, including its charset parameter.
  EXPECT_EQ(proxy.error().message(), "no consumer: \"text/html; charset=utf-8\"");
  EXPECT_FALSE(proxy.error().http_status().has_value());

  p.WorkloadID = "empty";
  auto empty = compute_->GetWorkload(&p);
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_FALSE(empty->Payload.Workload.has_value());

  DeleteNetworkPolicyParams del;
  // The slash has to reach the server as `%2F`; the server records paths without decoding them, so
  // the check below can see it.
  del.NetworkPolicyID = "np/1";
  del.StackID = "s";
  ASSERT_TRUE(ipam_->DeleteNetworkPolicy(&del).ok());

  GetWorkloadInstancesParams list;
  list.PageRequestAfter = "c 1";
  list.PageRequestFirst = "50";
  list.StackID = "s";
  list.WorkloadID = "w-1";
  auto page = compute_->GetWorkloadInstances(&list);
  ASSERT_TRUE(page.ok()) << page.error().message();
  ASSERT_TRUE(page->Payload.PageInfo.has_value());
  EXPECT_TRUE(page->Payload.PageInfo->HasNextPage);

  // The calls ran one after another, so the indexes follow their order: four gets at 0 to 3, the
  // delete at 4 and the list at 5.
  std::vector<RecordedRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[4].method, "DELETE");
  EXPECT_EQ(seen[4].path, "/ipam/v1/stacks/s/network_policies/np%2F1");
  EXPECT_EQ(seen[4].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[4].body, "");
  EXPECT_EQ(seen[5].path, "/workload/v1/stacks/s/workloads/w-1/instances");
  EXPECT_EQ(seen[5].query, "page_request.after=c+1&page_request.first=50");
  EXPECT_EQ(seen[5].Header("Content-Type"), std::nullopt);
  // Error answers and bodies do not cost the connection, and the write (the DELETE) reuses it.
  EXPECT_EQ(server_.connection_count(), 1);
}

TEST_F(WireTest, SendsBodies) {
  UpdateWorkloadParams p;
  p.StackID = "s";
  p.WorkloadID = "w-1";
  p.Body.emplace().Workload.emplace().Name = "web & <api>";
  ASSERT_TRUE(compute_->UpdateWorkload(&p).ok());
  std::vector<RecordedRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "PATCH");
  // `&`, `<` and `>` are each sent as a six-character escape, and fields that were not set are
  // left out. With the newline that makes 51 bytes, which is the expected Content-Length.
  EXPECT_EQ(seen[0].body, "{\"workload\":{\"name\":\"web \\u0026 \\u003capi\\u003e\"}}\n");
  EXPECT_EQ(seen[0].Header("Content-Length"), std::to_string(seen[0].body.size()));
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
}

TEST_F(WireTest, CreateWithoutBodyStillFramesThePost) {
  // `Body` stays unset. The server must still see a complete POST with an empty body, and the
  // Content-Type must be there.
  CreateWorkloadParams p;
  p.StackID = "s";
  ASSERT_TRUE(compute_->CreateWorkload(&p).ok());
  std::vector<RecordedRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, "");
}

// Callbacks share one runtime and facade; parallel calls must not disturb each other.
TEST_F(WireTest, ParallelCallsShareTheRuntime) {
  constexpr int kThreads = 4;
  constexpr int kCallsEach = 25;
  // One slot per thread, so the counters need no lock. They are read after the joins.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it; what is captured by reference
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        GetWorkloadParams p;
        p.StackID = "s";
        // Even calls expect the record and odd ones the 404, 13 and 12 per thread, so an answer
        // delivered to the wrong call would be noticed.
        p.WorkloadID = i % 2 ? "gone" : "w-1";
        auto r = compute_->GetWorkload(&p);
        bool as_expected =
            i % 2 ? (!r.ok() && r.error().http_status() == 404)
                  : (r.ok() && r->Payload.Workload && r->Payload.Workload->ID == "w-1");
        if (!as_expected) ++failures[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  // Four threads with 25 calls each must leave exactly 100 requests, none lost or repeated.
  EXPECT_EQ(server_.requests().size(), static_cast<size_t>(kThreads * kCallsEach));
  // At most four calls are in flight at once, so more connections than threads would mean that
  // idle ones are not reused.
  EXPECT_LE(server_.connection_count(), kThreads);
}

}  // namespace
}  // namespace vastrel::client
