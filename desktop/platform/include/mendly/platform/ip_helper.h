#pragma once
// IpHelper: this PC's own network adapters as GetAdaptersAddresses answers, the route Windows
// would take towards an address, and its connectivity hint. Raw answers only: the buffer is the
// caller's size and the retry on a small buffer is the caller's.
//
// What callers rely on:
// - adapters_addresses(family, flags, buffer_size) is GetAdaptersAddresses(family, flags) into
//   `buffer_size` bytes: error 0 with the adapters in Windows' order; 111
//   (ERROR_BUFFER_OVERFLOW) with `needed`, the size Windows asks for; or another error. A PC
//   without adapters answers 232 (ERROR_NO_DATA).
// - Each adapter carries its OperStatus, IfIndex, Ipv6IfIndex, IfType, AdapterName (the
//   interface's GUID text) and its unicast addresses with their on-link prefix lengths (IPv4 as
//   4 bytes, IPv6 as 16, in network order); unless the flags skip them, its DNS server addresses
//   with the length of their socket address. The flags skip what Windows skips: unicast (0x1) and
//   DNS servers (0x8) are left out of the answer and of the size it needs.
// - best_interface(family, address) is GetBestInterfaceEx for the socket address (port 0): the
//   index of the interface Windows would send through, found in the routing table alone; no
//   packet is sent. An address without a route answers 1231 (ERROR_NETWORK_UNREACHABLE).
// - connectivity_hint() is GetNetworkConnectivityHint's connectivity level
//   (NL_NETWORK_CONNECTIVITY_LEVEL_HINT: 0 unknown, 1 none, 2 local, 3 internet, 4 constrained
//   internet, 5 hidden), or the call's error.
// - interface_type(index) is GetIfEntry2's Type (IFTYPE) of the interface with that index (IPv4
//   or IPv6 index alike); an index Windows does not know answers 2 (ERROR_FILE_NOT_FOUND).
//
// Win32 backend: GetAdaptersAddresses, GetBestInterfaceEx, GetNetworkConnectivityHint,
// GetIfEntry2 (MIB_IF_ROW2 with InterfaceIndex set).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

inline constexpr std::uint32_t kAfInet = 2;          // AF_INET
inline constexpr std::uint32_t kAfInet6 = 23;        // AF_INET6
inline constexpr std::uint32_t kAfUnspec = 0;        // AF_UNSPEC
inline constexpr std::uint32_t kIfOperStatusUp = 1;  // IfOperStatusUp
inline constexpr std::uint32_t kErrorBufferOverflow = 111;
inline constexpr std::uint32_t kErrorNetworkUnreachable = 1231;
inline constexpr std::uint32_t kIfTypeIeee80211 = 71;  // IF_TYPE_IEEE80211
inline constexpr std::uint32_t kIfTypeEthernet = 6;     // IF_TYPE_ETHERNET_CSMACD
inline constexpr std::uint32_t kIfTypePpp = 23;         // IF_TYPE_PPP
inline constexpr std::uint32_t kIfTypePropVirtual = 53;  // IF_TYPE_PROP_VIRTUAL
inline constexpr std::uint32_t kIfTypeTunnel = 131;     // IF_TYPE_TUNNEL

// GAA_FLAG_*.
namespace gaa_flag {
inline constexpr std::uint32_t skip_unicast = 0x1;
inline constexpr std::uint32_t skip_anycast = 0x2;
inline constexpr std::uint32_t skip_multicast = 0x4;
inline constexpr std::uint32_t skip_dns_server = 0x8;
inline constexpr std::uint32_t skip_friendly_name = 0x20;
}  // namespace gaa_flag

struct UnicastAddress {
  std::uint32_t family = kAfInet;
  std::vector<std::uint8_t> address;  // 4 or 16 bytes
  std::uint8_t on_link_prefix_length = 0;
  friend bool operator==(const UnicastAddress&, const UnicastAddress&) = default;
};

// One entry of FirstDnsServerAddress: an address of the socket address's family (none when the
// entry has no socket address) and that socket address's length in bytes.
struct DnsServerAddress {
  std::uint32_t family = kAfInet;
  std::vector<std::uint8_t> address;  // 4 or 16 bytes
  std::uint32_t sockaddr_length = 16;
  friend bool operator==(const DnsServerAddress&, const DnsServerAddress&) = default;
};

struct AdapterAddresses {
  std::uint32_t oper_status = kIfOperStatusUp;
  std::vector<UnicastAddress> unicast;
  std::uint32_t if_index = 0;
  std::uint32_t ipv6_if_index = 0;
  std::uint32_t if_type = 6;  // IF_TYPE_ETHERNET_CSMACD
  std::string adapter_name;
  std::vector<DnsServerAddress> dns_servers;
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
  // `address` holds 4 bytes for AF_INET, 16 for AF_INET6, in network order.
  [[nodiscard]] virtual OsResult<std::uint32_t> best_interface(
      std::uint32_t family, const std::array<std::uint8_t, 16>& address) const = 0;
  [[nodiscard]] virtual OsResult<std::uint32_t> connectivity_hint() const = 0;
  [[nodiscard]] virtual OsResult<std::uint32_t> interface_type(std::uint32_t index) const = 0;
};

}  // namespace mendly::platform
