// The libcurl transport against a loopback peer that answers with a body that never ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "mendly/app/core/auth/service_transport.h"
#include "mendly/platform/unique_handle.h"

namespace mendly::app::core::auth {
namespace {

using platform::UniqueFd;

// Answers one request with a chunked body that goes on until the client hangs up, as a broken
// or hostile service might. Written by hand: no packaged server sends an endless answer. It
// stops sending after kGiveUpBytes but keeps the connection open, so a client without a limit
// waits for its time-out instead of seeing the answer end.
class EndlessAnswerServer {
 public:
  static constexpr std::size_t kGiveUpBytes = std::size_t{256} << 20;

  EndlessAnswerServer() {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 1) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "could not listen on loopback";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }

  [[nodiscard]] std::string base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  [[nodiscard]] std::size_t bytes_sent() const { return sent_; }

 private:
  static bool readable(int fd, std::stop_token& stop) {
    pollfd waiting{fd, POLLIN, 0};
    while (!stop.stop_requested()) {
      if (::poll(&waiting, 1, 50) > 0) return true;
    }
    return false;
  }

  void serve(std::stop_token stop) {
    if (!readable(listener_.get(), stop)) return;
    const UniqueFd peer{::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
    if (!peer || !readable(peer.get(), stop)) return;
    char request[4096];
    if (::recv(peer.get(), request, sizeof request, 0) <= 0) return;
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunk = fmt::format("4000\r\n{}\r\n", std::string(0x4000, ' '));
    if (::send(peer.get(), head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
    while (!stop.stop_requested() && sent_ < kGiveUpBytes) {
      const ssize_t n = ::send(peer.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n < 0) return;  // the client hung up
      sent_ += static_cast<std::size_t>(n);
    }
    (void)readable(peer.get(), stop);  // until the client hangs up or the test ends
  }

  UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> sent_ = 0;
  std::jthread thread_;
};

TEST(HttpTransportAnswers, AnEndlessAnswerFailsTheRequestInsteadOfFillingMemory) {
  EndlessAnswerServer server;
  const auto transport = new_http_transport(server.base_url(), {.total_timeout = std::chrono::seconds{10}});
  const auto answer = transport->send(ApiRequest{.path = "/auth/providers"});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, AuthError::Kind::network);
  EXPECT_EQ(answer.error().detail, kReasonRequestFailed);
  EXPECT_LT(server.bytes_sent(), EndlessAnswerServer::kGiveUpBytes);
}

}  // namespace
}  // namespace mendly::app::core::auth
