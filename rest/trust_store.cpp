#include "rest/trust_store.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The certificates and CRLs of one PEM CA file. Decoding the certificates is what costs: those of
// a system bundle (about 150) take tens of milliseconds of CPU, while a handshake needs one or two
// of them. So the certificates are only indexed by subject here, and decoded when a handshake
// first asks for their subject (see BundleLookup). CRLs, rare in such files, are decoded at once.
class CABundle {
 public:
  explicit CABundle(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return;
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    while (PEM_read_bio(bio, &name, &header, &data, &len) == 1) {
      std::string_view kind(name);
      std::string_view der(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
      // A block with headers is encrypted, which no certificate or CRL is.
      if (*header == '\0') {
        if (kind == "CERTIFICATE" || kind == "X509 CERTIFICATE") {
          Index(der, false);
        } else if (kind == "TRUSTED CERTIFICATE") {
          Index(der, true);
        } else if (kind == "X509 CRL") {
          const unsigned char* p = data;
          if (X509_CRL* crl = d2i_X509_CRL(nullptr, &p, len); crl != nullptr) crls_.push_back(crl);
        }
      }
      OPENSSL_free(name);
      OPENSSL_free(header);
      OPENSSL_free(data);
    }
    BIO_free(bio);
    std::sort(certs_.begin(), certs_.end(),
              [](const Cert& a, const Cert& b) { return a.hash < b.hash; });
  }

  ~CABundle() {
    for (Cert& c : certs_) X509_free(c.decoded);
    for (X509_CRL* crl : crls_) X509_CRL_free(crl);
  }

  CABundle(const CABundle&) = delete;
  CABundle& operator=(const CABundle&) = delete;

  const std::vector<X509_CRL*>& crls() const { return crls_; }

  // Adds to `store` every certificate of the file whose subject is `name`; false when there is
  // none. Safe to call from any thread.
  bool AddMatching(X509_STORE* store, const X509_NAME* name) const {
    std::optional<unsigned long> hash = HashOf(name);
    if (!hash.has_value()) return false;
    auto it = std::lower_bound(certs_.begin(), certs_.end(), *hash,
                               [](const Cert& c, unsigned long h) { return c.hash < h; });
    bool found = false;
    std::lock_guard<std::mutex> lock(mu_);
    for (; it != certs_.end() && it->hash == *hash; ++it) {
      X509* cert = Decoded(*it);
      if (cert != nullptr && X509_NAME_cmp(X509_get_subject_name(cert), name) == 0 &&
          X509_STORE_add_cert(store, cert) == 1) {
        found = true;
      }
    }
    return found;
  }

 private:
  struct Cert {
    unsigned long hash = 0;  // of the subject, as OpenSSL's hashed directories name files
    std::string der;
    bool trusted = false;  // a TRUSTED CERTIFICATE block: the certificate and its trust settings
    X509* decoded = nullptr;
    bool undecodable = false;
  };

  static std::optional<unsigned long> HashOf(const X509_NAME* name) {
    int ok = 0;
    unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
    if (ok == 0) return std::nullopt;
    return hash;
  }

  // Reads a DER header at `p`: the tag, and the length of the contents, which must fit before
  // `end`. Only the forms a certificate is made of: one-byte tags and definite lengths.
  static bool ReadHeader(const unsigned char*& p, const unsigned char* end, unsigned char* tag,
                         size_t* length) {
    if (end - p < 2) return false;
    *tag = *p++;
    size_t n = *p++;
    if ((n & 0x80) != 0) {
      size_t bytes = n & 0x7f;
      if (bytes == 0 || bytes > 4 || static_cast<size_t>(end - p) < bytes) return false;
      n = 0;
      while (bytes-- > 0) n = (n << 8) | *p++;
    }
    if (n > static_cast<size_t>(end - p)) return false;
    *length = n;
    return true;
  }

  // The DER of a certificate's subject name, found without decoding the certificate: the sixth
  // field of its TBSCertificate, or the fifth when the version is left out. Empty for bytes that
  // are not laid out as a certificate.
  static std::string_view SubjectOf(std::string_view der) {
    constexpr unsigned char kSequence = 0x30, kVersion = 0xa0;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* end = p + der.size();
    unsigned char tag = 0;
    size_t length = 0;
    if (!ReadHeader(p, end, &tag, &length) || tag != kSequence) return {};  // Certificate
    end = p + length;
    if (!ReadHeader(p, end, &tag, &length) || tag != kSequence) return {};  // TBSCertificate
    end = p + length;
    const unsigned char* field = p;
    if (!ReadHeader(p, end, &tag, &length)) return {};
    if (tag == kVersion) {
      p += length;
      field = p;
      if (!ReadHeader(p, end, &tag, &length)) return {};
    }
    // Past the serial number, the signature algorithm, the issuer and the validity.
    for (int i = 0; i < 4; ++i) {
      p += length;
      field = p;
      if (!ReadHeader(p, end, &tag, &length)) return {};
    }
    if (tag != kSequence) return {};
    return {reinterpret_cast<const char*>(field), static_cast<size_t>(p + length - field)};
  }

  void Index(std::string_view der, bool trusted) {
    std::string_view subject = SubjectOf(der);
    if (subject.empty()) return;
    const auto* p = reinterpret_cast<const unsigned char*>(subject.data());
    X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(subject.size()));
    if (name == nullptr) return;
    std::optional<unsigned long> hash = HashOf(name);
    X509_NAME_free(name);
    if (hash.has_value())
      certs_.push_back({.hash = *hash, .der = std::string(der), .trusted = trusted});
  }

  // The certificate, decoded on first use; nullptr if its bytes do not decode. Called under mu_.
  static X509* Decoded(Cert& c) {
    if (c.decoded == nullptr && !c.undecodable) {
      // A certificate that does not decode leaves nothing on the caller's error queue, which
      // the TLS library reads to describe a failed handshake.
      ERR_set_mark();
      const auto* p = reinterpret_cast<const unsigned char*>(c.der.data());
      long n = static_cast<long>(c.der.size());
      c.decoded = c.trusted ? d2i_X509_AUX(nullptr, &p, n) : d2i_X509(nullptr, &p, n);
      c.undecodable = c.decoded == nullptr;
      ERR_pop_to_mark();
    }
    return c.decoded;
  }

  mutable std::mutex mu_;
  mutable std::vector<Cert> certs_;  // sorted by hash; decoded on demand under mu_
  std::vector<X509_CRL*> crls_;
};

// The CA files a store trusts. A store has one lookup of this method, the first it consults: for
// a subject the store does not hold yet, it adds the matching certificates of each file.
using CABundles = std::vector<std::shared_ptr<const CABundle>>;

int LookUpBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                    X509_OBJECT* ret) {
  auto* bundles = static_cast<CABundles*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (type != X509_LU_X509 || bundles == nullptr || store == nullptr) return 0;
  bool found = false;
  for (const auto& bundle : *bundles) found = bundle->AddMatching(store, name) || found;
  if (!found) return 0;
  // The answer is the store's own copy, as the built-in lookups give it: set1 takes a reference
  // and so does the caller, so one is given back at once (the store keeps the certificate).
  X509_STORE_lock(store);
  X509_OBJECT* obj =
      X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  X509* cert = obj == nullptr ? nullptr : X509_OBJECT_get0_X509(obj);
  int ok = cert != nullptr ? X509_OBJECT_set1_X509(ret, cert) : 0;
  X509_STORE_unlock(store);
  if (ok == 1) X509_free(cert);
  return ok;
}

void FreeBundles(X509_LOOKUP* lookup) {
  delete static_cast<CABundles*>(X509_LOOKUP_get_method_data(lookup));
}

X509_LOOKUP_METHOD* BundleLookup() {
  static X509_LOOKUP_METHOD* method = [] {  // never freed: stores may outlive statics
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("CA files, decoded on demand");
    if (m != nullptr) {
      X509_LOOKUP_meth_set_get_by_subject(m, LookUpBySubject);
      X509_LOOKUP_meth_set_free(m, FreeBundles);
    }
    return m;
  }();
  return method;
}

// Each CA file is read into a CABundle once per process, as a process makes more than one
// transport (often with SSL_CERT_FILE naming the system bundle again). The file is read each time
// and indexed again when its bytes differ from the indexed ones.
class CAFileCache {
 public:
  // Makes `store` trust the certificates and CRLs of the PEM file at `path`, through `lookup`
  // (the store's BundleLookup); an unreadable file adds nothing.
  void AddTo(const std::string& path, X509_STORE* store, X509_LOOKUP* lookup) {
    std::optional<std::string> content = ReadFile(path);
    if (!content.has_value()) return;
    std::shared_ptr<const CABundle> bundle;
    {
      std::lock_guard<std::mutex> lock(mu_);
      Entry& e = entries_[path];
      if (e.bundle == nullptr || e.content != *content) {
        e.bundle = std::make_shared<const CABundle>(*content);
        e.content = std::move(*content);
      }
      bundle = e.bundle;
    }
    for (X509_CRL* crl : bundle->crls()) X509_STORE_add_crl(store, crl);
    auto* bundles = static_cast<CABundles*>(X509_LOOKUP_get_method_data(lookup));
    if (bundles == nullptr) {
      bundles = new CABundles();
      X509_LOOKUP_set_method_data(lookup, bundles);
    }
    bundles->push_back(std::move(bundle));
  }

 private:
  struct Entry {
    std::string content;
    std::shared_ptr<const CABundle> bundle;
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

namespace {

// The directories SSL_CERT_DIR names (a colon-separated list), empty entries left out.
std::vector<std::string> CertDirs() {
  std::vector<std::string> out;
  const char* dirs = std::getenv("SSL_CERT_DIR");
  std::string_view rest(dirs == nullptr ? "" : dirs);
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    if (colon != 0) out.emplace_back(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
  }
  return out;
}

}  // namespace

X509_STORE* NewTrustStore(const std::string& extra_ca_file, bool* none) {
  const SystemCAs& system = SystemLocations();
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dirs = std::getenv("SSL_CERT_DIR");
  *none = system.file.empty() && system.dir.empty() && extra_ca_file.empty() &&
          (file == nullptr || *file == '\0') && (dirs == nullptr || *dirs == '\0');
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  // The CA files' lookup comes before any directory's, so that their certificates win.
  X509_LOOKUP* files =
      BundleLookup() == nullptr ? nullptr : X509_STORE_add_lookup(store, BundleLookup());
  auto add_file = [&](const std::string& path) {
    if (files != nullptr) CAFiles().AddTo(path, store, files);
  };
  if (!system.file.empty()) add_file(system.file);
  if (!system.dir.empty()) X509_STORE_load_path(store, system.dir.c_str());
  if (!extra_ca_file.empty()) add_file(extra_ca_file);
  if (file != nullptr && *file != '\0') add_file(file);
  for (const std::string& dir : CertDirs()) X509_STORE_load_path(store, dir.c_str());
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

std::string UntrustedCertificateHint() {
  std::string out =
      "; the provider trusts the system's CA certificates and those of SSL_CERT_FILE (a PEM file) "
      "and SSL_CERT_DIR (directories of them): add the CA that signed the API's certificate there";
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    std::FILE* f = std::fopen(file, "rb");
    if (f == nullptr) {
      out += util::Format("; SSL_CERT_FILE names %q, which cannot be read (%s)", file,
                          std::strerror(errno));
    } else {
      // Enough to tell a PEM bundle from some other file named by mistake.
      std::string head(1 << 16, '\0');
      head.resize(std::fread(head.data(), 1, head.size(), f));
      std::fclose(f);
      if (head.find("-----BEGIN ") == std::string::npos) {
        out += util::Format("; SSL_CERT_FILE names %q, which holds no PEM certificate", file);
      }
    }
  }
  for (const std::string& dir : CertDirs()) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      out += util::Format("; SSL_CERT_DIR names %q, which is not a directory", dir);
    }
  }
  return out;
}

}  // namespace rest
