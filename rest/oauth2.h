// OAuth2 tokens for API requests: token sources (fixed, client-credentials grant, caching) and the
// bearer layer that puts a token on each request.
//
//   auto grant = rest::ClientCredentialsTokenSource(
//       {.client_id = id, .client_secret = secret, .token_url = "https://h/oauth2/token"},
//       rest::NewTokenHttpClient());
//   auto chain = std::make_shared<rest::BearerTransport>(rest::ReuseTokenSource(grant), base);
#ifndef REST_OAUTH2_H_
#define REST_OAUTH2_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "rest/http.h"
#include "rest/http_client.h"
#include "rest/retry.h"
#include "util/error.h"

namespace rest {

// A cached token stays in use while its expiry lies more than this far ahead, or a quarter of its
// lifetime when that is shorter (a token that lives 5 s is used for its first 3.75 s).
inline constexpr std::chrono::seconds kTokenExpiryDelta{10};
// At most this much of a token endpoint's answer is read.
inline constexpr size_t kMaxTokenResponseBytes = 1 << 20;

// The token endpoint refused the token request (a non-2xx answer).
inline constexpr util::ErrorKind kOAuth2Retrieve{100};

struct Token {
  std::string access_token{};
  std::string token_type{};
  std::string refresh_token{};
  std::optional<std::chrono::system_clock::time_point> expiry{};  // absent: never expires
  // What the token endpoint gave as expires_in; zero when unknown.
  std::chrono::seconds lifetime{0};

  // The word for the Authorization header: "Bearer" for an empty type or "bearer" in any case,
  // "MAC" and "Basic" for "mac" and "basic" in any case, any other type unchanged.
  std::string Type() const;
  // Non-empty access token, and no expiry or an expiry more than the renewal margin after `now`:
  // kTokenExpiryDelta, or a quarter of `lifetime` when that is shorter.
  bool Valid(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;
};

// What a token endpoint's refusal (a non-2xx answer) carries, attached to the retrieve error.
struct RetrieveErrorDetail {
  HttpResponse response;  // status, headers and (at most kMaxTokenResponseBytes of) the body
};

class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // A token, or the error that kept one from being had. Safe to call from several threads.
  virtual util::Result<Token> GetToken() = 0;
  // The server refused `token` (it answered 401): a source that caches drops it, so that the
  // next GetToken fetches a new one, unless it holds another one already. Others do nothing.
  virtual void Invalidate(const Token& token) { (void)token; }
};

// A source that always yields `token`.
std::shared_ptr<TokenSource> StaticTokenSource(Token token);

struct ClientCredentialsConfig {
  std::string client_id{};
  std::string client_secret{};
  std::string token_url{};
};

// A plain client for token requests: its own curl transport (reading at most
// kMaxTokenResponseBytes of an answer, then ending the transfer), no logging and a limit of
// `timeout` per exchange.
std::shared_ptr<HttpClient> NewTokenHttpClient(
    CurlTransportOptions options = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The client-credentials grant (RFC 6749, 4.4), fetching a new token on every call. With a
// `retrier`, the token request runs through it under ResendRule::kAlways (it changes nothing on
// the server, so it may be sent again after any network failure, 429 or 5xx; a refusal such as
// 401 is final). Each call POSTs the form
// "client_id=..&client_secret=..&grant_type=client_credentials" (a credential only when non-empty;
// no scope, no basic authentication) to `token_url` through `client`.
//
// Errors: the client's exchange error, unchanged; an answer is read up to kMaxTokenResponseBytes
// and the transfer ends there ("oauth2: cannot parse response: larger than 1048576 bytes (...)"
// for a 2xx answer); for a non-2xx answer a kOAuth2Retrieve error with http_status() set,
// detail<RetrieveErrorDetail>() holding the answer, and the text
// "oauth2: cannot fetch token: <status line>\nResponse: <n> bytes of <media type>" followed by
// `, error "<code>"` when the answer is a JSON refusal with a registered RFC 6749 error code, and
// by `, a redirect to "<Location>", which is not followed` for a 3xx answer; for
// an answer without an access token "oauth2: server response missing access_token"; for an
// unreadable answer "oauth2: cannot parse json: <what, e.g. syntax error at byte 12> (<n> bytes of
// <media type>)" or "oauth2: cannot parse response: ...". No error quotes the answer's content,
// which may hold the token or echo the client secret.
std::shared_ptr<TokenSource> ClientCredentialsTokenSource(
    ClientCredentialsConfig config, std::shared_ptr<HttpClient> client,
    std::shared_ptr<const Retrier> retrier = nullptr);

// Parses a 2xx token answer: form-encoded when `content_type` is "text/plain" or
// "application/x-www-form-urlencoded", else JSON. `now` anchors expires_in.
util::Result<Token> ParseTokenResponse(std::string_view content_type, std::string_view body,
                                       std::chrono::system_clock::time_point now);

// Caches the last token of `source` under one lock: callers get it while it is Valid(); otherwise
// the caller fetches a new one while holding the lock (others wait, then reuse it) and stores it.
// A failed fetch stores no token and returns the error, to its caller and to every caller that
// was waiting for it (so a token endpoint that times out costs one time limit, not one per
// waiting request); a call that begins after it fetches again. A source that already caches is
// returned as it is.
std::shared_ptr<TokenSource> ReuseTokenSource(std::shared_ptr<TokenSource> source);

// Sets "Authorization: <token.Type()> <access token>" on a copy of each request and sends the
// copy through `base`. A token failure ends the request with that error, unchanged. An answer of
// 401 (the server refused the token unread) makes the source drop that token; when the source
// then gives another one, the request is sent once more with it, whatever its method.
class BearerTransport final : public HttpTransport {
 public:
  BearerTransport(std::shared_ptr<TokenSource> source, std::shared_ptr<HttpTransport> base);
  util::Result<HttpResponse> RoundTrip(const HttpRequest& req) override;

  // The access token of the last request sent ("" before the first): a layer outside this one
  // never sees it, yet must mask it where an answer repeats it.
  std::string SentToken() const;

 private:
  std::shared_ptr<TokenSource> source_;
  std::shared_ptr<HttpTransport> base_;
  mutable std::mutex mu_;
  std::string sent_token_;
};

}  // namespace rest

#endif  // REST_OAUTH2_H_
