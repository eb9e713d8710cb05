#pragma once
// TrustRoots: the root certificates this PC trusts for TLS server certificates, read anew on
// each call so that a change of the machine's trust applies from the next connection on.
//
// What callers rely on:
// - root_certificates() gives each trusted root as its DER bytes, without duplicates, in the
//   order the store lists them. An empty or missing store gives an empty list, not an error;
//   the caller decides what having no roots means.
// - A store that exists but cannot be read gives the OsError of the failed call.
//
// Win32 backend: CertOpenSystemStoreW(0, L"ROOT"), CertEnumCertificatesInStore (pbCertEncoded,
// cbCertEncoded of each CERT_CONTEXT), CertCloseStore.
// Posix backend: OpenSSL's default verify paths, as SSL_CTX_set_default_verify_paths finds them
// (SSL_CERT_FILE and SSL_CERT_DIR when set): every PEM certificate of the file, and of the
// folder every file named as OpenSSL's hashed look-up names them (<8 hex digits>.<digit>).
#include <cstdint>
#include <vector>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

using DerCertificate = std::vector<std::uint8_t>;

class TrustRoots {
 public:
  virtual ~TrustRoots() = default;

  [[nodiscard]] virtual OsResult<std::vector<DerCertificate>> root_certificates() = 0;
};

}  // namespace mendly::platform
