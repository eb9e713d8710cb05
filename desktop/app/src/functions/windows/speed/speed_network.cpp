// The speed test's facts about the PC's network, through its ports: the kind of the interface
// that leads to the internet, the connectivity hint, single echoes to the public resolver, the
// name check on a worker of its own, and where the speed-test service is.
#include <chrono>

#include "mendly/app/functions/network/network_link.h"
#include "mendly/app/functions/windows/speed/speed_test.h"
#include "mendly/platform/icmp.h"
#include "mendly/platform/ip_helper.h"
#include "mendly/platform/net.h"
#include "mendly/platform/speed_service.h"

namespace mendly::app::functions {
namespace {

constexpr std::uint32_t kConstrainedInternet = 4;  // NetworkConnectivityLevelHintConstrainedInternetAccess
constexpr std::uint16_t kSpeedServicePort = 443;

double speed_elapsed_ms(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

ConnectionKind connection_kind_of_type(std::uint32_t if_type) noexcept {
  switch (if_type) {
    case platform::kIfTypeEthernet:
      return ConnectionKind::ethernet;
    case platform::kIfTypeIeee80211:
      return ConnectionKind::wifi;
    case platform::kIfTypePpp:
    case platform::kIfTypePropVirtual:
    case platform::kIfTypeTunnel:
      return ConnectionKind::vpn;
    default:
      return ConnectionKind::other;
  }
}

std::uint32_t echo_limit_ms(SpeedDuration limit) noexcept {
  constexpr std::int64_t kLongest = 10'000;
  const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  if (ms >= kLongest) return kLongest;
  if (ms <= 0) return 1;
  return static_cast<std::uint32_t>(ms);
}

WindowsSpeedNetwork::WindowsSpeedNetwork(const platform::Platform& windows, base::WorkerStarter start_worker)
    : windows_(windows), start_worker_(start_worker) {}

std::optional<ConnectionKind> WindowsSpeedNetwork::connection_kind() const {
  if (!windows_.ip_helper) return std::nullopt;
  const auto route = internet_route_interface(*windows_.ip_helper);
  if (!route) return std::nullopt;
  const auto type = windows_.ip_helper->interface_type(*route);
  if (!type) return ConnectionKind::other;
  return connection_kind_of_type(*type);
}

bool WindowsSpeedNetwork::captive_portal_hint() const {
  if (!windows_.ip_helper) return false;
  const auto level = windows_.ip_helper->connectivity_hint();
  return level && *level == kConstrainedInternet;
}

std::optional<double> WindowsSpeedNetwork::echo_ms(SpeedDuration limit) const {
  if (!windows_.icmp) return std::nullopt;
  const std::uint32_t limit_ms = echo_limit_ms(limit);
  const auto* ip_helper = windows_.ip_helper.get();
  const bool v4_route = ip_helper != nullptr && ip_helper->best_interface(platform::kAfInet, kRouteProbeIpv4);
  // Without an IPv4 route an IPv6 one carries the echo; with neither, IPv4 is tried anyway.
  const bool v6_only =
      !v4_route && ip_helper != nullptr && ip_helper->best_interface(platform::kAfInet6, kRouteProbeIpv6);
  const auto sent = std::chrono::steady_clock::now();
  std::optional<double> round_trip;
  if (v6_only) {
    const auto answer = windows_.icmp->echo_v6(kRouteProbeIpv6, limit_ms);
    const auto back = std::chrono::steady_clock::now();
    if (answer && answer->replies > 0 && answer->status == 0) round_trip = speed_elapsed_ms(sent, back);
  } else {
    const std::array<std::uint8_t, 4> v4{kRouteProbeIpv4[0], kRouteProbeIpv4[1], kRouteProbeIpv4[2],
                                         kRouteProbeIpv4[3]};
    const auto answer = windows_.icmp->echo_v4(v4, limit_ms);
    const auto back = std::chrono::steady_clock::now();
    if (answer && answer->replies > 0 && answer->status == 0) round_trip = speed_elapsed_ms(sent, back);
  }
  return round_trip;
}

bool WindowsSpeedNetwork::name_resolves(const std::string& host, SpeedDuration limit) const {
  if (!windows_.net) return false;
  // The worker owns the port and its copy of the name; a late answer is dropped.
  const auto answer = base::run_slow_probe(
      [net = windows_.net, name = host] {
        const auto addresses = net->resolve(name, kSpeedServicePort);
        return addresses.has_value() && !addresses->empty();
      },
      limit, std::nullopt, start_worker_);
  return answer.value_or(false);
}

std::string WindowsSpeedNetwork::service_base() const {
  return windows_.speed_service ? windows_.speed_service->base() : std::string();
}

}  // namespace mendly::app::functions
