#include "mendly/app/functions/windows/network/wlan.h"

#include <fmt/format.h>

#include <algorithm>

namespace mendly::app::functions {
namespace {

constexpr std::uint32_t kAdapterBufferFirst = 16 * 1'024;
constexpr int kAdapterCallsMax = 3;

std::uint32_t little_endian(const platform::WlanGuid& guid, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= static_cast<std::uint32_t>(guid[at + i]) << (8 * i);
  return value;
}

}  // namespace

std::string interface_id(const platform::WlanGuid& guid) {
  return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}",
                     little_endian(guid, 0, 4), little_endian(guid, 4, 2), little_endian(guid, 6, 2), guid[8],
                     guid[9], guid[10], guid[11], guid[12], guid[13], guid[14], guid[15]);
}

std::vector<WlanInterface> wlan_interfaces(const platform::WlanClient& client) {
  auto listed = client.interfaces();
  if (!listed) return {};
  std::vector<WlanInterface> out;
  for (const auto& i : *listed) out.push_back({i.guid, i.state == platform::kWlanInterfaceStateConnected});
  std::ranges::stable_partition(out, [](const WlanInterface& i) { return i.connected; });
  return out;
}

std::optional<std::vector<platform::AdapterAddresses>> read_adapter_addresses(const platform::IpHelper& ip_helper,
                                                                             std::uint32_t family,
                                                                             std::uint32_t flags) {
  std::uint32_t size = kAdapterBufferFirst;
  for (int call = 0; call < kAdapterCallsMax; ++call) {
    auto answer = ip_helper.adapters_addresses(family, flags, size);
    if (answer.error == platform::kErrorBufferOverflow) {
      // The size Windows asks for, rounded up so the adapters' records stay aligned.
      size = static_cast<std::uint32_t>((static_cast<std::uint64_t>(answer.needed) + 7) / 8 * 8);
      continue;
    }
    if (answer.error != 0) return std::nullopt;
    return std::move(answer.adapters);
  }
  return std::nullopt;
}

}  // namespace mendly::app::functions
