/*
 * Battery facts come from two sources here: Windows' overall power status, and the answers of the
 * battery devices themselves. Device answers arrive as raw little-endian bytes, pass through
 * size-checked parsers into one record per battery, and are then summed up into a single set of
 * readings. The power status is read separately and passed in twice: it fills in presence when no
 * device answered, and it takes precedence over device values when the JSON result is built. A
 * value that is not known stays an empty optional along the way, so that a marker number cannot
 * end up in the sums or the result.
 */
#include "mendly/app/functions/windows/battery.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "mendly/base/slow_probe.h"
#include "mendly/platform/power.h"

namespace mendly::app::functions {
namespace {

// This bounds the indexes tried, not the batteries found: an index that fails still uses up one of
// the sixteen.
constexpr std::uint32_t kMostBatteries = 16;
// Both the power status and a device's own estimate use this value for a time that is not known.
constexpr std::uint32_t kUnknownTime = 0xFFFFFFFF;
constexpr std::uint64_t kLongestFill = 1'440;  // minutes: a day

// Reads four bytes, lowest first: 10 27 00 00 (hex) gives 10000. There is no bounds check, so the
// caller must have checked the size before. The casts come before the shifts because a byte would
// otherwise be promoted to a signed int, and the top byte would reach its sign bit.
std::uint32_t read32_battery(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Short-term batteries are those of a UPS; their capacity must not be added to that of the
// computer's own battery.
bool is_kept(const BatteryDevice& device) {
  return (device.capabilities & kBatterySystemBattery) != 0 &&
         (device.capabilities & kBatteryIsShortTerm) == 0;
}

// Tenths of a degree Celsius from tenths of a kelvin, halves away from zero.
double celsius_of(std::uint32_t tenths_kelvin) {
  // The result has one decimal: 2982 is 298.2 K, about 25.05 degrees before the rounding.
  return std::round(((tenths_kelvin / 10.0) - 273.15) * 10.0) / 10.0;
}

}  // namespace

// Turns the marker values of the raw structure into unset fields, so that later code can test for
// presence instead of comparing numbers.
PowerStatus power_status_from(const platform::SystemPowerStatus& raw) {
  PowerStatus status;
  if (raw.battery_life_percent <= 100) status.percent = raw.battery_life_percent;
  // Zero is treated like the unknown marker; with the field unset, battery_health_result falls
  // back to the device's own estimate.
  if (raw.battery_life_time != 0 && raw.battery_life_time != kUnknownTime)
    status.life_time_s = raw.battery_life_time;
  // 255 means the flags are unknown and has to be ruled out first: it has bit 128 set too and
  // would otherwise read as "no battery".
  if (raw.battery_flag != 255)
    status.battery_present = (raw.battery_flag & 128) != 0 ? Reported::no : Reported::yes;
  switch (raw.ac_line_status) {
    case 0:
      status.ac_line = AcLine::offline;
      break;
    case 1:
      status.ac_line = AcLine::online;
      break;
    default:
      status.ac_line = AcLine::not_reported;
      break;
  }
  return status;
}

// A missing power port and a failed call both end in a default PowerStatus, so callers have no
// error to handle.
PowerStatus read_power_status(const platform::Platform& windows) {
  if (!windows.power) return {};
  auto raw = windows.power->power_status();
  if (!raw) return {};
  return power_status_from(*raw);
}

// A tag of zero stands for no battery, so it is refused just like an answer of the wrong size.
std::optional<std::uint32_t> parse_battery_tag(std::span<const std::uint8_t> answer) {
  if (answer.size() != 4 || read32_battery(answer, 0) == 0) return std::nullopt;
  return read32_battery(answer, 0);
}

std::optional<BatteryInformation> parse_battery_information(std::span<const std::uint8_t> answer) {
  // The size must match exactly, which also keeps the fixed offsets below in bounds. Bytes 4 to 11
  // and 20 to 31 hold fields that are not used here.
  if (answer.size() != 36) return std::nullopt;
  return BatteryInformation{read32_battery(answer, 0), read32_battery(answer, 12), read32_battery(answer, 16),
                            read32_battery(answer, 32)};
}

std::optional<BatteryStatus> parse_battery_status(std::span<const std::uint8_t> answer) {
  if (answer.size() != 16) return std::nullopt;
  // The rate is signed, negative while discharging: the bytes F0 D8 FF FF read as 0xFFFFD8F0 and
  // become -10000.
  return BatteryStatus{read32_battery(answer, 0), read32_battery(answer, 4),
                       static_cast<std::int32_t>(read32_battery(answer, 12))};
}

std::optional<std::uint32_t> parse_battery_value(std::span<const std::uint8_t> answer) {
  if (answer.size() != 4) return std::nullopt;
  return read32_battery(answer, 0);
}

// The tag and the basic information are required, and without them the battery is dropped. Status,
// temperature and estimate are extras: if one fails, its fields keep their defaults and the rest
// is still returned.
std::optional<BatteryDevice> read_battery_device(const platform::Power& power, std::string_view path) {
  auto opened = power.open_battery(path);
  if (!opened) return std::nullopt;
  const platform::BatteryDevice& device = **opened;
  // The tag has to come first because each later query passes it along.
  const auto tag_answer = device.query_tag(0, 4);
  const auto tag = tag_answer ? parse_battery_tag(*tag_answer) : std::nullopt;
  if (!tag) return std::nullopt;
  const auto info_answer = device.query_information(*tag, platform::battery_level::information, 0, 36);
  const auto info = info_answer ? parse_battery_information(*info_answer) : std::nullopt;
  if (!info) return std::nullopt;

  BatteryDevice battery{.capabilities = info->capabilities,
                        .designed_capacity = info->designed_capacity,
                        .full_charged_capacity = info->full_charged_capacity,
                        .cycle_count = info->cycle_count};
  if (const auto answer = device.query_status(*tag, 0, 0, 0, 0, 16)) {
    if (const auto status = parse_battery_status(*answer)) {
      battery.power_state = status->power_state;
      battery.capacity = status->capacity;
      battery.rate = status->rate;
    }
  }
  if (const auto answer = device.query_information(*tag, platform::battery_level::temperature, 0, 4)) {
    battery.temperature = parse_battery_value(*answer);
  }
  if (const auto answer = device.query_information(*tag, platform::battery_level::estimated_time, 0, 4)) {
    battery.estimated_time = parse_battery_value(*answer);
  }
  return battery;
}

std::vector<BatteryDevice> battery_devices(const platform::Power& power) {
  std::vector<std::string> paths;
  {
    // A failure to list the interfaces gives an empty list, the same as a machine without
    // batteries.
    auto interfaces = power.battery_interfaces();
    if (!interfaces) return {};
    for (std::uint32_t index = 0; index < kMostBatteries; ++index) {
      // Just the "no more" miss ends the loop; after another error the next index is still tried,
      // so one bad interface does not hide those behind it.
      auto path = (*interfaces)->interface_at(index);
      if (!path && path.error() == platform::InterfaceMiss::no_more) break;
      if (path) paths.push_back(std::move(*path));
    }
  }  // the device list is released before any device is opened
  std::vector<BatteryDevice> devices;
  for (const std::string& path : paths) {
    // A device that cannot be read is left out, so an empty result can also mean that devices
    // exist but none answered.
    if (auto device = read_battery_device(power, path)) devices.push_back(*device);
  }
  return devices;
}

std::optional<std::vector<BatteryDevice>> battery_devices_timed(const platform::Platform& windows,
                                                                const BatteryLimits& limits) {
  if (!windows.power) return std::nullopt;
  // The worker keeps its own share of the port.
  return base::run_slow_probe([power = windows.power] { return battery_devices(*power); }, limits.worker);
}

// Merges the kept batteries into one set of readings. Capacities and rate are sums, cycles and
// temperature are maxima, and the power flags are set if one battery sets them.
BatteryReadings summarize_batteries(std::span<const BatteryDevice> devices) {
  std::vector<BatteryDevice> kept;
  std::ranges::copy_if(devices, std::back_inserter(kept), is_kept);
  BatteryReadings readings;
  if (kept.empty()) return readings;
  readings.present = true;

  // A battery with relative capacity does not report in mWh, so a single one among the kept
  // batteries leaves the capacities and the rate unset.
  const bool absolute = std::ranges::none_of(
      kept, [](const BatteryDevice& d) { return (d.capabilities & kBatteryCapacityRelative) != 0; });
  if (absolute) {
    // One unknown value voids the whole total, since a partial sum would look like a smaller
    // battery. The total is 64 bits wide so that adding 32-bit fields cannot overflow.
    const auto sum = [&](std::uint32_t BatteryDevice::*field, auto unknown) -> std::optional<std::uint64_t> {
      std::uint64_t total = 0;
      for (const BatteryDevice& d : kept) {
        if (unknown(d.*field)) return std::nullopt;
        total += d.*field;
      }
      return total;
    };
    const auto zero_or_unknown = [](std::uint32_t v) { return v == 0 || v == kBatteryUnknownCapacity; };
    readings.design_capacity_mwh = sum(&BatteryDevice::designed_capacity, zero_or_unknown);
    readings.full_charge_capacity_mwh = sum(&BatteryDevice::full_charged_capacity, zero_or_unknown);
    // Zero is a valid value here, unlike for the two capacities above: it is an empty battery.
    readings.remaining_capacity_mwh =
        sum(&BatteryDevice::capacity, [](std::uint32_t v) { return v == kBatteryUnknownCapacity; });
    // Signs are kept, so one battery charging at 20000 and another discharging at 5000 give 15000.
    // An unknown rate is added too, but the flag then discards the sum.
    std::int64_t rate = 0;
    bool rate_known = true;
    for (const BatteryDevice& d : kept) {
      if (d.rate == kBatteryUnknownRate) rate_known = false;
      rate += d.rate;
    }
    if (rate_known) readings.rate_mw = rate;
  }

  for (const BatteryDevice& d : kept) {
    // A count of zero is taken as not reported. With 120 and 340 cycles the result is 340, the
    // most worn battery.
    if (d.cycle_count != 0) readings.cycles = std::max(readings.cycles.value_or(0), d.cycle_count);
    if (d.temperature) {
      const double celsius = celsius_of(*d.temperature);
      // Readings outside this range are ignored as implausible. Using the reading itself as the
      // fallback lets a first value below zero stand, which a fallback of 0 would replace.
      if (celsius >= -20.0 && celsius <= 90.0)
        readings.temperature_c = std::max(readings.temperature_c.value_or(celsius), celsius);
    }
    readings.on_line = readings.on_line || (d.power_state & kBatteryPowerOnLine) != 0;
    readings.charging = readings.charging || (d.power_state & kBatteryCharging) != 0;
  }
  // Estimates of several batteries cannot be combined into one time, so this needs exactly one
  // kept battery. 5400 seconds become 90 minutes.
  if (kept.size() == 1 && kept[0].estimated_time && *kept[0].estimated_time != 0 &&
      *kept[0].estimated_time != kUnknownTime) {
    readings.estimate_min = *kept[0].estimated_time / 60;
  }
  return readings;
}

BatteryReadings read_battery(const platform::Platform& windows, const PowerStatus& status,
                             const BatteryLimits& limits) {
  // A missing port or a probe without a result is folded into the empty list and so reaches the
  // fallback below.
  const std::vector<BatteryDevice> devices =
      battery_devices_timed(windows, limits).value_or(std::vector<BatteryDevice>{});
  BatteryReadings readings = summarize_batteries(devices);
  // No device answered (a list of UPS devices did): Windows' power status decides.
  if (devices.empty() && status.battery_present == Reported::yes) {
    // Just presence and line state can be filled in this way; capacities, cycles and temperature
    // stay unset.
    readings.present = true;
    readings.on_line = status.ac_line == AcLine::online;
  }
  return readings;
}

// Without a battery the object holds nothing but "present". Otherwise "condition", "charging",
// "power_source" and both times are there in each case, the times as null when unknown, while the
// other keys are left out when their value is unknown.
nlohmann::json battery_health_result(const BatteryReadings& readings, const PowerStatus& status) {
  nlohmann::json result = nlohmann::json::object();
  result["present"] = readings.present;
  if (!readings.present) return result;

  const auto& full = readings.full_charge_capacity_mwh;
  const auto& remaining = readings.remaining_capacity_mwh;
  // Windows' own percentage wins. The computed one rounds down and is capped: 30000 of 45000 mWh
  // gives 66.
  if (status.percent) {
    result["percent"] = *status.percent;
  } else if (full && remaining && *full != 0) {
    result["percent"] = std::min<std::uint64_t>(*remaining * 100 / *full, 100);
  }
  if (readings.cycles) result["cycles"] = *readings.cycles;
  std::optional<std::uint64_t> max_capacity;
  // 41000 mWh of a designed 50000 gives 82, which is "normal" below; 79 would be "worn" and 39
  // "service_recommended". A new battery can hold more than its design, hence the cap at 100.
  if (readings.design_capacity_mwh && full && *readings.design_capacity_mwh != 0) {
    max_capacity = std::min<std::uint64_t>(*full * 100 / *readings.design_capacity_mwh, 100);
    result["max_capacity_percent"] = *max_capacity;
    result["design_capacity_mwh"] = *readings.design_capacity_mwh;
    result["full_charge_capacity_mwh"] = *full;
  }
  if (readings.temperature_c) result["temperature_c"] = *readings.temperature_c;
  result["condition"] = !max_capacity         ? "unknown"
                        : *max_capacity >= 80 ? "normal"
                        : *max_capacity >= 40 ? "worn"
                                              : "service_recommended";
  result["charging"] = readings.charging;
  // The devices' flag counts just when Windows reports no line state; a reported "offline"
  // overrules it.
  const bool on_charger =
      status.ac_line == AcLine::online || (status.ac_line == AcLine::not_reported && readings.on_line);
  result["power_source"] = on_charger ? "charger" : "battery";

  // Windows' time is used whenever it is set, even if it rounds down to 0 minutes; the result is
  // then null and the device's estimate is not consulted.
  const std::optional<std::uint64_t> minutes =
      status.life_time_s ? std::optional<std::uint64_t>(*status.life_time_s / 60) : readings.estimate_min;
  result["time_to_empty_min"] =
      minutes && *minutes > 0 && !on_charger ? nlohmann::json(*minutes) : nlohmann::json(nullptr);

  nlohmann::json to_full = nullptr;
  // The rate must be above zero both for the division and for the cast to unsigned, which would
  // turn a negative rate into a huge number.
  if (full && remaining && readings.charging && readings.rate_mw && *readings.rate_mw > 0) {
    // The values are unsigned, so a remaining capacity above the full one has to be caught before
    // subtracting.
    const std::uint64_t missing = *full > *remaining ? *full - *remaining : 0;
    // mWh times 60 divided by mW gives minutes: 10000 missing at 20000 mW is 30. Less than a
    // minute or more than a day is reported as null.
    const std::uint64_t fill = missing * 60 / static_cast<std::uint64_t>(*readings.rate_mw);
    if (fill >= 1 && fill <= kLongestFill) to_full = fill;
  }
  result["time_to_full_min"] = std::move(to_full);
  return result;
}

}  // namespace mendly::app::functions
