// The outermost piece of the HTTP client chain, `HttpClient`. This header also brings in the
// chain's innermost piece, the libcurl transport (rest/curl_transport.h), and the trust store it
// uses (rest/trust_store.h).
//
// `HttpClient` applies a time limit to each exchange and reports any failure as the exchange
// error: kind util::ErrorKind::kTransport, the text names method and URL, and cause() is the
// failure from the transport chain (a curl error, a token error, ...).
//
//   auto client = std::make_shared<rest::HttpClient>(std::make_shared<rest::CurlTransport>(),
//                                                    std::chrono::seconds(60));
//   util::Result<rest::HttpResponse> r = client->Do({.method = "GET", .url = "https://h/x"});
#ifndef REST_HTTP_CLIENT_H_
#define REST_HTTP_CLIENT_H_

#include <chrono>
#include <memory>

#include "rest/curl_transport.h"
#include "rest/http.h"
#include "rest/trust_store.h"
#include "util/error.h"

namespace rest {

// The outermost piece of the client chain.
class HttpClient {
 public:
  // `timeout` limits each exchange; zero means no limit of the client's own.
  HttpClient(std::shared_ptr<HttpTransport> transport, std::chrono::milliseconds timeout);

  // Sends `req` through the transport with the shorter of the client's limit and `req.timeout`.
  // On failure returns the exchange error: kTransport, text "<METHOD> \"<url>\": <cause>", cause()
  // the transport's error. Taken by value: a caller that moves its request in has it copied by no
  // layer of the client's own (only a layer that adds to it, such as the bearer token, copies).
  util::Result<HttpResponse> Do(HttpRequest req) const;

  std::chrono::milliseconds timeout() const { return timeout_; }
  const std::shared_ptr<HttpTransport>& transport() const { return transport_; }

 private:
  std::shared_ptr<HttpTransport> transport_;
  std::chrono::milliseconds timeout_;
};

}  // namespace rest

#endif  // REST_HTTP_CLIENT_H_
