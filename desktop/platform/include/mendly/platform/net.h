#pragma once
// Net: the PC's TCP/IP client side: resolving a host and port, and a TCP connection made within a
// time limit. Raw answers only: which address is tried and what a failure means is the caller's.
//
// What callers rely on:
// - resolve(host, port) is getaddrinfo(host, port, SOCK_STREAM, any family): the addresses in
//   the resolver's order. A literal IPv4 or IPv6 address gives itself without asking a name
//   server. Failures carry the Winsock number (11001 WSAHOST_NOT_FOUND).
// - connect(address, limit) opens a TCP connection to the address, giving up after `limit`:
//   10060 (WSAETIMEDOUT) when the limit passed, 10061 (WSAECONNREFUSED) when the peer refused.
//   The connection closes with the object.
// - On a connection: set_timeouts(receive, send) sets SO_RCVTIMEO and SO_SNDTIMEO in whole
//   milliseconds (0 means no limit, as in Winsock); send writes what it can of the bytes and
//   gives the count; receive reads what has arrived, up to the buffer's size, and gives 0 when
//   the peer closed. A read or write that runs past its time-out fails with 10060.
// - Both block the calling thread; resolve has no limit of its own.
//
// Win32 backend: GetAddrInfoW, socket + a non-blocking connect + select + closesocket; setsockopt,
// send and recv on the connected socket, switched back to blocking.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

namespace wsa_error {
inline constexpr std::uint32_t invalid_argument = 10022;    // WSAEINVAL
inline constexpr std::uint32_t connection_aborted = 10053;  // WSAECONNABORTED
inline constexpr std::uint32_t connection_reset = 10054;    // WSAECONNRESET
inline constexpr std::uint32_t timed_out = 10060;           // WSAETIMEDOUT
inline constexpr std::uint32_t connection_refused = 10061;  // WSAECONNREFUSED
inline constexpr std::uint32_t host_not_found = 11001;      // WSAHOST_NOT_FOUND
}  // namespace wsa_error

struct SocketAddress {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> bytes{};  // the first 4 for IPv4, network order
  std::uint16_t port = 0;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

class TcpConnection {
 public:
  virtual ~TcpConnection() = default;
  [[nodiscard]] virtual OsResult<void> set_timeouts(std::uint32_t receive_ms, std::uint32_t send_ms) = 0;
  [[nodiscard]] virtual OsResult<std::size_t> send(std::span<const std::uint8_t> bytes) = 0;
  [[nodiscard]] virtual OsResult<std::size_t> receive(std::span<std::uint8_t> buffer) = 0;
};

class Net {
 public:
  virtual ~Net() = default;
  [[nodiscard]] virtual OsResult<std::vector<SocketAddress>> resolve(std::string_view host,
                                                                     std::uint16_t port) const = 0;
  [[nodiscard]] virtual OsResult<std::unique_ptr<TcpConnection>> connect(
      const SocketAddress& address, std::chrono::milliseconds limit) const = 0;
};

}  // namespace mendly::platform
