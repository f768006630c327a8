// The CA certificates a transport trusts: the system's (found where the common Linux layouts keep
// them), an optional extra CA file, SSL_CERT_FILE and the directories of SSL_CERT_DIR, gathered
// into one OpenSSL store. Each CA file is read into an index of its certificates once per process
// (again only when its bytes change), and a certificate is decoded when a handshake first needs
// it, not when the store is made.
//
//   bool none = false;
//   X509_STORE* trust = rest::NewTrustStore(options.extra_ca_file, &none);
#ifndef REST_TRUST_STORE_H_
#define REST_TRUST_STORE_H_

#include <openssl/types.h>

#include <string>

namespace rest {

// The system's trusted CA certificates, as found by FindSystemCAs: a bundle file or, on a system
// that has none, a directory of certificates in the hashed layout. Both empty when none was found.
struct SystemCAs {
  std::string file;
  std::string dir;
};

// Looks for the system's CA certificates where the common Linux layouts keep them (Debian and
// Ubuntu, Fedora, RHEL and Amazon Linux, SUSE, Alpine), under `root` (empty: the file system's
// root): the first bundle file that can be read wins, else the first directory that exists.
SystemCAs FindSystemCAs(const std::string& root = "");

// A new store of the trusted CAs: the system's (FindSystemCAs, looked up once per process), then
// `extra_ca_file`, SSL_CERT_FILE and the directories of SSL_CERT_DIR. Unreadable locations are
// skipped. `*none` tells whether there was no location to look at, not even an unreadable one.
// The caller owns the store (X509_STORE_free); nullptr when OpenSSL cannot make one.
X509_STORE* NewTrustStore(const std::string& extra_ca_file, bool* none);

// The error of a transport that has no CA to trust at all, naming where it looked.
std::string NoTrustedCAsError();

// What follows the text of a failed verification of a server's certificate chain: where trusted
// CAs come from, how to add one, and which of SSL_CERT_FILE and SSL_CERT_DIR (as set now) cannot
// be used, since an unreadable location is skipped without a word when the store is made. Begins
// with "; ".
std::string UntrustedCertificateHint();

}  // namespace rest

#endif  // REST_TRUST_STORE_H_
