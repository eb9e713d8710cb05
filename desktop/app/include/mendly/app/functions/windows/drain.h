#pragma once
// The battery drain report's pieces that read what the probes gave: Windows' battery report
// (its recent-usage section and the sleep on battery in a window), the apps that hold the PC
// awake by playing sound, the busy background work of Windows, and the small summary object.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/processes.h"

namespace mendly::app::functions {

struct UsageRecord {
  std::int64_t timestamp_ms = 0;
  std::uint64_t duration = 0;  // 100 ns units
  std::int64_t discharge_mwh = 0;
  std::int64_t full_charge_mwh = 0;
  bool on_battery = false;
  bool asleep = false;
  friend bool operator==(const UsageRecord&, const UsageRecord&) = default;
};

struct SleepOnBattery {
  std::uint64_t tenth_hours = 0;
  std::int64_t percent_lost = 0;
  friend bool operator==(const SleepOnBattery&, const SleepOnBattery&) = default;
};

// Nothing when the text has no "<RecentUsage" (or a pattern search fails).
[[nodiscard]] std::optional<std::vector<UsageRecord>> parse_recent_usage(std::string_view text);
[[nodiscard]] SleepOnBattery sleep_on_battery(std::span<const UsageRecord> records, std::int64_t since_ms);
// The report file's bytes as text: without a UTF-8 byte-order mark; nothing when not UTF-8.
[[nodiscard]] std::optional<std::string> battery_report_text(std::string bytes);

struct AwakeHolder {
  std::string name;
  std::optional<std::string> app_id;
  AppKind kind = AppKind::app;
  std::string reason = "playing_audio";
  std::optional<std::uint64_t> minutes;
  friend bool operator==(const AwakeHolder&, const AwakeHolder&) = default;
};

[[nodiscard]] std::string clean_holder_name(std::string_view text, std::size_t limit = 40);
[[nodiscard]] std::vector<AwakeHolder> audio_awake_holders(const platform::Platform& windows,
                                                           std::span<const std::uint32_t> pids,
                                                           std::span<const AppGroup> apps,
                                                           std::uint32_t own_pid, bool own_found,
                                                           std::uint32_t own_session);
[[nodiscard]] std::vector<std::string> busy_background_work(std::span<const ProcessSample> samples,
                                                            std::span<const std::string> prefixes,
                                                            std::uint32_t processors);

enum class TriState { yes, no, unknown };

struct DrainReport {
  std::optional<std::uint64_t> percent;
  std::optional<std::uint64_t> draw_mw;
  std::optional<std::uint64_t> full_charge_mwh;
  std::optional<std::uint64_t> minutes_left;
  TriState has_battery = TriState::unknown;
  TriState on_battery = TriState::unknown;
  std::optional<SleepOnBattery> sleep;
  std::optional<std::vector<AwakeHolder>> awake_holders;
  std::optional<std::vector<std::string>> busy_system;
  std::optional<std::string> held_awake;
  std::optional<std::uint8_t> brightness;
};

[[nodiscard]] nlohmann::json drain_summary_object(const DrainReport& report, std::size_t holders);
// The summary with as many of the first five holders as keep it within 1,024 bytes.
[[nodiscard]] nlohmann::json drain_summary(const DrainReport& report);

}  // namespace mendly::app::functions
