// An in-process HTTPS server for unit tests. It listens on 127.0.0.1 at an ephemeral port with a
// self-signed certificate (for 127.0.0.1 and localhost) made in memory at start; the certificate
// is written to a PEM file that clients trust through a CA-file option or SSL_CERT_FILE. It speaks
// HTTP/1.1 with keep-alive, serves each connection on its own thread, records every request and
// answers through a handler.
//
//   testsupport::HttpsTestServer server([](const testsupport::RecordedRequest& r) {
//     return testsupport::TestResponse{.status = 200, .body = "{}"};
//   });
//   // ... point a client at server.base_url(), trusting server.ca_file() ...
//   EXPECT_EQ(server.requests().size(), 1u);
//   EXPECT_EQ(server.connection_count(), 1);
#ifndef TESTS_SUPPORT_HTTPS_TEST_SERVER_H_
#define TESTS_SUPPORT_HTTPS_TEST_SERVER_H_

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method{};
  std::string path{};    // the raw request target before '?', not decoded
  std::string query{};   // the raw text after '?', empty when there is none
  HeaderList headers{};  // in arrival order, names as sent
  std::string body{};    // the body bytes (chunked bodies are de-chunked)
  int connection = 0;    // 1 for the first accepted TLS connection, 2 for the next, ...

  // The first header named `name` (case-insensitive), or nullopt.
  std::optional<std::string> Header(std::string_view name) const;
};

struct TestResponse {
  int status = 200;
  HeaderList headers{};  // Content-Length is added by the server
  std::string body{};
  // Close the connection without answering (the client sees the connection drop).
  bool drop_connection = false;
  // A hostile answer, in place of `body`: `stream` is sent again and again until `stream_budget`
  // bytes of it went out or the client hung up, then the connection is closed mid-answer. It is
  // sent chunked, or after "Content-Length: <declared_length>" when that is set.
  std::string stream{};
  size_t stream_budget = 0;
  std::optional<unsigned long long> declared_length{};
};

using Handler = std::function<TestResponse(const RecordedRequest&)>;

class HttpsTestServer {
 public:
  // Starts listening at once. Aborts the test process if the server cannot be set up (a test
  // environment without sockets or OpenSSL is not one these tests can run in).
  explicit HttpsTestServer(Handler handler);
  // Stops accepting, closes every connection, joins the threads and removes the PEM file.
  ~HttpsTestServer();

  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string host() const;
  // "https://127.0.0.1:<port>"
  std::string base_url() const;
  // Path of the PEM file holding the server's self-signed certificate.
  const std::string& ca_file() const { return ca_file_; }

  // Replaces the handler; safe while requests are in flight.
  void set_handler(Handler handler);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // Number of TLS connections accepted (handshake completed) so far.
  int connection_count() const { return connections_.load(); }

 private:
  struct Tls;
  void AcceptLoop();
  void Serve(int fd);

  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::string ca_file_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};

  mutable std::mutex mu_;
  Handler handler_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_HTTPS_TEST_SERVER_H_
