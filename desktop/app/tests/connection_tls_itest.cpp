// The service's socket over TLS against devservice's TLS listener with certificates made for the
// run: the run's CA accepted, and no roots, another CA, another host and an expired certificate
// each refused as a tls trouble with the verifier's words; the roots read anew for each try.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "connection_fixture.h"
#include "mendly/base/crypto.h"
#include "mendly/devservice/test_certificates.h"
#include "mendly/platform/posix_backends.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

// Trust roots as the test gives them; counts how often the program asked.
class GivenRoots final : public platform::TrustRoots {
 public:
  explicit GivenRoots(std::vector<platform::DerCertificate> roots) : roots_(std::move(roots)) {}
  platform::OsResult<std::vector<platform::DerCertificate>> root_certificates() override {
    ++asked;
    return roots_;
  }
  std::atomic<int> asked{0};

 private:
  std::vector<platform::DerCertificate> roots_;
};

// The DER form of the first certificate of a PEM text.
platform::DerCertificate der_of(const std::string& pem) {
  const auto begin = pem.find('\n') + 1;
  const auto end = pem.find("-----END");
  std::string body;
  for (char c : pem.substr(begin, end - begin)) {
    if (c != '\n' && c != '\r') body += c;
  }
  auto bytes = base::crypto::base64_decode(body);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? platform::DerCertificate(bytes->begin(), bytes->end()) : platform::DerCertificate{};
}

class ConnectionTlsTest : public ConnectionTest {
 protected:
  static void SetUpTestSuite() {
    auto made = devservice::make_test_certificates();
    ASSERT_TRUE(made.has_value()) << made.error().message;
    certificates_ = new devservice::TestCertificates(std::move(*made));
  }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }

  // devservice again, its TLS listener showing `certificate`; the sign-in goes to its plain port.
  void serve(const devservice::TestServerCertificate& certificate) {
    if (client_) {
      disconnect(*client_);
      ASSERT_TRUE(wait_until([&] { return !client_->running().load(); }));
    }
    service_.reset();
    auto started = devservice::DevService::start(devservice::DevServiceOptions{
        .port = 0,
        .tls =
            devservice::TlsOptions{
                .port = 0, .certificate_pem = certificate.certificate_pem, .key_pem = certificate.key_pem},
        .clock = clock_});
    ASSERT_TRUE(started.has_value()) << started.error().message;
    service_ = std::move(*started);
    core_->auth = std::make_shared<auth::AuthClient>(
        std::make_unique<auth::SystemCredentialStore>(windows_.credentials),
        auth::new_http_transport(service_->base_url()), clock_);
    sign_in();
    events_.clear();
  }
  // The socket on the TLS port, by address or by name.
  [[nodiscard]] ConnectionConfig tls_config(std::string_view host, std::optional<std::string> ca_pem) const {
    auto config = fast_config(fmt::format("wss://{}:{}/ws", host, *service_->tls_port()));
    config.hello_timeout = std::chrono::seconds{5};
    config.silence_timeout = std::chrono::seconds{5};
    if (ca_pem) config.socket_tls = SocketTls{.root_certificates_pem = *ca_pem};
    return config;
  }
  [[nodiscard]] json first_trouble() {
    EXPECT_TRUE(wait_until([&] { return !retry_troubles().empty(); }));
    const auto troubles = retry_troubles();
    return troubles.empty() ? json() : troubles.front();
  }

  static devservice::TestCertificates* certificates_;
};

devservice::TestCertificates* ConnectionTlsTest::certificates_ = nullptr;

TEST_F(ConnectionTlsTest, TheRunsAuthorityIsTrustedByAddressAndByName) {
  serve(certificates_->loopback);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    events_.clear();
    use_config(tls_config(host, certificates_->ca_pem));
    start_connection(*client_);
    ASSERT_TRUE(wait_for_state("online"));
    EXPECT_TRUE(retry_troubles().empty());
    disconnect(*client_);
    ASSERT_TRUE(wait_until([&] { return !client_->running().load(); }));
  }
}

TEST_F(ConnectionTlsTest, EveryCertificateTheVerifierRefusesIsATlsTroubleWithItsWords) {
  struct Case {
    const char* note;
    const devservice::TestServerCertificate* certificate;
    const char* host;
    const char* verifier;
  };
  const Case cases[] = {
      {"signed by another authority", &certificates_->foreign, "127.0.0.1",
       "(unable to get local issuer certificate)"},
      {"for another host, reached by address", &certificates_->other_host, "127.0.0.1",
       "(IP address mismatch)"},
      {"for another host, reached by name", &certificates_->other_host, "localhost", "(hostname mismatch)"},
      {"out of date", &certificates_->expired, "127.0.0.1", "(certificate has expired)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    serve(*c.certificate);
    use_config(tls_config(c.host, certificates_->ca_pem));
    start_connection(*client_);
    const json trouble = first_trouble();
    EXPECT_EQ(trouble["kind"], "tls");
    EXPECT_EQ(trouble["reason"], "A secure connection to the server could not be made.");
    EXPECT_THAT(trouble["detail"].get<std::string>(), HasSubstr("certificate verify failed"));
    EXPECT_THAT(trouble["detail"].get<std::string>(), HasSubstr(c.verifier));
    EXPECT_EQ(service_->ws_status()["hellos"], 0);
  }
}

TEST_F(ConnectionTlsTest, WithoutSettingsOfItsOwnTheSocketTrustsTheRootsOfThatMoment) {
  serve(certificates_->loopback);

  // No roots at all.
  core_->runner.ports.trust_roots = std::make_shared<GivenRoots>(std::vector<platform::DerCertificate>{});
  use_config(tls_config("127.0.0.1", std::nullopt));
  start_connection(*client_);
  json trouble = first_trouble();
  EXPECT_EQ(trouble["kind"], "tls");
  EXPECT_EQ(trouble["detail"], "no trusted root certificate could be loaded");

  // This machine's own roots (the simulated PC's: OpenSSL's default paths) lack the run's CA.
  disconnect(*client_);
  ASSERT_TRUE(wait_until([&] { return !client_->running().load(); }));
  core_->runner.ports.trust_roots = platform::make_posix_trust_roots();
  events_.clear();
  use_config(tls_config("127.0.0.1", std::nullopt));
  start_connection(*client_);
  trouble = first_trouble();
  EXPECT_EQ(trouble["kind"], "tls");
  EXPECT_THAT(trouble["detail"].get<std::string>(), HasSubstr("certificate verify failed"));

  // Once the store holds the run's CA, the next try gets through, and each try reads it again.
  disconnect(*client_);
  ASSERT_TRUE(wait_until([&] { return !client_->running().load(); }));
  const auto roots =
      std::make_shared<GivenRoots>(std::vector<platform::DerCertificate>{der_of(certificates_->ca_pem)});
  core_->runner.ports.trust_roots = roots;
  events_.clear();
  use_config(tls_config("127.0.0.1", std::nullopt));
  start_connection(*client_);
  ASSERT_TRUE(wait_for_state("online"));
  EXPECT_EQ(roots->asked, 1);
  service_->ws_drop();
  ASSERT_TRUE(wait_until([&] { return roots->asked == 2 && (*events_.last_state())["state"] == "online"; }));
}

}  // namespace
}  // namespace mendly::app::core::testing
