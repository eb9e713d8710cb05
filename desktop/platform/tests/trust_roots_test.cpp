// The posix trust roots: OpenSSL's bundle file and hashed folder read as DER certificates, each
// root once, with everything that is no certificate left out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mendly/base/crypto.h"
#include "mendly/platform/posix_backends.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/sim/sim_platform.h"
#include "test_support.h"

namespace mendly::platform {
namespace {

using platform::testing::TempFolder;

// Two self-signed roots made for these tests ("Test root one", "Test root two"); no key is kept.
constexpr std::string_view kRootOneBody =
    "MIIBhTCCASugAwIBAgIUAsZprjEfkvm8TIkvh9BofwSwWyQwCgYIKoZIzj0EAwIw"
    "GDEWMBQGA1UEAwwNVGVzdCByb290IG9uZTAeFw0yNjEyMTcwNTExNDdaFw0zNjEy"
    "MTQwNTExNDdaMBgxFjAUBgNVBAMMDVRlc3Qgcm9vdCBvbmUwWTATBgcqhkjOPQIB"
    "BggqhkjOPQMBBwNCAAR3663c6GZs6qTN4y5igh5V5rJ8E9wi+aWDgsWhhIMsTx8w"
    "iDhtvOPKG6i/+RFm7E6PDPXTLdnX52kuinVQSHAbo1MwUTAdBgNVHQ4EFgQUe6ev"
    "oPRbMjszzVoYV63U89ymcdQwHwYDVR0jBBgwFoAUe6evoPRbMjszzVoYV63U89ym"
    "cdQwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiBRnlAu2ENmz5Ea"
    "6AIafXFvoF+zGmEDQFaWkqgPAtr6+AIhAO34TSUfML7z24PER3cEvExzhc3PnAR5"
    "G1LzsarVOX5O";
constexpr std::string_view kRootTwoBody =
    "MIIBhTCCASugAwIBAgIUcS4MABvOzhBTjBMeKF2KLWyd8S4wCgYIKoZIzj0EAwIw"
    "GDEWMBQGA1UEAwwNVGVzdCByb290IHR3bzAeFw0yNjEyMTcwNTExNDdaFw0zNjEy"
    "MTQwNTExNDdaMBgxFjAUBgNVBAMMDVRlc3Qgcm9vdCB0d28wWTATBgcqhkjOPQIB"
    "BggqhkjOPQMBBwNCAARMAZg5eXTg+y2M+thyiwxbBvvx17n4FzhS2RCHrN/XjSVb"
    "tbMWb4RIkr+uFM5+ahdMys32KGC9ktXa1/6bcz2vo1MwUTAdBgNVHQ4EFgQUtijw"
    "NCSZxHKVVMSKNVuc0YJX7AQwHwYDVR0jBBgwFoAUtijwNCSZxHKVVMSKNVuc0YJX"
    "7AQwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiA389kZ0kcFmVba"
    "xCKpxOedzlSTcee6Gsz0ek6AVrswxAIhANRxtp/OgDJQNxR8tFI/l6wTa5Dl3DiW"
    "c8sNAIWbPfuY";

// The body is cut every 64 characters and is not checked, so a test can also build a block whose
// content is not Base64. kRootOneBody has 524 characters, which gives nine lines, the last one of
// 12. The label goes into both marker lines, so they match.
std::string pem(std::string_view body, std::string_view label = "CERTIFICATE") {
  std::string text = "-----BEGIN " + std::string(label) + "-----\n";
  for (std::size_t at = 0; at < body.size(); at += 64) text += std::string(body.substr(at, 64)) + "\n";
  return text + "-----END " + std::string(label) + "-----\n";
}

// Gives the bytes a test expects for a root. A body that does not decode is recorded as a failure
// and returned as an empty certificate, so the error case is never dereferenced. ASSERT_TRUE
// cannot stand here, because it returns without a value.
DerCertificate der(std::string_view body) {
  auto bytes = base::crypto::base64_decode(body);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? DerCertificate(bytes->begin(), bytes->end()) : DerCertificate{};
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed by the end
// of the statement and the next line of a test can read the file.
void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Only the paths are formed here. Neither the bundle nor the folder exists until a test creates
// it, so each test chooses which parts of the store are present. temp_ has to stay declared first,
// because the other two members are initialised from its path.
class PosixTrustRootsTest : public ::testing::Test {
 protected:
  TempFolder temp_{"mendly-roots"};
  std::filesystem::path bundle_ = temp_.path() / "cert.pem";
  std::filesystem::path folder_ = temp_.path() / "certs";
};

TEST_F(PosixTrustRootsTest, ReadsTheBundleAndTheHashedNamesOfTheFolderEachRootOnce) {
  // The bundle as distributions write it: comments, another kind of PEM block, a broken block.
  write_file(bundle_, "# Test root one\n" + pem(kRootOneBody) + pem("AAAA", "X509 CRL") +
                          pem("not base64 at all!", "CERTIFICATE") + "text between blocks\n" +
                          pem(kRootTwoBody));
  std::filesystem::create_directory(folder_);
  // Equal content under another name must not add a second entry: root one stays a single element,
  // at its place from the bundle.
  write_file(folder_ / "de47542c.0", pem(kRootOneBody));   // the same root again
  write_file(folder_ / "0badc0de.r0", pem(kRootTwoBody));  // a CRL's name: not opened
  write_file(folder_ / "extra.pem", pem(kRootTwoBody));    // no hashed name: not opened

  const auto roots = make_posix_trust_roots(bundle_, folder_)->root_certificates();

  ASSERT_TRUE(roots.has_value()) << roots.error().rendered();
  // ElementsAre also fixes the order, here that of the blocks in the bundle. Root two stands after
  // the CRL and the broken block, so its presence shows that neither of them ends the reading.
  EXPECT_THAT(*roots, ::testing::ElementsAre(der(kRootOneBody), der(kRootTwoBody)));
}

TEST_F(PosixTrustRootsTest, FolderAloneGivesItsHashedCertificatesInNameOrder) {
  std::filesystem::create_directory(folder_);
  // The files are written in the opposite order to their names, so a result in order of creation
  // would fail. The bundle is never written, and its absence must not keep the folder from being
  // read.
  write_file(folder_ / "ffffffff.0", pem(kRootOneBody));
  // The number after the dot need not be 0: this name counts although there is no "0000000a.0"
  // beside it.
  write_file(folder_ / "0000000a.1", pem(kRootTwoBody));

  const auto roots = make_posix_trust_roots(bundle_, folder_)->root_certificates();

  ASSERT_TRUE(roots.has_value()) << roots.error().rendered();
  EXPECT_THAT(*roots, ::testing::ElementsAre(der(kRootTwoBody), der(kRootOneBody)));
}

TEST_F(PosixTrustRootsTest, MissingStoreIsNoRootsAndAnUnreadableOneIsAnError) {
  // Neither path exists yet. That is a success with an empty list, which a caller can tell apart
  // from the error below.
  const auto none = make_posix_trust_roots(bundle_, folder_)->root_certificates();
  ASSERT_TRUE(none.has_value()) << none.error().rendered();
  EXPECT_TRUE(none->empty());

  // A folder where the bundle should be opens but cannot be read.
  std::filesystem::create_directory(bundle_);
  // On POSIX systems a folder can be opened read-only, but reading it as a file fails. The error
  // therefore names "read", and it is returned instead of an empty list.
  const auto unreadable = make_posix_trust_roots(bundle_, folder_)->root_certificates();
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().call, "read");
}

// The simulated PC trusts what OpenSSL's default paths hold, looked up on every call.
TEST_F(PosixTrustRootsTest, SimulatedPcFollowsOpensslsPathVariablesOnEveryCall) {
  write_file(bundle_, pem(kRootOneBody));
  ASSERT_EQ(::setenv("SSL_CERT_FILE", bundle_.c_str(), 1), 0);
  // The folder is never created. Pointing the variable at it keeps the certificates of the machine
  // running the test out of the result.
  ASSERT_EQ(::setenv("SSL_CERT_DIR", folder_.c_str(), 1), 0);
  auto pc = sim::SimPcBuilder().user("ana").open(temp_.path() / "pc");
  ASSERT_TRUE(pc.has_value()) << pc.error().message;
  const auto port = sim::make_sim_platform(**pc).trust_roots;

  const auto first = port->root_certificates();
  // The same port is asked again after the bundle has changed. Roots kept from the first call, or
  // loaded when the platform was made, would give root one twice.
  write_file(bundle_, pem(kRootTwoBody));
  const auto second = port->root_certificates();
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");

  // The variables belong to the whole process, so they are unset before this check, which leaves
  // the test early when it fails.
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_THAT(*first, ::testing::ElementsAre(der(kRootOneBody)));
  EXPECT_THAT(*second, ::testing::ElementsAre(der(kRootTwoBody)));
}

}  // namespace
}  // namespace mendly::platform
