#include "tfsdk/serve.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <grpcpp/grpcpp.h>
#include <grpcpp/health_check_service_interface.h>

#include "tfsdk/crash.h"
#include "tfsdk/grpc_provider.h"
#include "tfsdk/tls.h"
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
constexpr auto kShutdownGrace = std::chrono::milliseconds(500);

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
  ~SocketDir() {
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
      return util::Error(util::Format("creating socket directory in %s: %s", base, strerror(errno)));
    }
    dir_ = templ;
    chmod(dir_.c_str(), 0700);
    socket_path_ = dir_ + "/plugin.sock";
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

  const std::string versions = Getenv("PLUGIN_PROTOCOL_VERSIONS");
  if (!versions.empty() && !OffersProtocol(versions, kAppProtocolVersion)) {
    util::LogWarning(util::Format("host offers protocol versions %s; serving version %d",
                                  versions, kAppProtocolVersion));
  }

  std::shared_ptr<grpc::ServerCredentials> creds;
  std::string cert_field;
  const std::string client_cert = Getenv("PLUGIN_CLIENT_CERT");
  if (!client_cert.empty()) {
    if (!IsCertificatePem(client_cert)) {
      util::LogError("PLUGIN_CLIENT_CERT does not hold a PEM certificate");
      return 1;
    }
    auto cert = GenerateServerCertificate();
    if (!cert.ok()) {
      util::LogError(util::Format("generating the server certificate: %v", cert.error()));
      return 1;
    }
    grpc::SslServerCredentialsOptions ssl(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
    // The host's certificate is the only trusted root: no other client can connect.
    ssl.pem_root_certs = client_cert;
    ssl.pem_key_cert_pairs.push_back({cert->key_pem, cert->cert_pem});
    creds = grpc::SslServerCredentials(ssl);
    cert_field = Base64NoPadding(cert->cert_der);
  } else {
    creds = grpc::InsecureServerCredentials();
  }

  SocketDir dir;
  if (auto st = dir.Create(); !st.ok()) {
    util::LogError(st.error().message());
    return 1;
  }

  ShutdownSignal shutdown;
  ProviderServer provider(opts.provider_factory());
  ControllerServer controller(&shutdown);
  StdioServer stdio(&shutdown);

  grpc::EnableDefaultHealthCheckService(true);
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + dir.socket_path(), creds);
  builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
  builder.SetMaxSendMessageSize(kMaxMessageBytes);
  builder.RegisterService(&provider);
  builder.RegisterService(&controller);
  builder.RegisterService(&stdio);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    util::LogError(util::Format("cannot listen on %s", dir.socket_path()));
    return 1;
  }
  if (auto* health = server->GetHealthCheckService()) health->SetServingStatus("plugin", true);

  const std::string line = util::Format("%d|%d|unix|%s|grpc|%s\n", kCoreProtocolVersion,
                                        kAppProtocolVersion, dir.socket_path(), cert_field);
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);

  shutdown.Wait();
  server->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
  server->Wait();
  return 0;
}

}  // namespace tfsdk
