/*
 * Checks how HTTP exchanges are turned into debug log text and that secrets stay out of it. The
 * first tests call the dump and masking functions directly on fixed text, covering layout, masking
 * and size limits. The later ones wrap an inner transport in a LoggingTransport, run a request
 * inside CaptureLog and search the captured text, while also checking that the caller still gets
 * the inner transport's result. Mostly the inner transport replays a fixed answer; one test puts a
 * bearer layer in between, and the last one uses curl against a local HTTPS server.
 */
#include "rest/logging_transport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "rest/http_client.h"
#include "rest/oauth2.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/https_test_server.h"

namespace rest {
namespace {

using testsupport::CaptureLog;

// Stands in for the network: it gives the same answer, success or error, to each call and keeps a
// copy of what it was sent, so a test can compare the request that reached the inner layer with
// the one it passed in.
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

// Member names whose values must be masked. Names have to match as a whole: "secretValueRef" and
// "passwords" are expected to keep their values.
const MaskedKeys kKeys = {"secretValue", "password"};

// Holds one secret per masked name at different depths. The password is pa"ss once decoded but
// pa\"ss as written here, so tests can tell whether both spellings are masked.
const char* kSecretBody =
    R"({"workload":{"containers":{"web":{"env":{"K":{"secretValue":"hunter2"}}}},)"
    R"("imagePullCredentials":[{"username":"u","password":"pa\"ss"}]}})";

// The port, the query, the Authorization header and the newline after the body each matter to an
// expectation below, so changing one of them changes the expected dumps.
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
  // Host comes from the URL with its port and goes first, Authorization is left out altogether,
  // and Content-Length counts the newline added to the body, hence the size plus one.
  EXPECT_EQ(*dump, std::string("POST /workload/v1/stacks/s/workloads?a=1 HTTP/1.1\r\n"
                               "Host: api.example:8443\r\n"
                               "Accept: application/json\r\n"
                               "Content-Type: application/json\r\n"
                               "Content-Length: ") +
                       std::to_string(std::string(kSecretBody).size() + 1) + "\r\n\r\n" +
                       kSecretBody + "\n");
  // A control character in the URL makes the dump fail with an error instead of ending up in the
  // log text.
  EXPECT_FALSE(DumpRequest({.method = "GET", .url = "https://h/\x01"}).ok());

  HttpResponse resp{.status = 404,
                    .status_line = "404 Not Found",
                    .headers = {{"Content-Type", "application/json"}},
                    .body = "{}"};
  // The status line text already starts with the code, so 404 appears once. No Content-Length is
  // made up for a response that came without one.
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
      {"masked record value, members after it kept",
       "{\"password\":{\"a\":[1,{\"b\":\"s\"}]},\"c\":[]}",
       "{\n \"password\": \"" + mask + "\",\n \"c\": []\n}"},
      {"escaped member name", "{\"pass\\u0077ord\":\"p\"}",
       "{\n \"pass\\u0077ord\": \"" + mask + "\"\n}"},
      {"numbers and escapes kept as written", "[1.50,-0e+3,\"\\u00e9\\/\",true,null]",
       "[\n 1.50,\n -0e+3,\n \"\\u00e9\\/\",\n true,\n null\n]"},
      {"trailing garbage is not json", "{\"a\":1} x", "{\"a\":1} x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PrettyPrintAndMask(c.in, kKeys), c.out);
  }
}

// Hostile shapes cost a small constant times the body: deep nesting and long lines stay compact
// (and masked), and a dump beyond the cap is cut with a note of what was left out.
TEST(DumpTest, BoundsOutputForDeepAndLargeBodies) {
  std::string mask = kMaskedValue;
  // One depth lies just past the limit, the other is far beyond it. With one space per level,
  // indenting 200000 levels would take about 20 billion spaces for the opening brackets alone, so
  // the line has to stay compact while its password is still masked.
  for (size_t depth : {kMaxIndentDepth + 1, size_t{200000}}) {
    SCOPED_TRACE(depth);
    std::string deep = std::string(depth, '[') + "{\"password\":\"p\"}" + std::string(depth, ']');
    std::string out = PrettyPrintAndMask("HTTP/1.1 200 OK\r\n\r\n" + deep, kKeys);
    EXPECT_EQ(out, "HTTP/1.1 200 OK\r\n\r\n" + std::string(depth, '[') + "{\"password\":\"" + mask +
                       "\"}" + std::string(depth, ']'));
  }
  // Nesting within the cap is still re-indented.
  EXPECT_EQ(PrettyPrintAndMask("[[1]]", kKeys), "[\n [\n  1\n ]\n]");

  // Each item is 123 bytes, or 124 with its comma, and carries one short secret. Repeating it
  // gives a line that is over the length limit through width, not depth.
  std::string item = "{\"password\":\"p\",\"v\":\"" + std::string(100, 'v') + "\"}";
  std::string line = "[" + item;
  while (line.size() <= kMaxIndentedLineBytes) line += "," + item;
  line += "]";
  std::string out = PrettyPrintAndMask(line, kKeys);
  EXPECT_EQ(out.find('\n'), std::string::npos) << "a line beyond the cap is not re-indented";
  EXPECT_EQ(out.find("\"p\""), std::string::npos);
  // Masks may be longer than the "p" they replace, so some growth is allowed: half the line, which
  // is about 62 bytes per item.
  EXPECT_LT(out.size(), line.size() + line.size() / 2);

  // The filler uses up the whole cap, so the secret lies entirely in the part that is cut off.
  std::string huge =
      std::string(kMaxDumpBytes, 'x') + "\"password\": \"tail-secret\"" + std::string(1000, 'y');
  out = PrettyPrintAndMask(huge, kKeys);
  EXPECT_EQ(out.find("tail-secret"), std::string::npos);
  // The note counts bytes of the masked text, not of the input. Past the cap lie 25 bytes of
  // member and 1000 of filler; taking off the 11 of "tail-secret" leaves 1014 plus the length of
  // the mask.
  size_t left_out = huge.size() - kMaxDumpBytes - std::string("tail-secret").size() + mask.size();
  EXPECT_EQ(out.substr(kMaxDumpBytes),
            "\n[... " + std::to_string(left_out) + " more bytes not shown]");
}

TEST(LoggingTransportTest, DumpsBothWaysAtDebugWithoutSecrets) {
  auto inner = std::make_shared<CannedTransport>(
      HttpResponse{.status = 200,
                   .status_line = "200 OK",
                   .headers = {{"Content-Type", "application/json"}},
                   .body = std::string(kSecretBody)});
  // The last argument decides whether anything is logged; here it stands for a logger at debug
  // level.
  LoggingTransport logging("Vastrel", inner, kKeys, [] { return true; });
  std::string log = CaptureLog([&] { ASSERT_TRUE(logging.RoundTrip(ApiRequest()).ok()); });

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
  // The password is searched for in its escaped spelling, as the body has it. The header name is
  // searched for too, since the header must be dropped and not just have its value masked.
  for (const char* secret : {"hunter2", "pa\\\"ss", "top-secret", "Authorization"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
  }
  // The request goes on unchanged.
  ASSERT_EQ(inner->seen.size(), 1u);
  // Masking and re-indenting apply to the logged copy only; the inner transport must get the body
  // byte for byte, with its final newline.
  EXPECT_EQ(inner->seen[0].body, ApiRequest().body);
}

// A refusal that quotes the request it got: in a message, in a message quoting a JSON body, and as
// text of another media type. The secrets sent are masked wherever the answer repeats them.
TEST(LoggingTransportTest, MasksSecretsTheAnswerEchoes) {
  // Dumping the body as a JSON string escapes it a second time, so pa\"ss turns into pa\\\"ss
  // inside the message.
  nlohmann::json quoted_body = std::string(kSecretBody);
  // The first answer has a bare quote inside its message and so is not valid JSON, and "message"
  // is not a masked name. Hiding the secrets there depends on knowing the values that were sent,
  // not on parsing the answer.
  std::vector<std::string> answers = {
      R"({"code":3,"message":"bad secret hunter2 and password pa\"ss"})",
      R"({"code":3,"message":)" + quoted_body.dump() + "}",
      "refused:\n" + std::string(kSecretBody),
  };
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer);
    auto inner = std::make_shared<CannedTransport>(
        HttpResponse{.status = 400, .status_line = "400 Bad Request", .body = answer});
    LoggingTransport logging("Vastrel", inner, kKeys, [] { return true; });
    std::string log = CaptureLog([&] { ASSERT_TRUE(logging.RoundTrip(ApiRequest()).ok()); });
    // Only the response part is examined. The request dump contains the mask as well, so searching
    // the whole log for it would succeed even if the answer were left unmasked.
    std::string response = log.substr(log.find("API Response Details"));
    // The password is looked for as plain text, escaped once and escaped twice, one spelling for
    // each way the answers quote it.
    for (const char* secret : {"hunter2", "pa\"ss", "pa\\\"ss", "pa\\\\\\\"ss"}) {
      EXPECT_EQ(response.find(secret), std::string::npos) << secret << " in " << response;
    }
    EXPECT_NE(response.find(kMaskedValue), std::string::npos) << response;
  }
}

// A secret that JSON writers escape, quoted back with text beyond ASCII or <, > and & escaped.
TEST(LoggingTransportTest, MasksTheEscapedFormsOfAnEchoedSecret) {
  HttpRequest req = ApiRequest();
  req.body = R"({"password":"p\u00e4ss<w>rd"})";
  // The first form escapes all three special characters; the second has a real ä, as its literal
  // is not raw, and escapes only the angle brackets. Neither equals the spelling that was sent, so
  // comparing raw request text would miss both.
  for (const char* quoted : {R"(p\u00e4ss\u003cw\u003erd)", "p\u00e4ss\\u003cw\\u003erd"}) {
    std::string answer = std::string(R"({"code":3,"message":"refused )") + quoted + "\"}";
    SCOPED_TRACE(answer);
    auto inner = std::make_shared<CannedTransport>(
        HttpResponse{.status = 400, .status_line = "400 Bad Request", .body = answer});
    LoggingTransport logging("Vastrel", inner, kKeys, [] { return true; });
    std::string log = CaptureLog([&] { ASSERT_TRUE(logging.RoundTrip(req).ok()); });
    std::string response = log.substr(log.find("API Response Details"));
    // The mask must fill the entire space between "refused " and the closing quote, so a partial
    // match that leaves pieces of the secret behind fails.
    EXPECT_NE(response.find(std::string("\"refused ") + kMaskedValue + "\""), std::string::npos)
        << response;
  }
}

TEST(LoggingTransportTest, SilentBelowDebugAndOnTransportErrors) {
  auto inner = std::make_shared<CannedTransport>(HttpResponse{.status = 200, .body = kSecretBody});
  LoggingTransport quiet("Vastrel", inner, kKeys, [] { return false; });
  EXPECT_EQ(CaptureLog([&] { ASSERT_TRUE(quiet.RoundTrip(ApiRequest()).ok()); }), "");

  // With no answer to show, the request is still logged, nothing is written for a response, and
  // the error reaches the caller with its message intact.
  auto failing = std::make_shared<CannedTransport>(
      util::Error("connection refused", util::ErrorKind::kTransport));
  LoggingTransport logging("Vastrel", failing, kKeys, [] { return true; });
  std::string log = CaptureLog([&] {
    util::Result<HttpResponse> r = logging.RoundTrip(ApiRequest());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "connection refused");
  });
  EXPECT_NE(log.find("API Request Details"), std::string::npos);
  EXPECT_EQ(log.find("API Response"), std::string::npos);
}

// Nor in an answer that repeats it, once the bearer layer says which token it sent.
TEST(LoggingTransportTest, OutsideTheBearerLayerNeverSeesTheToken) {
  auto inner = std::make_shared<CannedTransport>(
      HttpResponse{.status = 401,
                   .status_line = "401 Unauthorized",
                   .body = R"({"code":16,"message":"token sekrit-token has expired"})"});
  auto bearer =
      std::make_shared<BearerTransport>(StaticTokenSource({.access_token = "sekrit-token"}), inner);
  // No token is known before the first request. The callback below therefore has to be asked again
  // after the inner round trip; a list taken at construction would hold only an empty string.
  EXPECT_EQ(bearer->SentToken(), "");
  // The logging layer sits outside the bearer layer, so the request it dumps has no Authorization
  // header yet. The callback supplies the token for masking the answer, and holds its own shared
  // pointer to the bearer transport.
  LoggingTransport logging(
      "Vastrel", bearer, kKeys, [] { return true; },
      [bearer] { return std::vector<std::string>{bearer->SentToken()}; });
  HttpRequest req{.method = "GET", .url = "https://h/x"};
  std::string log = CaptureLog([&] { ASSERT_TRUE(logging.RoundTrip(req).ok()); });
  EXPECT_NE(log.find("GET /x HTTP/1.1"), std::string::npos);
  EXPECT_EQ(log.find("sekrit-token"), std::string::npos) << log;
  ASSERT_EQ(inner->seen.size(), 1u);
  // Shows that the token really was sent, so its absence from the log is not merely due to a
  // request without one.
  EXPECT_EQ(FindHeader(inner->seen[0].headers, "Authorization"), "Bearer sekrit-token");
}

// A small but deeply nested answer from a real server, dumped at DEBUG: no crash, and a log of
// about the body's size.
TEST(LoggingTransportTest, DeeplyNestedAnswerOverTheWire) {
  const size_t depth = 300000;
  // Declared before the server because the handler captures it by reference and must not outlive
  // it. It comes to 600000 bytes on a single line.
  const std::string body = std::string(depth, '[') + std::string(depth, ']');
  testsupport::HttpsTestServer server([&](const testsupport::RecordedRequest&) {
    return testsupport::TestResponse{
        .status = 200, .headers = {{"Content-Type", "application/json"}}, .body = body};
  });
  // The server's own CA file is passed to curl so that its certificate can be verified.
  LoggingTransport logging(
      "Vastrel",
      std::make_shared<CurlTransport>(CurlTransportOptions{.extra_ca_file = server.ca_file()}),
      kKeys, [] { return true; });
  std::string log = CaptureLog([&] {
    util::Result<HttpResponse> r = logging.RoundTrip({.method = "GET", .url = server.base_url()});
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->body, body);
  });
  // The body must appear whole and on one line, directly followed by the closing rule: neither
  // re-indented nor cut.
  EXPECT_NE(log.find("\r\n\r\n" + body + "\n---"), std::string::npos);
  // The 4096 bytes leave room for the request dump, the headers and the log's own framing;
  // indentation would exceed that many times over.
  EXPECT_LT(log.size(), body.size() + 4096);
}

}  // namespace
}  // namespace rest
