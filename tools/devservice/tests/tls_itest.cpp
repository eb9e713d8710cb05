// The TLS listener: the run's CA accepted, and a certificate for another host, an out-of-date one
// and one of another CA refused, for the WebSocket and for plain requests alike; the session
// behind it is the same service as on the plain port.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mendly/devservice/devservice.h"
#include "mendly/devservice/loopback_client.h"
#include "mendly/devservice/test_certificates.h"
#include "tests/ws_client.h"

namespace mendly::devservice::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Starts services that serve different certificates and reaches each with both a WebSocket client
// and a plain HTTPS request that trust one CA. The certificates are made once for the whole suite
// and shared through a static pointer, which has to be filled before a test takes addresses inside
// it. Each test starts its own service through start_with or directly, and owns it, so the service
// ends with the test or with the table row.
class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = make_test_certificates();
    ASSERT_TRUE(made.has_value()) << made.error().message;
    certificates_ = std::make_unique<TestCertificates>(std::move(*made));
  }
  static void TearDownTestSuite() { certificates_.reset(); }

  // Returns null when the start fails. It returns a value, so it can only use EXPECT here, and
  // callers must ASSERT the pointer before using it.
  static std::unique_ptr<DevService> start_with(const TestServerCertificate& certificate) {
    DevServiceOptions options;
    // Port 0 lets the system choose a free port; the real one is read back from tls_port().
    options.tls =
        TlsOptions{.port = 0, .certificate_pem = certificate.certificate_pem, .key_pem = certificate.key_pem};
    auto started = DevService::start(std::move(options));
    EXPECT_TRUE(started.has_value()) << started.error().message;
    return started ? std::move(*started) : nullptr;
  }

  static std::unique_ptr<TestCertificates> certificates_;
};

// The static member needs this definition outside the class. It stays empty until SetUpTestSuite
// has run.
std::unique_ptr<TestCertificates> TlsTest::certificates_;

// The client trusts the same CA in every row. Only the certificate served and the name checked
// change, so a refusal comes down to one of these two.
TEST_F(TlsTest, TheRunsCaIsTrustedAndNothingElse) {
  struct Case {
    const char* note;
    const TestServerCertificate* served;
    // Goes into the WebSocket client's name check and into the URL of the HTTPS request; both
    // reach the same service on this machine.
    const char* host;  // the name the client checks
    bool accepted;
  };
  // One certificate has to be good for both the address and the name localhost. The three refused
  // rows differ in cause: wrong name, wrong dates, wrong issuer.
  const Case cases[] = {
      {"the run's CA, for 127.0.0.1", &certificates_->loopback, "127.0.0.1", true},
      {"the run's CA, for localhost", &certificates_->loopback, "localhost", true},
      {"a certificate for another host", &certificates_->other_host, "127.0.0.1", false},
      {"an out-of-date certificate", &certificates_->expired, "127.0.0.1", false},
      {"a certificate of another CA", &certificates_->foreign, "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // A new service for each row, as the certificate is fixed at the start. The client is declared
    // after it and so goes away first.
    const auto service = start_with(*c.served);
    ASSERT_TRUE(service);
    ASSERT_TRUE(service->tls_port().has_value());
    EXPECT_EQ(service->tls_base_url(), "https://127.0.0.1:" + std::to_string(*service->tls_port()));

    // Both connections are tried before the results are looked at, so each row covers the
    // WebSocket and the plain request.
    const auto client = WsClient::connect(
        WsConnect{.port = *service->tls_port(), .ca_pem = certificates_->ca_pem, .host = c.host});
    const auto reply =
        http_send(HttpCall{.url = fmt::format("https://{}:{}/__test/ws/status", c.host, *service->tls_port()),
                           .ca_pem = certificates_->ca_pem});
    if (c.accepted) {
      EXPECT_TRUE(client.has_value()) << client.error();
      ASSERT_TRUE(reply.has_value()) << reply.error().message;
      EXPECT_EQ(reply->status, 200);
    } else {
      ASSERT_FALSE(client.has_value());
      // The prefix shows that the handshake itself failed, and not a timeout or an HTTP status.
      // The reason behind it is left open, as it is the TLS library's wording.
      EXPECT_TRUE(client.error().starts_with("tls: ")) << client.error();
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error().code, "tls_refused") << reply.error().message;
    }
  }
}

TEST_F(TlsTest, TheSessionRunsOverTlsBesideThePlainPort) {
  const auto service = start_with(certificates_->loopback);
  ASSERT_TRUE(service);
  // A session token as any program gets one, over HTTPS.
  const auto request_code = http_send(HttpCall{.method = "POST",
                                               .url = *service->tls_base_url() + "/api/auth/request-code",
                                               .headers = {{"Content-Type", "application/json"}},
                                               .body = R"({"email":"ana@example.com"})",
                                               .ca_pem = certificates_->ca_pem});
  ASSERT_TRUE(request_code.has_value()) << request_code.error().message;
  EXPECT_EQ(request_code->status, 204);
  // The code was asked for over HTTPS and is looked up in-process.
  EXPECT_TRUE(service->last_email_code("ana@example.com").has_value())
      << "the same service behind both ports";

  // That an HTTP status comes back at all shows the handshake had succeeded; a TLS failure would
  // read "tls: ".
  const auto refused = WsClient::connect(
      WsConnect{.port = *service->tls_port(), .user_agent = "Mozilla/5.0", .ca_pem = certificates_->ca_pem});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "status 400") << "the upgrade rules hold over TLS";

  auto client = WsClient::connect(WsConnect{.port = *service->tls_port(), .ca_pem = certificates_->ca_pem});
  ASSERT_TRUE(client.has_value()) << client.error();
  (*client)->send(R"({"type":"hello"})");
  const auto answer = (*client)->next();
  ASSERT_TRUE(answer.has_value());
  // This hello has no token or device, so the answer is the fatal error, sent through the TLS
  // stream before the close.
  EXPECT_EQ(json::parse(*answer)["code"], "unauthorized");
  EXPECT_TRUE((*client)->wait_closed()) << "closed after the fatal error";
  // The refused hello counts, while the refused upgrade above never got as far as a hello and does
  // not.
  EXPECT_EQ(service->ws_status()["hellos"], 1);

  const auto plain = WsClient::connect(WsConnect{.port = service->port()});
  EXPECT_TRUE(plain.has_value()) << "the plain port still serves";
  // With a CA given the client starts with a TLS handshake, which the plain port cannot answer.
  EXPECT_FALSE(
      WsClient::connect(WsConnect{.port = service->port(), .ca_pem = certificates_->ca_pem}).has_value())
      << "and speaks no TLS";
}

TEST_F(TlsTest, AKeyThatDoesNotFitTheCertificateIsRefusedAtStart) {
  DevServiceOptions options;
  // Certificate and key are each well formed and only the pair is wrong. The start has to notice,
  // not the first client that connects.
  options.tls = TlsOptions{.port = 0,
                           .certificate_pem = certificates_->loopback.certificate_pem,
                           .key_pem = certificates_->foreign.key_pem};
  const auto started = DevService::start(std::move(options));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().code, "listen_failed");
}

}  // namespace
}  // namespace mendly::devservice::testing
