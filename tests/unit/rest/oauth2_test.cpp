/*
 * Exercises the token side of the REST client: fetching a token with a client-credentials form
 * POST, judging its validity, caching it, and putting it on outgoing requests. Most tests start a
 * local HTTPS server whose handler plays the token endpoint, build a source with Grant, call
 * GetToken and then compare the token or the exact error text, often along with the requests the
 * server recorded. ReuseTokenSource is wrapped around such a source where sharing and renewal are
 * under test. The bearer tests at the end need no server: a recording transport and a failing
 * source take the place of the network.
 */
#include "rest/oauth2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/https_test_server.h"

namespace rest {
namespace {

using testsupport::HttpsTestServer;
using testsupport::RecordedRequest;
using testsupport::TestResponse;

// Ignores the request, so another handler can call it with an empty one. The lifetime of 3600 s
// keeps the token valid throughout a test, which gives a caching source no reason to fetch twice.
TestResponse JsonToken(const RecordedRequest&) {
  return TestResponse{
      .headers = {{"Content-Type", "application/json"}},
      .body = R"({"access_token":"tok-1","token_type":"bearer","expires_in":3600})"};
}

// Builds a fresh source and HTTP client on each call, with no cache around them; tests of reuse
// wrap the result in ReuseTokenSource. The default secret holds an ampersand and a space, which
// both need escaping in a form body. The server's own CA file is passed along so that its
// certificate can be verified.
std::shared_ptr<TokenSource> Grant(const HttpsTestServer& server, std::string id = "id",
                                   std::string secret = "s&cret x") {
  return ClientCredentialsTokenSource(
      {.client_id = id,
       .client_secret = secret,
       .token_url = server.base_url() + "/identity/v1/oauth2/token"},
      NewTokenHttpClient({.extra_ca_file = server.ca_file()}));
}

TEST(ClientCredentialsTest, PostsExactlyTheFormBody) {
  HttpsTestServer server(JsonToken);
  util::Result<Token> tok = Grant(server)->GetToken();
  ASSERT_TRUE(tok.ok()) << tok.error().message();
  EXPECT_EQ(tok->access_token, "tok-1");

  // auto makes this a copy, a snapshot of the requests so far.
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/identity/v1/oauth2/token");
  EXPECT_EQ(reqs[0].query, "");
  // The ampersand becomes %26 and the space a plus; left as it is, the ampersand would end the
  // client_secret field early. Comparing the whole body also pins the order of the fields.
  EXPECT_EQ(reqs[0].body, "client_id=id&client_secret=s%26cret+x&grant_type=client_credentials");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // The credentials travel in the body and are not repeated as HTTP Basic authentication.
  EXPECT_FALSE(reqs[0].Header("Authorization").has_value());

  // An empty credential is left out of the form.
  ASSERT_TRUE(Grant(server, "", "sec")->GetToken().ok());
  ASSERT_TRUE(Grant(server, "cid", "")->GetToken().ok());
  // The earlier snapshot holds one request, so indexes 1 and 2 exist only after this refresh.
  reqs = server.requests();
  EXPECT_EQ(reqs[1].body, "client_secret=sec&grant_type=client_credentials");
  EXPECT_EQ(reqs[2].body, "client_id=cid&grant_type=client_credentials");
}

TEST(ClientCredentialsTest, ReadsBothAnswerEncodingsAndReportsFailures) {
  // An empty access_token selects the failure branch, where the message must equal error exactly.
  // Otherwise the token fields are compared and error is not looked at.
  struct Case {
    const char* name;
    TestResponse answer;
    std::string access_token;  // empty: the fetch fails
    std::string token_type;
    // Unset when the answer gives no lifetime; the token must then carry no expiry.
    std::optional<long> expires_in_seconds;
    std::string error;
  };
  const std::string json = "application/json";
  // The content type picks the parser: JSON when it is named or when there is no type at all, form
  // for the urlencoded type and for text/plain. In a form %2B decodes to a plus and a plus to a
  // space, so a%2Bb gives "a+b" while x+y gives "x y". Messages for refused requests give the
  // body's length and, of its content, at most the error code.
  std::vector<Case> cases = {
      {"json",
       {.headers = {{"Content-Type", json}},
        .body = R"({"access_token":"a","token_type":"mac","refresh_token":"r","expires_in":60})"},
       "a",
       "mac",
       60,
       ""},
      {"json expires as text",
       {.headers = {{"Content-Type", json}}, .body = R"({"access_token":"a","expires_in":"120"})"},
       "a",
       "",
       120,
       ""},
      {"json without expiry",
       {.headers = {{"Content-Type", json}}, .body = R"({"access_token":"a"})"},
       "a",
       "",
       std::nullopt,
       ""},
      {"no content type is json", {.body = R"({"access_token":"a"})"}, "a", "", std::nullopt, ""},
      {"form",
       {.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
        .body = "access_token=a%2Bb&token_type=bearer&expires_in=30"},
       "a+b",
       "bearer",
       30,
       ""},
      {"text plain is form",
       {.headers = {{"Content-Type", "text/plain"}}, .body = "access_token=x+y"},
       "x y",
       "",
       std::nullopt,
       ""},
      {"json missing token",
       {.headers = {{"Content-Type", json}}, .body = R"({"token_type":"bearer"})"},
       "",
       "",
       std::nullopt,
       "oauth2: server response missing access_token"},
      {"form missing token",
       {.headers = {{"Content-Type", "text/plain"}}, .body = "token_type=bearer"},
       "",
       "",
       std::nullopt,
       "oauth2: server response missing access_token"},
      {"refused",
       {.status = 401,
        .headers = {{"Content-Type", json}},
        .body = R"({"error":"invalid_client"})"},
       "",
       "",
       std::nullopt,
       "oauth2: cannot fetch token: 401 Unauthorized\nResponse: 26 bytes of application/json, "
       "error \"invalid_client\""},
      {"not found",
       {.status = 404, .body = "no such client"},
       "",
       "",
       std::nullopt,
       "oauth2: cannot fetch token: 404 Not Found\nResponse: 14 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler holds c by reference, which works because the server is destroyed at the end of
    // the same iteration.
    HttpsTestServer server([&](const RecordedRequest&) { return c.answer; });
    // Taken before the request, so the expiry minus this instant cannot be less than expires_in.
    // For 60 the difference must be at least 60 s and under 65 s; the slack covers the exchange
    // itself.
    auto before = std::chrono::system_clock::now();
    util::Result<Token> tok = Grant(server)->GetToken();
    if (c.access_token.empty()) {
      ASSERT_FALSE(tok.ok());
      EXPECT_EQ(tok.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(tok.ok()) << tok.error().message();
    EXPECT_EQ(tok->access_token, c.access_token);
    EXPECT_EQ(tok->token_type, c.token_type);
    // Ends the test on a mismatch, because the expiry is dereferenced below.
    ASSERT_EQ(tok->expiry.has_value(), c.expires_in_seconds.has_value());
    if (c.expires_in_seconds) {
      auto delta = *tok->expiry - before;
      EXPECT_GE(delta, std::chrono::seconds(*c.expires_in_seconds));
      EXPECT_LT(delta, std::chrono::seconds(*c.expires_in_seconds + 5));
    }
  }
}

TEST(ClientCredentialsTest, RetrieveErrorCarriesTheAnswer) {
  HttpsTestServer server([](const RecordedRequest&) {
    // 2 << 20 is 2 MiB, twice the read cap. A refusal that long is still reported as a refusal,
    // with its body cut at the cap, and not as an answer that is too large.
    return TestResponse{.status = 401, .body = std::string(2 << 20, 'e')};
  });
  util::Result<Token> tok = Grant(server)->GetToken();
  ASSERT_FALSE(tok.ok());
  const util::Error& err = tok.error();
  EXPECT_EQ(err.kind(), kOAuth2Retrieve);
  EXPECT_EQ(err.http_status(), 401);
  const RetrieveErrorDetail* detail = err.detail<RetrieveErrorDetail>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->response.status, 401);
  // At most 1 MiB of the answer is read.
  EXPECT_EQ(detail->response.body.size(), kMaxTokenResponseBytes);
}

// A token answer may hold the token even when it cannot be used: no error quotes it, and an
// endless answer ends at the 1 MiB cap (peak memory measured in a child).
TEST(ClientCredentialsTest, HostileAnswersAreDescribedNotQuoted) {
  // Placed in each answer but the redirect, and searched for in the error text. Its 23 bytes are
  // part of the lengths in the expected messages, so changing it means recounting them.
  const std::string secret = "tok-4f1c9e-never-echoed";
  const std::string json = "application/json";
  struct Case {
    const char* name;
    TestResponse answer;
    std::string error;
  };
  // The byte counts follow from the bodies. In the syntax error row the text through the closing
  // quote takes 17 + 23 + 1 = 41 bytes, the space is the 42nd and the o of oops the 43rd, in a
  // body of 47. An error code such as invalid_request is repeated in the message, but the secret
  // in the same place is not, and that row's odd content type is left out too.
  const std::vector<Case> cases = {
      {"unparseable 10 MB answer",
       {.headers = {{"Content-Type", json}},
        .body = "{\"access_token\":\"" + secret + "\"" + std::string(10 << 20, ' ') + "x"},
       "oauth2: cannot parse response: larger than 1048576 bytes (the first 1048576 bytes of "
       "application/json)"},
      {"endless answer",
       {.headers = {{"Content-Type", json}},
        .stream = "{\"access_token\":\"" + secret + "\",",
        .stream_budget = size_t{256} << 20},
       "oauth2: cannot parse response: larger than 1048576 bytes (the first 1048576 bytes of "
       "application/json)"},
      {"syntax error",
       {.headers = {{"Content-Type", json + "; charset=utf-8"}},
        .body = "{\"access_token\":\"" + secret + "\" oops}"},
       "oauth2: cannot parse json: syntax error at byte 43 (47 bytes of application/json)"},
      {"token of the wrong type",
       {.headers = {{"Content-Type", json}}, .body = "{\"access_token\":[\"" + secret + "\"]}"},
       "oauth2: cannot parse json: access_token is not a string (44 bytes of application/json)"},
      {"bad form encoding",
       {.headers = {{"Content-Type", "text/plain"}},
        .body = "access_token=" + secret + "%zz&token_type=bearer"},
       "oauth2: cannot parse response: invalid percent-encoding at byte 0 of 57 bytes of "
       "text/plain"},
      {"refusal echoing the secret",
       {.status = 400,
        .headers = {{"Content-Type", json}},
        .body = "{\"error\":\"invalid_request\",\"error_description\":\"" + secret + "\"}"},
       "oauth2: cannot fetch token: 400 Bad Request\nResponse: 73 bytes of application/json, "
       "error \"invalid_request\""},
      {"refusal with an unknown code",
       {.status = 401,
        .headers = {{"Content-Type", "text/html<x>"}},
        .body = "{\"error\":\"" + secret + "\"}"},
       "oauth2: cannot fetch token: 401 Unauthorized\nResponse: 35 bytes"},
      {"redirect, which is not followed",
       {.status = 302, .headers = {{"Location", "https://elsewhere.example/token"}}},
       "oauth2: cannot fetch token: 302 Found\nResponse: 0 bytes, a redirect to "
       "\"https://elsewhere.example/token\", which is not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsTestServer server([&](const RecordedRequest&) { return c.answer; });
    auto grant = Grant(server);
    // A child that does nothing shows the memory a child process has anyway; subtracting it leaves
    // what the fetch added.
    long baseline = testsupport::RunInChild([] { return 0; }).peak_rss_bytes;
    // Peak memory is a high-water mark for a whole process, so each row gets a new one. The result
    // comes back as the exit code: 0 for the expected error, 2 for an unexpected success, 3 for a
    // different message, 4 for a message that contains the secret.
    testsupport::ChildResult child = testsupport::RunInChild([&] {
      util::Result<Token> tok = grant->GetToken();
      if (tok.ok()) return 2;
      if (tok.error().message() != c.error) {
        std::fprintf(stderr, "error: %s\n", tok.error().message().c_str());
        return 3;
      }
      return tok.error().message().find(secret) == std::string::npos ? 0 : 4;
    });
    EXPECT_EQ(child.exit_code, 0);
    long grown = child.peak_rss_bytes - baseline;
    std::fprintf(stderr, "[ peak ] %s: %.1f MiB above the idle child\n", c.name,
                 static_cast<double>(grown) / (1 << 20));
    if (testsupport::kPeakMemoryIsMeaningful) {
      // 32 MiB leaves ample room for the 1 MiB that may be read, yet is far below the 256 MiB
      // budget of the endless answer, so buffering that answer whole would exceed it.
      EXPECT_LT(grown, 32L << 20);
    }
  }
}

TEST(ClientCredentialsTest, UnreachableEndpointIsTheExchangeError) {
  auto source = ClientCredentialsTokenSource(
      {.client_id = "id", .client_secret = "s", .token_url = "https://127.0.0.1:1/token"},
      NewTokenHttpClient());
  util::Result<Token> tok = source->GetToken();
  ASSERT_FALSE(tok.ok());
  // With no answer from the endpoint the error stays a transport error; kOAuth2Retrieve is the
  // kind for an answer that refuses.
  EXPECT_EQ(tok.error().kind(), util::ErrorKind::kTransport);
  // rfind with start position 0 tests for a prefix. The rest is the transport's own wording and is
  // left unchecked.
  EXPECT_EQ(tok.error().message().rfind("POST \"https://127.0.0.1:1/token\": ", 0), 0u);
}

TEST(TokenTest, TypeAndValidity) {
  struct TypeCase {
    const char* in;
    const char* out;
  };
  // Known schemes come out in one fixed spelling, an empty type counts as Bearer, and DPoP passes
  // through unchanged.
  for (const TypeCase& c : std::vector<TypeCase>{{"", "Bearer"},
                                                 {"bearer", "Bearer"},
                                                 {"BeArEr", "Bearer"},
                                                 {"mac", "MAC"},
                                                 {"Mac", "MAC"},
                                                 {"BASIC", "Basic"},
                                                 {"DPoP", "DPoP"}}) {
    EXPECT_EQ(Token{.token_type = c.in}.Type(), c.out) << c.in;
  }
  auto now = std::chrono::system_clock::now();
  // Without an access token the result is false; with one and no expiry, the token does not run
  // out.
  EXPECT_FALSE(Token{}.Valid(now));
  EXPECT_TRUE(Token{.access_token = "a"}.Valid(now));
  // With no lifetime set the margin is 10 s, and exactly 10 s left already counts as expired. The
  // doubled parentheses keep the macro from splitting its argument at the comma inside the braces.
  EXPECT_TRUE((Token{.access_token = "a", .expiry = now + std::chrono::seconds(11)}.Valid(now)));
  EXPECT_FALSE((Token{.access_token = "a", .expiry = now + std::chrono::seconds(10)}.Valid(now)));
  EXPECT_FALSE((Token{.access_token = "a", .expiry = now + std::chrono::seconds(5)}.Valid(now)));
  // The margin is a quarter of a short lifetime: a 5-second token holds for 3.75 s, an hour's
  // token still for all but its last 10 s.
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Margin {
    seconds lifetime;
    milliseconds left;
    bool valid;
  };
  // Each lifetime is tried just above and just below its margin. For 5 s that is 5 / 4 = 1.25 s,
  // so 1300 ms passes and 1200 ms does not. For 3600 s a quarter would be 900 s, and the 10 s
  // limit applies instead. At 40 s both rules give 10 s.
  for (const Margin& m : std::vector<Margin>{{seconds(5), milliseconds(1300), true},
                                             {seconds(5), milliseconds(1200), false},
                                             {seconds(3600), milliseconds(10100), true},
                                             {seconds(3600), milliseconds(9900), false},
                                             {seconds(40), milliseconds(10100), true},
                                             {seconds(40), milliseconds(9900), false}}) {
    SCOPED_TRACE(m.lifetime.count());
    Token t{.access_token = "a", .expiry = now + m.left, .lifetime = m.lifetime};
    EXPECT_EQ(t.Valid(now), m.valid) << m.left.count();
  }
}

TEST(ReuseTokenSourceTest, ConcurrentCallersShareOneFetch) {
  HttpsTestServer server([](const RecordedRequest& r) {
    // A slow endpoint, so that the callers really overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return JsonToken(r);
  });
  auto cached = ReuseTokenSource(Grant(server));
  // Wrapping a source that already caches gives back the same object, so caches do not stack.
  EXPECT_EQ(ReuseTokenSource(cached), cached);

  constexpr int kThreads = 32;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      util::Result<Token> tok = cached->GetToken();
      if (tok.ok() && tok->access_token == "tok-1") ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads);
  // One request for 32 callers means that those arriving during the fetch waited for its token.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ReuseTokenSourceTest, CallersWaitingOnAFailedFetchShareItsError) {
  // Declared before the server, whose handler refers to it: destruction runs in reverse order, so
  // the counter outlives the server.
  std::atomic<int> calls{0};
  HttpsTestServer server([&](const RecordedRequest&) {
    // The first answer is slow and refuses, so that the callers queue behind it.
    if (++calls == 1) {
      // All eight threads have to reach GetToken within these 300 ms. One that came later would
      // start a fetch of its own, receive tok-1 and leave refused below 8.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return TestResponse{.status = 401, .body = "no"};
    }
    return JsonToken(RecordedRequest{});
  });
  auto cached = ReuseTokenSource(Grant(server));

  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      util::Result<Token> tok = cached->GetToken();
      if (!tok.ok() && tok.error().http_status() == 401) ++refused;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), kThreads);
  EXPECT_EQ(server.requests().size(), 1u);

  // The failure is not kept: a later call asks again.
  util::Result<Token> later = cached->GetToken();
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later->access_token, "tok-1");
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(ReuseTokenSourceTest, RefetchesNearExpiryAndStoresNoFailure) {
  std::atomic<int> calls{0};
  HttpsTestServer server([&](const RecordedRequest&) {
    // Read once, so that the choice of answer and the number in the token's name agree: call 1
    // fails, call 2 issues t2.
    int n = ++calls;
    if (n == 1) return TestResponse{.status = 500, .body = "down"};
    return TestResponse{
        .headers = {{"Content-Type", "application/json"}},
        .body = "{\"access_token\":\"t" + std::to_string(n) + "\",\"expires_in\":5}"};
  });
  auto cached = ReuseTokenSource(Grant(server));
  EXPECT_FALSE(cached->GetToken().ok());
  util::Result<Token> second = cached->GetToken();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->access_token, "t2");
  // A 5-second token is renewed a quarter of its lifetime before it expires, not 10 s: the next
  // caller reuses it.
  util::Result<Token> third = cached->GetToken();
  ASSERT_TRUE(third.ok());
  // Under a flat 10 s margin a 5-second token would count as expired on arrival, and this call
  // would have fetched t3.
  EXPECT_EQ(third->access_token, "t2");
  EXPECT_EQ(server.requests().size(), 2u);
}

// Records what reaches the transport below the bearer layer.
class RecordingTransport final : public HttpTransport {
 public:
  // Keeps a copy of each request as the layers above left it. The list has no lock, so only one
  // thread at a time may send through this transport.
  util::Result<HttpResponse> RoundTrip(const HttpRequest& req) override {
    seen.push_back(req);
    return HttpResponse{.status = 200, .status_line = "200 OK"};
  }
  std::vector<HttpRequest> seen;
};

// Fails the way a refused token exchange does, with both kind and status set, so that a test can
// find them again in the cause of the outer error.
class FailingSource final : public TokenSource {
 public:
  util::Result<Token> GetToken() override {
    return util::Error("oauth2: cannot fetch token: 401 Unauthorized\nResponse: no",
                       kOAuth2Retrieve)
        .set_http_status(401);
  }
};

TEST(BearerTransportTest, SetsAuthorizationOnACopy) {
  auto base = std::make_shared<RecordingTransport>();
  BearerTransport bearer(StaticTokenSource({.access_token = "abc", .token_type = "mac"}), base);
  HttpRequest req{.method = "GET", .url = "https://h/x", .headers = {{"authorization", "old"}}};
  ASSERT_TRUE(bearer.RoundTrip(req).ok());
  ASSERT_EQ(base->seen.size(), 1u);
  EXPECT_EQ(FindHeader(base->seen[0].headers, "Authorization"), "MAC abc");
  // One header, although the request came with a lowercase "authorization": names are matched
  // without regard to case, and the old value is replaced, not joined by a second.
  EXPECT_EQ(base->seen[0].headers.size(), 1u);
  EXPECT_EQ(FindHeader(req.headers, "Authorization"), "old");
}

TEST(BearerTransportTest, TokenFailureBecomesTheExchangeErrorCause) {
  auto base = std::make_shared<RecordingTransport>();
  HttpClient client(std::make_shared<BearerTransport>(std::make_shared<FailingSource>(), base),
                    std::chrono::seconds(60));
  util::Result<HttpResponse> resp = client.Do({.method = "GET", .url = "https://h/x"});
  ASSERT_FALSE(resp.ok());
  // The token failure ends the exchange before the base transport is reached.
  EXPECT_TRUE(base->seen.empty());
  EXPECT_EQ(resp.error().kind(), util::ErrorKind::kTransport);
  // The client reports its own kind, kTransport, and keeps the token error beneath it with kind
  // and status intact.
  ASSERT_NE(resp.error().cause(), nullptr);
  EXPECT_EQ(resp.error().cause()->kind(), kOAuth2Retrieve);
  EXPECT_EQ(resp.error().cause()->http_status(), 401);
}

}  // namespace
}  // namespace rest
