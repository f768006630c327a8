// Many requests through one bearer chain while its cached token runs out: the renewal happens
// once, and every request carries a token the server issued and still honours.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rest/http_client.h"
#include "rest/oauth2.h"
#include "tests/support/https_test_server.h"

namespace rest {
namespace {

using testsupport::HttpsTestServer;
using testsupport::RecordedRequest;
using testsupport::TestResponse;

constexpr char kTokenPath[] = "/identity/v1/oauth2/token";

// Issues "tok-1" with a lifetime that the cache treats as valid for only `first_valid` more (it
// renews a short-lived token a quarter of its lifetime ahead), and later tokens for an hour. API
// requests must carry a token issued so far.
class TokenServer {
 public:
  explicit TokenServer(std::chrono::seconds first_valid)
      : first_lifetime_(first_valid * 4 / 3),
        server_([this](const RecordedRequest& r) { return Handle(r); }) {}

  HttpsTestServer& server() { return server_; }
  int token_requests() const { return token_requests_.load(); }
  std::map<std::string, int> uses() const {
    std::lock_guard<std::mutex> l(mu_);
    return uses_;
  }

 private:
  TestResponse Handle(const RecordedRequest& r) {
    if (r.path == kTokenPath) {
      int n = ++token_requests_;
      long lifetime = n == 1 ? first_lifetime_.count() : 3600;
      std::string token = "tok-" + std::to_string(n);
      {
        std::lock_guard<std::mutex> l(mu_);
        uses_[token] = 0;
      }
      return TestResponse{
          .headers = {{"Content-Type", "application/json"}},
          .body = "{\"access_token\":\"" + token +
                  "\",\"token_type\":\"bearer\",\"expires_in\":" + std::to_string(lifetime) + "}"};
    }
    std::string auth = r.Header("Authorization").value_or("");
    const std::string prefix = "Bearer ";
    std::string token = auth.rfind(prefix, 0) == 0 ? auth.substr(prefix.size()) : "";
    {
      std::lock_guard<std::mutex> l(mu_);
      auto it = uses_.find(token);
      if (it == uses_.end()) return TestResponse{.status = 401, .body = "{}"};
      ++it->second;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return TestResponse{.body = token};  // tells the caller which token it sent
  }

  const std::chrono::seconds first_lifetime_;
  std::atomic<int> token_requests_{0};
  mutable std::mutex mu_;
  std::map<std::string, int> uses_;  // issued token -> API requests that carried it
  HttpsTestServer server_;
};

TEST(TokenConcurrencyTest, SixtyFourParallelRequestsAcrossAnExpiryRenewOnce) {
  constexpr int kThreads = 64;
  constexpr auto kFirstValid = std::chrono::seconds(3);
  TokenServer api(kFirstValid);
  HttpsTestServer& server = api.server();

  auto grant = ClientCredentialsTokenSource(
      {.client_id = "id", .client_secret = "secret", .token_url = server.base_url() + kTokenPath},
      NewTokenHttpClient({.extra_ca_file = server.ca_file()}));
  auto chain = std::make_shared<BearerTransport>(
      ReuseTokenSource(grant),
      std::make_shared<CurlTransport>(CurlTransportOptions{.extra_ca_file = server.ca_file()}));
  HttpClient client(chain, std::chrono::seconds(60));
  const HttpRequest get{.method = "GET", .url = server.base_url() + "/api/thing"};

  auto warm = client.Do(get);
  ASSERT_TRUE(warm.ok()) << warm.error().message();
  ASSERT_EQ(warm->status, 200);
  ASSERT_EQ(warm->body, "tok-1");
  // The first token stops being usable kFirstValid after it was issued. Every thread keeps sending
  // until one of its requests went out with a newer token (or a generous deadline passes).
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);

  std::latch start(kThreads);
  std::atomic<int> failures{0};
  std::atomic<int> renewed_threads{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      while (std::chrono::steady_clock::now() < give_up) {
        auto r = client.Do(get);
        if (!r.ok() || r->status != 200) {
          ++failures;
          return;
        }
        if (r->body != "tok-1") {
          ++renewed_threads;
          return;
        }
      }
    });
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(renewed_threads.load(), kThreads);
  EXPECT_EQ(api.token_requests(), 2) << "expected one first token and exactly one renewal";
  std::map<std::string, int> uses = api.uses();
  EXPECT_GE(uses["tok-1"], kThreads) << "the threads did not overlap the old token's lifetime";
  EXPECT_GE(uses["tok-2"], kThreads);
}

TEST(TokenConcurrencyTest, ARefusedTokenIsRenewedOnceForEveryRequestThatMetIt) {
  // The server stops honouring the first token (as after an expiry the client cannot see): each
  // of the requests that meet the refusal drops it, one fetch serves them all, and each request
  // is sent once more with the new token.
  constexpr int kThreads = 16;
  std::atomic<int> token_requests{0};
  std::atomic<bool> revoked{false};
  std::atomic<int> refused{0};
  HttpsTestServer server([&](const RecordedRequest& r) {
    if (r.path == kTokenPath) {
      int n = ++token_requests;
      return TestResponse{
          .headers = {{"Content-Type", "application/json"}},
          .body = "{\"access_token\":\"tok-" + std::to_string(n) + "\",\"expires_in\":3600}"};
    }
    std::string auth = r.Header("Authorization").value_or("");
    if (auth == "Bearer tok-1" && revoked.load()) {
      ++refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the refusals overlap
      return TestResponse{.status = 401, .body = "{}"};
    }
    return TestResponse{.body = auth};
  });
  auto grant = ClientCredentialsTokenSource(
      {.client_id = "id", .client_secret = "secret", .token_url = server.base_url() + kTokenPath},
      NewTokenHttpClient({.extra_ca_file = server.ca_file()}));
  auto chain = std::make_shared<BearerTransport>(
      ReuseTokenSource(grant),
      std::make_shared<CurlTransport>(CurlTransportOptions{.extra_ca_file = server.ca_file()}));
  HttpClient client(chain, std::chrono::seconds(60));
  const HttpRequest post{.method = "POST", .url = server.base_url() + "/api/thing", .body = "{}"};
  ASSERT_EQ(client.Do(post)->body, "Bearer tok-1");
  revoked = true;

  std::latch start(kThreads);
  std::vector<std::string> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      auto r = client.Do(post);
      seen[i] = r.ok() ? std::to_string(r->status) + " " + r->body : r.error().message();
    });
  }
  for (auto& t : threads) t.join();
  for (const std::string& s : seen) EXPECT_EQ(s, "200 Bearer tok-2");
  EXPECT_EQ(token_requests.load(), 2);
  EXPECT_GE(refused.load(), 1);
  EXPECT_EQ(server.requests().size(), 1u + 2u + kThreads + refused.load());

  // A fixed token cannot be renewed: the refusal is the answer, and the request went out once.
  BearerTransport fixed(
      StaticTokenSource(Token{.access_token = "tok-1"}),
      std::make_shared<CurlTransport>(CurlTransportOptions{.extra_ca_file = server.ca_file()}));
  size_t before = server.requests().size();
  auto r = fixed.RoundTrip(post);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(server.requests().size(), before + 1);
}

}  // namespace
}  // namespace rest
