/*
 * Fetches OAuth2 client-credentials tokens, caches them and puts them on outgoing requests. A
 * `BearerTransport` asks its `TokenSource` for a token before each request; behind a
 * `CachingSource` that reaches the token endpoint only when no valid token is held. The fetch
 * posts a form, and the answer goes through `ParseTokenResponse`, which picks the form or JSON
 * parser by media type. A 401 makes the transport invalidate the token, ask again and resend at
 * most once. Messages about a token answer describe its body by size and media type instead of
 * quoting it.
 */
#include "rest/oauth2.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "util/format.h"
#include "util/url.h"

namespace rest {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 0x7F can be.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The media type of a Content-Type header, lower-cased, without its parameters.
std::string MediaType(std::string_view content_type) {
  // Without a ';' find gives npos and substr keeps the whole text. The trim comes after the cut,
  // so "Application/JSON ; charset=utf-8" yields "application/json" with no trailing blank.
  return Lower(Trim(content_type.substr(0, content_type.find(';'))));
}

// Whole seconds from a decimal text; nullopt when it is not one.
std::optional<long long> ParseSeconds(std::string_view text) {
  long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character it cannot use, so the end check refuses "3600s". Empty
  // text, a leading blank or '+', and a value beyond long long are refused as well.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The moment a token runs out. Zero seconds means no expiry, which `Token::Valid` treats as valid
// for good; a negative count gives a moment already past. The clamp to the int range keeps the
// addition within what the clock can hold.
std::optional<std::chrono::system_clock::time_point> ExpiryAfter(
    long long seconds, std::chrono::system_clock::time_point now) {
  if (seconds == 0) return std::nullopt;
  seconds = std::clamp<long long>(seconds, INT_MIN, INT_MAX);
  return now + std::chrono::seconds(seconds);
}

// The lifetime only sizes the margin in `Token::Valid`. A negative count becomes 0, which there
// means unknown and leaves the full margin in force.
std::chrono::seconds Lifetime(long long seconds) {
  return std::chrono::seconds(std::clamp<long long>(seconds, 0, INT_MAX));
}

// expires_in (or expires) as JSON: a whole number, or a text holding one; anything else is no
// expiry.
std::optional<long long> JsonSeconds(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d == static_cast<double>(static_cast<long long>(d))) return static_cast<long long>(d);
    return std::nullopt;
  }
  if (v.is_string()) return ParseSeconds(v.get<std::string>());
  return std::nullopt;
}

// What an answer is, without quoting it: a token answer may hold secrets even when it does not
// parse. "<n> bytes of <media type>", the media type only when it is a plain token/token.
std::string DescribeBody(std::string_view content_type, std::string_view body,
                         bool truncated = false) {
  std::string out = util::Format(truncated ? "the first %d bytes" : "%d bytes", body.size());
  std::string media = MediaType(content_type);
  // The length cap and the narrow character set keep arbitrary header text out of error messages.
  // A 42-byte answer typed "application/json; charset=utf-8" reads "42 bytes of application/json";
  // with an odd type it reads just "42 bytes".
  bool plain = !media.empty() && media.size() <= 100 &&
               std::all_of(media.begin(), media.end(), [](unsigned char c) {
                 return std::isalnum(c) || c == '/' || c == '.' || c == '+' || c == '-';
               });
  if (plain) out += " of " + media;
  return out;
}

// The error code of a refusal (RFC 6749, 5.2) when it is one of the registered codes, which are
// fixed words and never the caller's secrets.
std::optional<std::string> RegisteredErrorCode(std::string_view body) {
  static constexpr std::string_view kCodes[] = {
      "invalid_request", "invalid_client",          "invalid_grant",
      "invalid_scope",   "unauthorized_client",     "unsupported_grant_type",
      "access_denied",   "temporarily_unavailable", "server_error"};
  // With exceptions turned off, a body that does not parse becomes a discarded value, which fails
  // the object test below like any other non-object.
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto it = j.find("error");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  const std::string& code = it->get_ref<const std::string&>();
  for (std::string_view known : kCodes) {
    if (code == known) return code;
  }
  return std::nullopt;
}

// Reads a form-encoded token answer. Missing fields stay empty, and an expires_in that is absent
// or not a whole number leaves the token without expiry; the caller has to check for an empty
// access_token.
util::Result<Token> ParseForm(std::string_view content_type, std::string_view body,
                              std::chrono::system_clock::time_point now) {
  std::map<std::string, std::string> first;
  std::string_view rest = body;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? "" : rest.substr(amp + 1);
    if (pair.empty()) continue;
    // A pair without '=' is a name with an empty value: for "a" both substr(0, npos) and the
    // branch below apply, giving key "a" and value "".
    size_t eq = pair.find('=');
    util::Result<std::string> key = util::Unescape(pair.substr(0, eq), true);
    util::Result<std::string> value =
        util::Unescape(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    if (!key.ok() || !value.ok()) {
      // The position is where the faulty pair starts, not the bad escape itself: in "a=1&b=%zz" it
      // is byte 4.
      return util::Error(
          util::Format("oauth2: cannot parse response: invalid percent-encoding at byte %d of %s",
                       static_cast<size_t>(pair.data() - body.data()),
                       DescribeBody(content_type, body)),
          util::ErrorKind::kParse);
    }
    // emplace does not overwrite, so the first of several pairs with the same name wins.
    first.emplace(*key, *value);
  }
  auto get = [&](const char* k) {
    auto it = first.find(k);
    return it == first.end() ? std::string() : it->second;
  };
  Token t;
  t.access_token = get("access_token");
  t.token_type = get("token_type");
  t.refresh_token = get("refresh_token");
  if (auto secs = ParseSeconds(get("expires_in"))) {
    t.expiry = ExpiryAfter(*secs, now);
    t.lifetime = Lifetime(*secs);
  }
  return t;
}

// Reads a JSON token answer. A text field that is absent or null stays empty, while one of another
// type fails the whole answer; an unusable expiry is not an error and just leaves the token
// without one.
util::Result<Token> ParseJson(std::string_view content_type, std::string_view body,
                              std::chrono::system_clock::time_point now) {
  auto fail = [&](std::string what) {
    return util::Error(
        util::Format("oauth2: cannot parse json: %s (%s)", what, DescribeBody(content_type, body)),
        util::ErrorKind::kParse);
  };
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    // e.what() quotes the bytes last read; only the position is kept.
    return fail(util::Format("syntax error at byte %d", e.byte));
  } catch (const nlohmann::json::exception&) {
    return fail("invalid JSON");
  }
  if (!j.is_object()) return fail("the token response is not an object");
  Token t;
  for (auto [key, out] :
       {std::pair{"access_token", &t.access_token}, std::pair{"token_type", &t.token_type},
        std::pair{"refresh_token", &t.refresh_token}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return fail(util::Format("%s is not a string", key));
    *out = it->get<std::string>();
  }
  auto it = j.find("expires_in");
  // "expires" is looked at only when "expires_in" is absent. An "expires_in" that is null or
  // unreadable still takes precedence and results in no expiry.
  if (it == j.end()) it = j.find("expires");
  if (it != j.end()) {
    if (auto secs = JsonSeconds(*it)) {
      t.expiry = ExpiryAfter(*secs, now);
      t.lifetime = Lifetime(*secs);
    }
  }
  return t;
}

// Hands out the same token on each call, without looking at its expiry. After a 401
// `BearerTransport` therefore gets an equal token back and returns the 401 without resending.
class StaticSource final : public TokenSource {
 public:
  explicit StaticSource(Token token) : token_(std::move(token)) {}
  util::Result<Token> GetToken() override { return token_; }

 private:
  const Token token_;
};

// Contacts the token endpoint on each `GetToken` call and keeps nothing between calls; wrap it
// with `ReuseTokenSource` to have tokens reused.
class ClientCredentialsSource final : public TokenSource {
 public:
  ClientCredentialsSource(ClientCredentialsConfig config, std::shared_ptr<HttpClient> client,
                          std::shared_ptr<const Retrier> retrier)
      : config_(std::move(config)), client_(std::move(client)), retrier_(std::move(retrier)) {}

  util::Result<Token> GetToken() override {
    util::QueryValues form{{"grant_type", {"client_credentials"}}};
    // The credentials travel in the form body, not in an Authorization header, and an empty one is
    // left out rather than sent as an empty field.
    if (!config_.client_id.empty()) form["client_id"] = {config_.client_id};
    if (!config_.client_secret.empty()) form["client_secret"] = {config_.client_secret};
    HttpRequest req{
        .method = "POST",
        .url = config_.token_url,
        .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
        .body = util::EncodeQuery(form),
    };
    // Without a retrier the request goes out once. With one, the lambda passes each attempt to the
    // client as a copy, so the retrier's own request survives for the next attempt.
    util::Result<HttpResponse> resp =
        retrier_ ? retrier_->Run("token request", std::move(req), ResendRule::kAlways,
                                 [this](const HttpRequest& r) { return client_->Do(r); })
                 : client_->Do(std::move(req));
    if (!resp.ok()) return resp.error();
    if (resp->body.size() > kMaxTokenResponseBytes) resp->body.resize(kMaxTokenResponseBytes);
    if (resp->status < 200 || resp->status > 299) {
      std::string content_type = FindHeader(resp->headers, "Content-Type").value_or("");
      std::string described = DescribeBody(content_type, resp->body, resp->truncated);
      if (auto code = RegisteredErrorCode(resp->body)) {
        described += util::Format(", error %q", *code);
      }
      if (resp->status >= 300 && resp->status <= 399) {
        std::optional<std::string> location = FindHeader(resp->headers, "Location");
        described += location.has_value() ? util::Format(", a redirect to %q", *location)
                                          : std::string(", a redirect without a Location header");
        described += ", which is not followed";
      }
      util::Error err(util::Format("oauth2: cannot fetch token: %v\nResponse: %s",
                                   resp->status_line, described),
                      kOAuth2Retrieve);
      err.set_http_status(resp->status);
      // The message holds only the description; the response itself, body included, is attached as
      // detail for callers that examine it, so printing the detail can expose what the message
      // leaves out.
      err.set_detail(RetrieveErrorDetail{*resp});
      return err;
    }
    // A cut body must be refused before parsing because a form can still parse when cut:
    // "access_token=abcdef" shortened to "access_token=abc" would pass as a wrong token.
    if (resp->truncated) {
      return util::Error(
          util::Format("oauth2: cannot parse response: larger than %d bytes (%s)",
                       kMaxTokenResponseBytes,
                       DescribeBody(FindHeader(resp->headers, "Content-Type").value_or(""),
                                    resp->body, true)),
          util::ErrorKind::kParse);
    }
    // The clock is read after the answer has arrived, so the lifetime counts from receipt and not
    // from when the request was sent.
    util::Result<Token> token =
        ParseTokenResponse(FindHeader(resp->headers, "Content-Type").value_or(""), resp->body,
                           std::chrono::system_clock::now());
    if (!token.ok()) return token;
    // Both parsers let a missing access_token through as an empty text, so this is where it turns
    // into an error.
    if (token->access_token.empty()) {
      return util::Error("oauth2: server response missing access_token", util::ErrorKind::kParse);
    }
    return token;
  }

 private:
  const ClientCredentialsConfig config_;
  const std::shared_ptr<HttpClient> client_;
  const std::shared_ptr<const Retrier> retrier_;
};

// Shares one token among concurrent callers. The mutex stays held during a fetch, so callers that
// arrive meanwhile wait and then take its outcome, token or failure, instead of each starting a
// fetch.
class CachingSource final : public TokenSource {
 public:
  explicit CachingSource(std::shared_ptr<TokenSource> source) : source_(std::move(source)) {}

  util::Result<Token> GetToken() override {
    // Fetches that ended before this call began; one that ends while the call waits for the lock
    // was made for it too.
    uint64_t ended_before = fetches_ended_.load();
    std::lock_guard<std::mutex> lock(mu_);
    if (cached_ && cached_->Valid()) return *cached_;
    // If a call reads 7 and waits while a fetch fails, it finds 8 here and returns that failure;
    // ten waiters thus cost one fetch, not ten in a row. A call that starts later reads 8, finds 8
    // and tries afresh, so failures are not cached.
    if (last_failure_ && fetches_ended_.load() != ended_before) return *last_failure_;
    util::Result<Token> fresh = source_->GetToken();
    if (fresh.ok()) {
      cached_ = *fresh;
      last_failure_.reset();
    } else {
      last_failure_ = fresh.error();
    }
    // Counted after the outcome is stored and before the lock is released, so a waiter that sees
    // the new count also sees the matching token or failure.
    fetches_ended_.fetch_add(1);
    return fresh;
  }

  void Invalidate(const Token& token) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the refused token is dropped. When several requests get a 401 for the same old token, a
    // late call leaves alone the newer token another request has already fetched.
    if (cached_ && cached_->access_token == token.access_token) cached_.reset();
  }

 private:
  const std::shared_ptr<TokenSource> source_;
  std::mutex mu_;
  std::optional<Token> cached_;
  std::optional<util::Error> last_failure_;  // of the last fetch, if it failed
  // Atomic because `GetToken` reads it before taking the mutex.
  std::atomic<uint64_t> fetches_ended_{0};
};

}  // namespace

// The scheme word for the Authorization header. Known types get their usual spelling whatever
// their case, an empty type counts as Bearer, and an unknown one is returned as the server wrote
// it.
std::string Token::Type() const {
  std::string lower = Lower(token_type);
  if (lower.empty() || lower == "bearer") return "Bearer";
  if (lower == "mac") return "MAC";
  if (lower == "basic") return "Basic";
  return token_type;
}

// A token stops counting as valid a margin before its expiry, so that it does not run out on the
// way to the server. An empty access_token is never valid, and one without expiry always is.
bool Token::Valid(std::chrono::system_clock::time_point now) const {
  if (access_token.empty()) return false;
  if (!expiry.has_value()) return true;
  std::chrono::milliseconds margin = kTokenExpiryDelta;
  if (lifetime.count() > 0) {
    // Short-lived tokens lose at most a quarter of their life, or the fixed margin could make them
    // invalid from the start: 8 s gives at most 2 s. Converting to milliseconds before dividing
    // keeps 1 s at 250 ms instead of rounding to 0.
    margin = std::min(margin, std::chrono::duration_cast<std::chrono::milliseconds>(lifetime) / 4);
  }
  return *expiry - margin > now;
}

std::shared_ptr<TokenSource> StaticTokenSource(Token token) {
  return std::make_shared<StaticSource>(std::move(token));
}

std::shared_ptr<HttpClient> NewTokenHttpClient(CurlTransportOptions options,
                                               std::chrono::milliseconds timeout) {
  // These two settings replace whatever the caller put in `options`; the limit is the same
  // constant `GetToken` names in its size error.
  options.max_response_body = kMaxTokenResponseBytes;
  options.cut_at_limit = true;
  return std::make_shared<HttpClient>(std::make_shared<CurlTransport>(std::move(options)), timeout);
}

std::shared_ptr<TokenSource> ClientCredentialsTokenSource(ClientCredentialsConfig config,
                                                          std::shared_ptr<HttpClient> client,
                                                          std::shared_ptr<const Retrier> retrier) {
  return std::make_shared<ClientCredentialsSource>(std::move(config), std::move(client),
                                                   std::move(retrier));
}

util::Result<Token> ParseTokenResponse(std::string_view content_type, std::string_view body,
                                       std::chrono::system_clock::time_point now) {
  std::string media = MediaType(content_type);
  // text/plain is read as a form too. Everything else, a missing Content-Type included, is tried
  // as JSON.
  if (media == "application/x-www-form-urlencoded" || media == "text/plain") {
    return ParseForm(content_type, body, now);
  }
  return ParseJson(content_type, body, now);
}

std::shared_ptr<TokenSource> ReuseTokenSource(std::shared_ptr<TokenSource> source) {
  // A source that already caches is returned as it is, so wrapping twice adds no second cache or
  // lock.
  if (std::dynamic_pointer_cast<CachingSource>(source)) return source;
  return std::make_shared<CachingSource>(std::move(source));
}

BearerTransport::BearerTransport(std::shared_ptr<TokenSource> source,
                                 std::shared_ptr<HttpTransport> base)
    : source_(std::move(source)), base_(std::move(base)) {}

util::Result<HttpResponse> BearerTransport::RoundTrip(const HttpRequest& req) {
  util::Result<Token> token = source_->GetToken();
  if (!token.ok()) return token.error();
  // The caller's request is const and must not gain the token, so the header goes on a copy, which
  // the resend uses again.
  HttpRequest copy = req;
  auto send = [&](const Token& t) {
    SetHeader(copy.headers, "Authorization", t.Type() + " " + t.access_token);
    {
      // Concurrent requests share `sent_token_`, so it is written under the lock, which is
      // released before the network call. Storing it before sending means `SentToken` can already
      // give it when the answer arrives.
      std::lock_guard<std::mutex> lock(mu_);
      if (sent_token_ != t.access_token) sent_token_ = t.access_token;
    }
    return base_->RoundTrip(copy);
  };
  util::Result<HttpResponse> resp = send(*token);
  if (!resp.ok() || resp->status != 401) return resp;
  // Invalidation has to come before the next `GetToken`, or a caching source would return the
  // refused token again.
  source_->Invalidate(*token);
  util::Result<Token> renewed = source_->GetToken();
  // If renewal fails or brings the same token, the caller gets the original 401 response, not the
  // renewal error.
  if (!renewed.ok() || renewed->access_token == token->access_token) return resp;
  // The second answer is returned whatever its status, so a server that keeps answering 401 cannot
  // cause a loop.
  return send(*renewed);
}

// Returns a copy taken under the lock: the token of the most recent send by any request, or an
// empty text before the first one.
std::string BearerTransport::SentToken() const {
  std::lock_guard<std::mutex> lock(mu_);
  return sent_token_;
}

}  // namespace rest
