#pragma once
// How the PC reaches the internet (the link the health scan judges), the DNS servers of that
// link, and network.dns_test. The route is found in Windows' routing table alone: no packet is
// sent to decide it. Nothing here fails: what Windows does not give shows as "none", false, an
// absent signal or an empty list.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/functions/windows/mod.h"
#include "mendly/base/slow_probe.h"
#include "mendly/platform/ip_helper.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

struct NetworkLink {
  std::optional<std::int32_t> rssi;  // dBm, only on Wi-Fi and only when negative
  std::string kind = "none";         // "none", "wifi" or "ethernet"
  bool online = false;
  friend bool operator==(const NetworkLink&, const NetworkLink&) = default;
};

// The three names network.dns_test looks up, in this order, and the public resolver whose
// addresses the route probe asks the routing table about.
inline constexpr std::string_view kDnsTestNames[] = {"microsoft.com", "cloudflare.com", "example.com"};
inline constexpr std::array<std::uint8_t, 16> kRouteProbeIpv4{1, 1, 1, 1};
inline constexpr std::array<std::uint8_t, 16> kRouteProbeIpv6{0x26, 0x06, 0x47, 0x00, 0x47, 0x00, 0, 0,
                                                              0,    0,    0,    0,    0,    0,    0x11, 0x11};

struct DnsTestLimits {
  std::chrono::milliseconds lookup{4'000};  // how long each name's worker is waited for
  base::WorkerStarter start_worker = &base::start_worker_thread;
};

struct DnsLookup {
  bool resolved = false;
  std::uint64_t ms = 0;  // meaningful only when resolved
  friend bool operator==(const DnsLookup&, const DnsLookup&) = default;
};

// The interface of the route towards the public resolver: IPv4 first, then IPv6.
[[nodiscard]] std::optional<std::uint32_t> internet_route_interface(const platform::IpHelper& ip_helper);
[[nodiscard]] NetworkLink network_link(const platform::Platform& windows);

// Address bytes as text: dotted decimal for 4 bytes, RFC 5952 for 16.
[[nodiscard]] std::string ip_address_text(std::span<const std::uint8_t> bytes);
// The usable servers of one adapter's list: placeholders and repeats dropped, IPv4 first.
[[nodiscard]] std::vector<std::string> dns_server_texts(std::span<const platform::DnsServerAddress> servers);
[[nodiscard]] std::vector<std::string> dns_servers(const platform::Platform& windows);

// One name resolved on a worker thread of its own, waited for at most `limits.lookup`.
[[nodiscard]] DnsLookup lookup_dns_name(const platform::Platform& windows, std::string_view name,
                                        const DnsTestLimits& limits = {});
// {"lookups": [{"ms", "name", "resolved"}], "ok", "servers"}.
[[nodiscard]] nlohmann::json dns_test(const platform::Platform& windows, const DnsTestLimits& limits = {});
[[nodiscard]] ToolResult run_network_dns_test(const platform::Platform& windows, const nlohmann::json& params);

}  // namespace mendly::app::functions
