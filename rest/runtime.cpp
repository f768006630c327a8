/*
 * Turns an Operation into an HTTP request, sends it and hands the answer to the operation's
 * reader. Submit drives this: BuildRequest lets the operation's writers fill a ClientRequest, then
 * builds the URL, headers, body and time limit from it. The request goes to the client, through
 * the Retrier when there is one. The answer's Content-Type then picks the consumer that the reader
 * gets for decoding the body. Redirects end as errors here, while other statuses are left to the
 * reader.
 */
#include "rest/runtime.h"

#include <algorithm>
#include <utility>

#include "rest/media_type.h"
#include "util/format.h"

namespace rest {
namespace {

util::Error Unsupported(std::string_view form) {
  return util::Error(util::Format("%s body not supported", form),
                     util::ErrorKind::kInvalidArgument);
}

// The search goes on after the inserted text, so a replacement that contains `from` is not
// expanded again. `from` must not be empty, since an empty match would be found forever;
// BuildRequest passes at least the two braces.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Methods whose requests name a Content-Type even when no body was set.
bool NeedsContentTypeWithoutBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// Empty entries are skipped without leaving a stray comma. If nothing remains the result is empty,
// and BuildRequest falls back to the default media type.
std::string JoinMediaTypes(const std::vector<std::string>& types) {
  std::string out;
  for (const std::string& t : types) {
    if (t.empty()) continue;
    if (!out.empty()) out += ", ";
    out += t;
  }
  return out;
}

}  // namespace

Context Context::WithTimeout(std::chrono::milliseconds timeout) {
  Context ctx;
  // The deadline is a fixed instant, so several operations run under one Context share the time
  // that is left.
  ctx.deadline_ = Clock::now() + timeout;
  return ctx;
}

util::Status Context::Err() const {
  // Cancellation is looked at first, so it is the error reported even when the deadline has passed
  // as well.
  if (cancelled()) return util::Error("context canceled", util::ErrorKind::kTransport);
  if (deadline_ && Clock::now() >= *deadline_) {
    return util::Error("context deadline exceeded", util::ErrorKind::kTransport);
  }
  return util::Status::Ok();
}

// Defaults for body types that lack a form. The media type may still pick such a form, and the
// call then fails instead of sending an empty body.
util::Result<std::string> BodySource::EncodeXML() const { return Unsupported("xml"); }
util::Result<std::string> BodySource::EncodeText() const { return Unsupported("text"); }
util::Result<std::string> BodySource::EncodeBytes() const { return Unsupported("byte"); }

// The same for answers: a target that cannot take the form of the answer's media type reports an
// error.
util::Status ConsumerTarget::ReadXML(std::string_view) { return Unsupported("xml"); }
util::Status ConsumerTarget::ReadText(std::string_view) { return Unsupported("text"); }
util::Status ConsumerTarget::ReadBytes(std::string_view) { return Unsupported("byte"); }

util::Status ClientRequest::SetTimeout(std::chrono::milliseconds timeout) {
  // Zero or a negative value keeps the timeout already set, at first the runtime's default.
  if (timeout > std::chrono::milliseconds::zero()) timeout_ = timeout;
  return util::Status::Ok();
}

util::Status ClientRequest::SetBodyParam(std::shared_ptr<const BodySource> body) {
  body_ = std::move(body);
  return util::Status::Ok();
}

util::Status ClientRequest::SetPathParam(std::string name, std::string value) {
  // Kept unescaped; BuildRequest escapes the value when it fills in the path. Setting a name again
  // replaces its value.
  path_params_[std::move(name)] = std::move(value);
  return util::Status::Ok();
}

util::Status ClientRequest::SetQueryParam(std::string name, std::vector<std::string> values) {
  // Replaces the whole list of values for the name; it does not add to it.
  query_[std::move(name)] = std::move(values);
  return util::Status::Ok();
}

util::Status ClientRequest::SetHeaderParam(std::string name, std::string value) {
  SetHeader(headers_, name, std::move(value));
  return util::Status::Ok();
}

// Wraps a bare transport in an HttpClient, so that Submit has only one kind of sender to deal
// with.
Runtime::Runtime(std::string host, std::string base_path, std::vector<std::string> schemes,
                 std::shared_ptr<HttpTransport> transport)
    : Runtime(std::move(host), std::move(base_path), std::move(schemes),
              std::make_shared<const HttpClient>(std::move(transport),
                                                 std::chrono::milliseconds::zero())) {}

Runtime::Runtime(std::string host, std::string base_path, std::vector<std::string> schemes,
                 std::shared_ptr<const HttpClient> client, std::shared_ptr<const Retrier> retrier)
    : host_(std::move(host)),
      base_path_(std::move(base_path)),
      schemes_(std::move(schemes)),
      client_(std::move(client)),
      retrier_(std::move(retrier)) {
  // Consumers are looked up by the parsed type of an answer, without its parameters.
  consumers_.emplace(kJSONMime,
                     [](std::string_view body, ConsumerTarget& t) { return t.ReadJSON(body); });
  consumers_.emplace(kXMLMime,
                     [](std::string_view body, ConsumerTarget& t) { return t.ReadXML(body); });
  consumers_.emplace(kTextMime,
                     [](std::string_view body, ConsumerTarget& t) { return t.ReadText(body); });
  consumers_.emplace(kByteStreamMime,
                     [](std::string_view body, ConsumerTarget& t) { return t.ReadBytes(body); });
  // Producers are looked up by the media type exactly as the operation writes it, unparsed.
  producers_.emplace(kJSONMime, [](const BodySource& b) { return b.EncodeJSON(); });
  producers_.emplace(kXMLMime, [](const BodySource& b) { return b.EncodeXML(); });
  producers_.emplace(kTextMime, [](const BodySource& b) { return b.EncodeText(); });
  producers_.emplace(kByteStreamMime, [](const BodySource& b) { return b.EncodeBytes(); });
}

// The runtime's own list wins over the operation's whenever it is not empty, and "https" wins
// within a list. {"http", "https"} gives "https", but a runtime with only {"http"} gives "http"
// even for an operation that lists "https".
std::string Runtime::Scheme(const Operation& op) const {
  for (const std::vector<std::string>* list : {&schemes_, &op.schemes}) {
    if (list->empty()) continue;
    if (std::find(list->begin(), list->end(), "https") != list->end()) return "https";
    return list->front();
  }
  return "http";
}

util::Result<HttpRequest> Runtime::BuildRequest(const Operation& op) const {
  ClientRequest req(op.method, op.path_pattern, default_timeout_);
  std::string accept = JoinMediaTypes(op.accept_media_types);
  UTIL_RETURN_IF_ERROR(req.SetHeaderParam("Accept", accept.empty() ? default_media_type_ : accept));

  // The first non-empty type the operation lists is used, for both the producer and the
  // Content-Type header.
  std::string media_type = default_media_type_;
  for (const std::string& t : op.body_media_types) {
    if (!t.empty()) {
      media_type = t;
      break;
    }
  }
  // Looked up before the writers run, and even for a request without a body, so an unknown type
  // fails early.
  auto producer = producers_.find(media_type);
  if (producer == producers_.end()) {
    return util::Error(util::Format("no producer: %q", media_type),
                       util::ErrorKind::kInvalidArgument);
  }

  if (op.writer) UTIL_RETURN_IF_ERROR(op.writer(req));
  // Runs after the operation's writer and on the same request, so it works on top of the
  // parameters already set.
  if (op.auth_writer) UTIL_RETURN_IF_ERROR(op.auth_writer(req));

  // Joined before the parameters are filled in, so a placeholder in the base path is replaced too.
  // One with no matching parameter stays as written.
  std::string path = util::JoinPath(base_path_, op.path_pattern);
  for (const auto& [name, value] : req.path_params()) {
    path = ReplaceAll(std::move(path), util::Format("{%s}", name), util::PathEscape(value));
  }

  HttpRequest http;
  http.method = op.method;
  http.url = util::Format("%s://%s%s", Scheme(op), host_, path);
  std::string query = util::EncodeQuery(req.query());
  if (!query.empty()) http.url += "?" + query;
  // Filled in before the body is encoded and anything is sent, so the caller has the method and
  // URL even when a later step fails.
  if (op.exchange != nullptr) {
    op.exchange->method = http.method;
    op.exchange->url = http.url;
    op.exchange->path = query.empty() ? path : path + "?" + query;
  }
  http.headers = req.headers();

  if (req.body()) {
    util::Result<std::string> encoded = producer->second(*req.body());
    if (!encoded.ok()) return encoded.error();
    // Set after the writers' headers were copied, so that type and length describe the body the
    // producer made.
    SetHeader(http.headers, "Content-Type", media_type);
    SetHeader(http.headers, "Content-Length", std::to_string(encoded->size()));
    http.body = std::move(*encoded);
  } else if (NeedsContentTypeWithoutBody(op.method)) {
    SetHeader(http.headers, "Content-Type", media_type);
  }

  if (op.context) {
    // A context already cancelled or expired ends the call before anything is sent.
    UTIL_RETURN_IF_ERROR(op.context->Err());
    if (op.context->deadline()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*op.context->deadline() -
                                                               Context::Clock::now());
      // Time may run out between the check in Err() and this clock reading, leaving zero or less,
      // hence the minimum of 1 ms. Rounding up likewise turns 0.4 ms into 1 ms. A context without
      // a deadline leaves the request's timeout untouched, and the one set on the ClientRequest is
      // not used.
      http.timeout = std::max(left, std::chrono::milliseconds(1));
    }
  } else {
    http.timeout = req.timeout();
  }
  return http;
}

util::Status Runtime::Submit(const Operation& op) const {
  util::Result<HttpRequest> request = BuildRequest(op);
  if (!request.ok()) return request.error();

  // An operation's own client replaces the runtime's for this call.
  const std::shared_ptr<const HttpClient>& client = op.client ? op.client : client_;
  if (!client) {
    return util::Error(util::Format("%s %q: no HTTP client", request->method, request->url),
                       util::ErrorKind::kTransport);
  }
  // The request itself goes down the client chain; its method and URL stay for the messages here.
  const std::string method = request->method;
  const std::string url = request->url;
  // Under kByMethod, a write that may have reached the server is not repeated after a failure or a
  // 5xx answer. The lambda can capture `client` by reference because Run calls it only before
  // returning.
  util::Result<HttpResponse> response =
      retrier_ ? retrier_->Run(op.id, std::move(*request), ResendRule::kByMethod,
                               [&client](const HttpRequest& r) { return client->Do(r); })
               : client->Do(std::move(*request));
  if (!response.ok()) return response.error();
  // Recorded before the checks below, so the caller can see the answer even when one of them turns
  // it into an error.
  if (op.exchange != nullptr) {
    op.exchange->status = response->status;
    op.exchange->status_line = response->status_line;
    op.exchange->content_type = FindHeader(response->headers, "Content-Type").value_or("");
    op.exchange->body_size = response->body.size();
  }
  // The reader does not run for a 3xx answer; the error names the target when there is one.
  if (response->status >= 300 && response->status <= 399) {
    std::optional<std::string> location = FindHeader(response->headers, "Location");
    std::string where = location.has_value() ? util::Format("to %q", *location)
                                             : std::string("without a Location header");
    util::Error err(util::Format("%s %q: %s: the server answered %s, a redirect %s, which is not "
                                 "followed",
                                 method, url, op.id, response->status_line, where),
                    util::ErrorKind::kHttpStatus);
    err.set_http_status(response->status);
    return err;
  }

  std::string content_type =
      FindHeader(response->headers, "Content-Type").value_or(default_media_type_);
  // A header that is present but empty counts as missing.
  if (content_type.empty()) content_type = default_media_type_;
  util::Result<MediaType> media_type = ParseMediaType(content_type);
  if (!media_type.ok()) {
    return util::Wrap("parse content type: %v", media_type.error(), util::ErrorKind::kParse);
  }
  // The lookup uses the parsed type, so a parameter such as a charset does not matter, while the
  // error below quotes the full header. An answer with no consumer ends here whatever its status,
  // before the reader sees it.
  auto consumer = consumers_.find(media_type->type);
  if (consumer == consumers_.end()) {
    return util::Error(util::Format("no consumer: %q", content_type), util::ErrorKind::kParse);
  }
  // Judging the status is the reader's part; with no reader, an answer that got this far counts as
  // success.
  if (!op.reader) return util::Status::Ok();
  return op.reader(*response, consumer->second);
}

}  // namespace rest
