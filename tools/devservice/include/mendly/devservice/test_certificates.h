#pragma once
// Certificates for TLS tests, made in-process with OpenSSL for one run: a CA of the run and
// server certificates that a client trusting that CA accepts or refuses for a known reason. No
// private key of these is ever written to disk by this code or kept beyond the process.
//
// What callers rely on:
// - Every key is a fresh P-256 key; every certificate is X.509 v3 signed with SHA-256 and
//   carries its names only as subjectAltName entries (what TLS clients check).
// - loopback names IP 127.0.0.1 and DNS localhost and is valid from an hour ago for 30 days;
//   other_host names only "other.example"; expired is loopback's twin that ended yesterday;
//   foreign is loopback's twin signed by another CA (foreign_ca_pem), which the run's CA does
//   not know; self_signed_expired signs itself, names only "other.example" and ended yesterday,
//   as the certificates of network scanners often do.
#include <string>

#include "mendly/base/expected.h"

namespace mendly::devservice {

struct TestServerCertificate {
  std::string certificate_pem;  // the server's certificate alone; the CA is not in the chain
  std::string key_pem;          // PKCS#8, unencrypted
};

struct TestCertificates {
  std::string ca_pem;  // what a client of the run trusts
  TestServerCertificate loopback;
  TestServerCertificate other_host;
  TestServerCertificate expired;
  TestServerCertificate foreign;
  TestServerCertificate self_signed_expired;
  std::string foreign_ca_pem;
};

// Error code "certificate_failed" with OpenSSL's reason.
[[nodiscard]] base::Result<TestCertificates> make_test_certificates();

}  // namespace mendly::devservice
