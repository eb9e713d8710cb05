#pragma once
// IpHelper: this PC's own network adapters as GetAdaptersAddresses answers. Raw answers only: the
// buffer is the caller's size and the retry on a small buffer is the caller's.
//
// What callers rely on:
// - adapters_addresses(family, flags, buffer_size) is GetAdaptersAddresses(family, flags) into
//   `buffer_size` bytes: error 0 with the adapters in Windows' order; 111
//   (ERROR_BUFFER_OVERFLOW) with `needed`, the size Windows asks for; or another error. A PC
//   without adapters answers 232 (ERROR_NO_DATA).
// - Each adapter carries its OperStatus and its unicast addresses with their on-link prefix
//   lengths (IPv4 as 4 bytes, IPv6 as 16, in network order).
//
// Win32 backend: GetAdaptersAddresses.
#include <cstdint>
#include <vector>

namespace mendly::platform {

inline constexpr std::uint32_t kAfInet = 2;          // AF_INET
inline constexpr std::uint32_t kAfInet6 = 23;        // AF_INET6
inline constexpr std::uint32_t kAfUnspec = 0;        // AF_UNSPEC
inline constexpr std::uint32_t kIfOperStatusUp = 1;  // IfOperStatusUp
inline constexpr std::uint32_t kErrorBufferOverflow = 111;

struct UnicastAddress {
  std::uint32_t family = kAfInet;
  std::vector<std::uint8_t> address;  // 4 or 16 bytes
  std::uint8_t on_link_prefix_length = 0;
  friend bool operator==(const UnicastAddress&, const UnicastAddress&) = default;
};

struct AdapterAddresses {
  std::uint32_t oper_status = kIfOperStatusUp;
  std::vector<UnicastAddress> unicast;
  friend bool operator==(const AdapterAddresses&, const AdapterAddresses&) = default;
};

struct AdaptersAnswer {
  std::uint32_t error = 0;
  std::uint32_t needed = 0;
  std::vector<AdapterAddresses> adapters;
};

class IpHelper {
 public:
  virtual ~IpHelper() = default;
  [[nodiscard]] virtual AdaptersAnswer adapters_addresses(std::uint32_t family, std::uint32_t flags,
                                                          std::uint32_t buffer_size) const = 0;
};

}  // namespace mendly::platform
