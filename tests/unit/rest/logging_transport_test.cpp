#include "rest/logging_transport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "rest/oauth2.h"
#include "tests/support/capture_stderr.h"

namespace rest {
namespace {

using testsupport::CaptureStderr;

class CannedTransport final : public HttpTransport {
 public:
  explicit CannedTransport(util::Result<HttpResponse> answer) : answer_(std::move(answer)) {}
  util::Result<HttpResponse> RoundTrip(const HttpRequest& req) override {
    seen.push_back(req);
    return answer_;
  }
  std::vector<HttpRequest> seen;

 private:
  util::Result<HttpResponse> answer_;
};

const char* kSecretBody =
    R"({"workload":{"containers":{"web":{"env":{"K":{"secretValue":"hunter2"}}}},)"
    R"("imagePullCredentials":[{"username":"u","password":"pa\"ss"}]}})";

HttpRequest ApiRequest() {
  return HttpRequest{.method = "POST",
                     .url = "https://api.example:8443/workload/v1/stacks/s/workloads?a=1",
                     .headers = {{"Accept", "application/json"},
                                 {"Content-Type", "application/json"},
                                 {"Authorization", "Bearer top-secret"}},
                     .body = std::string(kSecretBody) + "\n"};
}

TEST(DumpTest, RequestAndResponseAsOnTheWire) {
  util::Result<std::string> dump = DumpRequest(ApiRequest());
  ASSERT_TRUE(dump.ok());
  EXPECT_EQ(*dump, std::string("POST /workload/v1/stacks/s/workloads?a=1 HTTP/1.1\r\n"
                               "Host: api.example:8443\r\n"
                               "Accept: application/json\r\n"
                               "Content-Type: application/json\r\n"
                               "Content-Length: ") +
                       std::to_string(std::string(kSecretBody).size() + 1) + "\r\n\r\n" +
                       kSecretBody + "\n");
  EXPECT_FALSE(DumpRequest({.method = "GET", .url = "https://h/\x01"}).ok());

  HttpResponse resp{.status = 404,
                    .status_line = "404 Not Found",
                    .headers = {{"Content-Type", "application/json"}},
                    .body = "{}"};
  EXPECT_EQ(DumpResponse(resp),
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n\r\n{}");
}

TEST(DumpTest, ReindentsJsonLinesAndMasksSecrets) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  std::string mask = kMaskedValue;
  std::vector<Case> cases = {
      {"json line", "GET / HTTP/1.1\r\n\r\n{\"a\":[1,{\"b\":\"c\"}]}",
       "GET / HTTP/1.1\r\n\r\n{\n \"a\": [\n  1,\n  {\n   \"b\": \"c\"\n  }\n ]\n}"},
      {"key order kept", "{\"z\":1,\"a\":2}", "{\n \"z\": 1,\n \"a\": 2\n}"},
      {"nested secrets", "{\"x\":{\"secretValue\":\"s1\"},\"l\":[{\"password\":\"p1\"}]}",
       "{\n \"x\": {\n  \"secretValue\": \"" + mask +
           "\"\n },\n \"l\": [\n  {\n   \"password\": \"" + mask + "\"\n  }\n ]\n}"},
      {"non-string secret", "{\"password\":12345}", "{\n \"password\": \"" + mask + "\"\n}"},
      {"multi-line json", "{\n  \"secretValue\": \"s\\\"2\",\n  \"password\" : \"p2\"\n}",
       "{\n  \"secretValue\": \"" + mask + "\",\n  \"password\" : \"" + mask + "\"\n}"},
      {"long secret over several lines", "{\n\"password\": \"" + std::string(200000, 'p') + "\"\n}",
       "{\n\"password\": \"" + mask + "\"\n}"},
      {"unterminated secret", "\"secretValue\":\"abc", "\"secretValue\":\"" + mask + "\""},
      {"plain text kept", "Content-Type: text/plain\r\nhello", "Content-Type: text/plain\r\nhello"},
      {"other members kept", "{\"secretValueRef\":\"r\",\"passwords\":\"q\"}",
       "{\n \"secretValueRef\": \"r\",\n \"passwords\": \"q\"\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrettyPrintAndMask(c.in), c.out);
  }
}

TEST(LoggingTransportTest, DumpsBothWaysAtDebugWithoutSecrets) {
  auto inner = std::make_shared<CannedTransport>(
      HttpResponse{.status = 200,
                   .status_line = "200 OK",
                   .headers = {{"Content-Type", "application/json"}},
                   .body = std::string(kSecretBody)});
  LoggingTransport logging("Vastrel", inner, [] { return true; });
  std::string log = CaptureStderr([&] { ASSERT_TRUE(logging.RoundTrip(ApiRequest()).ok()); });

  EXPECT_NE(log.find("[DEBUG] Vastrel API Request Details:\n"
                     "---[ REQUEST ]---------------------------------------\n"
                     "POST /workload/v1/stacks/s/workloads?a=1 HTTP/1.1\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[DEBUG] Vastrel API Response Details:\n"
                     "---[ RESPONSE ]--------------------------------------\n"
                     "HTTP/1.1 200 OK\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\n{\n \"workload\": {\n  \"containers\""), std::string::npos) << log;
  EXPECT_NE(log.find("\n-----------------------------------------------------\n"),
            std::string::npos);
  for (const char* secret : {"hunter2", "pa\\\"ss", "top-secret", "Authorization"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
  }
  // The request goes on unchanged.
  ASSERT_EQ(inner->seen.size(), 1u);
  EXPECT_EQ(inner->seen[0].body, ApiRequest().body);
}

TEST(LoggingTransportTest, SilentBelowDebugAndOnTransportErrors) {
  auto inner = std::make_shared<CannedTransport>(HttpResponse{.status = 200, .body = kSecretBody});
  LoggingTransport quiet("Vastrel", inner, [] { return false; });
  EXPECT_EQ(CaptureStderr([&] { ASSERT_TRUE(quiet.RoundTrip(ApiRequest()).ok()); }), "");

  auto failing = std::make_shared<CannedTransport>(
      util::Error("connection refused", util::ErrorKind::kTransport));
  LoggingTransport logging("Vastrel", failing, [] { return true; });
  std::string log = CaptureStderr([&] {
    util::Result<HttpResponse> r = logging.RoundTrip(ApiRequest());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "connection refused");
  });
  EXPECT_NE(log.find("API Request Details"), std::string::npos);
  EXPECT_EQ(log.find("API Response"), std::string::npos);
}

TEST(LoggingTransportTest, OutsideTheBearerLayerNeverSeesTheToken) {
  auto inner =
      std::make_shared<CannedTransport>(HttpResponse{.status = 200, .status_line = "200 OK"});
  auto bearer =
      std::make_shared<BearerTransport>(StaticTokenSource({.access_token = "sekrit-token"}), inner);
  LoggingTransport logging("Vastrel", bearer, [] { return true; });
  HttpRequest req{.method = "GET", .url = "https://h/x"};
  std::string log = CaptureStderr([&] { ASSERT_TRUE(logging.RoundTrip(req).ok()); });
  EXPECT_NE(log.find("GET /x HTTP/1.1"), std::string::npos);
  EXPECT_EQ(log.find("sekrit-token"), std::string::npos) << log;
  ASSERT_EQ(inner->seen.size(), 1u);
  EXPECT_EQ(FindHeader(inner->seen[0].headers, "Authorization"), "Bearer sekrit-token");
}

}  // namespace
}  // namespace rest
