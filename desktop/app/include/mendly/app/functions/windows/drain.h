#pragma once
// The battery drain report's pieces that read what the probes gave: Windows' battery report
// (its recent-usage section and the sleep on battery in a window), the apps that hold the PC
// awake by playing sound, the busy background work of Windows, and the small summary object;
// and the probes that gather them, each slow one on a worker of its own with its own limit.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/battery.h"
#include "mendly/app/functions/windows/com_apartment.h"
#include "mendly/app/functions/windows/processes.h"
#include "mendly/platform/audio.h"
#include "mendly/platform/power.h"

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

// How long the report waits for each probe; tests set them in milliseconds.
struct DrainLimits {
  BatteryLimits battery;                          // the battery devices: 5 s
  std::chrono::milliseconds powercfg{8'000};      // the battery report's program
  std::chrono::milliseconds powercfg_poll{20};    // between looks at whether it has ended
  std::chrono::milliseconds sampler{6'000};       // the CPU sampler
  std::chrono::milliseconds sample_pause{1'000};  // between the sampler's two snapshots
  std::chrono::milliseconds audio{4'000};         // the sound sessions
  std::chrono::milliseconds brightness{2'000};    // the built-in panel's driver
};

// The built-in panel's brightness for the current power source; `level` counts only when `ok`.
struct LcdBrightness {
  bool ok = false;
  std::uint8_t level = 0;
  friend bool operator==(const LcdBrightness&, const LcdBrightness&) = default;
};
// The driver's answer (policy, AC level, DC level): ok for exactly 3 bytes and a level up to 100.
[[nodiscard]] LcdBrightness lcd_brightness_from(std::span<const std::uint8_t> answer, bool on_battery);
// The brightness worker's body: opens the panel and asks its driver.
[[nodiscard]] LcdBrightness lcd_brightness_thread(const platform::Power& power, bool on_battery);

// The battery report worker's body: runs powercfg.exe in a folder of its own in the temporary
// folder, which is removed again on every path; the report's text, or nothing.
[[nodiscard]] std::optional<std::string> battery_report_thread(const platform::Platform& windows, bool week,
                                                               const DrainLimits& limits = {});

// The sound sessions' worker's body: the process ids of the active sessions on the active playback
// endpoints, in endpoint then session order; nothing when they cannot be read.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> drain_com_thread(const platform::Audio& audio);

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

// The report for the day window (week false) or the week window. Never fails: a probe that fails or
// does not answer in time leaves its facts unknown. Blocks for up to about 13 s.
[[nodiscard]] DrainReport build_drain_report(const platform::Platform& windows, bool week,
                                             const DrainLimits& limits = {});

[[nodiscard]] nlohmann::json drain_summary_object(const DrainReport& report, std::size_t holders);
// The summary with as many of the first five holders as keep it within 1,024 bytes.
[[nodiscard]] nlohmann::json drain_summary(const DrainReport& report);

}  // namespace mendly::app::functions
