// HTTP exchange types and the transport seam. A transport sends one request and returns the answer;
// layers (request logging, bearer token) wrap another transport. `HttpClient` is the outermost
// piece: it applies the per-exchange time limit and turns a transport failure into the exchange
// error (method, URL, cause) that callers inspect.
//
//   rest::HttpRequest req{.method = "GET", .url = "https://api.example/x"};
//   util::Result<rest::HttpResponse> resp = client->Do(req);
//   if (!resp.ok()) ...  // resp.error().kind() == util::ErrorKind::kTransport
#ifndef REST_HTTP_H_
#define REST_HTTP_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace rest {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Whether two header names (or other ASCII words) are equal ignoring letter case.
bool EqualFold(std::string_view a, std::string_view b);

// The value of the first header named `name` (case-insensitive), or nullopt.
std::optional<std::string> FindHeader(const Headers& headers, std::string_view name);
// Replaces every header named `name` (case-insensitive) by one with `value`.
void SetHeader(Headers& headers, std::string_view name, std::string value);

// Refuses header names and values that would break the request's framing: a name that is empty or
// holds anything but visible characters other than ":", or a value that holds CR, LF or NUL.
util::Status CheckHeaders(const Headers& headers);

// A stop request shared by everything one client sends. Once cancelled, no request starts and
// waits end at once; a transfer under way may still finish within kStopGrace (a write that is
// about to be answered is better answered than cut off, leaving its outcome unknown), and is
// aborted after it (noticed within about a second). It never resets.
inline constexpr std::chrono::milliseconds kStopGrace{500};

class Canceller {
 public:
  void Cancel();
  bool cancelled() const { return cancelled_.load(); }
  // Cancelled at least kStopGrace ago: transfers under way end now.
  bool abort_transfers() const;
  // Waits until `until` or until Cancel(), whichever comes first; false when cancelled.
  bool SleepUntil(std::chrono::steady_clock::time_point until) const;

 private:
  std::atomic<bool> cancelled_{false};
  std::atomic<std::chrono::steady_clock::rep> cancelled_at_{0};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
};

// Where an exchange failed, attached as detail<FailurePoint>() to a transport's error when the
// failure is one of the network's (connection refused or lost, a time limit, a reset) rather than
// a refusal that would repeat (a certificate that does not verify, an answer beyond the limit).
enum class FailurePoint {
  kBeforeSend,  // nothing of the request reached the server: it can be sent again whatever it is
  kAfterSend,   // the server may have received it, and may have acted on it
};

// The failure point of a transport error, or of the transport error an HttpClient's exchange
// error wraps (one level only: a token request's failure inside an API request is not the API
// request's own); nullptr when it has none.
const FailurePoint* FailurePointOf(const util::Error& err);

// A transfer stopped by its Canceller.
inline constexpr util::ErrorKind kCancelled{101};

struct HttpRequest {
  std::string method{};  // "GET", "POST", ...
  std::string url{};     // absolute, already encoded
  Headers headers{};
  std::optional<std::string> body{};  // absent: no body
  // Zero: no deadline of the request's own (the client's limit still applies).
  std::chrono::milliseconds timeout{0};
  // When set and cancelled, the exchange is not started or is aborted (a kCancelled error).
  std::shared_ptr<const Canceller> cancel{};
};

struct HttpResponse {
  int status = 0;
  std::string status_line{};  // "200 OK"
  Headers headers{};
  std::string body{};
  // The body is only the first part of the answer: the transport cut it at its limit.
  bool truncated = false;
  // How many times the request was sent to get this answer (more than one after retries).
  int attempts = 1;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends `req` and returns the whole answer, or an error when no answer arrived.
  virtual util::Result<HttpResponse> RoundTrip(const HttpRequest& req) = 0;
};

}  // namespace rest

#endif  // REST_HTTP_H_
