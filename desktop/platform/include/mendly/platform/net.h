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
// - Both block the calling thread; resolve has no limit of its own.
//
// Win32 backend: GetAddrInfoW, socket + a non-blocking connect + select + closesocket.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

namespace wsa_error {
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
