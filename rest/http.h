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

#include <chrono>
#include <memory>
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

struct HttpRequest {
  std::string method{};  // "GET", "POST", ...
  std::string url{};     // absolute, already encoded
  Headers headers{};
  std::optional<std::string> body{};  // absent: no body
  // Zero: no deadline of the request's own (the client's limit still applies).
  std::chrono::milliseconds timeout{0};
};

struct HttpResponse {
  int status = 0;
  std::string status_line{};  // "200 OK"
  Headers headers{};
  std::string body{};
  // The body is only the first part of the answer: the transport cut it at its limit.
  bool truncated = false;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Sends `req` and returns the whole answer, or an error when no answer arrived.
  virtual util::Result<HttpResponse> RoundTrip(const HttpRequest& req) = 0;
};

}  // namespace rest

#endif  // REST_HTTP_H_
