/*
 * Runs a small HTTPS server inside the test process. Construction makes a self-signed certificate,
 * writes it out for clients, opens a loopback socket and starts the acceptor thread, which gives
 * each accepted connection a thread of its own. That thread does the handshake, then loops over
 * parsing a request, recording it, calling the handler and writing the answer. The handler, the
 * recorded requests, the open descriptors and the thread list are shared under one mutex, while a
 * pipe wakes the acceptor when the server is destroyed.
 */
#include "tests/support/https_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rest/header_parser.h"

namespace testsupport {

namespace {

// Ends the process when a setup step fails, after printing OpenSSL's queued errors, so callers
// need no failure path of their own.
[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "https_test_server: %s\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// X509_add_ext stores a copy at the end of the list (-1), so the extension made here is still ours
// to free. The context supplies the subject and issuer certificates that values such as "hash" and
// "keyid:always" are computed from.
void AddExt(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
  if (ext == nullptr) Die("X509V3_EXT_conf_nid");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The status line's reason: rest's table, and the redirects it has no use for.
const char* Reason(int status) {
  // The table answers an unknown status with an empty string, not a null pointer, hence the test
  // of the first character.
  if (const char* phrase = rest::ReasonPhrase(status); *phrase != '\0') return phrase;
  switch (status) {
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    default:
      return "Status";
  }
}

// Reads from a TLS connection into a buffer, one record at a time.
class Reader {
 public:
  explicit Reader(SSL* ssl) : ssl_(ssl) {}

  // The header block, without the blank line that ends it; nullopt on EOF before that line.
  std::optional<std::string> ReadHead() { return ReadUntil("\r\n\r\n"); }
  // Bytes beyond n stay in the buffer for the next read; nullopt when the connection ends before n
  // bytes came.
  std::optional<std::string> ReadExactly(size_t n) {
    while (buf_.size() < n) {
      if (!Fill()) return std::nullopt;
    }
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }
  // One line without its CRLF; nullopt on EOF before the CRLF.
  std::optional<std::string> ReadLine() { return ReadUntil("\r\n"); }

 private:
  // What comes before the first `delimiter`, which is consumed with it; nullopt on EOF before it.
  std::optional<std::string> ReadUntil(std::string_view delimiter) {
    for (;;) {
      // Searches the whole buffer again after each fill, because a delimiter can be split between
      // two reads.
      size_t end = buf_.find(delimiter);
      if (end != std::string::npos) {
        std::string text = buf_.substr(0, end);
        buf_.erase(0, end + delimiter.size());
        return text;
      }
      if (!Fill()) return std::nullopt;
    }
  }
  // Appends what one SSL_read returns. A clean close, an error and a socket shut down by the
  // destructor all give false, which the callers treat as EOF.
  bool Fill() {
    char chunk[16384];
    int n = SSL_read(ssl_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  SSL* ssl_;
  // Received but not yet consumed bytes; they may already hold the start of a body or of the next
  // request, so one Reader must serve the whole connection.
  std::string buf_;
};

// Goes on from the offset after a partial write; false means the connection can no longer be
// written to.
bool WriteAll(SSL* ssl, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    int n = SSL_write(ssl, data.data() + off, static_cast<int>(data.size() - off));
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return std::nullopt;
}

// Owns the server context. Its definition stays here so that the header needs no OpenSSL types.
struct HttpsTestServer::Tls {
  SSL_CTX* ctx = nullptr;
  Tls() = default;
  Tls(const Tls&) = delete;
  Tls& operator=(const Tls&) = delete;
  ~Tls() {
    if (ctx != nullptr) SSL_CTX_free(ctx);
  }
};

HttpsTestServer::HttpsTestServer(Handler handler)
    : tls_(std::make_unique<Tls>()), handler_(std::move(handler)) {
  // Writing to a connection the client has already closed must fail, not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) Die("EVP_EC_gen");
  X509* cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::rand() & 0x7fffffff) + 1);
  // Valid from an hour ago until seven days from now, so a small clock difference does not make it
  // "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  // The one certificate is both the CA that clients trust and the server's own, so it needs
  // CA:TRUE and keyCertSign as well as serverAuth.
  AddExt(cert, &v3, NID_basic_constraints, "critical,CA:TRUE");
  AddExt(cert, &v3, NID_key_usage, "critical,digitalSignature,keyCertSign");
  AddExt(cert, &v3, NID_ext_key_usage, "serverAuth");
  AddExt(cert, &v3, NID_subject_key_identifier, "hash");
  // Must come after the subject key identifier: the certificate is its own issuer, and the key id
  // is copied from that extension.
  AddExt(cert, &v3, NID_authority_key_identifier, "keyid:always");
  // Clients check the host they dialled against these names; base_url() uses the IP address, which
  // only an IP entry matches.
  AddExt(cert, &v3, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  if (X509_sign(cert, key, EVP_sha256()) == 0) Die("X509_sign");

  const char* tmp = std::getenv("TMPDIR");
  std::string templ =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/https-test-server-XXXXXX.pem";
  // Replaces the X's in place, so templ holds the real path afterwards; 4 is the length of the
  // ".pem" suffix to keep.
  int pem_fd = ::mkstemps(templ.data(), 4);
  if (pem_fd < 0) Die("mkstemps");
  ca_file_ = templ;
  FILE* pem = ::fdopen(pem_fd, "w");
  if (pem == nullptr || PEM_write_X509(pem, cert) == 0) Die("PEM_write_X509");
  // Flushes the certificate to disk before a client can ask for the path, and closes pem_fd with
  // it.
  std::fclose(pem);

  tls_->ctx = SSL_CTX_new(TLS_server_method());
  if (tls_->ctx == nullptr) Die("SSL_CTX_new");
  if (SSL_CTX_use_certificate(tls_->ctx, cert) != 1) Die("SSL_CTX_use_certificate");
  if (SSL_CTX_use_PrivateKey(tls_->ctx, key) != 1) Die("SSL_CTX_use_PrivateKey");
  // The context holds its own references to both, so ours can go.
  X509_free(cert);
  EVP_PKEY_free(key);

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) Die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Die("bind");
  if (::listen(listen_fd_, 128) != 0) Die("listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) Die("pipe2");

  // Started last, because the loop uses the context, the listening socket and the pipe at once.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The order matters: the acceptor is woken and joined first, so no connection is added later; then
// shutdown makes blocked reads return, and the connection threads are joined. The lock is released
// before those joins because each thread takes it on its way out.
HttpsTestServer::~HttpsTestServer() {
  stopping_ = true;
  char b = 0;
  (void)!::write(wake_pipe_[1], &b, 1);
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // No new threads start once the acceptor has stopped, so the list is stable here.
  for (auto& t : threads_) t.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
  ::unlink(ca_file_.c_str());
}

std::string HttpsTestServer::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string HttpsTestServer::base_url() const { return "https://" + host(); }

void HttpsTestServer::set_handler(Handler handler) {
  // Serve copies the handler under this lock, so a request that already has its copy finishes with
  // the old one.
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> HttpsTestServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

void HttpsTestServer::AcceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0 || stopping_) break;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The descriptor is listed before its thread can remove it again, since Serve takes the same
    // lock to do so.
    std::lock_guard<std::mutex> lock(mu_);
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void HttpsTestServer::Serve(int fd) {
  SSL* ssl = SSL_new(tls_->ctx);
  SSL_set_fd(ssl, fd);
  bool keep_open = SSL_accept(ssl) == 1;
  // Only completed handshakes are counted, so a client that rejects the certificate during the
  // handshake does not use up a number.
  int connection = keep_open ? ++connections_ : 0;
  Reader reader(ssl);
  // Whether the connection may end with a TLS close_notify; cleared when an answer is withheld or
  // cut off.
  bool clean = true;
  while (keep_open && !stopping_) {
    std::optional<std::string> head = reader.ReadHead();
    if (!head) break;
    RecordedRequest req;
    req.connection = connection;
    size_t line_end = head->find("\r\n");
    std::string request_line = head->substr(0, line_end);
    // The target lies between the first and the last space: "GET /a?b=1 HTTP/1.1" gives path "/a"
    // and query "b=1".
    size_t sp1 = request_line.find(' ');
    size_t sp2 = request_line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) break;
    req.method = request_line.substr(0, sp1);
    std::string target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.query = target.substr(q + 1);
    size_t pos = line_end == std::string::npos ? head->size() : line_end + 2;
    while (pos < head->size()) {
      size_t end = head->find("\r\n", pos);
      if (end == std::string::npos) end = head->size();
      std::string line = head->substr(pos, end - pos);
      pos = end + 2;
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      size_t first = value.find_first_not_of(" \t");
      value = first == std::string::npos ? "" : value.substr(first);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      req.headers.emplace_back(line.substr(0, colon), value);
    }
    // Chunked framing is looked for first, so a Content-Length sent beside it is ignored.
    if (auto te = req.Header("Transfer-Encoding"); te && EqualFold(*te, "chunked")) {
      bool ok = false;
      for (;;) {
        std::optional<std::string> size_line = reader.ReadLine();
        if (!size_line) break;
        // Parsing stops at the first character that is not a hex digit, so "1a;x=y" is a chunk of
        // 26 bytes.
        size_t n = std::strtoul(size_line->c_str(), nullptr, 16);
        if (n == 0) {
          // Trailers, up to the empty line.
          std::optional<std::string> trailer;
          while ((trailer = reader.ReadLine()) && !trailer->empty()) {
          }
          ok = trailer.has_value();
          break;
        }
        // Reads the CRLF that follows the chunk data too, but only the n data bytes join the body.
        std::optional<std::string> data = reader.ReadExactly(n + 2);
        if (!data) break;
        req.body.append(*data, 0, n);
      }
      if (!ok) break;
    } else if (auto cl = req.Header("Content-Length")) {
      std::optional<std::string> data = reader.ReadExactly(std::strtoul(cl->c_str(), nullptr, 10));
      if (!data) break;
      req.body = std::move(*data);
    }
    bool client_closes = false;
    if (auto conn = req.Header("Connection")) client_closes = EqualFold(*conn, "close");

    // The copy is called outside the lock, so a slow handler does not hold up other connections
    // and a handler may itself call requests() or set_handler(). The request is recorded first, so
    // the handler already finds it there.
    Handler handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(req);
      handler = handler_;
    }
    TestResponse resp = handler ? handler(req) : TestResponse{.status = 404};
    if (resp.drop_connection) {
      clean = false;
      break;
    }
    if (!resp.stream.empty()) {
      std::string head =
          "HTTP/1.1 " + std::to_string(resp.status) + " " + Reason(resp.status) + "\r\n";
      for (const auto& [k, v] : resp.headers) head += k + ": " + v + "\r\n";
      head += resp.declared_length ? "Content-Length: " + std::to_string(*resp.declared_length)
                                   : std::string("Transfer-Encoding: chunked");
      head += "\r\n\r\n";
      std::string piece = resp.stream;
      if (!resp.declared_length) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", resp.stream.size());
        piece = size + resp.stream + "\r\n";
      }
      bool open = WriteAll(ssl, head);
      // The budget counts bytes of stream without chunk framing, and whole pieces are sent: a
      // 4-byte stream with a budget of 10 goes out three times. No closing zero chunk follows, so
      // a chunked answer stays incomplete.
      for (size_t sent = 0; open && sent < resp.stream_budget; sent += resp.stream.size()) {
        open = WriteAll(ssl, piece);
      }
      clean = false;
      break;
    }
    std::string out =
        "HTTP/1.1 " + std::to_string(resp.status) + " " + Reason(resp.status) + "\r\n";
    for (const auto& [k, v] : resp.headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
    if (client_closes) out += "Connection: close\r\n";
    out += "\r\n";
    // An answer to HEAD keeps the Content-Length of the body but must not carry the body, or the
    // client would read it as the start of the next answer.
    if (req.method != "HEAD") out += resp.body;
    if (!WriteAll(ssl, out) || client_closes) break;
  }
  // Without the close_notify the client can tell a broken connection from an orderly end.
  if (clean && keep_open) SSL_shutdown(ssl);
  SSL_free(ssl);
  {
    // Unlisted before it is closed: the kernel may reuse the number at once, and the destructor
    // would then shut down a stranger's descriptor.
    std::lock_guard<std::mutex> lock(mu_);
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace testsupport
