// The plugin's side of the host's automatic mutual TLS: a fresh self-signed server certificate for
// each process, and the encoding the handshake line carries it in.
#ifndef TFSDK_INTERNAL_TLS_H_
#define TFSDK_INTERNAL_TLS_H_

#include <string>
#include <string_view>

#include "util/error.h"

namespace tfsdk {

struct ServerCertificate {
  std::string cert_pem;  // the certificate, PEM
  std::string key_pem;   // its private key, PEM (PKCS#8); never logged
  std::string cert_der;  // the certificate, DER
};

// Generates an ECDSA P-256 key and a self-signed certificate for it: subject and issuer
// "O=terraform-plugin, CN=localhost", subjectAltName DNS:localhost, extended key usage serverAuth
// and clientAuth (so the same kind of certificate can stand in for the host in tests),
// valid from 30 seconds ago for 30 years, a random 128-bit serial, signed with SHA-256.
// On failure returns the OpenSSL error text.
util::Result<ServerCertificate> GenerateServerCertificate();

// Standard-alphabet base64 with the trailing '=' padding removed, as the handshake line needs.
std::string Base64NoPadding(std::string_view bytes);

// True when `pem` holds at least one parseable X.509 certificate.
bool IsCertificatePem(std::string_view pem);

}  // namespace tfsdk

#endif  // TFSDK_INTERNAL_TLS_H_
