// Failures of the connection under a request, as the platform's API can produce them.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "rest/http_client.h"
#include "tests/support/https_test_server.h"

namespace rest {
namespace {

using testsupport::HttpsTestServer;
using testsupport::RecordedRequest;
using testsupport::TestResponse;

// A write whose reused connection drops before any answer fails, and reaches the server once:
// curl's resend of a request on a dead reused connection must not repeat a create or an update.
TEST(FaultRegressionTest, DroppedWriteOnAReusedConnectionIsNotSentAgain) {
  for (const char* method : {"POST", "PATCH", "PUT", "DELETE"}) {
    SCOPED_TRACE(method);
    HttpsTestServer server([](const RecordedRequest& r) {
      if (r.method == "GET") return TestResponse{.body = "{}"};
      return TestResponse{.drop_connection = true};
    });
    CurlTransport transport({.extra_ca_file = server.ca_file()});
    const std::string url = server.base_url() + "/things/1";
    auto warm = transport.RoundTrip({.method = "GET", .url = url});
    ASSERT_TRUE(warm.ok()) << warm.error().message();

    auto r = transport.RoundTrip({.method = method, .url = url, .body = std::string("{}")});
    ASSERT_FALSE(r.ok()) << "a dropped write reported success";
    EXPECT_EQ(r.error().kind(), util::ErrorKind::kTransport);
    EXPECT_EQ(r.error().message(),
              "the connection was lost after the request was sent and the request was not "
              "resent");
    std::vector<RecordedRequest> seen = server.requests();
    int writes = 0;
    for (const RecordedRequest& s : seen) writes += s.method == method;
    EXPECT_EQ(writes, 1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].connection, seen[0].connection) << "the write went out on a new connection";

    // The transport is still usable after the refused resend.
    auto after = transport.RoundTrip({.method = "GET", .url = url});
    EXPECT_TRUE(after.ok()) << after.error().message();
  }
}

// A read in the same situation is sent once more, on a new connection, and succeeds.
TEST(FaultRegressionTest, DroppedReadOnAReusedConnectionIsSentAgain) {
  std::atomic<int> reads{0};
  HttpsTestServer server([&reads](const RecordedRequest& r) {
    if (r.path == "/things/1" && reads++ == 0) return TestResponse{.drop_connection = true};
    return TestResponse{.body = "{}"};
  });
  CurlTransport transport({.extra_ca_file = server.ca_file()});
  auto warm = transport.RoundTrip({.method = "GET", .url = server.base_url() + "/warm"});
  ASSERT_TRUE(warm.ok()) << warm.error().message();

  auto r = transport.RoundTrip({.method = "GET", .url = server.base_url() + "/things/1"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  std::vector<RecordedRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].connection, seen[0].connection);
  EXPECT_EQ(seen[2].path, "/things/1");
  EXPECT_NE(seen[2].connection, seen[1].connection);
}

// A write on a connection of its own that drops is not resent by curl either.
TEST(FaultRegressionTest, DroppedWriteOnANewConnectionFails) {
  HttpsTestServer server(
      [](const RecordedRequest&) { return TestResponse{.drop_connection = true}; });
  CurlTransport transport({.extra_ca_file = server.ca_file()});
  auto r = transport.RoundTrip(
      {.method = "POST", .url = server.base_url() + "/things", .body = std::string("{}")});
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(server.requests().size(), 1u);
}

// Reads and writes keep reusing the connection.
TEST(FaultRegressionTest, RequestsKeepReusingTheConnection) {
  HttpsTestServer server([](const RecordedRequest&) { return TestResponse{.body = "{}"}; });
  CurlTransport transport({.extra_ca_file = server.ca_file()});
  for (int i = 0; i < 3; ++i) {
    auto r = transport.RoundTrip({.method = "GET", .url = server.base_url() + "/x"});
    ASSERT_TRUE(r.ok()) << r.error().message();
  }
  for (int i = 0; i < 100; ++i) {
    auto r = transport.RoundTrip(
        {.method = "POST", .url = server.base_url() + "/x", .body = std::string("{}")});
    ASSERT_TRUE(r.ok()) << r.error().message();
  }
  EXPECT_EQ(server.requests().size(), 103u);
  EXPECT_LE(server.connection_count(), 2);
}

}  // namespace
}  // namespace rest
