#pragma once
// The Wi-Fi tools: details and scan (read-only, over the WLAN port directly), and join, forget
// and power cycle, written against WifiSystem so that their logic runs against any Wi-Fi.
// WindowsWifi (windows_wifi.h) is the WifiSystem of the WLAN, radio and IP Helper ports. No state
// is kept between calls; every WLAN handle a call opens is closed before it returns.
//
// Network and profile names are private: they go into results (where the privacy filter turns
// them into aliases) and nowhere else, never into a log line. A profile's XML is read only for its
// network name; it also holds the network's key, encrypted, and is never kept beyond the call that
// reads it, logged or put in a result.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/core/windows/wifi_names.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/app/functions/windows/network/wlan.h"
#include "mendly/platform/ip_helper.h"
#include "mendly/platform/wlan.h"

namespace mendly::app::functions {

// ---- WifiSystem ----------------------------------------------------------------------------

enum class WifiRadioState { switched_on, switched_off, hardware_off, no_radio };

struct CurrentWifi {
  std::optional<std::string> profile;  // none when Windows gives an empty one
  std::optional<std::string> network;
  bool connected = false;
  bool name_hidden = false;  // Windows refused to describe the connection (location privacy)
  friend bool operator==(const CurrentWifi&, const CurrentWifi&) = default;
};

struct SavedProfile {
  std::string name;
  std::optional<std::string> network;
  friend bool operator==(const SavedProfile&, const SavedProfile&) = default;
};

// Interfaces are named by interface_id (compared ASCII case-insensitively); "the first
// interface" is the first of interfaces(), connected ones first.
class WifiSystem {
 public:
  virtual ~WifiSystem() = default;
  [[nodiscard]] virtual std::vector<std::string> interfaces() const = 0;
  [[nodiscard]] virtual CurrentWifi current(std::string_view id) const = 0;
  [[nodiscard]] virtual std::vector<SavedProfile> saved_profiles(std::string_view id) const = 0;
  // 0: Windows accepted the request; the connection follows later.
  [[nodiscard]] virtual std::uint32_t connect(std::string_view id, std::string_view profile_name) const = 0;
  // 0: deleted; 5: Windows refused.
  [[nodiscard]] virtual std::uint32_t delete_profile(std::string_view id, std::string_view profile_name) const = 0;
  [[nodiscard]] virtual bool has_address(std::string_view id) const = 0;
  // The error texts are for the caller's eyes only; the tools put their own sentences in place.
  [[nodiscard]] virtual std::expected<WifiRadioState, std::string> radio_state() const = 0;
  [[nodiscard]] virtual std::expected<void, std::string> set_radio(bool on) const = 0;
  virtual void sleep(std::chrono::nanoseconds duration) const = 0;
};

// A saved profile of an interface with its XML (absent when WlanGetProfile failed); empty when
// the list could not be read. The XML is asked for without its key in plain text.
[[nodiscard]] std::vector<core::SavedWlanProfile> read_wlan_profiles(const platform::WlanClient& client,
                                                                    const platform::WlanGuid& guid);
// Every interface's profiles in Windows' order of the interfaces, for the privacy filter's saved
// names; empty without WLAN.
[[nodiscard]] std::vector<core::WlanInterfaceProfiles> read_saved_wifi(const platform::Wlan& wlan);

// ---- Details and scan ----------------------------------------------------------------------

struct WifiDetails {
  bool adapter = false;
  bool connected = false;
  bool name_hidden = false;
  std::optional<bool> radio_on;
  std::optional<std::int32_t> signal_dbm;
  std::optional<std::string> network;
  std::optional<std::string> security;
  std::optional<std::uint32_t> channel;
  std::optional<std::uint32_t> frequency_khz;
  std::optional<std::uint32_t> link_speed_mbps;
};

struct HeardNetwork {
  std::string name;
  bool saved = false;
  friend bool operator==(const HeardNetwork&, const HeardNetwork&) = default;
};

struct CurrentChannel {
  std::uint32_t channel = 0;
  std::string band;
};

struct ScanSnapshot {
  bool adapter = false;
  bool location_denied = false;
  std::vector<BssEntry> access_points;
  std::vector<HeardNetwork> heard;
  std::optional<std::string> current_network;
  std::optional<CurrentChannel> current_channel;
};

struct WifiScanLimits {
  std::chrono::milliseconds wait{4000};  // for this interface's scan-complete or scan-fail
};

[[nodiscard]] WifiDetails gather_wifi_details(const platform::Wlan& wlan);
[[nodiscard]] nlohmann::json wifi_connection_details(const WifiDetails& details);
[[nodiscard]] ScanSnapshot gather_wifi_scan(const platform::Wlan& wlan, const WifiScanLimits& limits = {});
[[nodiscard]] nlohmann::json scan_wifi_networks(const ScanSnapshot& snapshot);

// Called by the WLAN service on a thread of its own while a scan waits; `context` is the scan's
// WlanScanContext.
void wlan_scan_callback(const platform::WlanNotification* data, void* context);

// ---- Join, forget, power cycle -------------------------------------------------------------

// `note` hears the network it leaves ({"previous"}) before it asks to connect.
[[nodiscard]] ToolResult join_saved_wifi(const WifiSystem& system, std::string_view name, const UndoNote& note = {});
[[nodiscard]] ToolResult forget_saved_wifi(const WifiSystem& system, std::string_view name);
[[nodiscard]] ToolResult power_cycle_wifi(const WifiSystem& system);
[[nodiscard]] bool first_wifi_has_address(const WifiSystem& system);
[[nodiscard]] nlohmann::json join_result(bool connected, const std::optional<std::string>& network,
                                         std::optional<std::string_view> note,
                                         const std::optional<std::string>& previous);

// ---- Run and undo adapters -----------------------------------------------------------------

[[nodiscard]] ToolResult run_network_wifi_details(const platform::Platform& windows, const nlohmann::json& params);
[[nodiscard]] ToolResult run_network_wifi_scan(const platform::Platform& windows, const nlohmann::json& params);
}  // namespace mendly::app::functions
