/*
 * Builds a self-signed P-256 certificate in memory with OpenSSL and returns it as PEM and DER,
 * alongside helpers that encode bytes as unpadded base64 and test whether text parses as a PEM
 * certificate. Generation runs from key to certificate fields, extensions, signature and
 * serialisation; the fields must be complete before signing because the signature covers them.
 * Objects owned here sit in smart pointers, so an early return frees them. A failing OpenSSL call
 * is turned into a util::Error from OpenSSL's per-thread error queue.
 */
#include "tfsdk/internal/tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "util/format.h"

namespace tfsdk {
namespace {

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Reports the oldest queued error and then empties the queue, so a later failure cannot pick up a
// stale one. When nothing is queued the text stays "unknown error".
util::Error SslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof(buf));
  ERR_clear_error();
  return util::Error(util::Format("%s: %s", what, buf), util::ErrorKind::kInternal);
}

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so the extension built here is still freed on return; -1 appends it after the
// existing ones.
util::Status AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1)
    return SslError("adding certificate extension");
  return util::Status::Ok();
}

// The pointer from BIO_get_mem_data refers to the BIO's own buffer, so the bytes are copied out
// before the caller frees the BIO.
util::Result<std::string> BioContents(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  if (len < 0) return SslError("reading memory buffer");
  return std::string(data, static_cast<size_t>(len));
}

}  // namespace

util::Result<ServerCertificate> GenerateServerCertificate() {
  PKey key(EVP_EC_gen("P-256"));
  if (!key) return SslError("generating key");

  X509Ptr cert(X509_new());
  if (!cert) return SslError("allocating certificate");
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);

  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof(serial_bytes)) != 1) return SslError("generating serial");
  serial_bytes[0] &= 0x7f;  // keep the serial positive
  // The bytes are read big-endian, so the bit cleared above is the number's top bit: a first byte
  // of 0xff becomes 0x7f.
  BnPtr serial(BN_bin2bn(serial_bytes, sizeof(serial_bytes), nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) {
    return SslError("setting serial");
  }

  // Comes to 946,080,000 seconds, which fits even a 32-bit long. Years count as 365 days, so the
  // end falls about a week short of 30 calendar years.
  constexpr long kThirtyYears = 30L * 365 * 24 * 3600;
  // Both offsets are relative to the current time. Starting 30 seconds back lets a peer whose
  // clock runs slightly behind accept the certificate at once.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -30) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), kThirtyYears)) {
    return SslError("setting validity");
  }

  // This pointer belongs to the certificate: entries added through it change the subject in place,
  // and it must not be freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("terraform-plugin"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // The name is copied, so this has to follow both entries for issuer and subject to match.
  if (X509_set_issuer_name(cert.get(), name) != 1) return SslError("setting issuer");
  if (X509_set_pubkey(cert.get(), key.get()) != 1) return SslError("setting public key");

  UTIL_RETURN_IF_ERROR(AddExtension(cert.get(), NID_subject_alt_name, "DNS:localhost"));
  UTIL_RETURN_IF_ERROR(AddExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE"));
  UTIL_RETURN_IF_ERROR(
      AddExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign"));
  UTIL_RETURN_IF_ERROR(AddExtension(cert.get(), NID_ext_key_usage, "serverAuth,clientAuth"));

  // X509_sign returns the signature's length, so success is a positive number rather than exactly
  // 1. A field changed after this point would invalidate the signature.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return SslError("signing certificate");

  ServerCertificate out;
  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1) {
    return SslError("writing certificate");
  }
  auto cert_pem = BioContents(cert_bio.get());
  if (!cert_pem.ok()) return cert_pem.error();
  out.cert_pem = std::move(*cert_pem);

  BioPtr key_bio(BIO_new(BIO_s_mem()));
  // The null cipher and callback mean the key is written unencrypted, with no passphrase.
  if (!key_bio || PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                           nullptr) != 1) {
    return SslError("writing key");
  }
  auto key_pem = BioContents(key_bio.get());
  if (!key_pem.ok()) return key_pem.error();
  out.key_pem = std::move(*key_pem);

  // The first call, with no output buffer, only measures the encoding; the second writes it into
  // the string sized from that.
  int der_len = i2d_X509(cert.get(), nullptr);
  if (der_len <= 0) return SslError("encoding certificate");
  out.cert_der.resize(static_cast<size_t>(der_len));
  // i2d_X509 advances the pointer it is given past the written bytes, so it gets a separate
  // variable.
  unsigned char* p = reinterpret_cast<unsigned char*>(out.cert_der.data());
  i2d_X509(cert.get(), &p);
  return out;
}

std::string Base64NoPadding(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. Four input bytes reserve 4 * 2 + 1 = 9; n is then 8, and dropping
  // "==" leaves 6.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

bool IsCertificatePem(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return false;
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  // A failed parse leaves entries in the error queue, which the next SslError would otherwise
  // report as its own.
  ERR_clear_error();
  return cert != nullptr;
}

}  // namespace tfsdk
