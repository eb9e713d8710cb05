/*
 * Finds the network adapter that carries the internet route, reports its kind, Wi-Fi signal and
 * DNS servers, and times a few test lookups. network_link and dns_servers both take an interface
 * index from internet_route_interface and match it against the adapter list with route_adapter.
 * dns_test runs its lookups one after another and adds the server list. What can't be read comes
 * back as an empty or default value, not as an error.
 */
#include "mendly/app/functions/network/network_link.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/network/wlan.h"
#include "mendly/base/text.h"
#include "mendly/platform/net.h"
#include "mendly/platform/wlan.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using namespace platform::gaa_flag;

// Each set skips what its caller doesn't read. The DNS set must not contain skip_dns_server, or
// dns_servers would find nothing to list.
constexpr std::uint32_t kLinkAdapterFlags =
    skip_unicast | skip_anycast | skip_multicast | skip_dns_server | skip_friendly_name;
constexpr std::uint32_t kDnsAdapterFlags = skip_unicast | skip_anycast | skip_multicast | skip_friendly_name;
constexpr std::uint16_t kDnsTestPort = 443;
constexpr std::size_t kDnsTestEnough = 2;

// The site-local servers Windows lists while no IPv6 DNS server is set: fec0:0:0:ffff::1 to ::3.
bool is_placeholder_server(std::span<const std::uint8_t> address) {
  // The first fifteen bytes must match exactly; the last one is tested on its own for 1 to 3.
  constexpr std::array<std::uint8_t, 15> kPrefix{0xfe, 0xc0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0};
  if (address.size() != 16 || !std::equal(kPrefix.begin(), kPrefix.end(), address.begin())) return false;
  return address[15] >= 1 && address[15] <= 3;
}

// An adapter can have different indexes for IPv4 and IPv6, and the route may come from either, so
// both are compared. The pointer leads into the caller's list and is valid only as long as that
// list.
const platform::AdapterAddresses* route_adapter(std::span<const platform::AdapterAddresses> adapters,
                                                std::uint32_t index) {
  for (const auto& adapter : adapters) {
    if (adapter.if_index == index || adapter.ipv6_if_index == index) return &adapter;
  }
  return nullptr;
}

// Matches the interface by its id text, ignoring case, because both sides are spelled by different
// sources. The first match decides: if its query fails, no other interface is tried.
std::optional<std::int32_t> wifi_rssi(const platform::Platform& windows, std::string_view adapter_name) {
  if (!windows.wlan) return std::nullopt;
  auto client = windows.wlan->open(platform::kWlanClientVersion2);
  if (!client || !*client) return std::nullopt;
  for (const WlanInterface& i : wlan_interfaces(**client)) {
    if (!base::text::equals_ignore_ascii_case(interface_id(i.guid), adapter_name)) continue;
    const auto answer = (*client)->query(i.guid, platform::kWlanOpcodeRssi);
    if (!answer || answer->size() < 4) return std::nullopt;
    // Put together byte by byte, lowest first: C4 FF FF FF becomes 0xFFFFFFC4, which is -60 as a
    // signed number.
    const std::uint32_t raw = static_cast<std::uint32_t>((*answer)[0]) | static_cast<std::uint32_t>((*answer)[1]) << 8 |
                              static_cast<std::uint32_t>((*answer)[2]) << 16 |
                              static_cast<std::uint32_t>((*answer)[3]) << 24;
    const auto value = static_cast<std::int32_t>(raw);
    // Signal strength in dBm is below zero, so zero or more is treated as no reading.
    if (value < 0) return value;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// IPv6 is asked only when there is no IPv4 route, so with both present the IPv4 interface is the
// one reported.
std::optional<std::uint32_t> internet_route_interface(const platform::IpHelper& ip_helper) {
  if (auto v4 = ip_helper.best_interface(platform::kAfInet, kRouteProbeIpv4)) return *v4;
  if (auto v6 = ip_helper.best_interface(platform::kAfInet6, kRouteProbeIpv6)) return *v6;
  return std::nullopt;
}

// Kind and online are found separately: the adapter comes from the route, while Windows'
// connectivity hint decides online where it is clear. Without a matching adapter, kind keeps its
// default and no signal is read.
NetworkLink network_link(const platform::Platform& windows) {
  NetworkLink link;
  if (!windows.ip_helper) return link;
  const auto hint = windows.ip_helper->connectivity_hint();
  const auto route = internet_route_interface(*windows.ip_helper);
  std::string adapter_name;
  if (route) {
    if (const auto adapters = read_adapter_addresses(*windows.ip_helper, platform::kAfUnspec, kLinkAdapterFlags)) {
      if (const auto* adapter = route_adapter(*adapters, *route)) {
        // Every type other than Wi-Fi is reported as ethernet, whatever the adapter really is.
        link.kind = adapter->if_type == platform::kIfTypeIeee80211 ? "wifi" : "ethernet";
        adapter_name = adapter->adapter_name;
      }
    }
  }
  // A missing hint becomes 0 and lands in the default case, where having a route decides.
  const std::uint32_t level = hint ? *hint : 0;
  switch (level) {
    case 3:  // InternetAccess
    case 4:  // ConstrainedInternetAccess
      link.online = true;
      break;
    case 1:  // None
    case 2:  // LocalAccess
      link.online = false;
      break;
    default:  // Unknown, Hidden, a level Windows adds later, or no hint
      link.online = route.has_value();
      break;
  }
  if (link.kind == "wifi") link.rssi = wifi_rssi(windows, adapter_name);
  return link;
}

// Four bytes give dotted IPv4 text, sixteen give shortened IPv6 text, and other lengths give empty
// text.
std::string ip_address_text(std::span<const std::uint8_t> bytes) {
  if (bytes.size() == 4) return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
  if (bytes.size() != 16) return {};
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // The longest run of two or more zero groups (the first of equal ones) becomes "::".
  std::size_t best_at = 8, best_length = 0;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // Strictly longer, so the first of two equal runs stays.
    if (j - i > best_length) {
      best_at = i;
      best_length = j - i;
    }
    i = j;
  }
  // A single zero group is written as 0. Index 8 is never reached by the loop below, so nothing is
  // shortened.
  if (best_length < 2) best_at = 8;
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_at) {
      out += "::";
      // Together with the loop's own step this lands after the run. For 2001:db8:0:0:0:0:0:1 the
      // run starts at 2 with length 5, i goes to 6 and then 7, and the text is 2001:db8::1.
      i += best_length - 1;
      continue;
    }
    if (!out.empty() && !out.ends_with(':')) out.push_back(':');
    out += fmt::format("{:x}", groups[i]);
  }
  return out;
}

// Drops malformed, placeholder and repeated servers, then puts IPv4 before IPv6. Within each
// family the adapter's own order stays, as it is the order of preference.
std::vector<std::string> dns_server_texts(std::span<const platform::DnsServerAddress> servers) {
  std::vector<const platform::DnsServerAddress*> kept;
  for (const auto& server : servers) {
    if (server.address.empty()) continue;
    if (server.family == platform::kAfInet) {
      // 16 and 28 are the sizes of the Windows IPv4 and IPv6 socket address structures; a shorter
      // one can't hold a whole address.
      if (server.sockaddr_length < 16 || server.address.size() != 4) continue;
    } else if (server.family == platform::kAfInet6) {
      if (server.sockaddr_length < 28 || server.address.size() != 16) continue;
      if (is_placeholder_server(server.address)) continue;
    } else {
      continue;
    }
    const bool seen = std::ranges::any_of(kept, [&](const platform::DnsServerAddress* k) {
      return k->family == server.family && k->address == server.address;
    });
    if (!seen) kept.push_back(&server);
  }
  std::ranges::stable_partition(kept, [](const platform::DnsServerAddress* k) { return k->family == platform::kAfInet; });
  std::vector<std::string> out;
  for (const auto* k : kept) out.push_back(ip_address_text(k->address));
  return out;
}

std::vector<std::string> dns_servers(const platform::Platform& windows) {
  if (!windows.ip_helper) return {};
  const auto route = internet_route_interface(*windows.ip_helper);
  if (!route) return {};
  const auto adapters = read_adapter_addresses(*windows.ip_helper, platform::kAfUnspec, kDnsAdapterFlags);
  if (!adapters) return {};
  const auto* adapter = route_adapter(*adapters, *route);
  if (adapter == nullptr) return {};
  return dns_server_texts(adapter->dns_servers);
}

// Having no answer within limits.lookup gives the same default result as having no network port at
// all, so callers see just a name that didn't resolve.
DnsLookup lookup_dns_name(const platform::Platform& windows, std::string_view name, const DnsTestLimits& limits) {
  if (!windows.net) return {};
  // The worker owns the port and the name: it may outlive this call.
  auto answer = base::run_slow_probe(
      [net = windows.net, host = std::string(name)] {
        // A steady clock, so that setting the system time during the lookup can't distort the
        // result.
        const auto started = std::chrono::steady_clock::now();
        const auto addresses = net->resolve(host, kDnsTestPort);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        return DnsLookup{.resolved = addresses && !addresses->empty(),
                         .ms = static_cast<std::uint64_t>(std::max<std::int64_t>(took.count(), 0))};
      },
      limits.lookup, std::nullopt, limits.start_worker);
  return answer.value_or(DnsLookup{});
}

json dns_test(const platform::Platform& windows, const DnsTestLimits& limits) {
  json lookups = json::array();
  std::size_t resolved = 0;
  for (const std::string_view name : kDnsTestNames) {
    const DnsLookup lookup = lookup_dns_name(windows, name, limits);
    if (lookup.resolved) ++resolved;
    // The time of a failed lookup says nothing about speed, so it is null and not a number.
    lookups.push_back({{"name", name}, {"resolved", lookup.resolved}, {"ms", lookup.resolved ? json(lookup.ms) : json(nullptr)}});
  }
  return json{{"lookups", std::move(lookups)}, {"ok", resolved >= kDnsTestEnough}, {"servers", dns_servers(windows)}};
}

ToolResult run_network_dns_test(const platform::Platform& windows, const json& /*params*/) {
  return dns_test(windows);
}

}  // namespace mendly::app::functions
