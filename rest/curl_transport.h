// The libcurl transport, the innermost layer of the HTTP client chain.
//
// `CurlTransport` sends requests over HTTP/1.1 or HTTP/2 with TLS peer and host-name verification
// always on. It trusts the system CA store plus the certificates named by SSL_CERT_FILE and
// SSL_CERT_DIR (and an optional extra CA file), all read once, when the transport sends its first
// request (or in PrepareInBackground), and shared by its connections (the system bundle is parsed
// once per process); it takes its proxy from https_proxy/HTTPS_PROXY and no_proxy/NO_PROXY, and
// keeps connections alive for reuse by later requests on any thread.
//
// Every request may go out on a kept-alive connection. curl sends a request again, on a new
// connection, when a reused one dies before any answer: a GET or HEAD is resent that way, but any
// other method reaches the server at most once. When such a write would be sent again the call
// fails with a kTransport error "the connection was lost after the request was sent and the
// request was not resent" (the server may or may not have acted on it). With a libcurl older than
// 7.80, which cannot report the resend, writes use a new connection each instead.
//
// A failure of the network (a refused or lost connection, a reset, a time limit) carries
// detail<FailurePoint>(): kBeforeSend when none of the request went out (curl's request size is
// zero: the connection or its TLS handshake failed), kAfterSend otherwise, and so does a write
// that was not resent. Other failures (a certificate that does not verify, an answer beyond the
// limit, a refused header) carry none: sending them again would meet the same refusal.
//
// A request with a Canceller is not started once it is cancelled, and a transfer under way is
// aborted once Canceller::abort_transfers() holds (curl asks about once a second while it waits);
// both fail with a kCancelled error "request cancelled: the provider is stopping".
//
// A server certificate whose chain does not verify fails with curl's text followed by
// UntrustedCertificateHint(), which says where trusted CAs come from and which of SSL_CERT_FILE
// and SSL_CERT_DIR cannot be used.
//
// It refuses to send a header whose name or value holds CR, LF or NUL.
//
// libcurl ("libcurl.so.4") is not linked but opened by the first request (or by
// PrepareInBackground), so a process that sends none never loads it; when it cannot be opened,
// every request fails with a kTransport error "cannot load libcurl: <loader's reason>".
//
//   auto transport = std::make_shared<rest::CurlTransport>(
//       rest::CurlTransportOptions{.extra_ca_file = "/etc/corp/ca.pem"});
#ifndef REST_CURL_TRANSPORT_H_
#define REST_CURL_TRANSPORT_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rest/http.h"
#include "util/error.h"

namespace rest {

struct CurlApi;

// The default limit on an answer's body: memory stays proportional to it, whatever a server sends.
inline constexpr size_t kDefaultMaxResponseBody = size_t{64} << 20;

struct CurlTransportOptions {
  // A PEM file of CA certificates trusted beside the system store and SSL_CERT_FILE/SSL_CERT_DIR.
  std::string extra_ca_file{};
  // Sent as User-Agent when the request carries none; empty: no User-Agent header.
  std::string default_user_agent{};
  // An answer whose body would grow beyond this many bytes is aborted as soon as the limit is
  // crossed (or at once when its Content-Length says so) and the exchange fails; 0: no limit.
  size_t max_response_body = kDefaultMaxResponseBody;
  // Instead of failing, an answer past max_response_body ends the transfer there and keeps the
  // first max_response_body bytes, with HttpResponse::truncated set.
  bool cut_at_limit = false;
};

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(CurlTransportOptions options = {});
  ~CurlTransport() override;

  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  // Sends `req`; `req.timeout`, when non-zero, limits the whole exchange. Fails with a kTransport
  // error naming the curl failure ("response body larger than the limit of 64 MiB; transfer
  // aborted" for an answer beyond max_response_body), or a kInvalidArgument error for a refused
  // header. Safe to call from several threads at once.
  util::Result<HttpResponse> RoundTrip(const HttpRequest& req) override;

  // Loads libcurl and reads the trust store on a thread of its own, now, instead of in the first
  // request (tens of milliseconds of CPU that every request sent meanwhile would wait for). A
  // request sent before it is done waits for it; the destructor joins the thread. Call at most
  // once, when requests are likely to follow.
  void PrepareInBackground();

 private:
  struct Shared;
  // Makes the share handle and the trust store, once; later calls wait for the first.
  void Prepare(const CurlApi& curl);
  void* AcquireHandle();
  void ReleaseHandle(void* handle);

  CurlTransportOptions options_;
  std::unique_ptr<Shared> shared_;
  std::mutex pool_mu_;
  std::vector<void*> idle_;  // easy handles ready for reuse
  std::thread preparing_;
};

}  // namespace rest

#endif  // REST_CURL_TRANSPORT_H_
