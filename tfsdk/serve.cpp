#include "tfsdk/serve.h"

#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "tfsdk/internal/crash.h"
#include "tfsdk/internal/grpc_provider.h"
#include "tfsdk/internal/tls.h"
#include "util/format.h"
#include "util/log.h"

namespace tfsdk {
namespace {

constexpr char kMagicCookieKey[] = "TF_PLUGIN_MAGIC_COOKIE";
constexpr char kMagicCookieValue[] =
    "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";
constexpr int kCoreProtocolVersion = 1;
constexpr int kAppProtocolVersion = 5;
constexpr int kMaxMessageBytes = 256 << 20;
constexpr int kMaxIdleWorkers = 32;
// How long calls still in flight at Shutdown may take; the host has none by then, but may keep its
// connection open, which holds the server until this passes.
constexpr auto kShutdownGrace = std::chrono::milliseconds(200);
// How often the plugin checks that the host that started it still runs.
constexpr int kParentCheckMs = 200;

std::string Getenv(const char* name) {
  const char* v = getenv(name);
  return v ? std::string(v) : std::string();
}

bool OffersProtocol(std::string_view list, int version) {
  const std::string want = std::to_string(version);
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == want) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// A private directory (mode 0700) that holds the socket, removed again when serving ends.
class SocketDir {
 public:
  SocketDir() = default;
  SocketDir(const SocketDir&) = delete;
  SocketDir& operator=(const SocketDir&) = delete;
  ~SocketDir() { Remove(); }

  // Removes the socket and the directory; safe to call again.
  void Remove() {
    RemoveOnSignal("", "");
    if (!socket_path_.empty()) unlink(socket_path_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }

  util::Status Create() {
    std::string base = Getenv("TMPDIR");
    if (base.empty()) base = "/tmp";
    // sockaddr_un holds at most 107 path bytes; fall back to /tmp when TMPDIR is too deep.
    if (base.size() + sizeof("/plugin-XXXXXX/plugin.sock") > 107) base = "/tmp";
    std::string templ = base + "/plugin-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
      return util::Error(
          util::Format("creating socket directory in %s: %s", base, strerror(errno)));
    }
    dir_ = templ;
    chmod(dir_.c_str(), 0700);
    socket_path_ = dir_ + "/plugin.sock";
    // A host that ends the plugin with SIGTERM, or a crash, leaves nothing behind either.
    RemoveOnSignal(socket_path_, dir_);
    return util::Status::Ok();
  }

  const std::string& socket_path() const { return socket_path_; }

 private:
  std::string dir_;
  std::string socket_path_;
};

}  // namespace

int Serve(const ServeOpts& opts) {
  InstallCrashHandler();

  if (Getenv(kMagicCookieKey) != kMagicCookieValue) {
    util::LogError(
        "This binary is a plugin. These are not meant to be executed directly. Please execute the "
        "program that consumes these plugins, which will load any plugins automatically");
    return 1;
  }
  // The host's process group receives the terminal's Ctrl-C; the host asks us to stop over RPC.
  signal(SIGINT, SIG_IGN);
  // A host that is gone leaves our stderr without a reader: a log line must not end the process
  // before it has cleaned up.
  signal(SIGPIPE, SIG_IGN);

  const std::string versions = Getenv("PLUGIN_PROTOCOL_VERSIONS");
  if (!versions.empty() && !OffersProtocol(versions, kAppProtocolVersion)) {
    util::LogWarning(util::Format("host offers protocol versions %s; serving version %d", versions,
                                  kAppProtocolVersion));
  }

  // Key generation (and OpenSSL's first-use set-up) overlaps with building the server.
  const std::string client_cert = Getenv("PLUGIN_CLIENT_CERT");
  std::optional<util::Result<ServerCertificate>> cert;
  std::thread cert_thread;
  if (!client_cert.empty()) {
    cert_thread = std::thread([&cert, &client_cert] {
      if (!IsCertificatePem(client_cert)) {
        cert = util::Error("PLUGIN_CLIENT_CERT does not hold a PEM certificate");
      } else {
        cert = GenerateServerCertificate();
      }
    });
  }

  SocketDir dir;
  if (auto st = dir.Create(); !st.ok()) {
    util::LogError(st.error().message());
    if (cert_thread.joinable()) cert_thread.join();
    return 1;
  }

  ShutdownSignal shutdown;
  ProviderServer provider(opts.provider_factory());
  ControllerServer controller(&shutdown);
  StdioServer stdio(&shutdown);

  HealthServer health;

  grpc::ServerBuilder builder;
  builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
  builder.SetMaxSendMessageSize(kMaxMessageBytes);
  // A worker thread that finishes a call stays to wait for the next one, up to this many: with
  // the default of two, every burst of parallel calls (the host makes ten at a time) started new
  // threads and ended them again, ~450 in one plan of 300 resources.
  builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, kMaxIdleWorkers);
  builder.RegisterService(&provider);
  builder.RegisterService(&controller);
  builder.RegisterService(&stdio);
  builder.RegisterService(&health);

  std::shared_ptr<grpc::ServerCredentials> creds = grpc::InsecureServerCredentials();
  std::string cert_field;
  if (cert_thread.joinable()) {
    cert_thread.join();
    if (!cert->ok()) {
      util::LogError(util::Format("setting up TLS: %v", cert->error()));
      return 1;
    }
    const ServerCertificate& c = cert->value();
    grpc::SslServerCredentialsOptions ssl(
        GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    // The host's certificate is the only trusted root: no other client can connect.
    ssl.pem_root_certs = client_cert;
    ssl.pem_key_cert_pairs.push_back({c.key_pem, c.cert_pem});
    creds = grpc::SslServerCredentials(ssl);
    cert_field = Base64NoPadding(c.cert_der);
  }
  builder.AddListeningPort("unix:" + dir.socket_path(), creds);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    util::LogError(util::Format("cannot listen on %s", dir.socket_path()));
    return 1;
  }

  const std::string line = util::Format("%d|%d|unix|%s|grpc|%s\n", kCoreProtocolVersion,
                                        kAppProtocolVersion, dir.socket_path(), cert_field);
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);

  // A host that dies (SIGKILL, a CI time-out) cannot end the plugin: the plugin is reparented
  // and would serve nobody. It notices within kParentCheckMs, cancels what it sends, removes its
  // socket and exits.
  const pid_t host = getppid();
  std::thread watcher([&] {
    while (!shutdown.WaitFor(kParentCheckMs)) {
      if (getppid() == host) continue;
      dir.Remove();
      provider.StopWork();
      util::LogWarning("the host process is gone; the plugin exits");
      _exit(1);
    }
  });

  shutdown.Wait();
  watcher.join();
  server->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
  server->Wait();
  return 0;
}

}  // namespace tfsdk
