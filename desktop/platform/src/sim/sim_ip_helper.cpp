// The simulated PC's network adapters: the profile's "adapters", answered with Windows' buffer
// rule for GetAdaptersAddresses; its "routing": the interfaces of the route to the internet and
// the connectivity hint. Every address but a loopback one is taken to lie on the internet.
#include <arpa/inet.h>

#include <fmt/format.h>

#include <charconv>

#include "mendly/platform/ip_helper.h"
#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;

constexpr std::uint32_t kAdapterRecordSize = 448;  // IP_ADAPTER_ADDRESSES_LH, with its names
constexpr std::uint32_t kUnicastRecordSize = 64;   // IP_ADAPTER_UNICAST_ADDRESS_LH
// This is the size of a sockaddr_in6. adapters_addresses charges it for IPv4 entries as well, even
// though parse_dns reports 16 as their own sockaddr length.
constexpr std::uint32_t kSockaddrSize = 28;
constexpr std::uint32_t kNoData = 232;  // ERROR_NO_DATA: no adapter
constexpr std::uint32_t kDnsRecordSize = 32;       // IP_ADAPTER_DNS_SERVER_ADDRESS_XP
constexpr std::uint32_t kNotSupported = 50;        // ERROR_NOT_SUPPORTED
constexpr std::uint32_t kInvalidParameter = 87;    // ERROR_INVALID_PARAMETER
constexpr std::uint32_t kIpHelperFileNotFound = 2;  // ERROR_FILE_NOT_FOUND

// "192.168.1.1" or "2001:db8::53" as a DNS server entry.
std::optional<DnsServerAddress> parse_dns(std::string_view text) {
  const std::string host(text);
  std::uint8_t bytes[16] = {};
  // inet_pton returns 1 only when the whole text is an address, so a port, a prefix or a trailing
  // space makes both attempts fail. For IPv4 it writes four bytes, and just those four are copied
  // out of the 16-byte buffer.
  if (::inet_pton(AF_INET, host.c_str(), bytes) == 1) {
    return DnsServerAddress{.family = kAfInet, .address = {bytes, bytes + 4}, .sockaddr_length = 16};
  }
  if (::inet_pton(AF_INET6, host.c_str(), bytes) == 1) {
    return DnsServerAddress{.family = kAfInet6, .address = {bytes, bytes + 16}, .sockaddr_length = 28};
  }
  return std::nullopt;
}

// "192.168.1.23/24" or "fe80::1/64".
std::optional<UnicastAddress> parse_unicast(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string host(text.substr(0, slash));
  unsigned prefix = 0;
  const auto digits = text.substr(slash + 1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
  // from_chars fails on an empty text or a sign and stops at the first non-digit, so "/", "/-1"
  // and "/24x" all end here. Without the comparison with the end, "/24x" would pass as 24.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  UnicastAddress out;
  std::uint8_t bytes[16] = {};
  if (::inet_pton(AF_INET, host.c_str(), bytes) == 1 && prefix <= 32) {
    out.family = kAfInet;
    out.address.assign(bytes, bytes + 4);
  } else if (::inet_pton(AF_INET6, host.c_str(), bytes) == 1 && prefix <= 128) {
    out.family = kAfInet6;
    out.address.assign(bytes, bytes + 16);
  } else {
    return std::nullopt;
  }
  // The cast loses nothing, since either branch above has limited the prefix to at most 128.
  out.on_link_prefix_length = static_cast<std::uint8_t>(prefix);
  return out;
}

// Holds the parsed adapters and the routing as they were when the port was made. The methods only
// read them: filters work on copies, and an answer does not depend on earlier calls.
class SimIpHelperPort final : public IpHelper {
 public:
  SimIpHelperPort(std::vector<AdapterAddresses> adapters, SimRouting routing)
      : adapters_(std::move(adapters)), routing_(routing) {}

  // Mirrors the usual two-call pattern: a caller may pass a size of 0, read `needed` from the
  // overflow answer and call again with that much. The size is computed after filtering, so both
  // calls must use the same family and flags for the number to hold.
  AdaptersAnswer adapters_addresses(std::uint32_t family, std::uint32_t flags,
                                    std::uint32_t buffer_size) const override {
    // Having no adapters is checked before the buffer size, so a caller with a zero-sized buffer
    // gets "no data" here, not an overflow with nothing needed.
    if (adapters_.empty()) return {.error = kNoData, .needed = 0, .adapters = {}};
    std::vector<AdapterAddresses> chosen;
    std::uint32_t needed = 0;
    for (const auto& adapter : adapters_) {
      AdapterAddresses kept = adapter;
      // The copy's address list is rebuilt from the matching entries. An adapter left with none is
      // still reported and still counts for its base record.
      kept.unicast.clear();
      if ((flags & gaa_flag::skip_unicast) == 0) {
        for (const auto& a : adapter.unicast) {
          if (family == kAfUnspec || a.family == family) kept.unicast.push_back(a);
        }
      }
      // DNS servers are dropped by flag only; the family filter above does not touch them, so an
      // IPv4 query still lists IPv6 servers.
      if ((flags & gaa_flag::skip_dns_server) != 0) kept.dns_servers.clear();
      // One adapter with one address and one DNS server needs 448 + (64 + 28) + (32 + 28) = 600
      // bytes. A buffer of 599 then overflows and one of 600 succeeds.
      needed += kAdapterRecordSize +
                static_cast<std::uint32_t>(kept.unicast.size()) * (kUnicastRecordSize + kSockaddrSize) +
                static_cast<std::uint32_t>(kept.dns_servers.size()) * (kDnsRecordSize + kSockaddrSize);
      chosen.push_back(std::move(kept));
    }
    if (buffer_size < needed) return {.error = kErrorBufferOverflow, .needed = needed, .adapters = {}};
    return {.error = 0, .needed = needed, .adapters = std::move(chosen)};
  }

  // Loopback addresses are refused first, then the family's configured interface is the answer for
  // whatever address remains. A family with no interface is reported as unreachable, and a family
  // other than the two is an invalid parameter.
  OsResult<std::uint32_t> best_interface(std::uint32_t family,
                                         const std::array<std::uint8_t, 16>& address) const override {
    constexpr std::string_view kCall = "GetBestInterfaceEx";
    std::optional<std::uint32_t> index;
    if (family == kAfInet) {
      if (address[0] == 127) return std::unexpected(os_error(kCall, kErrorNetworkUnreachable));
      index = routing_.ipv4_interface;
    } else if (family == kAfInet6) {
      constexpr std::array<std::uint8_t, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
      if (address == kLoopback6) return std::unexpected(os_error(kCall, kErrorNetworkUnreachable));
      index = routing_.ipv6_interface;
    } else {
      return std::unexpected(os_error(kCall, kInvalidParameter));
    }
    if (!index) return std::unexpected(os_error(kCall, kErrorNetworkUnreachable));
    return *index;
  }

  OsResult<std::uint32_t> connectivity_hint() const override {
    // An empty level means that the call itself fails. Level 0 is a valid answer, so the test must
    // be on the optional and not on its value.
    if (!routing_.connectivity_level) {
      return std::unexpected(os_error("GetNetworkConnectivityHint", kNotSupported));
    }
    return *routing_.connectivity_level;
  }

  OsResult<std::uint32_t> interface_type(std::uint32_t index) const override {
    for (const auto& adapter : adapters_) {
      // An adapter may have different indexes for IPv4 and IPv6, and either one identifies it. The
      // first adapter in profile order wins if two share an index.
      if (adapter.if_index == index || adapter.ipv6_if_index == index) return adapter.if_type;
    }
    return std::unexpected(os_error("GetIfEntry2", kIpHelperFileNotFound));
  }

 private:
  std::vector<AdapterAddresses> adapters_;
  SimRouting routing_;
};

// Turns the array into SimAdapter entries, keeping addresses and DNS servers as text once they
// have been shown to parse. make_sim_ip_helper parses them again when the port is built.
base::Result<void> read_adapters(const json& section, std::string_view where, SimProfile& out) {
  if (!section.is_array()) return std::unexpected(profile_error(where, "must be an array"));
  // The section replaces the adapters held so far instead of adding to them, so an empty array
  // gives a PC with none.
  out.adapters.clear();
  for (std::size_t i = 0; i < section.size(); ++i) {
    const json& entry = section[i];
    const std::string at = fmt::format("{}[{}]", where, i);
    MENDLY_TRY_VOID(only_members(entry, at, {"status", "addresses", "index", "ipv6_index", "type", "name", "dns"}));
    SimAdapter adapter;
    MENDLY_TRY_VOID(read_unsigned_into(entry, "index", at, adapter.if_index));
    MENDLY_TRY_VOID(read_unsigned_into(entry, "ipv6_index", at, adapter.ipv6_if_index));
    MENDLY_TRY_VOID(read_unsigned_into(entry, "type", at, adapter.if_type));
    MENDLY_TRY(auto name, optional_text(entry, "name", at));
    if (name) adapter.name = std::move(*name);
    if (const json* dns = find_member(entry, "dns"); dns != nullptr) {
      const std::string servers = member_path(at, "dns");
      if (!dns->is_array()) return std::unexpected(profile_error(servers, "must be an array"));
      for (std::size_t j = 0; j < dns->size(); ++j) {
        const json& text = (*dns)[j];
        // The parsed value is thrown away; the call is here so that a bad entry is reported with
        // its position, such as "[0]" for the first, while the profile is being read.
        if (!text.is_string() || !parse_dns(text.get_ref<const std::string&>())) {
          return std::unexpected(
              profile_error(fmt::format("{}[{}]", servers, j), "must be an IPv4 or IPv6 address"));
        }
        adapter.dns_servers.push_back(text.get<std::string>());
      }
    }
    constexpr std::string_view kStatuses[] = {"up", "down"};
    MENDLY_TRY(auto status, optional_word(entry, "status", at, kStatuses));
    // *status is the position in kStatuses, so "up" gives kIfOperStatusUp and "down" gives 2.
    // Without the member the adapter keeps its default.
    if (status) adapter.oper_status = *status == 0 ? kIfOperStatusUp : 2;
    if (const json* list = find_member(entry, "addresses"); list != nullptr) {
      const std::string addresses = member_path(at, "addresses");
      if (!list->is_array()) return std::unexpected(profile_error(addresses, "must be an array"));
      for (std::size_t j = 0; j < list->size(); ++j) {
        const json& text = (*list)[j];
        if (!text.is_string() || !parse_unicast(text.get_ref<const std::string&>())) {
          return std::unexpected(
              profile_error(fmt::format("{}[{}]", addresses, j),
                            "must be an address with its prefix, such as 192.168.1.23/24"));
        }
        adapter.addresses.push_back(text.get<std::string>());
      }
    }
    out.adapters.push_back(std::move(adapter));
  }
  return {};
}

base::Result<void> read_routing(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where, {"ipv4_interface", "ipv6_interface", "connectivity"}));
  // Values are gathered in a local and stored at the end, so a section that fails halfway leaves
  // out.routing as it was.
  SimRouting routing;
  MENDLY_TRY(auto v4, optional_unsigned(section, "ipv4_interface", where, 0xFFFFFFFF, Null::absent));
  MENDLY_TRY(auto v6, optional_unsigned(section, "ipv6_interface", where, 0xFFFFFFFF, Null::absent));
  if (v4) routing.ipv4_interface = static_cast<std::uint32_t>(*v4);
  if (v6) routing.ipv6_interface = static_cast<std::uint32_t>(*v6);
  // The order is part of the behaviour, because the position of a word becomes the reported level:
  // "internet" gives 3. A word inserted in the middle would shift the later ones, including the 6
  // tested below.
  constexpr std::string_view kLevels[] = {"unknown", "none", "local", "internet", "constrained", "hidden", "error"};
  MENDLY_TRY(auto level, optional_word(section, "connectivity", where, kLevels));
  routing.connectivity_level = 0;
  if (level) {
    // "error" is not a level. It empties the optional, which makes connectivity_hint fail with
    // "not supported"; a missing member leaves the 0 set above, the same as "unknown".
    if (*level == 6) {
      routing.connectivity_level.reset();
    } else {
      routing.connectivity_level = static_cast<std::uint32_t>(*level);
    }
  }
  out.routing = routing;
  return {};
}

constexpr ProfileSection kIpHelperSections[] = {{"adapters", &read_adapters}, {"routing", &read_routing}};

}  // namespace

std::span<const ProfileSection> sim_ip_helper_sections() {
  return kIpHelperSections;
}

// Converts the profile's adapters to the form the port answers with. A text that does not parse is
// skipped without an error, since read_adapters has already refused such entries in a profile it
// read.
base::Result<std::shared_ptr<IpHelper>> make_sim_ip_helper(SimBuild& build) {
  std::vector<AdapterAddresses> adapters;
  for (const auto& a : build.profile.adapters) {
    AdapterAddresses adapter{.oper_status = a.oper_status,
                             .unicast = {},
                             .if_index = a.if_index,
                             .ipv6_if_index = a.ipv6_if_index,
                             .if_type = a.if_type,
                             .adapter_name = a.name,
                             .dns_servers = {}};
    for (const auto& text : a.addresses) {
      if (auto unicast = parse_unicast(text)) adapter.unicast.push_back(std::move(*unicast));
    }
    for (const auto& text : a.dns_servers) {
      if (auto server = parse_dns(text)) adapter.dns_servers.push_back(std::move(*server));
    }
    adapters.push_back(std::move(adapter));
  }
  return std::make_shared<SimIpHelperPort>(std::move(adapters), build.profile.routing);
}

}  // namespace mendly::platform::sim
