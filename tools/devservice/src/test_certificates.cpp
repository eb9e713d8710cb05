/*
 * Makes, in memory, two certificate authorities and five server certificates with their keys, and
 * returns them as PEM text. make_certificate() builds and signs every one of them;
 * make_authority(), make_server() and make_self_signed() differ in the signer, names and validity
 * they pass to it. An authority has to exist before the servers it signs, and its private key is
 * not part of the result. Failures of OpenSSL calls come back as a "certificate_failed" error that
 * names the step.
 */
#include "mendly/devservice/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace mendly::devservice {
namespace {

// These deleters let unique_ptr free the OpenSSL objects on every early return.
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
struct BioDeleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct ExtensionDeleter {
  void operator()(X509_EXTENSION* extension) const noexcept { X509_EXTENSION_free(extension); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

constexpr long kHour = 60L * 60L;
constexpr long kDay = 24L * kHour;

// OpenSSL queues errors per thread. The oldest entry is reported, as it is the nearest to the
// cause, and the rest are cleared so that a later failure does not report them as its own.
base::Error openssl_failure(std::string_view step) {
  const unsigned long code = ERR_get_error();
  char reason[256] = {};
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  return base::Error{.code = "certificate_failed",
                     .message = fmt::format("Could not make the test certificates ({}: {}).", step,
                                            code != 0 ? reason : "no reason given")};
}

base::Result<Key> new_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return std::unexpected(openssl_failure("key"));
  return key;
}

// One extension in OpenSSL's configuration syntax, with the issuer and subject known for the
// key identifiers.
bool add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  // X509_add_ext() stores a copy, so the extension made here is still ours to free; -1 appends it
  // after those already there.
  const std::unique_ptr<X509_EXTENSION, ExtensionDeleter> extension(
      X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// Both ends are offsets from the moment of signing: {-2 * kDay, -kDay} is a certificate that ended
// a day ago.
struct Validity {
  long from_now;  // seconds, may be negative
  long until_now;
};

// Borrowed pointers, which must outlive the call to make_certificate(). When a certificate is
// given, the key has to be the one that belongs to it, or the signature will not verify against
// it.
struct Signer {
  X509* certificate;  // null: self-signed
  EVP_PKEY* key;
};

// alt_names is read for a server certificate alone, so an authority may pass null.
base::Result<Certificate> make_certificate(EVP_PKEY* key, std::string_view common_name, const char* alt_names,
                                           bool is_ca, Validity validity, Signer signer) {
  Certificate certificate(X509_new());
  if (!certificate) return std::unexpected(openssl_failure("certificate"));
  X509* cert = certificate.get();
  // A random 127-bit serial number: clients refuse a repeated issuer and serial pair.
  BIGNUM* serial = BN_new();
  // The number is written straight into the certificate's own serial field. 127 bits keep it
  // positive and within the 20 bytes that X.509 allows.
  const bool serial_made = serial != nullptr &&
                           BN_rand(serial, 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
                           BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert)) != nullptr;
  // BN_free() accepts null, so this one call serves both success and failure.
  BN_free(serial);
  if (!serial_made) return std::unexpected(openssl_failure("serial number"));

  X509_NAME* name = X509_get_subject_name(cert);
  const std::string cn{common_name};
  // Version 2 means X.509 v3, since the field counts from 0, and extensions need v3. The checks
  // run from left to right, so the common name is already in `name` when a self-signed certificate
  // copies it as its issuer.
  if (X509_set_version(cert, 2) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0) != 1 ||
      X509_set_issuer_name(cert, signer.certificate ? X509_get_subject_name(signer.certificate) : name) !=
          1 ||
      X509_gmtime_adj(X509_getm_notBefore(cert), validity.from_now) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert), validity.until_now) == nullptr ||
      X509_set_pubkey(cert, key) != 1) {
    return std::unexpected(openssl_failure("certificate fields"));
  }
  // A self-signed certificate is its own issuer for the extensions too.
  X509* issuer = signer.certificate ? signer.certificate : cert;
  // The authority branch adds the subject key identifier from which a server's authority key
  // identifier is taken. The && chain stops at the first extension that fails.
  const bool extended =
      is_ca ? add_extension(cert, issuer, NID_basic_constraints, "critical,CA:TRUE") &&
                  add_extension(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                  add_extension(cert, issuer, NID_subject_key_identifier, "hash")
            : add_extension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE") &&
                  add_extension(cert, issuer, NID_key_usage, "critical,digitalSignature") &&
                  add_extension(cert, issuer, NID_ext_key_usage, "serverAuth") &&
                  add_extension(cert, issuer, NID_subject_alt_name, alt_names) &&
                  add_extension(cert, issuer, NID_authority_key_identifier, "keyid");
  if (!extended) return std::unexpected(openssl_failure("certificate extensions"));
  // Signing comes last because the signature covers all the fields and extensions above; a change
  // after it would make the signature wrong. The call returns the signature's size, so 0 is the
  // failure.
  if (X509_sign(cert, signer.key, EVP_sha256()) == 0) return std::unexpected(openssl_failure("signature"));
  return certificate;
}

// `write` prints into a memory BIO and returns whether it worked; `what` names the step in the
// error.
template <typename Write>
base::Result<std::string> pem_of(Write&& write, std::string_view what) {
  const std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  if (!bio || !write(bio.get())) return std::unexpected(openssl_failure(what));
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  if (size <= 0 || data == nullptr) return std::unexpected(openssl_failure(what));
  // `data` points into the BIO's own buffer, so the text is copied before the BIO is freed on
  // return.
  return std::string(data, static_cast<std::size_t>(size));
}

base::Result<std::string> certificate_pem(X509* certificate) {
  return pem_of([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate) == 1; }, "certificate text");
}

base::Result<std::string> key_pem(EVP_PKEY* key) {
  return pem_of(
      [&](BIO* bio) {
        // With no cipher and no passphrase the key is written unencrypted, so it can be loaded
        // without a prompt.
        return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
      },
      "key text");
}

struct Authority {
  Key key;
  Certificate certificate;
};

// The null certificate in Signer makes the authority sign itself with its own key. Starting an
// hour in the past keeps it valid for a client whose clock is a little behind.
base::Result<Authority> make_authority(std::string_view name) {
  MENDLY_TRY(Key key, new_key());
  MENDLY_TRY(Certificate certificate,
             make_certificate(key.get(), name, nullptr, true, Validity{-kHour, 30 * kDay},
                              Signer{nullptr, key.get()}));
  return Authority{.key = std::move(key), .certificate = std::move(certificate)};
}

// Every server gets a fresh key and the same common name; the hosts it stands for are in
// alt_names.
base::Result<TestServerCertificate> make_server(const Authority& authority, const char* alt_names,
                                                Validity validity) {
  MENDLY_TRY(Key key, new_key());
  MENDLY_TRY(Certificate certificate,
             make_certificate(key.get(), "mendly devservice test", alt_names, false, validity,
                              Signer{authority.certificate.get(), authority.key.get()}));
  MENDLY_TRY(std::string certificate_text, certificate_pem(certificate.get()));
  MENDLY_TRY(std::string key_text, key_pem(key.get()));
  return TestServerCertificate{.certificate_pem = std::move(certificate_text),
                               .key_pem = std::move(key_text)};
}

base::Result<TestServerCertificate> make_self_signed(const char* alt_names, Validity validity) {
  MENDLY_TRY(Key key, new_key());
  MENDLY_TRY(Certificate certificate, make_certificate(key.get(), "mendly devservice self-signed test", alt_names,
                                                       false, validity, Signer{nullptr, key.get()}));
  MENDLY_TRY(std::string certificate_text, certificate_pem(certificate.get()));
  MENDLY_TRY(std::string key_text, key_pem(key.get()));
  return TestServerCertificate{.certificate_pem = std::move(certificate_text),
                               .key_pem = std::move(key_text)};
}

}  // namespace

// Against a client that accepts ca_pem and connects to localhost, `loopback` fits, while
// `other_host` has the wrong name, `expired` ended a day ago and `foreign` is signed by the second
// authority. `self_signed_expired` combines a wrong name, a past end and no authority at all.
base::Result<TestCertificates> make_test_certificates() {
  constexpr const char* kLoopback = "IP:127.0.0.1,DNS:localhost";
  constexpr Validity kCurrent{-kHour, 30 * kDay};
  MENDLY_TRY(const Authority run_ca, make_authority("mendly devservice test CA"));
  MENDLY_TRY(const Authority foreign_ca, make_authority("mendly devservice foreign test CA"));
  TestCertificates made;
  MENDLY_TRY(made.ca_pem, certificate_pem(run_ca.certificate.get()));
  MENDLY_TRY(made.foreign_ca_pem, certificate_pem(foreign_ca.certificate.get()));
  MENDLY_TRY(made.loopback, make_server(run_ca, kLoopback, kCurrent));
  MENDLY_TRY(made.other_host, make_server(run_ca, "DNS:other.example", kCurrent));
  MENDLY_TRY(made.expired, make_server(run_ca, kLoopback, Validity{-2 * kDay, -kDay}));
  MENDLY_TRY(made.foreign, make_server(foreign_ca, kLoopback, kCurrent));
  MENDLY_TRY(made.self_signed_expired, make_self_signed("DNS:other.example", Validity{-2 * kDay, -kDay}));
  return made;
}

}  // namespace mendly::devservice
