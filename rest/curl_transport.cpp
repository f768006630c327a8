#include "rest/curl_transport.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "rest/curl_library.h"
#include "rest/header_parser.h"
#include "rest/trust_store.h"
#include "util/format.h"

namespace rest {
namespace {

constexpr size_t kMaxIdleHandles = 16;
constexpr size_t kSmallBody = size_t{1} << 20;
// Each handle keeps its own connections (a shared connection cache makes parallel exchanges wait
// on its lock in every transfer); idle handles are pooled, so a connection lives as long as its
// handle. The limit only has to exceed the few hosts one handle talks to.
constexpr long kMaxCachedConnections = 64;

// "64 MiB" for whole mebibytes, else "<n> bytes".
std::string ByteSize(size_t n) {
  if (n != 0 && n % (size_t{1} << 20) == 0) return std::to_string(n >> 20) + " MiB";
  return std::to_string(n) + " bytes";
}

struct Exchange {
  HttpResponse response;
  size_t max_body = 0;
  bool cut_at_limit = false;
  bool too_large = false;  // the transfer was aborted at max_body
  // Set for a request that must reach the server at most once (every method but GET and HEAD).
  bool send_once = false;
  int attempts = 0;
  // The request was about to go out a second time and was stopped.
  bool resend_refused = false;
  const Canceller* cancel = nullptr;
};

// Called by curl often during a transfer, and about once a second while it waits: a non-zero
// answer aborts the transfer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  return ex->cancel != nullptr && ex->cancel->abort_transfers() ? 1 : 0;
}

// Whether curl's failure is one of the network's, which the same request may not meet again.
bool IsNetworkFailure(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

constexpr const char* kNotResent =
    "the connection was lost after the request was sent and the request was not resent";

// Called by curl just before each attempt to send the request, on a new or a reused connection.
// A second attempt within one transfer is curl's resend after a reused connection died before
// any answer; the server may have acted on the first one already.
int OnPrerequest(void* user, char*, char*, int, int) {
  auto* ex = static_cast<Exchange*>(user);
  if (++ex->attempts > 1 && ex->send_once) {
    ex->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// Returning less than was given aborts the transfer, so an endless answer costs at most max_body.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string& body = ex->response.body;
  if (ex->max_body != 0 && n > ex->max_body - body.size()) {
    if (ex->cut_at_limit) body.append(data, ex->max_body - body.size());
    ex->too_large = true;
    return 0;
  }
  // A body that outgrows the first MiB gets room up to the cap at once: the pages are touched
  // only as bytes arrive, and no trail of outgrown buffers is left behind in the heap.
  if (ex->max_body != 0 && body.size() + n > body.capacity()) {
    size_t need = body.size() + n;
    body.reserve(need <= kSmallBody ? std::max(need, 2 * body.capacity()) : ex->max_body);
  }
  body.append(data, n);
  return n;
}

// Every header line of every response (proxy CONNECT answers and 1xx interim answers included)
// arrives here; a new status line starts the answer over, so only the final one stays.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (ParseStatusLine(line, &ex->response)) return n;
  auto field = ParseHeaderField(line);
  if (!field) return n;
  auto [name, value] = *field;
  // A final answer that announces a body beyond the limit is refused before it is read.
  if (ex->max_body != 0 && !ex->cut_at_limit && ex->response.status >= 200 &&
      EqualFold(name, "Content-Length")) {
    unsigned long long length = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc::result_out_of_range ||
        (ec == std::errc() && end == value.data() + value.size() && length > ex->max_body)) {
      ex->too_large = true;
      return 0;
    }
    if (ec == std::errc()) ex->response.body.reserve(static_cast<size_t>(length));
  }
  ex->response.headers.emplace_back(std::string(name), std::string(value));
  return n;
}

bool IsHttps(std::string_view url) {
  return url.size() >= 8 && EqualFold(url.substr(0, 8), "https://");
}

// Gives a new connection's TLS context the transport's trust store.
CURLcode OnSslContext(CURL*, void* ssl_ctx, void* user) {
  auto* store = static_cast<X509_STORE*>(user);
  if (store != nullptr) SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

}  // namespace

struct CurlTransport::Shared {
  std::once_flag ready;  // share and trust are made by the first request
  CURLSH* share = nullptr;
  X509_STORE* trust = nullptr;
  bool no_trust = false;  // no CA location at all: HTTPS requests fail with NoTrustedCAsError
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[data].unlock();
  }

  void Prepare(const CurlApi& curl, const CurlTransportOptions& options) {
    share = curl.share_init();
    if (share != nullptr) {
      curl.share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::Lock);
      curl.share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::Unlock);
      curl.share_setopt(share, CURLSHOPT_USERDATA, this);
      curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    trust = NewTrustStore(options.extra_ca_file, &no_trust);
  }
};

CurlTransport::CurlTransport(CurlTransportOptions options)
    : options_(std::move(options)), shared_(std::make_unique<Shared>()) {}

CurlTransport::~CurlTransport() {
  if (preparing_.joinable()) preparing_.join();
  // The share, and any idle handle, exist only once a request has loaded libcurl.
  if (shared_->share != nullptr) {
    const CurlApi& curl = Curl();
    for (void* h : idle_) curl.easy_cleanup(static_cast<CURL*>(h));
    idle_.clear();
    curl.share_cleanup(shared_->share);
  }
  X509_STORE_free(shared_->trust);
}

void CurlTransport::Prepare(const CurlApi& curl) {
  std::call_once(shared_->ready, [&] { shared_->Prepare(curl, options_); });
}

void CurlTransport::PrepareInBackground() {
  if (preparing_.joinable()) return;
  preparing_ = std::thread([this] {
    const CurlApi& curl = Curl();
    if (curl.error.empty()) Prepare(curl);
  });
}

void* CurlTransport::AcquireHandle() {
  const CurlApi& curl = Curl();
  {
    std::lock_guard<std::mutex> lock(pool_mu_);
    if (!idle_.empty()) {
      void* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  return curl.easy_init();
}

void CurlTransport::ReleaseHandle(void* handle) {
  const CurlApi& curl = Curl();
  {
    std::lock_guard<std::mutex> lock(pool_mu_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(handle);
      return;
    }
  }
  curl.easy_cleanup(static_cast<CURL*>(handle));
}

util::Result<HttpResponse> CurlTransport::RoundTrip(const HttpRequest& req) {
  UTIL_RETURN_IF_ERROR(CheckHeaders(req.headers));
  const CurlApi& curl = Curl();
  if (!curl.error.empty()) return util::Error(curl.error, util::ErrorKind::kTransport);
  Prepare(curl);
  if (shared_->share == nullptr) {
    return util::Error("curl: cannot create a share handle", util::ErrorKind::kTransport);
  }
  if (shared_->no_trust && IsHttps(req.url)) {
    return util::Error(NoTrustedCAsError(), util::ErrorKind::kTransport);
  }
  CURL* h = static_cast<CURL*>(AcquireHandle());
  if (h == nullptr) return util::Error("curl: cannot create a handle", util::ErrorKind::kTransport);
  curl.easy_reset(h);

  Exchange ex;
  ex.max_body = options_.max_response_body;
  ex.cut_at_limit = options_.cut_at_limit;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl.easy_setopt(h, CURLOPT_SHARE, shared_->share);
  curl.easy_setopt(h, CURLOPT_MAXCONNECTS, kMaxCachedConnections);
  curl.easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The trust store replaces curl's own loading of the system CA locations.
  curl.easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl.easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl.easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
  curl.easy_setopt(h, CURLOPT_SSL_CTX_DATA, shared_->trust);
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  if (req.cancel) {
    if (req.cancel->cancelled()) {
      ReleaseHandle(h);
      util::Error err("request cancelled: the provider is stopping", kCancelled);
      err.set_detail(FailurePoint::kBeforeSend);
      return err;
    }
    ex.cancel = req.cancel.get();
    curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl.easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  if (req.timeout.count() > 0) {
    curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  }
  if (req.method != "GET" && req.method != "HEAD") {
    ex.send_once = true;
    CURLcode hooked = curl.easy_setopt(h, CURLOPT_PREREQFUNCTION, &OnPrerequest);
    if (hooked == CURLE_OK) hooked = curl.easy_setopt(h, CURLOPT_PREREQDATA, &ex);
    // A libcurl without the hook (before 7.80) cannot tell a resend apart: such a write goes out
    // on a connection of its own, where curl never sends it again.
    if (hooked != CURLE_OK) curl.easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  }

  if (req.body.has_value()) {
    curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl.easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
    if (req.method != "POST") curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "GET") {
    curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (req.method == "POST") {
    curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl.easy_setopt(h, CURLOPT_POSTFIELDS, "");
  } else {
    curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  // curl computes the framing headers itself; its defaults for Accept, Content-Type and Expect are
  // switched off so that only the caller's headers go out.
  curl_slist* list = nullptr;
  bool has_accept = false, has_content_type = false, has_user_agent = false;
  for (const auto& [name, value] : req.headers) {
    if (EqualFold(name, "Content-Length")) continue;
    has_accept = has_accept || EqualFold(name, "Accept");
    has_content_type = has_content_type || EqualFold(name, "Content-Type");
    has_user_agent = has_user_agent || EqualFold(name, "User-Agent");
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl.slist_append(list, line.c_str());
  }
  if (!has_accept) list = curl.slist_append(list, "Accept:");
  if (!has_content_type) list = curl.slist_append(list, "Content-Type:");
  list = curl.slist_append(list, "Expect:");
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, list);
  if (!has_user_agent && !options_.default_user_agent.empty()) {
    curl.easy_setopt(h, CURLOPT_USERAGENT, options_.default_user_agent.c_str());
  }

  CURLcode rc = curl.easy_perform(h);
  curl.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl.slist_free_all(list);
  if (rc == CURLE_WRITE_ERROR && ex.too_large && ex.cut_at_limit) {
    ex.response.truncated = true;
    rc = CURLE_OK;
  }
  if (rc != CURLE_OK) {
    std::string detail = ex.resend_refused   ? kNotResent
                         : errbuf[0] != '\0' ? errbuf
                                             : curl.easy_strerror(rc);
    // A chain that does not verify (as opposed to a host name that does not match) is most
    // often a private CA the trust store lacks.
    if (rc == CURLE_PEER_FAILED_VERIFICATION && detail.rfind("SSL certificate problem", 0) == 0) {
      detail += UntrustedCertificateHint();
    }
    if (ex.too_large) {
      detail = util::Format("response body larger than the limit of %s; transfer aborted",
                            ByteSize(ex.max_body));
    }
    // A server that closes the connection before any answer: libcurl 8 on OpenSSL 3 reports the
    // missing TLS close as a receive error, older builds as an empty reply; both builds of the
    // provider say the same.
    long header_bytes = -1;
    curl.easy_getinfo(h, CURLINFO_HEADER_SIZE, &header_bytes);
    if (rc == CURLE_RECV_ERROR && header_bytes == 0 && !ex.resend_refused &&
        detail.find("unexpected eof") != std::string::npos) {
      detail = "Empty reply from server";
    }
    // Bytes of the request that went out: none when the connection (or its TLS handshake)
    // failed before the request could be sent.
    long request_bytes = 0;
    curl.easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_bytes);
    ReleaseHandle(h);
    if (rc == CURLE_ABORTED_BY_CALLBACK && ex.cancel != nullptr && ex.cancel->cancelled()) {
      util::Error err("request cancelled: the provider is stopping", kCancelled);
      err.set_detail(request_bytes == 0 ? FailurePoint::kBeforeSend : FailurePoint::kAfterSend);
      return err;
    }
    util::Error err(detail, util::ErrorKind::kTransport);
    if (ex.resend_refused || (!ex.too_large && IsNetworkFailure(rc))) {
      err.set_detail(request_bytes == 0 && !ex.resend_refused ? FailurePoint::kBeforeSend
                                                              : FailurePoint::kAfterSend);
    }
    return err;
  }
  long code = 0;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  ReleaseHandle(h);
  ex.response.status = static_cast<int>(code);
  return std::move(ex.response);
}

}  // namespace rest
