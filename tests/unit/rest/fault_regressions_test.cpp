// Failures of the connection under a request, as the platform's API can produce them.

#include <gtest/gtest.h>

#include <string>

#include "rest/http_client.h"
#include "tests/support/https_test_server.h"

namespace rest {
namespace {

using testsupport::HttpsTestServer;
using testsupport::RecordedRequest;
using testsupport::TestResponse;

// A write whose connection drops before any answer fails, and reaches the server once: curl's
// resend of a request on a dead reused connection must not repeat a create or an update.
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
    EXPECT_FALSE(r.ok()) << "a dropped write reported success";
    int writes = 0;
    for (const RecordedRequest& seen : server.requests()) writes += seen.method == method;
    EXPECT_EQ(writes, 1);
  }
}

// A read on a reused connection still reuses it: keep-alive is kept for GET.
TEST(FaultRegressionTest, ReadsKeepReusingTheConnection) {
  HttpsTestServer server([](const RecordedRequest&) { return TestResponse{.body = "{}"}; });
  CurlTransport transport({.extra_ca_file = server.ca_file()});
  for (int i = 0; i < 3; ++i) {
    auto r = transport.RoundTrip({.method = "GET", .url = server.base_url() + "/x"});
    ASSERT_TRUE(r.ok()) << r.error().message();
  }
  EXPECT_EQ(server.connection_count(), 1);
}

}  // namespace
}  // namespace rest
