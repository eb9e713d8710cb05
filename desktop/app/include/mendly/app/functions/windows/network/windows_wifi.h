#pragma once
// WindowsWifi: the WifiSystem of the WLAN, radio and IP Helper ports, and the adapters of the
// tools that change the PC's Wi-Fi.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/network/wifi.h"
#include "mendly/platform/radios.h"

namespace mendly::app::functions {

// The Wi-Fi radios of the radio port, in its order.
[[nodiscard]] std::expected<std::vector<std::shared_ptr<platform::RadioDevice>>, std::string> list_radios(
    const platform::Radios& radios);
// Any radio On: switched_on; none: no_radio; all Disabled: hardware_off; else switched_off.
[[nodiscard]] std::expected<WifiRadioState, std::string> summarize_radios(const platform::Radios& radios);
// Asks for access, then switches every radio that is not Disabled; the last status other than
// Allowed gives "Windows answered {n}"; a failing call ends the loop with its description.
[[nodiscard]] std::expected<void, std::string> switch_radios(const platform::Radios& radios, bool on);

class WindowsWifi final : public WifiSystem {
 public:
  WindowsWifi(std::shared_ptr<const platform::Wlan> wlan, std::shared_ptr<const platform::IpHelper> ip_helper,
              std::shared_ptr<const platform::Radios> radios);
  [[nodiscard]] std::vector<std::string> interfaces() const override;
  [[nodiscard]] CurrentWifi current(std::string_view id) const override;
  [[nodiscard]] std::vector<SavedProfile> saved_profiles(std::string_view id) const override;
  [[nodiscard]] std::uint32_t connect(std::string_view id, std::string_view profile_name) const override;
  [[nodiscard]] std::uint32_t delete_profile(std::string_view id, std::string_view profile_name) const override;
  [[nodiscard]] bool has_address(std::string_view id) const override;
  // Each on a thread of its own, joined before it returns.
  [[nodiscard]] std::expected<WifiRadioState, std::string> radio_state() const override;
  [[nodiscard]] std::expected<void, std::string> set_radio(bool on) const override;
  void sleep(std::chrono::nanoseconds duration) const override;

 private:
  std::shared_ptr<const platform::Wlan> wlan_;
  std::shared_ptr<const platform::IpHelper> ip_helper_;
  std::shared_ptr<const platform::Radios> radios_;
};

// `network`: a text, else the empty text (which the name check refuses).
[[nodiscard]] ToolResult run_network_join_known_wifi(const platform::Platform& windows, const nlohmann::json& params,
    const UndoNote& note = {});
// The saved result's `previous` text, else "bad_undo_data".
[[nodiscard]] ToolResult undo_network_join_known_wifi(const platform::Platform& windows,
                                                      const nlohmann::json& undo_data);
[[nodiscard]] ToolResult run_network_forget_wifi(const platform::Platform& windows, const nlohmann::json& params);
[[nodiscard]] ToolResult run_network_wifi_power_cycle(const platform::Platform& windows, const nlohmann::json& params);

}  // namespace mendly::app::functions
