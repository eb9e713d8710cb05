// The battery controls' answers as any bytes: each parser takes only an answer of exactly its
// size, and the summary of devices made from the bytes keeps its sums wide and its values in range.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "mendly/app/functions/windows/battery.h"

namespace functions = mendly::app::functions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  // These checks go one way: a parsed answer proves the size, but an answer of the right size may
  // still be refused.
  if (functions::parse_battery_tag(bytes)) MENDLY_FUZZ_CHECK(size == 4);
  if (functions::parse_battery_information(bytes)) MENDLY_FUZZ_CHECK(size == 36);
  if (functions::parse_battery_status(bytes)) MENDLY_FUZZ_CHECK(size == 16);
  if (functions::parse_battery_value(bytes)) MENDLY_FUZZ_CHECK(size == 4);

  // Up to 16 devices of 40 bytes each: ten 32-bit fields, two of them the optional readings.
  std::vector<functions::BatteryDevice> devices;
  // An incomplete device at the end is dropped: 100 bytes give two devices and leave 20 bytes
  // unused.
  for (std::size_t at = 0; at + 40 <= size && devices.size() < 16; at += 40) {
    std::uint32_t f[10];
    // The input may start at any address, so the fields are copied out instead of being read
    // through a cast pointer.
    std::memcpy(f, data + at, sizeof f);
    functions::BatteryDevice d{.capabilities = f[0],
                               .designed_capacity = f[1],
                               .full_charged_capacity = f[2],
                               .cycle_count = f[3],
                               .power_state = f[4],
                               .capacity = f[5],
                               .rate = static_cast<std::int32_t>(f[6])};
    // The two lowest bits of the last field choose the optional readings independently: 3 sets
    // both, 2 only the estimated time, 0 neither.
    if (f[9] & 1) d.temperature = f[7];
    if (f[9] & 2) d.estimated_time = f[8];
    devices.push_back(d);
  }
  const functions::BatteryReadings readings = functions::summarize_batteries(devices);
  // Sixteen devices may reach 68,719,476,704, which needs more than 32 bits. The limit per device
  // is one below the largest 32-bit value, so sixteen fields of 0xFFFFFFFF added as they are would
  // break it.
  if (readings.design_capacity_mwh)
    MENDLY_FUZZ_CHECK(*readings.design_capacity_mwh <= 16 * std::uint64_t{0xFFFFFFFE});
  if (readings.temperature_c)
    MENDLY_FUZZ_CHECK(*readings.temperature_c >= -20.0 && *readings.temperature_c <= 90.0);
  // The status brings no percentage and no remaining time, so the result cannot take these from
  // it.
  const functions::PowerStatus status{.percent = std::nullopt,
                                      .life_time_s = std::nullopt,
                                      .battery_present = functions::Reported::yes,
                                      .ac_line = functions::AcLine::not_reported};
  const auto result = functions::battery_health_result(readings, status);
  if (result.contains("percent")) MENDLY_FUZZ_CHECK(result["percent"].get<std::uint64_t>() <= 100);
  if (result.contains("max_capacity_percent"))
    MENDLY_FUZZ_CHECK(result["max_capacity_percent"].get<std::uint64_t>() <= 100);
  // The key may be present with null. That is tested first, because reading null as a number
  // throws. A number must lie between one minute and one day.
  if (result.contains("time_to_full_min") && !result["time_to_full_min"].is_null()) {
    const auto minutes = result["time_to_full_min"].get<std::uint64_t>();
    MENDLY_FUZZ_CHECK(minutes >= 1 && minutes <= 1440);
  }
  return 0;
}
