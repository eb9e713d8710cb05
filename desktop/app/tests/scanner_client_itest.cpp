// The scanner client against scanners of our own on 127.0.0.1, reached through the simulated
// PC's address map as a LAN address: each way a scanner answers or misbehaves, plain and over
// TLS with a self-signed, expired certificate for another name, and the WS-Scan request as the
// scanner receives it.
#include <gtest/gtest.h>

#include <chrono>

#include "mendly/app/functions/windows/scanner/scanner_protocols.h"
#include "mendly/devservice/test_certificates.h"
#include "scanner_peer.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using namespace std::chrono_literals;
using testing::ScannerPeer;
using testing::ScannerPeerMode;
using testing::ScannerPeerTls;

// Drives the scanner client against a local peer that answers, misbehaves or stays silent in a
// chosen way, over plain HTTP and TLS. Each test starts the peer, builds a simulated PC that maps
// this LAN address to the peer's port, sends one status request and compares the reply. The
// requests the peer recorded show what was really sent. Limits and elapsed time work together:
// with long limits, a quick return proves that the client saw the end of the answer by itself.
constexpr Ipv4Address kScannerAddress{192, 168, 1, 60};
constexpr std::uint16_t kScannerPort = 8080;
// An idle scanner with paper in its feeder, which the parser reports as "ready" and "loaded".
const std::string kEsclBody =
    R"(<?xml version="1.0"?><scan:ScannerStatus xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03" )"
    R"(xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm"><pwg:Version>2.6</pwg:Version><pwg:State>Idle</pwg:State>)"
    R"(<scan:AdfState>ScannerAdfLoaded</scan:AdfState></scan:ScannerStatus>)";
// A well-formed SOAP answer that carries a fault and no scanner state.
const std::string kFault =
    R"(<?xml version="1.0"?><soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope"><soap:Body>)"
    R"(<soap:Fault><soap:Code><soap:Value>soap:Receiver</soap:Value></soap:Code></soap:Fault></soap:Body></soap:Envelope>)";

// Short limits for a scanner that never ends; long ones where the answer must end the exchange
// by itself (a client that waited for them would hold the test for a minute).
constexpr ScannerHttpLimits kShort{.connect = 1'000ms, .socket_timeout_ms = 300, .reading = 400ms};
constexpr ScannerHttpLimits kLong{.connect = 2'000ms, .socket_timeout_ms = 60'000, .reading = 60'000ms};

class ScannerClient : public core::testing::SimPcTest {
 protected:
  // A PC whose LAN address 192.168.1.60:8080 leads to `port` on 127.0.0.1; nothing else answers.
  platform::Platform pc_for(std::uint16_t port) {
    platform::sim::SimPcBuilder b;
    // Only this address and port are mapped. The port of the peer differs from run to run, so it
    // is passed in, while the client keeps using 8080.
    b.net({.hosts = {}, .host_delays_ms = {},
           .peers = {{.address = "192.168.1.60", .port = kScannerPort,
                      .answer = platform::sim::SimPeerAnswer::forward, .forward_port = port}}});
    return open_pc(b);
  }

  // A failure to make the certificates is recorded and an empty pair returned, because a fatal
  // assertion cannot be used in a function with a return value.
  static ScannerPeerTls scanner_certificate() {
    auto made = devservice::make_test_certificates();
    EXPECT_TRUE(made.has_value());
    if (!made) return {};
    return {made->self_signed_expired.certificate_pem, made->self_signed_expired.key_pem};
  }
};

TEST_F(ScannerClient, EachWayAScannerAnswers) {
  struct Case {
    const char* note;
    ScannerPeerMode mode;
    std::string body;
    ScannerHttpLimits limits;
    std::optional<HttpReply> want;
  };
  // With the connection left open, the client has to stop at the stated length or at the final
  // chunk; waiting for the stream to end would run into the minute-long limits. Without a length,
  // the end of the stream is the only end. A 404 still counts as a reply, while another protocol
  // in the status line gives none.
  const Case cases[] = {
      {"a length, the connection left open", ScannerPeerMode::length_kept_open, kEsclBody, kLong, HttpReply{200, kEsclBody}},
      {"chunks up to the final one, left open", ScannerPeerMode::chunked, kEsclBody, kLong, HttpReply{200, kEsclBody}},
      {"no length: the end of the stream", ScannerPeerMode::no_length, kEsclBody, kLong, HttpReply{200, kEsclBody}},
      {"HTTP/2 is no answer", ScannerPeerMode::http2, kEsclBody, kShort, std::nullopt},
      {"ICY is no answer", ScannerPeerMode::icy, kEsclBody, kShort, std::nullopt},
      {"silence ends with the budget", ScannerPeerMode::silence, "", kShort, std::nullopt},
      {"an HTML 404", ScannerPeerMode::html_not_found, "<html>Not Found</html>", kLong, HttpReply{404, "<html>Not Found</html>"}},
  };
  for (const bool tls : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.note) + (tls ? " over TLS" : ""));
      // A new peer for each case keeps its recorded requests apart, so exactly one is expected
      // below.
      ScannerPeer peer(c.mode, c.body, tls ? std::optional(scanner_certificate()) : std::nullopt);
      const auto started = std::chrono::steady_clock::now();
      const auto reply = escl_status_request(pc_for(peer.port()), kScannerAddress, kScannerPort, tls, "eSCL", c.limits);
      EXPECT_EQ(reply, c.want);
      // A whole answer ends the exchange long before the minute-long limits.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
      if (reply) {
        // Parsing the HTML of the 404 page must give "unknown" and not fail.
        EXPECT_EQ(parse_escl_status(reply->body).first, c.want->status == 200 ? "ready" : "unknown");
      }
      const auto requests = peer.requests();
      // Silence over TLS is left out: the HTTP request is sent only after a handshake, and that
      // needs answers from the other side.
      if (c.mode != ScannerPeerMode::silence || !tls) {
        ASSERT_EQ(requests.size(), 1u);
        // The Host header names the LAN address and port the client was given, not the local port
        // behind the map. "eSCL" has become the path /eSCL/ScannerStatus.
        EXPECT_EQ(requests[0], "GET /eSCL/ScannerStatus HTTP/1.1\r\nHost: 192.168.1.60:8080\r\nAccept: */*\r\n"
                               "Connection: close\r\n\r\n");
      }
    }
  }
}

TEST_F(ScannerClient, AnOversizedAnswerIsCutAtTheLimit) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    ScannerPeer peer(ScannerPeerMode::oversized, kEsclBody, tls ? std::optional(scanner_certificate()) : std::nullopt);
    // The root is given with slashes on both sides here, unlike the bare "eSCL" of the other
    // tests.
    const auto reply = escl_status_request(pc_for(peer.port()), kScannerAddress, kScannerPort, tls, "/eSCL/", kLong);
    ASSERT_TRUE(reply.has_value());
    // The limit covers the whole reply, head included. This head is 19 bytes long, so the body may
    // hold kScannerReplyMax - 19.
    const std::size_t head = std::string_view("HTTP/1.1 200 OK\r\n\r\n").size();
    EXPECT_EQ(reply->body.size(), kScannerReplyMax - head);
    // The cut does not spoil the answer: the status is still found in the part that was kept.
    EXPECT_EQ(parse_escl_status(reply->body), (std::pair<std::string_view, std::string_view>{"ready", "loaded"}));
  }
}

TEST_F(ScannerClient, ATrickledTlsHandshakeIsHeldToTheReadingBudget) {
  // Each byte comes within the socket time-out, and the record would take many minutes to end:
  // only the reading budget stops the handshake.
  ScannerPeer peer(ScannerPeerMode::trickle, "");
  const auto started = std::chrono::steady_clock::now();
  // The client is told to use TLS, but the peer has no certificate, as the handshake is not meant
  // to finish. The socket time-out of 1,000 ms starts again with each byte, so the 300 ms for
  // reading must hold across all reads together.
  EXPECT_EQ(escl_status_request(pc_for(peer.port()), kScannerAddress, kScannerPort, true, "eSCL",
                                {.connect = 1'000ms, .socket_timeout_ms = 1'000, .reading = 300ms}),
            std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST_F(ScannerClient, UnmappedAddressesAreRefused) {
  ScannerPeer peer(ScannerPeerMode::length_kept_open, kEsclBody);
  EXPECT_EQ(escl_status_request(pc_for(peer.port()), {192, 168, 1, 61}, kScannerPort, false, "eSCL", kShort),
            std::nullopt);
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(ScannerClient, WsScanRequestAndAnswers) {
  const ServiceEndpoint target{"/wsd/scan", kScannerAddress, kScannerPort, false};
  {
    ScannerPeer peer(ScannerPeerMode::soap_fault, kFault);
    const auto reply = wsd_status_request(pc_for(peer.port()), target, kLong);
    // A fault gives an unknown state, yet differs from the default ScannerAnswer that the HTML 404
    // gives at the end of this test.
    EXPECT_EQ(wsd_status_from_reply(reply), (ScannerAnswer{"unknown", true, "none"}));
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& request = requests[0];
    const auto head_end = request.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    // Skips the four bytes of the blank line that ends the head, so body is exactly what
    // Content-Length must count.
    const std::string body = request.substr(head_end + 4);
    EXPECT_TRUE(request.starts_with("POST /wsd/scan HTTP/1.1\r\nHost: 192.168.1.60:8080\r\n"));
    EXPECT_NE(request.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
    EXPECT_TRUE(body.starts_with(R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope )"));
    // The address inside the envelope has to agree with the host, port and path of the request
    // itself.
    EXPECT_NE(body.find("<wsa:To>http://192.168.1.60:8080/wsd/scan</wsa:To>"), std::string::npos);
    EXPECT_NE(body.find("<wsa:Action>http://schemas.microsoft.com/windows/2006/08/wdp/scan/GetScannerElements</wsa:Action>"),
              std::string::npos);
    const std::string_view open = "<wsa:MessageID>urn:uuid:";
    const auto at = body.find(open);
    ASSERT_NE(at, std::string::npos);
    // A UUID in text form has 36 characters: 32 hex digits and 4 hyphens.
    const std::string id = body.substr(at + open.size(), 36);
    // The closing tag, 16 characters long, must follow at once, which proves that the id is
    // neither longer nor shorter than 36.
    EXPECT_EQ(body.substr(at + open.size() + 36, 16), "</wsa:MessageID>");
    for (std::size_t i = 0; i < id.size(); ++i) {
      // The groups have 8, 4, 4, 4 and 12 digits, which puts the hyphens at 8, 13, 18 and 23. The
      // other characters must be hex digits in lower case.
      const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
      EXPECT_TRUE(hyphen ? id[i] == '-' : std::isxdigit(static_cast<unsigned char>(id[i])) && !std::isupper(id[i])) << id;
    }
    EXPECT_EQ(id[14], '4') << id;  // version 4
    // The digit after the third hyphen starts with the bits 10, so it can only be 1000 to 1011,
    // that is 8, 9, a or b.
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;  // variant 10
  }
  {
    ScannerPeer peer(ScannerPeerMode::html_not_found, "<html><body>404</body></html>");
    // An HTML page is no SOAP answer, so the result is the same as a default ScannerAnswer.
    EXPECT_EQ(wsd_status_from_reply(wsd_status_request(pc_for(peer.port()), target, kLong)), ScannerAnswer{});
  }
}

}  // namespace
}  // namespace mendly::app::functions
