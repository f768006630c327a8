#include "rest/trust_store.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "util/format.h"

namespace rest {
namespace {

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

X509_STORE* NewTrustStore(const std::string& extra_ca_file, bool* none) {
  const SystemCAs& system = SystemLocations();
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dirs = std::getenv("SSL_CERT_DIR");
  *none = system.file.empty() && system.dir.empty() && extra_ca_file.empty() &&
          (file == nullptr || *file == '\0') && (dirs == nullptr || *dirs == '\0');
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  if (!system.file.empty()) CAFiles().AddTo(system.file, store);
  if (!system.dir.empty()) X509_STORE_load_path(store, system.dir.c_str());
  if (!extra_ca_file.empty()) CAFiles().AddTo(extra_ca_file, store);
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

}  // namespace rest
