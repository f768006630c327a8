// Serve runs in a child process: this test binary re-executes itself with TFSDK_SERVE_TEST_CHILD
// set, and the global test environment below runs the child's part instead of the tests (after
// every static initializer has run, unlike code in one of them).
#include "tfsdk/serve.h"

#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tfsdk/internal/crash.h"
#include "tfsdk/internal/tls.h"
#include "tfsdk/proto/plugin.grpc.pb.h"
#include "tfsdk/proto/tfplugin5.grpc.pb.h"

// POSIX has programs declare this variable themselves. Spawn reads it to build the child's
// environment.
extern char** environ;

namespace tfsdk {
namespace {

// The child serves only if TF_PLUGIN_MAGIC_COOKIE holds exactly this value; the refusal test sends
// "x" or nothing instead.
constexpr char kCookie[] = "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";

// The resource name is what GetSchemaOk looks for in the answer, and the required "name" attribute
// is what the large request fills in. Renaming either means changing those places too.
Provider ChildProvider() {
  Provider p;
  p.resources["ex_thing"].schema = {{"name", {.type = ValueType::kString, .required = true}}};
  return p;
}

// Recurses until the thread's stack runs out.
[[gnu::noinline]] int Overflow(int depth) {
  // Each level has to use real stack: volatile keeps the array from being optimized away, and
  // reading it after the recursive call prevents the call from being turned into a loop.
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  // Counting up from 0, the depth does not get to -1 before the stack ends. The branch only gives
  // the function a way to return, so that it is not endless recursion in the compiler's eyes.
  if (depth == -1) return 0;
  return Overflow(depth + 1) + frame[0];
}

// googletest runs SetUp before the first test. In a child each path through it ends in _exit or a
// fatal signal, so a child never gets to the tests and cannot spawn children of its own.
class ChildEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* mode = getenv("TFSDK_SERVE_TEST_CHILD");
    if (mode == nullptr) return;
    // The test runner has printed its banner to the original stdout (/dev/null); the parent reads
    // the plugin's stdout from fd 3.
    fflush(stdout);
    // The flush has to come before this: banner text still buffered would otherwise land in the
    // pipe ahead of the handshake line. Closing fd 3 afterwards leaves fd 1 as the only copy, so
    // the parent sees EOF once stdout is closed.
    dup2(3, 1);
    close(3);
    // The status returned by Serve becomes the exit status that the tests check. _exit skips
    // static destructors and exit handlers of the test binary.
    if (std::string(mode) == "serve") _exit(Serve({.provider_factory = ChildProvider}));
    // The crash modes do not go through Serve, so the handler is installed here by hand.
    InstallCrashHandler();
    if (std::string(mode) == "segv") raise(SIGSEGV);
    if (std::string(mode) == "abort") abort();
    if (std::string(mode) == "thread-overflow") {
      std::thread([] {
        // An overflowed stack has no room left for a signal handler, and on Linux an alternate
        // signal stack belongs to a single thread. The call therefore has to be made on the thread
        // that will overflow, before it does.
        EnsureThreadCrashStack();
        Overflow(0);
      }).join();
    }
    // Reached for an unknown mode, or if a crash did not end the process. The crash tests expect
    // death by signal, so this exit fails them.
    _exit(3);
  }
};
// The initializer does the work: it registers the environment before main runs the tests.
// googletest takes ownership of the object, and nothing reads the constant afterwards.
[[maybe_unused]] ::testing::Environment* const kChildEnvironment =
    ::testing::AddGlobalTestEnvironment(new ChildEnvironment);

// out and err are the parent's read ends of two pipes; the child writes its plugin stdout to the
// first and its stderr to the second.
struct Child {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};

// Starts this binary again with the given variables on top of the current environment and returns
// without waiting. The caller has to reap the child with WaitExit.
Child Spawn(const std::map<std::string, std::string>& env) {
  int out[2], err[2];
  // Close-on-exec keeps the original descriptors out of the child and of children started later.
  // The copies that the dup2 actions make do not have the flag and survive the exec.
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 3);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<std::string> kv;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string s = *e;
    std::string key = s.substr(0, s.find('='));
    // Host variables that the test run itself inherited are dropped, so that a case without a
    // cookie or certificate really has none. Keys given in env are dropped too, as they are
    // appended below and would appear twice.
    if (key != "TF_PLUGIN_MAGIC_COOKIE" && key != "PLUGIN_CLIENT_CERT" && !env.count(key)) {
      kv.push_back(s);
    }
  }
  for (const auto& [k, v] : env) kv.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers refer to the strings inside kv, so kv must not be changed from here until the
  // spawn is done.
  for (auto& s : kv) envp.push_back(s.data());
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  // The child gets no command-line arguments, so test flags given to the parent do not reach it.
  char* argv[] = {self, nullptr};
  Child c;
  EXPECT_EQ(posix_spawn(&c.pid, self, &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must give up its write ends: while it held them, ReadAll would never see EOF.
  close(out[1]);
  close(err[1]);
  c.out = out[0];
  c.err = err[0];
  return c;
}

// Reads until a newline (kept out), EOF or the timeout.
std::string ReadLine(int fd, int timeout_ms) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char ch;
  // Polls in slices of 50 ms so that the deadline is looked at even if nothing arrives, and reads
  // one byte at a time so that nothing after the newline is taken from the pipe. A timeout returns
  // whatever has come so far; callers notice it by the number of fields.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    if (read(fd, &ch, 1) != 1) break;
    if (ch == '\n') break;
    line += ch;
  }
  return line;
}

// Blocks until each write end is closed, so the tests call it after WaitExit. Output stays in the
// pipe after the child is gone, but it has to fit the pipe's buffer, or the child would block on
// writing and not exit.
std::string ReadAll(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

// Waits for the child's exit; returns its wait status, or -1 after the timeout (the child is then
// killed).
int WaitExit(pid_t pid, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  // The killed child is reaped as well, so that it does not remain as a zombie.
  waitpid(pid, &status, 0);
  return -1;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    // The end of the string counts as a separator, so the last field is kept even when empty: "a|"
    // gives "a" and "", and an empty string gives one empty field. The plaintext handshake relies
    // on this for its sixth field.
    if (i == s.size() || s[i] == sep) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string DerToPem(const std::string& der) {
  // d2i_X509 moves the pointer it is given past the parsed bytes, hence a separate variable. Input
  // that is not a DER certificate yields an empty string.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) return "";
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // The memory belongs to the BIO, so the text is copied out before BIO_free.
  std::string pem(data, static_cast<size_t>(len));
  BIO_free(bio);
  X509_free(cert);
  return pem;
}

std::string DecodeUnpaddedBase64(std::string b64) {
  while (b64.size() % 4 != 0) b64 += '=';
  std::string out(b64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()),
                          static_cast<int>(b64.size()));
  if (n < 0) return "";
  // EVP_DecodeBlock takes whole groups of four and counts padding as decoded zero bytes. For "Zg",
  // padded to "Zg==", n is 3 and pad is 4 - 1 - 1 = 2, which leaves the single byte "f".
  size_t pad = b64.size() - b64.find_last_not_of('=') - 1;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// Any failure, be it a refused connection, a rejected handshake or the deadline of 3 seconds,
// comes back as false, so the tests can use it for channels that must not work.
bool GetSchemaOk(const std::shared_ptr<grpc::Channel>& ch) {
  auto stub = tfplugin5::Provider::NewStub(ch);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(3));
  tfplugin5::GetProviderSchema::Response resp;
  return stub->GetSchema(&ctx, {}, &resp).ok() && resp.resource_schemas().count("ex_thing") == 1;
}

// The server's self-signed certificate is passed as the only root, so the channel accepts just
// that server. A null client means that no client certificate is offered.
std::shared_ptr<grpc::Channel> TlsChannel(const std::string& socket, const std::string& server_pem,
                                          const ServerCertificate* client) {
  grpc::SslCredentialsOptions opts;
  opts.pem_root_certs = server_pem;
  if (client != nullptr) {
    opts.pem_private_key = client->key_pem;
    opts.pem_cert_chain = client->cert_pem;
  }
  grpc::ChannelArguments args;
  // A socket path holds no host name to verify, so the check is made against "localhost", the name
  // in the server's certificate.
  args.SetSslTargetNameOverride("localhost");
  return grpc::CreateCustomChannel("unix:" + socket, grpc::SslCredentials(opts), args);
}

// The call itself has to succeed, so the plugin must answer it before it goes down.
void Shutdown(const std::shared_ptr<grpc::Channel>& ch) {
  auto stub = plugin::GRPCController::NewStub(ch);
  grpc::ClientContext ctx;
  plugin::Empty resp;
  EXPECT_TRUE(stub->Shutdown(&ctx, {}, &resp).ok());
}

// Started by hand, or with a client certificate that is not one: an explanation on stderr,
// nothing on stdout, exit status 1 at once.
TEST(ServeTest, RefusesToServeWithoutTheHost) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* message;
  };
  const Case cases[] = {
      {"no cookie", {{"TFSDK_SERVE_TEST_CHILD", "serve"}}, "This binary is a plugin."},
      {"wrong cookie",
       {{"TFSDK_SERVE_TEST_CHILD", "serve"}, {"TF_PLUGIN_MAGIC_COOKIE", "x"}},
       "This binary is a plugin."},
      {"bad client certificate",
       {{"TFSDK_SERVE_TEST_CHILD", "serve"},
        {"TF_PLUGIN_MAGIC_COOKIE", kCookie},
        {"PLUGIN_CLIENT_CERT", "-----BEGIN CERTIFICATE-----\ngarbage\n"}},
       "PLUGIN_CLIENT_CERT"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Child c = Spawn(k.env);
    // A child that wrongly started to serve would keep running, which shows here as -1 after two
    // seconds.
    int status = WaitExit(c.pid, 2000);
    ASSERT_NE(status, -1) << "still running";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadAll(c.out), "");
    std::string err = ReadAll(c.err);
    EXPECT_NE(err.find(k.message), std::string::npos) << err;
    // The first newline must also be the last character, so the message is a single, terminated
    // line.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line expected: " << err;
  }
}

TEST(ServeTest, HandshakeAndMutualTlsWithTheHostCertificateOnly) {
  // Plays the host's own certificate: the PEM goes to the child through its environment, and the
  // key stays here for the channel that is meant to get in.
  auto host = GenerateServerCertificate();
  ASSERT_TRUE(host.ok()) << host.error().message();
  // The version list offers 6 before 5, and the child must answer with 5 in the second handshake
  // field.
  Child c = Spawn({{"TFSDK_SERVE_TEST_CHILD", "serve"},
                   {"TF_PLUGIN_MAGIC_COOKIE", kCookie},
                   {"PLUGIN_PROTOCOL_VERSIONS", "6,5"},
                   {"PLUGIN_CLIENT_CERT", host->cert_pem}});
  std::string line = ReadLine(c.out, 10000);
  std::vector<std::string> f = Split(line, '|');
  ASSERT_EQ(f.size(), 6u) << line;
  EXPECT_EQ(f[0], "1");
  EXPECT_EQ(f[1], "5");
  EXPECT_EQ(f[2], "unix");
  EXPECT_EQ(f[4], "grpc");
  const std::string& socket = f[3];
  const std::string dir = socket.substr(0, socket.rfind('/'));
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // Only the owner may enter the directory, which keeps other users away from the socket inside.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_GT(f[5].size(), 50u);
  EXPECT_EQ(f[5].find('='), std::string::npos);
  std::string der = DecodeUnpaddedBase64(f[5]);
  std::string server_pem = DerToPem(der);
  ASSERT_FALSE(server_pem.empty()) << "the certificate field is not base64 DER";
  {
    BIO* bio = BIO_new_mem_buf(server_pem.data(), static_cast<int>(server_pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    // The flag rules out a match on the subject's common name, so "localhost" has to be among the
    // subject alternative names.
    EXPECT_EQ(X509_check_host(cert, "localhost", 0, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr),
              1);
    X509_free(cert);
    BIO_free(bio);
  }

  auto other = GenerateServerCertificate();
  ASSERT_TRUE(other.ok());
  // This certificate comes from the same generator as the host's, so being turned away shows that
  // the child accepts one particular certificate and not any of that kind.
  EXPECT_FALSE(GetSchemaOk(TlsChannel(socket, server_pem, &*other))) << "a stranger connected";
  EXPECT_FALSE(GetSchemaOk(TlsChannel(socket, server_pem, nullptr))) << "no client certificate";
  EXPECT_FALSE(
      GetSchemaOk(grpc::CreateChannel("unix:" + socket, grpc::InsecureChannelCredentials())));
  auto ch = TlsChannel(socket, server_pem, &*host);
  EXPECT_TRUE(GetSchemaOk(ch));

  kill(c.pid, SIGINT);  // the terminal's Ctrl-C reaches the plugin too; it must survive it
  // Gives the signal time to take effect; without the pause a dying child might still answer the
  // next call.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(GetSchemaOk(ch));

  // The clock starts before the call, so the limit of one second covers the answer and the exit.
  // WaitExit gets two seconds, so that a slow exit can be told from a hang.
  auto t0 = std::chrono::steady_clock::now();
  Shutdown(ch);
  int status = WaitExit(c.pid, 2000);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_NE(status, -1) << "did not exit after Shutdown";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_NE(stat(dir.c_str(), &st), 0) << "socket directory left behind";
}

TEST(ServeTest, PlaintextWithoutAClientCertificate) {
  Child c = Spawn({{"TFSDK_SERVE_TEST_CHILD", "serve"}, {"TF_PLUGIN_MAGIC_COOKIE", kCookie}});
  std::string line = ReadLine(c.out, 10000);
  std::vector<std::string> f = Split(line, '|');
  ASSERT_EQ(f.size(), 6u) << line;
  // The certificate field is still there but empty, so the line keeps its six fields.
  EXPECT_EQ(f[5], "");
  auto ch = grpc::CreateChannel("unix:" + f[3], grpc::InsecureChannelCredentials());
  EXPECT_TRUE(GetSchemaOk(ch));

  // Far above gRPC's default 4 MiB receive limit; large states must get through.
  {
    auto stub = tfplugin5::Provider::NewStub(ch);
    grpc::ClientContext ctx;
    tfplugin5::ValidateResourceTypeConfig::Request req;
    req.set_type_name("ex_thing");
    // 6 << 20 is 6291456 bytes, or 6 MiB.
    std::string name(6 << 20, 'x');
    // Handwritten msgpack: 81 is a map with one entry, a4 a four-byte string for the key, and db a
    // string whose length follows in four bytes, highest first. The loop appends 6291456, which is
    // 00 60 00 00.
    std::string mp = "\x81\xa4name\xdb";
    for (int shift : {24, 16, 8, 0}) mp += static_cast<char>((name.size() >> shift) & 0xff);
    req.mutable_config()->set_msgpack(mp + name);
    tfplugin5::ValidateResourceTypeConfig::Response resp;
    grpc::Status st = stub->ValidateResourceTypeConfig(&ctx, req, &resp);
    EXPECT_TRUE(st.ok()) << st.error_message();
    // No diagnostics means that the value was decoded and the required "name" was found in it.
    EXPECT_EQ(resp.diagnostics_size(), 0);
  }
  Shutdown(ch);
  int status = WaitExit(c.pid, 2000);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(TlsTest, Base64HasNoPadding) {
  struct Case {
    std::string in, out;
  };
  // One input byte gives two characters, two give three and three give four, where padded base64
  // would always give four. The bytes fb ff split into 62, 63 and 60, which are "+", "/" and "8"
  // in the standard alphabet; the URL variant would use other characters for the first two.
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg"}, Case{"fo", "Zm8"}, Case{"foo", "Zm9v"},
                        Case{"foob", "Zm9vYg"}, Case{"\xfb\xff", "+/8"}}) {
    EXPECT_EQ(Base64NoPadding(c.in), c.out) << c.in;
  }
}

TEST(TlsTest, CertificateIsAFreshSelfSignedLocalhostServerCertificate) {
  auto a = GenerateServerCertificate();
  auto b = GenerateServerCertificate();
  ASSERT_TRUE(a.ok() && b.ok());
  // Two calls must not return the same certificate: the handshake test needs a second one that the
  // child will not accept.
  EXPECT_NE(a->cert_der, b->cert_der);
  EXPECT_TRUE(IsCertificatePem(a->cert_pem));
  EXPECT_FALSE(IsCertificatePem("not a certificate"));

  const unsigned char* p = reinterpret_cast<const unsigned char*>(a->cert_der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(a->cert_der.size()));
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_check_host(cert, "localhost", 0, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr), 1);
  EXPECT_NE(X509_get_extended_key_usage(cert) & XKU_SSL_SERVER, 0u);
  // Valid now, and still in 29 years.
  EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(cert)), 0);
  time_t later = time(nullptr) + 29L * 365 * 24 * 3600;
  // The OpenSSL time comparisons return 0 on error, so the strict tests also fail for a time that
  // cannot be parsed.
  EXPECT_GT(X509_cmp_time(X509_get0_notAfter(cert), &later), 0);
  // Its own key verifies it: the host trusts it as its own root.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  EXPECT_EQ(X509_verify(cert, key), 1);
  X509_free(cert);
}

TEST(CrashTest, FatalSignalPrintsAPanicLineAndABacktrace) {
  struct Case {
    const char* mode;
    int sig;
    const char* name;
  };
  // Covers a signal that is raised directly and one that comes out of abort().
  for (const Case& k : {Case{"segv", SIGSEGV, "SIGSEGV"}, Case{"abort", SIGABRT, "SIGABRT"}}) {
    SCOPED_TRACE(k.mode);
    Child c = Spawn({{"TFSDK_SERVE_TEST_CHILD", k.mode}});
    int status = WaitExit(c.pid, 5000);
    std::string err = ReadAll(c.err);
    ASSERT_NE(status, -1);
    // The handler must let the process die of the original signal; an ordinary exit after printing
    // would fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == k.sig) << status;
    // With position 0, rfind can match only at the very start, so nothing may be printed ahead of
    // the panic line.
    EXPECT_EQ(err.rfind(std::string("panic: fatal signal ") + k.name, 0), 0u) << err;
    // Four pieces mean at least three newlines, that is the panic line and two or more lines after
    // it.
    EXPECT_GE(Split(err, '\n').size(), 4u) << "no backtrace: " << err;
  }
}

// A stack overflow on a thread other than the main one is reported like any crash.
TEST(CrashTest, StackOverflowOnAWorkerThreadPrintsAPanicLine) {
  Child c = Spawn({{"TFSDK_SERVE_TEST_CHILD", "thread-overflow"}});
  int status = WaitExit(c.pid, 10000);
  std::string err = ReadAll(c.err);
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
  EXPECT_EQ(err.rfind("panic: fatal signal SIGSEGV", 0), 0u) << err;
  EXPECT_GE(Split(err, '\n').size(), 4u) << "no backtrace: " << err;
}

// However the plugin ends, its socket directory goes with it: SIGTERM, a crash, and SIGINT (which
// the plugin ignores: the host tells it to stop) followed by the host's Shutdown.
TEST(ServeTest, SocketDirectoryIsRemovedOnSignals) {
  struct Case {
    const char* name;
    int sig;
    // True if the signal itself must end the child, with that signal in its wait status. False if
    // the child must go on serving and then exit with 0 after Shutdown.
    bool dies_of_it;
  };
  for (const Case& k : {Case{"SIGTERM", SIGTERM, true}, Case{"SIGSEGV", SIGSEGV, true},
                        Case{"SIGINT then Shutdown", SIGINT, false}}) {
    SCOPED_TRACE(k.name);
    Child c = Spawn({{"TFSDK_SERVE_TEST_CHILD", "serve"}, {"TF_PLUGIN_MAGIC_COOKIE", kCookie}});
    std::vector<std::string> f = Split(ReadLine(c.out, 10000), '|');
    ASSERT_EQ(f.size(), 6u);
    std::string dir = f[3].substr(0, f[3].rfind('/'));
    struct stat st {};
    // The directory must be there first; otherwise its absence at the end would prove nothing.
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    auto ch = grpc::CreateChannel("unix:" + f[3], grpc::InsecureChannelCredentials());
    // A completed call shows that the server is fully up before the signal is sent.
    ASSERT_TRUE(GetSchemaOk(ch));
    kill(c.pid, k.sig);
    if (!k.dies_of_it) {
      EXPECT_TRUE(GetSchemaOk(ch)) << "stopped serving after " << k.name;
      Shutdown(ch);
    }
    int status = WaitExit(c.pid, 5000);
    ASSERT_NE(status, -1);
    if (k.dies_of_it) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == k.sig) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Checked after the child has been reaped, so the removal has to be finished by the time the
    // process ends, even after SIGSEGV.
    EXPECT_NE(stat(dir.c_str(), &st), 0) << "socket directory left behind: " << dir;
  }
}

}  // namespace
}  // namespace tfsdk
