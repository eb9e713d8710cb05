#pragma once
// Icmp: one ICMP echo towards an address, waited for at most a limit. Raw answers only: which
// address to try, how the limit is counted and what the round trip is, is the caller's (the
// caller times the call on the monotonic clock; the reply's own round-trip field is not given).
//
// What callers rely on:
// - echo_v4(address, limit_ms) is IcmpCreateFile, then IcmpSendEcho to the IPv4 address (4
//   bytes, network order) with 32 bytes of "a" (0x61), no options, a reply buffer of 128 bytes
//   and `limit_ms`, then IcmpCloseHandle. It gives the number of replies IcmpSendEcho counted
//   (0 when none came back within the limit) and the first reply's status.
// - echo_v6(address, limit_ms) is Icmp6CreateFile, then Icmp6SendEcho2 without event or
//   callback, from the unspecified address to the IPv6 address (16 bytes), with the same request,
//   reply buffer and limit, then IcmpCloseHandle; `replies` is 1 when a reply came back.
// - A handle that cannot be created fails with the call's error; the send blocks the calling
//   thread for at most the limit.
//
// Win32 backend: IcmpCreateFile, IcmpSendEcho, Icmp6CreateFile, Icmp6SendEcho2, IcmpCloseHandle.
#include <array>
#include <cstdint>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

struct IcmpEchoAnswer {
  std::uint32_t replies = 0;
  std::uint32_t status = 0;  // IP_SUCCESS (0) or an IP_* status; meaningful with a reply
  friend bool operator==(const IcmpEchoAnswer&, const IcmpEchoAnswer&) = default;
};

class Icmp {
 public:
  virtual ~Icmp() = default;
  [[nodiscard]] virtual OsResult<IcmpEchoAnswer> echo_v4(const std::array<std::uint8_t, 4>& address,
                                                         std::uint32_t limit_ms) const = 0;
  [[nodiscard]] virtual OsResult<IcmpEchoAnswer> echo_v6(const std::array<std::uint8_t, 16>& address,
                                                         std::uint32_t limit_ms) const = 0;
};

}  // namespace mendly::platform
