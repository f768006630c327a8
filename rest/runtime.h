// The REST runtime: turns an operation descriptor into one HTTPS exchange and hands the answer to
// the operation's reader. It knows nothing of the API's records: request bodies and decode targets
// reach it through the small `BodySource` and `ConsumerTarget` interfaces.
//
//   auto runtime = std::make_shared<rest::Runtime>("api.example:8443", "/",
//                                                  std::vector<std::string>{"https"}, transport);
//   rest::Operation op{.id = "GetThing", .method = "GET", .path_pattern = "/v1/things/{id}"};
//   op.writer = [&](rest::ClientRequest& r) { return r.SetPathParam("id", id); };
//   op.reader = [&](const rest::HttpResponse& resp, const rest::Consumer& consume) { ... };
//   util::Status st = runtime->Submit(op);
//
// Wire rules of Submit: the path is the base path joined with the pattern and normalised (a
// trailing slash only when the pattern has one), then every placeholder the writer set ("{id}",
// also dotted ones like "{policy.id}") is replaced by its value percent-encoded as one segment; an
// unset placeholder stays as written. The query is a form string with keys in ascending order.
// `Accept` is always sent; `Content-Type` and `Content-Length` go with a body; POST, PUT, PATCH and
// DELETE without a body still get `Content-Type`; GET gets neither. The answer's media type picks
// the consumer ("parse content type: %s", "no consumer: %q" when it fails).
#ifndef REST_RUNTIME_H_
#define REST_RUNTIME_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rest/http.h"
#include "rest/http_client.h"
#include "rest/retry.h"
#include "util/error.h"
#include "util/url.h"

namespace rest {

inline constexpr std::string_view kJSONMime = "application/json";
inline constexpr std::string_view kXMLMime = "application/xml";
inline constexpr std::string_view kTextMime = "text/plain";
inline constexpr std::string_view kByteStreamMime = "application/octet-stream";

// A cancellation context: an optional deadline and a cancel flag shared by all copies. The default
// value is the background context: never cancelled, no deadline.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  static Context Background() { return Context(); }
  static Context WithTimeout(std::chrono::milliseconds timeout);

  void Cancel() const { cancelled_->store(true); }
  bool cancelled() const { return cancelled_->load(); }
  const std::optional<Clock::time_point>& deadline() const { return deadline_; }

  // nothing while the context is live; "context canceled" or "context deadline exceeded" after.
  util::Status Err() const;

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<Clock::time_point> deadline_;
};

// A request body as the writer hands it over; each producer asks for the form it writes. The
// default of every form but JSON is a failure ("<form> body not supported").
class BodySource {
 public:
  virtual ~BodySource() = default;
  // One JSON text followed by a newline.
  virtual util::Result<std::string> EncodeJSON() const = 0;
  virtual util::Result<std::string> EncodeXML() const;
  virtual util::Result<std::string> EncodeText() const;
  virtual util::Result<std::string> EncodeBytes() const;
};

// What a reader decodes a response body into; each consumer hands the body over in its form. The
// default of every form but JSON is a failure ("<form> body not supported").
class ConsumerTarget {
 public:
  virtual ~ConsumerTarget() = default;
  // Reads one JSON value. An empty body must fail with the JSON reader's end-of-input error.
  virtual util::Status ReadJSON(std::string_view body) = 0;
  virtual util::Status ReadXML(std::string_view body);
  virtual util::Status ReadText(std::string_view body);
  virtual util::Status ReadBytes(std::string_view body);
};

// Decodes a response body into a target; encodes a request body.
using Consumer = std::function<util::Status(std::string_view body, ConsumerTarget& target)>;
using Producer = std::function<util::Result<std::string>(const BodySource& body)>;

// The request under construction, as the request writer sees it.
class ClientRequest {
 public:
  ClientRequest(std::string method, std::string path_pattern, std::chrono::milliseconds timeout)
      : method_(std::move(method)), path_pattern_(std::move(path_pattern)), timeout_(timeout) {}

  // The setters never fail: they return a Status so that a writer can chain them with
  // UTIL_RETURN_IF_ERROR. A value set again replaces the one before (a header's name in any case).
  // A zero timeout keeps the runtime's default; the request never expires on the spot.
  util::Status SetTimeout(std::chrono::milliseconds timeout);
  util::Status SetBodyParam(std::shared_ptr<const BodySource> body);
  util::Status SetPathParam(std::string name, std::string value);
  util::Status SetQueryParam(std::string name, std::vector<std::string> values);
  util::Status SetHeaderParam(std::string name, std::string value);

  const std::string& method() const { return method_; }
  const std::string& path_pattern() const { return path_pattern_; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  const std::shared_ptr<const BodySource>& body() const { return body_; }
  const std::map<std::string, std::string>& path_params() const { return path_params_; }
  const util::QueryValues& query() const { return query_; }
  const Headers& headers() const { return headers_; }

 private:
  std::string method_;
  std::string path_pattern_;
  std::chrono::milliseconds timeout_;
  std::shared_ptr<const BodySource> body_;
  std::map<std::string, std::string> path_params_;
  util::QueryValues query_;
  Headers headers_;
};

using RequestWriter = std::function<util::Status(ClientRequest& request)>;
// The reader keeps its typed result itself; the runtime only passes its status on.
using ResponseReader =
    std::function<util::Status(const HttpResponse& response, const Consumer& consumer)>;

// What Submit saw of one exchange, for error texts a person can read: the request as sent and, once
// an answer arrived, its status line, media type and body size.
struct Exchange {
  std::string method{};
  std::string url{};           // scheme, host, the real path (placeholders filled) and query
  std::string path{};          // the real path and query, without scheme and host
  int status = 0;              // 0: no answer arrived
  std::string status_line{};   // "502 Bad Gateway"
  std::string content_type{};  // the answer's Content-Type header as sent ("" when missing)
  size_t body_size = 0;
};

// What an operation hands to Submit.
struct Operation {
  std::string id;  // "CreateWorkload"
  std::string method;
  std::string path_pattern;
  std::vector<std::string> accept_media_types{std::string(kJSONMime)};
  std::vector<std::string> body_media_types{std::string(kJSONMime)};
  std::vector<std::string> schemes{"https"};
  RequestWriter writer;
  ResponseReader reader;
  RequestWriter auth_writer;  // may be empty
  // When set, the exchange runs under this context alone and the request's timeout is not used.
  std::optional<rest::Context> context;
  // Replaces the runtime's HTTP client for this call when set.
  std::shared_ptr<const HttpClient> client;
  // When set, Submit fills it as far as the exchange got, whatever its outcome.
  Exchange* exchange = nullptr;
};

// Holds the host, base path, schemes and HTTP client of one API, and the consumers and producers
// by media type. Immutable after construction; Submit may run on many threads at once.
class Runtime {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{30000};

  // `host` is "name[:port]"; `base_path` is joined in front of every path pattern. Exchange
  // failures come back as `client`'s exchange error. With a `retrier`, every exchange runs
  // through it (ResendRule::kByMethod, the operation ID naming it in its log lines): see
  // rest/retry.h for what is sent again; without one each request is sent once.
  Runtime(std::string host, std::string base_path, std::vector<std::string> schemes,
          std::shared_ptr<const HttpClient> client,
          std::shared_ptr<const Retrier> retrier = nullptr);
  // The same over a bare transport, wrapped in an HttpClient without a time limit of its own.
  Runtime(std::string host, std::string base_path, std::vector<std::string> schemes,
          std::shared_ptr<HttpTransport> transport);

  // Builds the request (see the wire rules at the top), sends it and runs the reader. Returns the
  // writer's, the transport's (or the retrier's), the media-type check's or the reader's error,
  // unchanged; nothing when the reader succeeds. The reader sees in HttpResponse::attempts how
  // many sends the answer took. A 3xx answer is never followed nor read: it fails with a
  // kHttpStatus error (http_status() the status) "<METHOD> \"<url>\": <op id>: the server
  // answered <status line>, a redirect to \"<Location>\", which is not followed".
  util::Status Submit(const Operation& op) const;

  const std::string& host() const { return host_; }
  const std::string& base_path() const { return base_path_; }
  const std::vector<std::string>& schemes() const { return schemes_; }
  std::chrono::milliseconds default_timeout() const { return default_timeout_; }
  const std::string& default_media_type() const { return default_media_type_; }
  const std::shared_ptr<const HttpClient>& client() const { return client_; }
  const std::shared_ptr<const Retrier>& retrier() const { return retrier_; }

 private:
  util::Result<HttpRequest> BuildRequest(const Operation& op) const;
  std::string Scheme(const Operation& op) const;

  std::string host_;
  std::string base_path_;
  std::vector<std::string> schemes_;
  std::shared_ptr<const HttpClient> client_;
  std::shared_ptr<const Retrier> retrier_;
  std::string default_media_type_{kJSONMime};
  std::map<std::string, Consumer, std::less<>> consumers_;
  std::map<std::string, Producer, std::less<>> producers_;
  std::chrono::milliseconds default_timeout_ = kDefaultTimeout;
  rest::Context context_;
};

}  // namespace rest

#endif  // REST_RUNTIME_H_
