/*
 * Follows the provider configuration from raw settings to authorized API calls. Validation is
 * checked first, with its messages and their order, then the reading of credentials from files or
 * literal text. The client tests run a loaded configuration against a local HTTPS server that
 * issues tokens and serves one workload, and judge it by the requests the server recorded. The
 * last test goes through the provider's own configure function, which takes schema data instead of
 * plain fields. Loading must succeed before a client call, since it creates the service clients.
 */
#include "vastrel/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/https_test_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tfsdk/resource_data.h"
#include "vastrel/errors.h"
#include "vastrel/internal/client/workload_client.h"
#include "vastrel/vastrel_provider.h"

namespace vastrel {
namespace {

using testsupport::HttpsTestServer;
using testsupport::RecordedRequest;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::TestResponse;

// The defaults pass validation except for the missing credentials, so a case names just the fields
// it is about.
struct Settings {
  std::string client_id{}, client_secret{}, access_token{};
  std::string base_url = "https://api.example.com";
  std::string stack_id = "stack-1";
  int max_retries = 0;
  int request_timeout = 60;
};

Config Make(const Settings& s) {
  Config c;
  c.ClientID = s.client_id;
  c.ClientSecret = s.client_secret;
  c.AccessToken = s.access_token;
  c.BaseURL = s.base_url;
  c.StackID = s.stack_id;
  // Each request once unless a case says otherwise: what is sent again is rest/retry.h's to test.
  c.MaxRetries = s.max_retries;
  c.RequestTimeout = std::chrono::seconds(s.request_timeout);
  return c;
}

TEST(LoadAndValidateTest, ChecksInOrderWithTheirMessages) {
  TempDir dir;
  struct Case {
    const char* name;
    Settings settings;
    std::string error;     // empty: success
    std::string base_url;  // BaseURL after success
  };
  // Shared by several cases below; the order of the checks shows in which message comes out when
  // more than one setting is wrong.
  const std::string kNoCreds =
      "must provide either an access_token or a client_id and client_secret";
  const std::string kMixed =
      "must not use the client_id or client_secret option with the access_token option";
  const std::string kBoth = "must provide both a client_id and client_secret to authenticate";
  const std::string kSlash = "base_url must not end in a trailing slash";
  const std::string kScheme =
      "invalid base_url option, must be a valid URL that begins with http:// or https://";
  const std::string kHost = "invalid base_url option, must be a valid URL";
  const std::string kStack = "must provide a stack to create resources in";
  std::vector<Case> cases = {
      {"nothing at all", {.base_url = "", .stack_id = ""}, kNoCreds, ""},
      {"client_id alone", {.client_id = "id"}, kBoth, ""},
      {"client_secret alone", {.client_secret = "s"}, kBoth, ""},
      {"access_token with client_id", {.client_id = "id", .access_token = "t"}, kMixed, ""},
      {"access_token with client_secret", {.client_secret = "s", .access_token = "t"}, kMixed, ""},
      {"credentials come before the URL", {.client_id = "id", .base_url = "https://h/"}, kBoth, ""},
      {"trailing slash before everything after it",
       {.access_token = "t", .base_url = "not a url/", .stack_id = ""},
       kSlash,
       ""},
      {"bare host has no scheme",
       {.access_token = "t", .base_url = "api.example.com"},
       kScheme,
       ""},
      {"host and port read as a scheme",
       {.access_token = "t", .base_url = "localhost:8080"},
       kScheme,
       ""},
      {"other scheme", {.access_token = "t", .base_url = "ftp://api.example.com"}, kScheme, ""},
      {"empty base_url", {.access_token = "t", .base_url = ""}, kScheme, ""},
      {"scheme alone ends in a slash", {.access_token = "t", .base_url = "https://"}, kSlash, ""},
      {"scheme without host", {.access_token = "t", .base_url = "https:"}, kHost, ""},
      {"URL checks come before the stack",
       {.access_token = "t", .base_url = "https://?x=1", .stack_id = ""},
       kHost,
       ""},
      {"empty stack", {.access_token = "t", .stack_id = ""}, kStack, ""},
      {"negative max_retries, after the stack",
       {.access_token = "t", .stack_id = "", .max_retries = -1},
       kStack,
       ""},
      {"negative max_retries",
       {.access_token = "t", .max_retries = -1},
       "max_retries must be 0 or more",
       ""},
      {"no request time",
       {.access_token = "t", .request_timeout = 0},
       "request_timeout must be at least 1 second",
       ""},
      {"upper-case scheme passes",
       {.access_token = "t", .base_url = "HTTPS://Api.Example.com"},
       "",
       "Api.Example.com"},
      {"http passes",
       {.access_token = "t", .base_url = "http://api.example.com"},
       "",
       "api.example.com"},
      {"path and query dropped, port kept",
       {.client_id = "id",
        .client_secret = "s",
        .base_url = "https://api.example.com:8443/v1/x?y=1"},
       "",
       "api.example.com:8443"},
      {"access_token ~x",
       {.access_token = "~x"},
       "error loading access_token: cannot expand user-specific home dir",
       ""},
      {"client_id ~x",
       {.client_id = "~x", .client_secret = "s"},
       "error loading client_id: cannot expand user-specific home dir",
       ""},
      {"client_secret ~x",
       {.client_id = "id", .client_secret = "~x"},
       "error loading client_secret: cannot expand user-specific home dir",
       ""},
      {"client_secret names a directory",
       {.client_id = "id", .client_secret = dir.path()},
       "error loading client_secret: read " + dir.path() + ": is a directory",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = Make(c.settings);
    util::Status st = config.LoadAndValidate();
    if (!c.error.empty()) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().message(), c.error);
      // A failed load leaves no half-built client behind.
      EXPECT_EQ(config.compute, nullptr);
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(config.BaseURL, c.base_url);
    EXPECT_NE(config.client, nullptr);
    EXPECT_NE(config.compute, nullptr);
    EXPECT_NE(config.ipam, nullptr);
    EXPECT_EQ(config.tokenSource, nullptr);
    // The successful cases leave the timeout at its default of 60 seconds, which has to arrive at
    // the HTTP client.
    EXPECT_EQ(config.client->timeout(), std::chrono::seconds(60));
    EXPECT_NE(config.userAgent.find(" terraform-provider-vastrel/1.0.0 (+https://"),
              std::string::npos)
        << config.userAgent;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(config.userAgent.rfind("Terraform/0.12.3", 0), 0u) << config.userAgent;
  }
  // A URL parser failure is reported inside its own message.
  Config bad = Make({.access_token = "t", .base_url = "https://h/%zz"});
  util::Status st = bad.LoadAndValidate();
  ASSERT_FALSE(st.ok());
  // Compares the prefix only, as the rest of the message comes from the URL parser.
  EXPECT_EQ(st.error().message().rfind("failed to parse base_url as valid URL: ", 0), 0u)
      << st.error().message();
}

TEST(GetTokenSourceTest, ReadsCredentialsThroughPathOrContents) {
  TempDir dir;
  struct Case {
    std::string content;
    std::string token;  // what is sent: one trailing newline left out
  };
  // One line ending is removed, either "\n" or "\r\n". Of two newlines the first stays in the
  // token, and a file with just a newline gives an empty one.
  for (const Case& c : std::vector<Case>{{"file-token\n", "file-token"},
                                         {"file-token\r\n", "file-token"},
                                         {"file-token\n\n", "file-token\n"},
                                         {"file-token", "file-token"},
                                         {"\n", ""}}) {
    SCOPED_TRACE(c.content);
    std::string token_file = dir.Write("token", c.content);
    Config config = Make({.access_token = token_file});
    std::vector<std::string> read, hints;
    auto source = config.getTokenSource(&read, &hints);
    ASSERT_TRUE(source.ok());
    util::Result<rest::Token> tok = (*source)->GetToken();
    ASSERT_TRUE(tok.ok());
    EXPECT_EQ(tok->access_token, c.token);
    EXPECT_EQ(tok->Type(), "Bearer");
    // A given access token has no known lifetime, so no expiry is set.
    EXPECT_FALSE(tok->expiry.has_value());
    // The value named a file that exists, so there is nothing to hint at.
    EXPECT_EQ(hints, std::vector<std::string>{});
  }

  // A value that names no file is the credential itself; one that looks like a path gets a hint.
  for (const std::string& value :
       {dir.path() + "/no-such-file", std::string("./secret.txt"), std::string("../s"),
        std::string("~/no-such-vastrel-file"), std::string("plain-token")}) {
    SCOPED_TRACE(value);
    Config plain = Make({.access_token = value});
    std::vector<std::string> hints;
    // The list of read values is optional and may be null.
    auto tok = (*plain.getTokenSource(nullptr, &hints))->GetToken();
    ASSERT_TRUE(tok.ok());
    EXPECT_EQ(tok->access_token, value);
    if (value == "plain-token") {
      EXPECT_TRUE(hints.empty());
    } else {
      // The hint comes on top of a working token source; a path that leads nowhere is not an error
      // here.
      EXPECT_EQ(hints, std::vector<std::string>{
                           "access_token looks like a file path but names no file, so its text "
                           "itself was sent as the access token"});
    }
  }
}

// The API host: a token endpoint and one workload endpoint.
struct FakeApi {
  // Declared before the server, whose handler reads it, so it exists before a request can arrive.
  // Atomic because a test sets it while the handler may run on another thread.
  std::atomic<int> token_status{200};
  HttpsTestServer server{[this](const RecordedRequest& r) {
    if (r.path == "/identity/v1/oauth2/token") {
      // The body "refused" is 7 bytes long, the number that the message expected for status 500
      // mentions.
      if (token_status != 200) return TestResponse{.status = token_status, .body = "refused"};
      return TestResponse{.headers = {{"Content-Type", "application/json"}},
                          .body = R"({"access_token":"api-token","expires_in":3600})"};
    }
    // Any path other than the token endpoint gets the workload, so tests check the paths in the
    // recorded requests.
    return TestResponse{.headers = {{"Content-Type", "application/json"}},
                        .body = R"({"workload":{"id":"w1","slug":"web"}})"};
  }};
  // Comes after the server because it needs the server's certificate file; clients trust the local
  // server through this variable for as long as the object lives.
  ScopedEnv trust{"SSL_CERT_FILE", server.ca_file()};

  // Needs a configuration that loaded successfully, since the compute client is null until then.
  util::Result<client::GetWorkloadOK> Get(const Config& c) {
    client::GetWorkloadParams params;
    params.Context = rest::Context::Background();
    params.StackID = c.StackID;
    params.WorkloadID = "w1";
    return c.compute->GetWorkload(&params);
  }
};

TEST(ConfigClientTest, FetchesTheTokenOnFirstUseAndAuthorizesRequests) {
  FakeApi api;
  TempDir dir;
  std::string secret_file = dir.Write("secret", "s3cret");
  Config c = Make({.client_id = "cid",
                   .client_secret = secret_file,
                   .base_url = api.server.base_url() + "/ignored/path"});
  ASSERT_TRUE(c.LoadAndValidate().ok());
  // Loading makes no request; the token is fetched when the first operation needs it.
  EXPECT_TRUE(api.server.requests().empty());

  for (int i = 0; i < 2; ++i) {
    util::Result<client::GetWorkloadOK> got = api.Get(c);
    ASSERT_TRUE(got.ok()) << got.error().message();
  }
  auto reqs = api.server.requests();
  // Two operations cost three requests: one for the token, which the second call reuses, and one
  // per workload read.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/identity/v1/oauth2/token");
  // The secret sent is the content of the file, "s3cret", not its path.
  EXPECT_EQ(reqs[0].body, "client_id=cid&client_secret=s3cret&grant_type=client_credentials");
  // The token request carries its credentials in the body, as there is no token to authorize it
  // with yet.
  EXPECT_FALSE(reqs[0].Header("Authorization").has_value());
  for (size_t i : {1u, 2u}) {
    // The path starts at the host's root, so "/ignored/path" from the base URL is gone.
    EXPECT_EQ(reqs[i].path, "/workload/v1/stacks/stack-1/workloads/w1");
    EXPECT_EQ(reqs[i].Header("Authorization"), "Bearer api-token");
    EXPECT_EQ(reqs[i].Header("User-Agent"), c.userAgent);
  }
}

TEST(ConfigClientTest, ParallelOperationsShareOneTokenRequest) {
  FakeApi api;
  Config c = Make({.client_id = "cid", .client_secret = "sec", .base_url = api.server.base_url()});
  ASSERT_TRUE(c.LoadAndValidate().ok());
  constexpr int kThreads = 32;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The threads share one configuration and have no token at the start, so each of them may find
    // it missing at the same moment.
    threads.emplace_back([&] {
      if (api.Get(c).ok()) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads);
  int token_requests = 0;
  for (const RecordedRequest& r : api.server.requests()) {
    // Adds 1 for each recorded request to the token endpoint and 0 for the rest.
    token_requests += r.path == "/identity/v1/oauth2/token";
  }
  EXPECT_EQ(token_requests, 1);
  // 32 workload reads plus the one token request make 33.
  EXPECT_EQ(api.server.requests().size(), kThreads + 1u);
}

TEST(ConfigClientTest, RefusedTokenRequestsMapToCredentialErrors) {
  struct Case {
    int status;
    std::string message;
  };
  for (const Case& tc : std::vector<Case>{
           {401, "invalid Vastrel client secret"},
           {404, "invalid or unknown Vastrel client ID"},
           {500, "oauth2: cannot fetch token: 500 Internal Server Error\nResponse: 7 bytes"}}) {
    SCOPED_TRACE(tc.status);
    // A new server for each case keeps the recorded requests apart, which the count at the end
    // depends on.
    FakeApi api;
    api.token_status = tc.status;
    Config c =
        Make({.client_id = "cid", .client_secret = "wrong", .base_url = api.server.base_url()});
    // Wrong credentials do not fail configuration; the first operation fails.
    ASSERT_TRUE(c.LoadAndValidate().ok());
    util::Result<client::GetWorkloadOK> got = api.Get(c);
    ASSERT_FALSE(got.ok());
    util::Error mapped = NewVastrelError(got.error());
    // Statuses 401 and 404 are mapped to fixed messages. For 500 the token error is looked up in
    // the cause chain instead, and its message gives the length of the response body, not its
    // text.
    if (tc.status == 500) {
      const util::Error* retrieve = mapped.Find(rest::kOAuth2Retrieve);
      ASSERT_NE(retrieve, nullptr);
      EXPECT_EQ(retrieve->message(), tc.message);
    } else {
      EXPECT_EQ(mapped.message(), tc.message);
    }
    // Only the token endpoint was asked.
    EXPECT_EQ(api.server.requests().size(), 1u);
  }
}

TEST(ConfigClientTest, TokenFileWithNewlineIsNeverSentAsAHeader) {
  FakeApi api;
  TempDir dir;
  // The final newline is dropped when the file is read, but the one in the middle stays and makes
  // the token unusable as a header value.
  Config c = Make({.access_token = dir.Write("token", "tok\nX-Injected: 1\n"),
                   .base_url = api.server.base_url()});
  // Loading does not look at the content of the token; the failure comes with the first request.
  ASSERT_TRUE(c.LoadAndValidate().ok());
  util::Result<client::GetWorkloadOK> got = api.Get(c);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().message().find("invalid value for header \"Authorization\""),
            std::string::npos)
      << got.error().message();
  // The header is refused on the client's side, so nothing reached the server.
  EXPECT_TRUE(api.server.requests().empty());
}

// From here on the plain name Settings means this function, which hides the struct of the same
// name declared above; the type would have to be written as "struct Settings".
tfsdk::ResourceData Settings(const tfsdk::ValueMap& values) {
  // Uses the provider's real schema with a null state, so the values count purely as
  // configuration.
  return tfsdk::ResourceData(std::make_shared<const tfsdk::SchemaMap>(Provider().schema),
                             tfsdk::Value::Null(), tfsdk::Value::Object(values));
}

TEST(ConfigureProviderTest, WrapsValidationErrors) {
  using tfsdk::Value;
  // Sets only the base URL, so the missing credentials are what validation reports.
  tfsdk::ResourceData none = Settings({{"base_url", Value::String(kDefaultBaseURL)}});
  util::Result<tfsdk::Meta> meta = configureProvider(none);
  ASSERT_FALSE(meta.ok());
  EXPECT_EQ(meta.error().message(),
            "unable to validate configuration: must provide either an access_token or a "
            "client_id and client_secret");

  tfsdk::ResourceData good = Settings({{"access_token", Value::String("t")},
                                       {"stack_id", Value::String("s1")},
                                       {"base_url", Value::String("https://api.example.com/x")}});
  meta = configureProvider(good);
  ASSERT_TRUE(meta.ok()) << meta.error().message();
  // The cast is not checked at run time, so the type has to match what configureProvider stored in
  // the Meta.
  auto config = std::static_pointer_cast<const Config>(*meta);
  EXPECT_EQ(config->StackID, "s1");
  EXPECT_EQ(config->AccessToken, "t");
  EXPECT_EQ(config->BaseURL, "api.example.com");
  EXPECT_NE(config->compute, nullptr);
}

}  // namespace
}  // namespace vastrel
