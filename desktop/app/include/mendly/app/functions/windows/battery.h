#pragma once
// battery.health and the battery readings the health scan and the drain report share: Windows'
// power status, and the battery devices read through their controls on a worker thread.
// Nothing here fails: values by which Windows says it does not know never reach a result.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/platform/platform.h"
#include "mendly/platform/power.h"

namespace mendly::app::functions {

enum class Reported { yes, no, not_reported };
enum class AcLine { offline, online, not_reported };

struct PowerStatus {
  std::optional<std::uint8_t> percent;       // 0 to 100
  std::optional<std::uint32_t> life_time_s;  // battery time left
  Reported battery_present = Reported::not_reported;
  AcLine ac_line = AcLine::not_reported;
  friend bool operator==(const PowerStatus&, const PowerStatus&) = default;
};

inline constexpr std::uint32_t kBatterySystemBattery = 0x80000000;
inline constexpr std::uint32_t kBatteryCapacityRelative = 0x40000000;
inline constexpr std::uint32_t kBatteryIsShortTerm = 0x20000000;
inline constexpr std::uint32_t kBatteryPowerOnLine = 1;
inline constexpr std::uint32_t kBatteryCharging = 4;
inline constexpr std::uint32_t kBatteryUnknownCapacity = 0xFFFFFFFF;
inline constexpr std::int32_t kBatteryUnknownRate = INT32_MIN;  // 0x80000000

// One battery device's answers.
struct BatteryDevice {
  std::uint32_t capabilities = 0;
  std::uint32_t designed_capacity = 0;  // mWh, or relative units
  std::uint32_t full_charged_capacity = 0;
  std::uint32_t cycle_count = 0;  // 0 when the battery does not count
  std::uint32_t power_state = 0;
  std::uint32_t capacity = kBatteryUnknownCapacity;
  std::int32_t rate = kBatteryUnknownRate;      // mW, positive while charging
  std::optional<std::uint32_t> temperature;     // tenths of a kelvin
  std::optional<std::uint32_t> estimated_time;  // seconds
  friend bool operator==(const BatteryDevice&, const BatteryDevice&) = default;
};

// The system batteries summed up; sums are 64 bits wide, so 16 batteries cannot overflow them.
struct BatteryReadings {
  bool present = false;
  bool on_line = false;
  bool charging = false;
  std::optional<std::uint64_t> design_capacity_mwh;
  std::optional<std::uint64_t> full_charge_capacity_mwh;
  std::optional<std::uint64_t> remaining_capacity_mwh;
  std::optional<std::int64_t> rate_mw;
  std::optional<std::uint32_t> cycles;
  std::optional<double> temperature_c;
  std::optional<std::uint64_t> estimate_min;
  friend bool operator==(const BatteryReadings&, const BatteryReadings&) = default;
};

struct BatteryLimits {
  std::chrono::milliseconds worker{5'000};  // how long the caller waits for the battery devices
};

[[nodiscard]] PowerStatus power_status_from(const platform::SystemPowerStatus& raw);
[[nodiscard]] PowerStatus read_power_status(const platform::Platform& windows);

// The controls' answers, each of exactly the size Windows gives.
struct BatteryInformation {
  std::uint32_t capabilities = 0, designed_capacity = 0, full_charged_capacity = 0, cycle_count = 0;
  friend bool operator==(const BatteryInformation&, const BatteryInformation&) = default;
};
struct BatteryStatus {
  std::uint32_t power_state = 0, capacity = 0;
  std::int32_t rate = 0;
  friend bool operator==(const BatteryStatus&, const BatteryStatus&) = default;
};
// A tag of 4 bytes other than 0.
[[nodiscard]] std::optional<std::uint32_t> parse_battery_tag(std::span<const std::uint8_t> answer);
[[nodiscard]] std::optional<BatteryInformation> parse_battery_information(
    std::span<const std::uint8_t> answer);
[[nodiscard]] std::optional<BatteryStatus> parse_battery_status(std::span<const std::uint8_t> answer);
// The 4-byte answer of the temperature and estimated-time levels.
[[nodiscard]] std::optional<std::uint32_t> parse_battery_value(std::span<const std::uint8_t> answer);

// Nothing when the device does not identify itself (no tag, no information).
[[nodiscard]] std::optional<BatteryDevice> read_battery_device(const platform::Power& power,
                                                               std::string_view path);
// Every present battery device that answers, at most 16, in enumeration order.
[[nodiscard]] std::vector<BatteryDevice> battery_devices(const platform::Power& power);
// battery_devices on a worker thread; nothing when it has not answered in time.
[[nodiscard]] std::optional<std::vector<BatteryDevice>> battery_devices_timed(
    const platform::Platform& windows, const BatteryLimits& limits = {});

[[nodiscard]] BatteryReadings summarize_batteries(std::span<const BatteryDevice> devices);
// The batteries, with the power status deciding when no device answered.
[[nodiscard]] BatteryReadings read_battery(const platform::Platform& windows, const PowerStatus& status,
                                           const BatteryLimits& limits = {});

// {"present"} alone without a battery, else its charge, capacity, condition and times.
[[nodiscard]] nlohmann::json battery_health_result(const BatteryReadings& readings,
                                                   const PowerStatus& status);

}  // namespace mendly::app::functions
