#pragma once
// What the background watch and the tray read out of a health scan and an app sample. Pure
// readers: a member that is missing or of another JSON type counts as absent, a malformed entry
// only drops that entry, and nothing here fails. Text comparisons are exact.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/core/scan/last_scan.h"
#include "mendly/app/functions/windows/processes.h"

namespace mendly::app::core {

inline constexpr std::string_view kDiskFailingCard = "disk_failing";
inline constexpr std::string_view kDiskFullCard = "disk_full";
inline constexpr std::string_view kBatteryServiceCard = "battery_service";
inline constexpr std::string_view kBusyAppCardPrefix = "busy_app:";

inline constexpr double kFullDiskGb = 2.0;    // free_gb below this: disk_full
inline constexpr double kBusyPercent = 80.0;  // cpu_percent of at least this: busy

// 0 no scan, 1 nothing asks for attention, 2 findings, 3 at least one finding of severity "crit".
// Findings are the objects of `attention` with a text `severity`; anything else is skipped.
[[nodiscard]] std::uint8_t scan_attention_level(const std::optional<LastScan>& scan);

// disk_failing when disk.health is "fail" (decided first), disk_full when disk.free_gb is a
// number below 2, else none.
[[nodiscard]] std::optional<std::string_view> disk_watch_card(const LastScan& scan);

// The well-formed entries of the sample's `apps` array, in order.
[[nodiscard]] std::vector<functions::AppUsage> read_app_usage_list(const nlohmann::json& sample);

struct BusyApp {
  std::string app_id;
  std::string name;
  friend bool operator==(const BusyApp&, const BusyApp&) = default;
};
// The busiest entry of kind "app" (the later one of equals) that is not `leave_out` and that
// watch_may_flag_app allows, when its cpu_percent is at least 80.
[[nodiscard]] std::optional<BusyApp> find_busy_app(std::span<const functions::AppUsage> apps,
                                                   std::optional<std::string_view> leave_out);

// False for the call and messaging apps and the program's own ids (ASCII letter case ignored,
// nothing else folded or trimmed); true otherwise.
[[nodiscard]] bool watch_may_flag_app(std::string_view app_id);

}  // namespace mendly::app::core
