#include "rest/http_client.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/https_test_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace rest {
namespace {

using testsupport::HttpsTestServer;
using testsupport::RecordedRequest;
using testsupport::ScopedEnv;
using testsupport::TestResponse;

TestResponse Echo(const RecordedRequest& r) {
  return TestResponse{.status = 201,
                      .headers = {{"Content-Type", "application/json"}, {"X-Seen", r.method}},
                      .body = "{\"ok\":true}"};
}

std::shared_ptr<CurlTransport> TrustingTransport(const HttpsTestServer& server) {
  return std::make_shared<CurlTransport>(CurlTransportOptions{.extra_ca_file = server.ca_file()});
}

TEST(CurlTransportTest, SendsRequestAsGivenAndReadsAnswer) {
  struct Case {
    const char* name;
    HttpRequest req;
    const char* path;
    const char* query;
    std::optional<std::string> content_type;
    std::string body;
  };
  HttpsTestServer server(Echo);
  std::string base = server.base_url();
  std::vector<Case> cases = {
      {"get with query",
       {.method = "GET",
        .url = base + "/a/b%2Fc?x=1&y=a+b",
        .headers = {{"Accept", "application/json"}}},
       "/a/b%2Fc",
       "x=1&y=a+b",
       std::nullopt,
       ""},
      {"post with body",
       {.method = "POST",
        .url = base + "/items",
        .headers = {{"Content-Type", "application/json"}},
        .body = "{\"name\":\"x\"}\n"},
       "/items",
       "",
       "application/json",
       "{\"name\":\"x\"}\n"},
      {"put with body",
       {.method = "PUT", .url = base + "/items/1", .body = "abc"},
       "/items/1",
       "",
       std::nullopt,
       "abc"},
      {"delete without body",
       {.method = "DELETE", .url = base + "/items/1"},
       "/items/1",
       "",
       std::nullopt,
       ""},
  };
  auto transport = TrustingTransport(server);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = server.requests().size();
    util::Result<HttpResponse> resp = transport->RoundTrip(c.req);
    ASSERT_TRUE(resp.ok()) << resp.error().message();
    EXPECT_EQ(resp->status, 201);
    EXPECT_EQ(resp->status_line, "201 Created");
    EXPECT_EQ(resp->body, "{\"ok\":true}");
    EXPECT_EQ(FindHeader(resp->headers, "x-seen"), c.req.method);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), before + 1);
    const RecordedRequest& got = reqs.back();
    EXPECT_EQ(got.method, c.req.method);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.query, c.query);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.Header("Content-Type"), c.content_type);
    // Nothing the caller did not ask for: no curl defaults.
    EXPECT_EQ(got.Header("Accept"), FindHeader(c.req.headers, "Accept"));
    EXPECT_FALSE(got.Header("Expect").has_value());
    EXPECT_FALSE(got.Header("User-Agent").has_value());
  }
}

TEST(CurlTransportTest, VerifiesTheServerCertificate) {
  HttpsTestServer server(Echo);
  CurlTransport untrusting;
  util::Result<HttpResponse> resp =
      untrusting.RoundTrip({.method = "GET", .url = server.base_url()});
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().kind(), util::ErrorKind::kTransport);
  EXPECT_TRUE(server.requests().empty());

  // A CA named by SSL_CERT_FILE is trusted beside the system store.
  ScopedEnv env("SSL_CERT_FILE", server.ca_file().c_str());
  CurlTransport trusting;
  util::Result<HttpResponse> ok = trusting.RoundTrip({.method = "GET", .url = server.base_url()});
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  // The certificate names 127.0.0.1 and localhost; both verify.
  ok = trusting.RoundTrip(
      {.method = "GET", .url = "https://localhost:" + std::to_string(server.port()) + "/"});
  EXPECT_TRUE(ok.ok()) << ok.error().message();
}

TEST(CurlTransportTest, TrustsCertificateDirectories) {
  HttpsTestServer server(Echo);
  // A directory in the hashed layout: the certificate as "<subject hash>.0".
  testsupport::TempDir temp;
  const std::string& dir = temp.path();
  std::FILE* in = std::fopen(server.ca_file().c_str(), "r");
  ASSERT_NE(in, nullptr);
  X509* cert = PEM_read_X509(in, nullptr, nullptr, nullptr);
  std::fclose(in);
  ASSERT_NE(cert, nullptr);
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08lx.0", X509_subject_name_hash(cert));
  X509_free(cert);
  std::filesystem::copy_file(server.ca_file(), dir + "/" + hash);

  ScopedEnv no_file("SSL_CERT_FILE", nullptr);
  ScopedEnv env("SSL_CERT_DIR", ("/nonexistent:" + dir).c_str());
  CurlTransport transport;
  util::Result<HttpResponse> ok = transport.RoundTrip({.method = "GET", .url = server.base_url()});
  EXPECT_TRUE(ok.ok()) << ok.error().message();
}

// The system's CAs are found in the layout of each common distribution; a bundle file wins over
// every directory, and an earlier entry of the list over a later one.
TEST(FindSystemCAsTest, FindsTheBundleOfEachLayout) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::vector<std::string> files;  // created under the root
    std::vector<std::string> dirs;
    std::string want_file;
    std::string want_dir;
  };
  const std::vector<Case> cases = {
      {"debian",
       {"/etc/ssl/certs/ca-certificates.crt"},
       {},
       "/etc/ssl/certs/ca-certificates.crt",
       ""},
      {"fedora", {"/etc/pki/tls/certs/ca-bundle.crt"}, {}, "/etc/pki/tls/certs/ca-bundle.crt", ""},
      {"rhel",
       {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
       {},
       "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
       ""},
      {"suse", {"/etc/ssl/ca-bundle.pem"}, {"/etc/ssl/certs"}, "/etc/ssl/ca-bundle.pem", ""},
      {"alpine", {"/etc/ssl/cert.pem"}, {}, "/etc/ssl/cert.pem", ""},
      {"first in the list wins",
       {"/etc/ssl/cert.pem", "/etc/pki/tls/certs/ca-bundle.crt"},
       {},
       "/etc/pki/tls/certs/ca-bundle.crt",
       ""},
      {"directory only", {}, {"/etc/pki/tls/certs"}, "", "/etc/pki/tls/certs"},
      {"nothing", {}, {"/etc/ssl"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir temp;
    const std::string& root = temp.path();
    for (const std::string& d : c.dirs) fs::create_directories(root + d);
    for (const std::string& f : c.files) {
      fs::create_directories(fs::path(root + f).parent_path());
      std::FILE* out = std::fopen((root + f).c_str(), "w");
      ASSERT_NE(out, nullptr);
      std::fclose(out);
    }
    SystemCAs found = FindSystemCAs(root);
    EXPECT_EQ(found.file, c.want_file.empty() ? "" : root + c.want_file);
    EXPECT_EQ(found.dir, c.want_dir.empty() ? "" : root + c.want_dir);
  }
}

// CA files are parsed once per process, but a file rewritten in place is trusted as it now reads.
TEST(CurlTransportTest, TrustsACaFileAsItReadsWhenTheTransportIsFirstUsed) {
  HttpsTestServer first(Echo), second(Echo);
  testsupport::TempDir temp;
  const std::string& dir = temp.path();
  std::string path = dir + "/ca.pem";
  auto trusts = [&](const HttpsTestServer& server) {
    CurlTransport transport({.extra_ca_file = path});
    return transport.RoundTrip({.method = "GET", .url = server.base_url()}).ok();
  };
  std::filesystem::copy_file(first.ca_file(), path);
  EXPECT_TRUE(trusts(first));
  EXPECT_TRUE(trusts(first));
  std::filesystem::copy_file(second.ca_file(), path,
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(trusts(second));
  EXPECT_FALSE(trusts(first));
  std::filesystem::remove(path);
  EXPECT_FALSE(trusts(second));
}

// Every certificate of a CA file is trusted, however many share a subject and whatever else the
// file holds: here the system's bundle, then two CAs both named CN=localhost (one as a TRUSTED
// CERTIFICATE block), a block that does not decode and a key.
TEST(CurlTransportTest, TrustsEachCertificateOfABundle) {
  HttpsTestServer first(Echo), second(Echo), stranger(Echo);
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string bundle;
  if (SystemCAs system = FindSystemCAs(); !system.file.empty()) bundle = read(system.file);
  std::FILE* in = std::fopen(first.ca_file().c_str(), "r");
  ASSERT_NE(in, nullptr);
  X509* cert = PEM_read_X509(in, nullptr, nullptr, nullptr);
  std::fclose(in);
  ASSERT_NE(cert, nullptr);
  BIO* aux = BIO_new(BIO_s_mem());
  ASSERT_EQ(PEM_write_bio_X509_AUX(aux, cert), 1);
  X509_free(cert);
  char* text = nullptr;
  long n = BIO_get_mem_data(aux, &text);
  bundle += std::string(text, static_cast<size_t>(n));
  BIO_free(aux);
  bundle += "-----BEGIN CERTIFICATE-----\nMIIBAAIBAAIBAA==\n-----END CERTIFICATE-----\n";
  bundle += read(second.ca_file());
  bundle += "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";

  testsupport::TempDir temp;
  std::string path = temp.path() + "/bundle.pem";
  std::ofstream(path, std::ios::binary) << bundle;
  CurlTransport transport({.extra_ca_file = path});
  for (const HttpsTestServer* server : {&second, &first}) {
    util::Result<HttpResponse> ok =
        transport.RoundTrip({.method = "GET", .url = server->base_url()});
    EXPECT_TRUE(ok.ok()) << ok.error().message();
  }
  EXPECT_FALSE(transport.RoundTrip({.method = "GET", .url = stranger.base_url()}).ok());
}

TEST(CurlTransportTest, RefusesHeadersThatWouldBreakFraming) {
  HttpsTestServer server(Echo);
  auto transport = TrustingTransport(server);
  struct Case {
    const char* name;
    Headers headers;
  };
  std::vector<Case> cases = {
      {"LF in value", {{"Authorization", "Bearer abc\n"}}},
      {"CR in value", {{"X-A", "a\rX-B: b"}}},
      {"NUL in value", {{"X-A", std::string("a\0b", 3)}}},
      {"colon in name", {{"X:A", "v"}}},
      {"empty name", {{"", "v"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    util::Result<HttpResponse> resp =
        transport->RoundTrip({.method = "GET", .url = server.base_url(), .headers = c.headers});
    ASSERT_FALSE(resp.ok());
    EXPECT_EQ(resp.error().kind(), util::ErrorKind::kInvalidArgument);
  }
  util::Result<HttpResponse> resp = transport->RoundTrip(
      {.method = "GET", .url = server.base_url(), .headers = {{"Authorization", "Bearer a\n"}}});
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().message(),
            "invalid value for header \"Authorization\": it holds a line break or NUL");
  EXPECT_TRUE(server.requests().empty());
}

TEST(CurlTransportTest, ReusesConnectionsAcrossRequestsAndThreads) {
  HttpsTestServer server(Echo);
  auto transport = TrustingTransport(server);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(transport->RoundTrip({.method = "GET", .url = server.base_url() + "/seq"}).ok());
  }
  EXPECT_EQ(server.connection_count(), 1);

  // As many callers as the host runs resource operations at once by default.
  constexpr int kThreads = 10, kPerThread = 10;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        if (!transport->RoundTrip({.method = "GET", .url = server.base_url() + "/par"}).ok()) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(server.requests().size(), 5u + kThreads * kPerThread);
  // At most one connection per concurrent caller, plus the one already open.
  EXPECT_LE(server.connection_count(), kThreads + 1);
}

// Hostile answers against the body cap: the transfer ends as soon as the cap is crossed, so the
// memory an exchange takes follows the cap, not what the server sends. Peak memory is the
// child's own rusage, above that of a child that does nothing.
TEST(CurlTransportTest, AbortsAnswersBeyondTheBodyCap) {
  constexpr size_t kMiB = size_t{1} << 20;
  struct Case {
    const char* name;
    TestResponse answer;
    size_t cap;
  };
  const std::string chunk(64 << 10, 'x');
  const std::vector<Case> cases = {
      {"endless chunked answer, default cap",
       {.status = 200, .stream = chunk, .stream_budget = 512 * kMiB},
       kDefaultMaxResponseBody},
      {"endless chunked answer, small cap",
       {.status = 200, .stream = chunk, .stream_budget = 512 * kMiB},
       kMiB},
      {"huge Content-Length",
       {.status = 200,
        .stream = chunk,
        .stream_budget = 512 * kMiB,
        .declared_length = 200ULL << 30},
       kDefaultMaxResponseBody},
      {"Content-Length beyond what the number holds",
       {.status = 500,
        .headers = {{"Content-Length", "99999999999999999999999"}},
        .stream = chunk,
        .stream_budget = 512 * kMiB},
       kDefaultMaxResponseBody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpsTestServer server([&](const RecordedRequest&) { return c.answer; });
    long baseline = testsupport::RunInChild([] { return 0; }).peak_rss_bytes;
    CurlTransport transport({.extra_ca_file = server.ca_file(), .max_response_body = c.cap});
    HttpClient client(std::shared_ptr<HttpTransport>(&transport, [](HttpTransport*) {}),
                      std::chrono::seconds(60));
    std::string want = "response body larger than the limit of " +
                       (c.cap == kMiB ? std::string("1 MiB") : std::string("64 MiB")) +
                       "; transfer aborted";
    testsupport::ChildResult child = testsupport::RunInChild([&] {
      util::Result<HttpResponse> r = client.Do({.method = "POST", .url = server.base_url() + "/x"});
      if (r.ok()) return 2;
      std::string text = r.error().message();
      if (text != "POST \"" + server.base_url() + "/x\": " + want) {
        std::fprintf(stderr, "unexpected error: %s\n", text.c_str());
        return 3;
      }
      return 0;
    });
    EXPECT_EQ(child.exit_code, 0);
    long grown = child.peak_rss_bytes - baseline;
    std::fprintf(stderr, "[ peak ] %s: %.1f MiB above the idle child\n", c.name,
                 static_cast<double>(grown) / kMiB);
    if (testsupport::kPeakMemoryIsMeaningful) {
      EXPECT_LT(grown, static_cast<long>(c.cap + c.cap / 2 + 32 * kMiB));
    }
  }
}

// Within the cap an answer is read whole.
TEST(CurlTransportTest, ReadsAnswersUpToTheCap) {
  HttpsTestServer server(
      [](const RecordedRequest&) { return TestResponse{.body = std::string(1000, 'x')}; });
  CurlTransport transport({.extra_ca_file = server.ca_file(), .max_response_body = 1000});
  util::Result<HttpResponse> resp =
      transport.RoundTrip({.method = "GET", .url = server.base_url()});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_EQ(resp->body, std::string(1000, 'x'));
  EXPECT_FALSE(resp->truncated);
}

TEST(CurlTransportTest, HonoursProxyEnvironment) {
  HttpsTestServer server(Echo);
  auto transport = TrustingTransport(server);
  // Port 1 on loopback refuses connections: a request that goes through this proxy fails.
  ScopedEnv upper("HTTPS_PROXY", "http://127.0.0.1:1");
  ScopedEnv lower("https_proxy", nullptr);
  ScopedEnv no_upper("NO_PROXY", nullptr);
  ScopedEnv no_lower("no_proxy", nullptr);
  EXPECT_FALSE(transport->RoundTrip({.method = "GET", .url = server.base_url()}).ok());
  {
    ScopedEnv bypass("NO_PROXY", "127.0.0.1");
    util::Result<HttpResponse> resp =
        transport->RoundTrip({.method = "GET", .url = server.base_url()});
    EXPECT_TRUE(resp.ok()) << resp.error().message();
  }
  {
    ScopedEnv bypass("no_proxy", "localhost,127.0.0.1");
    util::Result<HttpResponse> resp =
        transport->RoundTrip({.method = "GET", .url = server.base_url()});
    EXPECT_TRUE(resp.ok()) << resp.error().message();
  }
  {
    ScopedEnv off("HTTPS_PROXY", nullptr);
    ScopedEnv lower_on("https_proxy", "http://127.0.0.1:1");
    EXPECT_FALSE(transport->RoundTrip({.method = "GET", .url = server.base_url()}).ok());
  }
}

TEST(HttpClientTest, ReportsExchangeErrorWithCause) {
  HttpsTestServer server([](const RecordedRequest& r) {
    if (r.path == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (r.path == "/drop") return TestResponse{.drop_connection = true};
    return TestResponse{.status = 200};
  });
  HttpClient client(TrustingTransport(server), std::chrono::milliseconds(300));

  util::Result<HttpResponse> ok = client.Do({.method = "GET", .url = server.base_url() + "/fast"});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->status, 200);

  for (const char* path : {"/slow", "/drop"}) {
    SCOPED_TRACE(path);
    std::string url = server.base_url() + path;
    util::Result<HttpResponse> resp = client.Do({.method = "GET", .url = url});
    ASSERT_FALSE(resp.ok());
    const util::Error& err = resp.error();
    EXPECT_EQ(err.kind(), util::ErrorKind::kTransport);
    ASSERT_NE(err.cause(), nullptr);
    EXPECT_EQ(err.message(), "GET \"" + url + "\": " + err.cause()->message());
  }

  // The shorter of the client's limit and the request's own applies.
  HttpClient patient(TrustingTransport(server), std::chrono::seconds(60));
  auto start = std::chrono::steady_clock::now();
  util::Result<HttpResponse> resp = patient.Do({.method = "GET",
                                                .url = server.base_url() + "/slow",
                                                .timeout = std::chrono::milliseconds(200)});
  EXPECT_FALSE(resp.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
}

TEST(CurlTransportTest, TellsWhetherAFailedRequestWasSent) {
  // What the retry policy decides on: a refused connection sent nothing; a connection lost
  // after the request went out may have been acted on; a refused certificate is no network
  // failure at all.
  HttpsTestServer server(
      [](const RecordedRequest&) { return TestResponse{.drop_connection = true}; });
  auto transport = TrustingTransport(server);
  util::Result<HttpResponse> lost =
      transport->RoundTrip({.method = "POST", .url = server.base_url() + "/x", .body = "{}"});
  ASSERT_FALSE(lost.ok());
  ASSERT_NE(FailurePointOf(lost.error()), nullptr);
  EXPECT_EQ(*FailurePointOf(lost.error()), FailurePoint::kAfterSend);

  int port = 0;
  {
    HttpsTestServer closed([](const RecordedRequest&) { return TestResponse{}; });
    port = closed.port();
  }
  util::Result<HttpResponse> refused = transport->RoundTrip(
      {.method = "POST", .url = "https://127.0.0.1:" + std::to_string(port) + "/x", .body = "{}"});
  ASSERT_FALSE(refused.ok());
  ASSERT_NE(FailurePointOf(refused.error()), nullptr) << refused.error().message();
  EXPECT_EQ(*FailurePointOf(refused.error()), FailurePoint::kBeforeSend);

  CurlTransport untrusting;
  util::Result<HttpResponse> untrusted =
      untrusting.RoundTrip({.method = "GET", .url = server.base_url() + "/x"});
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(FailurePointOf(untrusted.error()), nullptr);
}

TEST(CurlTransportTest, CancelEndsAHangingTransferAfterTheGrace) {
  std::atomic<bool> release{false};
  HttpsTestServer server([&](const RecordedRequest&) {
    for (int i = 0; i < 100 && !release.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return TestResponse{.status = 200};
  });
  auto transport = TrustingTransport(server);
  auto cancel = std::make_shared<Canceller>();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel->Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  util::Result<HttpResponse> r =
      transport->RoundTrip({.method = "GET", .url = server.base_url() + "/hang", .cancel = cancel});
  auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  release = true;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), kCancelled);
  EXPECT_EQ(r.error().message(), "request cancelled: the provider is stopping");
  EXPECT_GE(took, std::chrono::milliseconds(200) + kStopGrace);
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  // Once cancelled, nothing more is sent.
  size_t seen = server.requests().size();
  EXPECT_FALSE(
      transport->RoundTrip({.method = "GET", .url = server.base_url() + "/x", .cancel = cancel})
          .ok());
  EXPECT_EQ(server.requests().size(), seen);
}

// Runs one test of this binary in a fresh process, where libcurl is not loaded yet, with `env` set
// on top of this process's environment; the child marks itself with REST_TEST_CHILD=1. Returns its
// exit status, -1 when it did not exit normally.
int RunAloneInChild(const char* test, const std::vector<std::pair<std::string, std::string>>& env) {
  std::string filter = std::string("--gtest_filter=") + test;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("REST_TEST_CHILD", "1", 1);
    ::execl("/proc/self/exe", "rest_tests", filter.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool InChild() { return std::getenv("REST_TEST_CHILD") != nullptr; }

bool LibcurlLoaded() {
  void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (lib != nullptr) ::dlclose(lib);
  return lib != nullptr;
}

// A process that makes transports but sends nothing never loads libcurl; the first request does.
TEST(CurlTransportTest, LoadsLibcurlOnTheFirstRequest) {
  if (!InChild()) {
    EXPECT_EQ(RunAloneInChild("CurlTransportTest.LoadsLibcurlOnTheFirstRequest", {}), 0)
        << "the child run failed; its output is above";
    return;
  }
  HttpsTestServer server(Echo);
  auto transport = TrustingTransport(server);
  { CurlTransport unused; }
  EXPECT_FALSE(LibcurlLoaded());
  util::Result<HttpResponse> resp =
      transport->RoundTrip({.method = "GET", .url = server.base_url()});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  EXPECT_TRUE(LibcurlLoaded());
  // A second transport verifies with its own store, built from the same system certificates.
  CurlTransport second({.extra_ca_file = server.ca_file()});
  EXPECT_TRUE(second.RoundTrip({.method = "GET", .url = server.base_url()}).ok());
  CurlTransport untrusting;
  EXPECT_FALSE(untrusting.RoundTrip({.method = "GET", .url = server.base_url()}).ok());
}

TEST(CurlTransportTest, PreparesInBackgroundBeforeTheFirstRequest) {
  if (!InChild()) {
    EXPECT_EQ(RunAloneInChild("CurlTransportTest.PreparesInBackgroundBeforeTheFirstRequest", {}), 0)
        << "the child run failed; its output is above";
    return;
  }
  HttpsTestServer server(Echo);
  // Destroyed at once: the destructor waits for the preparation, which has loaded libcurl.
  {
    CurlTransport dropped;
    dropped.PrepareInBackground();
  }
  EXPECT_TRUE(LibcurlLoaded());
  // A request racing the preparation waits for the trust store rather than going without one.
  auto transport = TrustingTransport(server);
  transport->PrepareInBackground();
  util::Result<HttpResponse> resp =
      transport->RoundTrip({.method = "GET", .url = server.base_url()});
  ASSERT_TRUE(resp.ok()) << resp.error().message();
  CurlTransport untrusting;
  untrusting.PrepareInBackground();
  EXPECT_FALSE(untrusting.RoundTrip({.method = "GET", .url = server.base_url()}).ok());
}

// Where the library path finds a broken "libcurl.so.4" first, making a transport must not crash,
// and every request fails with the loader's reason.
TEST(CurlTransportTest, FailsEveryRequestWhenLibcurlCannotBeLoaded) {
  if (!InChild()) {
    testsupport::TempDir temp;
    const std::string& dir = temp.path();
    std::FILE* f = std::fopen((dir + "/libcurl.so.4").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a shared library\n", f);
    std::fclose(f);
    int status = RunAloneInChild("CurlTransportTest.FailsEveryRequestWhenLibcurlCannotBeLoaded",
                                 {{"LD_LIBRARY_PATH", dir}});
    EXPECT_EQ(status, 0) << "the child run failed; its output is above";
    return;
  }
  HttpClient client(std::make_shared<CurlTransport>(), std::chrono::seconds(5));
  for (int i = 0; i < 2; ++i) {
    util::Result<HttpResponse> resp = client.Do({.method = "GET", .url = "https://127.0.0.1:1/"});
    ASSERT_FALSE(resp.ok());
    ASSERT_NE(resp.error().cause(), nullptr);
    const util::Error& cause = *resp.error().cause();
    EXPECT_EQ(cause.kind(), util::ErrorKind::kTransport);
    EXPECT_TRUE(cause.message().starts_with("cannot load libcurl: ")) << cause.message();
    EXPECT_NE(cause.message().find("libcurl.so.4"), std::string::npos) << cause.message();
  }
}

}  // namespace
}  // namespace rest
