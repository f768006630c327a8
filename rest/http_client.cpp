/*
 * Caps how long one exchange may take, passes it to the transport chain and wraps a failure with
 * the request's method and URL.
 */
#include "rest/http_client.h"

#include <utility>

#include "util/format.h"

namespace rest {

HttpClient::HttpClient(std::shared_ptr<HttpTransport> transport, std::chrono::milliseconds timeout)
    : transport_(std::move(transport)), timeout_(timeout) {}

util::Result<HttpResponse> HttpClient::Do(HttpRequest req) const {
  // Zero in the request means unset. With a 60 s client limit, 0 and 90 s become 60 s, while 5 s
  // stays.
  if (timeout_.count() > 0 && (req.timeout.count() == 0 || req.timeout > timeout_)) {
    req.timeout = timeout_;
  }
  util::Result<HttpResponse> resp = transport_->RoundTrip(req);
  if (resp.ok()) return resp;
  util::Error err(util::Format("%s %q: %v", req.method, req.url, resp.error()),
                  util::ErrorKind::kTransport);
  err.set_cause(resp.error());
  return err;
}

}  // namespace rest
