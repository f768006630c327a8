#include "rest/http_client.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/format.h"

namespace rest {

namespace {

constexpr size_t kMaxIdleHandles = 16;
constexpr size_t kSmallBody = size_t{1} << 20;
// The shared connection cache closes connections beyond the performing handle's limit (curl's
// default is 5), so with more exchanges in flight than that, a finished exchange's connection
// would be closed instead of kept for the next one.
constexpr long kMaxCachedConnections = 64;

// The libcurl entry points this transport calls. libcurl and the two dozen libraries it pulls in
// are loaded when a transport sends its first request, not at process start: most plugin
// processes (schema, validate, plan without refresh) never send one.
struct CurlApi {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_reset) easy_reset = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_share_init) share_init = nullptr;
  decltype(&curl_share_setopt) share_setopt = nullptr;
  decltype(&curl_share_cleanup) share_cleanup = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  // Empty once every entry point is set and curl_global_init succeeded.
  std::string error;
};

#ifndef VASTREL_LINK_CURL
constexpr const char* kCurlLibrary = "libcurl.so.4";

template <class F>
bool Resolve(void* lib, const char* name, F* out) {
  dlerror();
  void* sym = dlsym(lib, name);
  if (sym == nullptr) return false;
  *out = reinterpret_cast<F>(sym);
  return true;
}

std::string DlError() {
  const char* e = dlerror();
  return e != nullptr ? e : "unknown error";
}
#endif

void LoadCurl(CurlApi* api) {
#ifdef VASTREL_LINK_CURL
  // The portable build carries libcurl inside: nothing to load.
  api->global_init = &curl_global_init;
  api->easy_init = &curl_easy_init;
  api->easy_cleanup = &curl_easy_cleanup;
  api->easy_reset = &curl_easy_reset;
  api->easy_setopt = &curl_easy_setopt;
  api->easy_getinfo = &curl_easy_getinfo;
  api->easy_perform = &curl_easy_perform;
  api->easy_strerror = &curl_easy_strerror;
  api->share_init = &curl_share_init;
  api->share_setopt = &curl_share_setopt;
  api->share_cleanup = &curl_share_cleanup;
  api->slist_append = &curl_slist_append;
  api->slist_free_all = &curl_slist_free_all;
#else
  // Never closed: the library stays mapped for the life of the process.
  void* lib = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    api->error = "cannot load libcurl: " + DlError();
    return;
  }
  bool ok = Resolve(lib, "curl_global_init", &api->global_init) &&
            Resolve(lib, "curl_easy_init", &api->easy_init) &&
            Resolve(lib, "curl_easy_cleanup", &api->easy_cleanup) &&
            Resolve(lib, "curl_easy_reset", &api->easy_reset) &&
            Resolve(lib, "curl_easy_setopt", &api->easy_setopt) &&
            Resolve(lib, "curl_easy_getinfo", &api->easy_getinfo) &&
            Resolve(lib, "curl_easy_perform", &api->easy_perform) &&
            Resolve(lib, "curl_easy_strerror", &api->easy_strerror) &&
            Resolve(lib, "curl_share_init", &api->share_init) &&
            Resolve(lib, "curl_share_setopt", &api->share_setopt) &&
            Resolve(lib, "curl_share_cleanup", &api->share_cleanup) &&
            Resolve(lib, "curl_slist_append", &api->slist_append) &&
            Resolve(lib, "curl_slist_free_all", &api->slist_free_all);
  if (!ok) {
    api->error = "cannot load libcurl: " + DlError();
    return;
  }
#endif
  if (CURLcode rc = api->global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    api->error = util::Format("cannot initialise libcurl: %s", api->easy_strerror(rc));
  }
}

// The loaded entry points; loads libcurl on the first call.
const CurlApi& Curl() {
  static CurlApi api;
  static std::once_flag once;
  std::call_once(once, [] { LoadCurl(&api); });
  return api;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// "64 MiB" for whole mebibytes, else "<n> bytes".
std::string ByteSize(size_t n) {
  if (n != 0 && n % (size_t{1} << 20) == 0) return std::to_string(n >> 20) + " MiB";
  return std::to_string(n) + " bytes";
}

bool IsTokenChar(unsigned char c) { return c > 0x20 && c < 0x7f && c != ':'; }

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
};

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

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// Every header line of every response (proxy CONNECT answers and 1xx interim answers included)
// arrives here; a new status line starts the answer over, so only the final one stays.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view line = TrimSpace(std::string_view(data, n));
  if (line.starts_with("HTTP/")) {
    ex->response.headers.clear();
    ex->response.status = 0;
    size_t sp = line.find(' ');
    std::string_view rest = sp == std::string_view::npos ? "" : TrimSpace(line.substr(sp + 1));
    size_t code_end = rest.find(' ');
    std::string code(rest.substr(0, code_end));
    ex->response.status = std::atoi(code.c_str());
    std::string reason(code_end == std::string_view::npos ? "" : TrimSpace(rest.substr(code_end)));
    if (reason.empty()) reason = ReasonPhrase(ex->response.status);
    ex->response.status_line = reason.empty() ? code : code + " " + reason;
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    std::string_view name = line.substr(0, colon);
    std::string_view value = TrimSpace(line.substr(colon + 1));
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
  }
  return n;
}

// Bundle files of the system's trusted CAs, first found wins. The build machine's libcurl or
// OpenSSL would name its own distribution's path only, and the portable build runs on all of these.
constexpr std::array<const char*, 6> kSystemCAFiles = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine, Gentoo, Arch
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL, CentOS, Amazon Linux
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL 7 and later, Amazon Linux 2
    "/etc/ssl/ca-bundle.pem",                             // SUSE
    "/var/lib/ca-certificates/ca-bundle.pem",             // SUSE, where /etc/ssl has no link
    "/etc/ssl/cert.pem",                                  // Alpine, and systems that follow it
};
// Certificate directories in the hashed layout, for a system without a bundle file.
constexpr std::array<const char*, 3> kSystemCADirs = {
    "/etc/ssl/certs",                    // Debian, Ubuntu, SUSE, Alpine
    "/etc/pki/tls/certs",                // Fedora, RHEL
    "/var/lib/ca-certificates/openssl",  // SUSE
};

const SystemCAs& SystemLocations() {
  static const SystemCAs cas = FindSystemCAs();
  return cas;
}

// The error of a transport that has no CA to trust at all, naming where it looked.
std::string NoTrustedCAsError() {
  std::string places;
  for (const char* p : kSystemCAFiles) places += std::string(places.empty() ? "" : ", ") + p;
  for (const char* p : kSystemCADirs) places += std::string(", ") + p;
  return util::Format(
      "no trusted CA certificates: SSL_CERT_FILE and SSL_CERT_DIR are not set, and none of %s "
      "exists; install the system's CA certificates (the ca-certificates package) or set "
      "SSL_CERT_FILE to a PEM bundle",
      places);
}

bool IsHttps(std::string_view url) {
  return url.size() >= 8 && EqualFold(url.substr(0, 8), "https://");
}

// Parsing a CA bundle costs tens of milliseconds of CPU, and a process makes more than one
// transport (often with SSL_CERT_FILE naming the system bundle again), so each CA file is parsed
// once per process into a container store that transports copy from. The file is read each time
// and parsed again when its bytes differ from the parsed ones.
class CAFileCache {
 public:
  // Adds the certificates and CRLs of the PEM file at `path` to `store`; an unreadable file adds
  // nothing.
  void AddTo(const std::string& path, X509_STORE* store) {
    std::optional<std::string> content = ReadFile(path);
    if (!content.has_value()) return;
    std::lock_guard<std::mutex> lock(mu_);
    Entry& e = entries_[path];
    if (e.certs == nullptr || e.content != *content) {
      X509_STORE_free(e.certs);
      e.certs = Parse(*content);
      e.content = std::move(*content);
    }
    if (e.certs == nullptr) return;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(e.certs);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
      X509_OBJECT* obj = sk_X509_OBJECT_value(objects, i);
      if (X509* cert = X509_OBJECT_get0_X509(obj); cert != nullptr) {
        X509_STORE_add_cert(store, cert);
      } else if (X509_CRL* crl = X509_OBJECT_get0_X509_CRL(obj); crl != nullptr) {
        X509_STORE_add_crl(store, crl);
      }
    }
  }

 private:
  struct Entry {
    std::string content;
    X509_STORE* certs = nullptr;
  };

  static std::optional<std::string> ReadFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    std::string out;
    char buf[16384];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;
    return out;
  }

  // The certificates and CRLs of a PEM text, as X509_STORE_load_file reads them from a file.
  static X509_STORE* Parse(const std::string& pem) {
    X509_STORE* certs = X509_STORE_new();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (certs == nullptr || bio == nullptr) {
      X509_STORE_free(certs);
      BIO_free(bio);
      return nullptr;
    }
    STACK_OF(X509_INFO)* infos =
        PEM_X509_INFO_read_bio(bio, nullptr, nullptr, const_cast<char*>(""));
    BIO_free(bio);
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
      X509_INFO* info = sk_X509_INFO_value(infos, i);
      if (info->x509 != nullptr) X509_STORE_add_cert(certs, info->x509);
      if (info->crl != nullptr) X509_STORE_add_crl(certs, info->crl);
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    return certs;
  }

  std::mutex mu_;
  std::map<std::string, Entry> entries_;
};

CAFileCache& CAFiles() {
  static auto* cache = new CAFileCache();  // never destroyed: transports may outlive statics
  return *cache;
}

// The trusted CAs: the system's (FindSystemCAs), then the options' extra CA file, SSL_CERT_FILE
// and the directories of SSL_CERT_DIR. Unreadable locations are skipped. The store is built once
// per transport and shared by every connection's TLS context instead of being rebuilt for each new
// connection. `*none` tells whether there was no location to look at, not even an unreadable one.
X509_STORE* NewTrustStore(const CurlTransportOptions& options, bool* none) {
  const SystemCAs& system = SystemLocations();
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dirs = std::getenv("SSL_CERT_DIR");
  *none = system.file.empty() && system.dir.empty() && options.extra_ca_file.empty() &&
          (file == nullptr || *file == '\0') && (dirs == nullptr || *dirs == '\0');
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  if (!system.file.empty()) CAFiles().AddTo(system.file, store);
  if (!system.dir.empty()) X509_STORE_load_path(store, system.dir.c_str());
  if (!options.extra_ca_file.empty()) CAFiles().AddTo(options.extra_ca_file, store);
  if (file != nullptr && *file != '\0') CAFiles().AddTo(file, store);
  if (dirs != nullptr && *dirs != '\0') {
    std::string_view rest(dirs);
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      std::string dir(rest.substr(0, colon));
      if (!dir.empty()) X509_STORE_load_path(store, dir.c_str());
      rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    }
  }
  ERR_clear_error();
  return store;
}

// Gives a new connection's TLS context the transport's trust store.
CURLcode OnSslContext(CURL*, void* ssl_ctx, void* user) {
  auto* store = static_cast<X509_STORE*>(user);
  if (store != nullptr) SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

}  // namespace

SystemCAs FindSystemCAs(const std::string& root) {
  SystemCAs found;
  for (const char* path : kSystemCAFiles) {
    std::string file = root + path;
    if (std::FILE* f = std::fopen(file.c_str(), "rb"); f != nullptr) {
      std::fclose(f);
      found.file = std::move(file);
      return found;
    }
  }
  for (const char* path : kSystemCADirs) {
    std::string dir = root + path;
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      found.dir = std::move(dir);
      return found;
    }
  }
  return found;
}

util::Status CheckHeaders(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](unsigned char c) { return IsTokenChar(c); })) {
      return util::Error(util::Format("invalid header name %q", name),
                         util::ErrorKind::kInvalidArgument);
    }
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return util::Error(
          util::Format("invalid value for header %q: it holds a line break or NUL", name),
          util::ErrorKind::kInvalidArgument);
    }
  }
  return util::Status::Ok();
}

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
      curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
      curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl.share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    trust = NewTrustStore(options, &no_trust);
  }
};

CurlTransport::CurlTransport(CurlTransportOptions options)
    : options_(std::move(options)), shared_(std::make_unique<Shared>()) {}

CurlTransport::~CurlTransport() {
  // The share, and any idle handle, exist only once a request has loaded libcurl.
  if (shared_->share != nullptr) {
    const CurlApi& curl = Curl();
    for (void* h : idle_) curl.easy_cleanup(static_cast<CURL*>(h));
    idle_.clear();
    curl.share_cleanup(shared_->share);
  }
  X509_STORE_free(shared_->trust);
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
  std::call_once(shared_->ready, [&] { shared_->Prepare(curl, options_); });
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
    ReleaseHandle(h);
    return util::Error(detail, util::ErrorKind::kTransport);
  }
  long code = 0;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  ReleaseHandle(h);
  ex.response.status = static_cast<int>(code);
  return std::move(ex.response);
}

HttpClient::HttpClient(std::shared_ptr<HttpTransport> transport, std::chrono::milliseconds timeout)
    : transport_(std::move(transport)), timeout_(timeout) {}

util::Result<HttpResponse> HttpClient::Do(HttpRequest req) const {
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
