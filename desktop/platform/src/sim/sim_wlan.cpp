// The simulated PC's Wi-Fi client: the profile's "wlan" interfaces with their state and signal.
#include <fmt/format.h>

#include <algorithm>

#include "mendly/platform/wlan.h"
#include "mendly/platform/win_errors.h"
#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;

constexpr std::uint32_t kWlanInvalidParameter = 87;

std::optional<WlanGuid> parse_guid(std::string_view text) {
  const auto bytes = sim_guid_bytes(text);
  if (!bytes) return std::nullopt;
  WlanGuid guid{};
  std::copy(bytes->begin(), bytes->end(), guid.begin());
  return guid;
}

struct SimInterface {
  WlanGuid guid{};
  bool connected = false;
  std::optional<std::int32_t> rssi;
};

class SimWlanClient final : public WlanClient {
 public:
  explicit SimWlanClient(std::shared_ptr<const std::vector<SimInterface>> interfaces)
      : interfaces_(std::move(interfaces)) {}

  OsResult<std::vector<WlanInterfaceInfo>> interfaces() const override {
    std::vector<WlanInterfaceInfo> out;
    for (const auto& i : *interfaces_) {
      out.push_back({i.guid, i.connected ? kWlanInterfaceStateConnected : kWlanInterfaceStateDisconnected});
    }
    return out;
  }

  OsResult<std::vector<std::uint8_t>> query(const WlanGuid& guid, std::uint32_t opcode) const override {
    constexpr std::string_view kCall = "WlanQueryInterface";
    const auto it = std::ranges::find_if(*interfaces_, [&](const SimInterface& i) { return i.guid == guid; });
    if (it == interfaces_->end()) return std::unexpected(os_error(kCall, kWlanInvalidParameter));
    if (opcode != kWlanOpcodeRssi || !it->rssi) return std::unexpected(os_error(kCall, win_error::not_found));
    const auto value = static_cast<std::uint32_t>(*it->rssi);
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                     static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  }

 private:
  std::shared_ptr<const std::vector<SimInterface>> interfaces_;
};

class SimWlanPort final : public Wlan {
 public:
  SimWlanPort(bool service, std::vector<SimInterface> interfaces)
      : service_(service), interfaces_(std::make_shared<const std::vector<SimInterface>>(std::move(interfaces))) {}

  OsResult<std::unique_ptr<WlanClient>> open(std::uint32_t client_version) const override {
    constexpr std::string_view kCall = "WlanOpenHandle";
    if (client_version != 1 && client_version != kWlanClientVersion2) {
      return std::unexpected(os_error(kCall, kWlanInvalidParameter));
    }
    if (!service_) return std::unexpected(os_error(kCall, win_error::service_not_active));
    return std::make_unique<SimWlanClient>(interfaces_);
  }

 private:
  bool service_;
  std::shared_ptr<const std::vector<SimInterface>> interfaces_;
};

base::Result<void> read_wlan(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where, {"service", "interfaces"}));
  SimWlan wlan;
  if (const json* service = find_member(section, "service"); service != nullptr) {
    if (!service->is_boolean()) return std::unexpected(profile_error(member_path(where, "service"), "must be true or false"));
    wlan.service = service->get<bool>();
  }
  if (const json* list = find_member(section, "interfaces"); list != nullptr) {
    const std::string at = member_path(where, "interfaces");
    if (!list->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string p = fmt::format("{}[{}]", at, i);
      const json& entry = (*list)[i];
      MENDLY_TRY_VOID(only_members(entry, p, {"guid", "state", "rssi"}));
      SimWlanInterface iface;
      MENDLY_TRY_VOID(read_text_into(entry, "guid", p, iface.guid));
      if (!parse_guid(iface.guid)) {
        return std::unexpected(profile_error(member_path(p, "guid"), "must be a GUID in braces"));
      }
      constexpr std::string_view kStates[] = {"disconnected", "connected"};
      MENDLY_TRY(auto state, optional_word(entry, "state", p, kStates));
      iface.connected = state && *state == 1;
      MENDLY_TRY(auto rssi, optional_number(entry, "rssi", p, INT32_MIN, INT32_MAX, Null::absent));
      if (rssi) iface.rssi = static_cast<std::int32_t>(*rssi);
      wlan.interfaces.push_back(std::move(iface));
    }
  }
  out.wlan = std::move(wlan);
  return {};
}

constexpr ProfileSection kWlanSections[] = {{"wlan", &read_wlan}};

}  // namespace

std::span<const ProfileSection> sim_wlan_sections() {
  return kWlanSections;
}

base::Result<std::shared_ptr<Wlan>> make_sim_wlan(SimBuild& build) {
  std::vector<SimInterface> interfaces;
  for (const auto& i : build.profile.wlan.interfaces) {
    if (auto guid = parse_guid(i.guid)) interfaces.push_back({*guid, i.connected, i.rssi});
  }
  return std::make_shared<SimWlanPort>(build.profile.wlan.service, std::move(interfaces));
}

}  // namespace mendly::platform::sim
