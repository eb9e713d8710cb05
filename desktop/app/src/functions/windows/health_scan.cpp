/*
 * Probes battery, disk, memory, network link, printers and startup entries into one HealthMetrics
 * record, then turns that record into a JSON report with a score and a sorted list of findings.
 * health_metrics does the probing and health_findings only computes from the record, so thresholds
 * and wording can change without touching a probe. system_health_scan runs the two in that order
 * and adds the time. An optional reading that is missing raises no finding.
 */
#include "mendly/app/functions/windows/health_scan.h"

#include <fmt/format.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "mendly/app/core/timestamp.h"
#include "mendly/app/functions/windows/memory.h"
#include "mendly/app/functions/windows/processes.h"
#include "mendly/app/functions/windows/startup.h"
#include "mendly/app/functions/windows/volumes.h"
#include "mendly/platform/firmware.h"
#include "mendly/platform/power.h"
#include "mendly/platform/system_info.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

// 255 also has bit 128 set, so it has to be ruled out before the no-battery bit is tested;
// otherwise an unknown state would read as a missing battery.
constexpr std::uint8_t kBatteryFlagUnknown = 255;
constexpr std::uint8_t kBatteryFlagNoBattery = 128;
// Counted in ticks of 100 ns from the start of 1601, the zero point of Windows file times.
constexpr std::uint64_t kFileTimeAt1970 = 116'444'736'000'000'000ULL;

struct Finding {
  // A view that does not own its text; the callers of add pass string literals, which outlive the
  // list.
  std::string_view area;
  int rank = 1;  // 0 crit, 1 warn
  std::string summary;
};

// Tenths of a GiB of a KiB count, halves rounded away from zero.
std::uint64_t gib_tenths_of_kib(std::uint64_t kib) {
  // Whole GiB and remainder are scaled apart, and a remainder that rounds up to ten tenths carries
  // over in the sum. 4,718,592 KiB is 4 GiB and 524,288 KiB over, which gives 40 + 5 = 45.
  constexpr std::uint64_t kMask = (std::uint64_t{1} << 20) - 1;
  return (kib >> 20) * 10 + (((kib & kMask) * 10 + (std::uint64_t{1} << 19)) >> 20);
}

// 12, 4.5, 0: no trailing decimal zero.
std::string short_number(std::uint64_t tenths) {
  if (tenths % 10 == 0) return fmt::format("{}", tenths / 10);
  return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

// With both counts above zero the sentence follows the jobs and leaves out how many printers are
// paused: 3 jobs and 2 paused printers give "3 print jobs are stuck on a paused printer."
std::optional<std::string> printer_sentence(std::uint64_t counted, std::uint64_t paused) {
  if (counted == 0 && paused == 0) return std::nullopt;
  if (counted == 0) {
    return paused == 1 ? std::string("1 printer is paused.") : fmt::format("{} printers are paused.", paused);
  }
  if (paused == 0) {
    return counted == 1 ? std::string("1 print job is waiting.") : fmt::format("{} print jobs are waiting.", counted);
  }
  return counted == 1 ? std::string("1 print job is stuck on a paused printer.")
                      : fmt::format("{} print jobs are stuck on a paused printer.", counted);
}

std::string_view wifi_quality(const NetworkLink& link) {
  if (link.kind != "wifi" || !link.rssi) return "none";
  // "poor" begins at -76 dBm, the same limit at which health_findings reports a weak signal;
  // change the two together.
  if (*link.rssi >= -60) return "good";
  if (*link.rssi >= -75) return "fair";
  return "poor";
}

// Presence and charge come from the raw power status, while cycles and capacity come from
// read_battery.
void measure_battery(const platform::Platform& windows, const HealthLimits& limits, HealthMetrics& m) {
  if (windows.power) {
    if (auto status = windows.power->power_status(); status && status->battery_flag != kBatteryFlagUnknown) {
      m.battery_present = (status->battery_flag & kBatteryFlagNoBattery) == 0;
      // Windows reports 255 when the charge is unknown, so a value above 100 leaves the percentage
      // empty.
      if (m.battery_present && status->battery_life_percent <= 100) m.battery_percent = status->battery_life_percent;
    }
  }
  const PowerStatus status = read_power_status(windows);
  const BatteryReadings readings = read_battery(windows, status, limits.battery);
  // Both sources must see a battery before wear is recorded.
  if (!m.battery_present || !readings.present) return;
  m.battery_cycles = readings.cycles;
  if (readings.full_charge_capacity_mwh && readings.design_capacity_mwh && *readings.design_capacity_mwh != 0) {
    const std::uint64_t full = *readings.full_charge_capacity_mwh;
    const std::uint64_t design = *readings.design_capacity_mwh;
    // The division cuts the fraction: 39,999 of 50,000 mWh gives 3,999,900 / 50,000 = 79, which
    // health_findings already reports.
    std::uint64_t scaled = 0;
    // Below the design capacity the product fits for any real battery; past it the cap decides.
    const std::uint64_t percent =
        full >= design ? 100
        : __builtin_mul_overflow(full, std::uint64_t{100}, &scaled)
            ? static_cast<std::uint64_t>(static_cast<long double>(full) * 100 / static_cast<long double>(design))
            : scaled / design;
    m.battery_max_capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(percent, 100));
    m.battery_worn_out = *m.battery_max_capacity < 40;
  }
}

void measure_memory(const platform::Platform& windows, HealthMetrics& m) {
  const auto reading = memory_reading(windows);
  // Left empty without a reading; the report then shows "normal".
  if (reading) m.memory_pressure = std::string(memory_pressure_level(reading));
  if (windows.firmware) {
    // KiB shifted by 20 gives whole GiB, so 16,777,216 KiB becomes 16. Zero counts as no answer
    // and leads to the fallback below.
    if (auto kib = windows.firmware->installed_memory_kib(); kib && *kib != 0) m.memory_gb = *kib >> 20;
  }
  // This total is in bytes, hence the shift by 30. It also drops the fraction, so slightly less
  // than 16 GiB shows as 15.
  if (!m.memory_gb && reading) m.memory_gb = reading->total_phys >> 30;
  if (windows.system_info) {
    if (auto bytes = page_file_in_use(*windows.system_info)) {
      m.swap_used_gib = static_cast<double>(*bytes) / static_cast<double>(std::uint64_t{1} << 30);
    }
  }
}

}  // namespace

PrinterHealth printer_health_thread(const platform::Platform& windows) {
  return printer_health_items(windows);
}

HealthMetrics health_metrics(const platform::Platform& windows, const HealthLimits& limits) {
  HealthMetrics m;
  measure_battery(windows, limits, m);
  m.disk_health = std::string(disk_health_verdict(probe_disk_health(windows, limits.disk)).status);
  // The first system volume decides. If none is listed, both sizes stay empty and the report has
  // neither a free-space finding nor a disk section.
  for (const VolumeInfo& volume : list_volumes(windows)) {
    if (!volume.is_system) continue;
    m.system_volume_total_kib = volume.total_bytes / 1024;
    m.system_volume_free_kib = volume.free_bytes / 1024;
    break;
  }
  measure_memory(windows, m);
  m.link = network_link(windows);
  // The worker holds its own copy of the ports: it may outlive the scan.
  auto printers = base::run_slow_probe([ports = windows] { return printer_health_thread(ports); }, limits.printers,
                                       std::nullopt, limits.start_worker);
  // Without an answer from the probe both lists stay empty, and the report shows zero printers and
  // jobs.
  if (printers) {
    m.printers = std::move(printers->printers);
    m.waiting_jobs = std::move(printers->open_jobs);
  }
  for (const StartupEntry& entry : collect_startup_entries(windows)) {
    if (entry.enabled) ++m.enabled_startup_items;
  }
  return m;
}

json health_findings(const HealthMetrics& m, std::string_view scanned_at) {
  std::vector<Finding> findings;
  int points = 0;
  // Records a finding and adds its cost to the points that are later taken off 100.
  auto add = [&](std::string_view area, int rank, std::string summary, int off) {
    findings.push_back({area, rank, std::move(summary)});
    points += off;
  };
  if (m.battery_present && m.battery_max_capacity && *m.battery_max_capacity <= 79) {
    add("battery", 1, fmt::format("The battery holds {}% of its original charge.", *m.battery_max_capacity), 10);
  }
  // Threshold, sentence and reported figure all use the same rounded tenths, so they cannot
  // disagree. 5,190,451 KiB rounds to 49 and is critical, while 5,190,452 KiB rounds to 50 and is
  // a warning.
  const std::optional<std::uint64_t> free_tenths =
      m.system_volume_free_kib ? std::optional(gib_tenths_of_kib(*m.system_volume_free_kib)) : std::nullopt;
  if (free_tenths && *free_tenths < 50) {
    add("disk", 0, fmt::format("Only {} GB of disk space is free.", short_number(*free_tenths)), 25);
  } else if (free_tenths && *free_tenths < 200) {
    add("disk", 1, fmt::format("{} GB of disk space is free.", short_number(*free_tenths)), 10);
  }
  // Independent of free space, so a full and failing disk yields two findings and costs 55 points.
  if (m.disk_health == "fail") add("disk", 0, "The disk reports a hardware problem.", 30);
  if (m.memory_pressure == "critical") {
    add("memory", 0, "Memory is critically low.", 20);
  } else if (m.memory_pressure == "warn") {
    add("memory", 1, "Memory is under pressure.", 10);
  }
  if (!m.link.online) {
    add("network", 0, "No internet connection.", 25);
  } else if (m.link.kind == "wifi" && m.link.rssi && *m.link.rssi <= -76) {
    add("network", 1, fmt::format("The Wi-Fi signal is weak ({} dBm).", *m.link.rssi), 10);
  }
  const auto paused = static_cast<std::uint64_t>(std::ranges::count_if(m.printers, [](const auto& p) { return p.paused; }));
  const bool printing = std::ranges::any_of(m.printers, [](const auto& p) { return p.printing; });
  // Jobs queued while a printer is printing and none is paused are normal traffic and count as 0.
  // Three jobs count as 3 once a printer is paused or when nothing prints.
  const std::uint64_t counted = !printing || paused > 0 ? m.waiting_jobs.size() : 0;
  if (auto sentence = printer_sentence(counted, paused)) add("printer", 1, std::move(*sentence), 10);
  if (m.enabled_startup_items > 10) {
    add("startup", 1, fmt::format("{} apps start when you sign in.", m.enabled_startup_items), 5);
  }
  // Critical findings come first; stability keeps the order of the checks above within each rank.
  std::ranges::stable_sort(findings, [](const Finding& a, const Finding& b) { return a.rank < b.rank; });

  json attention = json::array();
  for (const Finding& f : findings) {
    attention.push_back({{"area", f.area}, {"severity", f.rank == 0 ? "crit" : "warn"}, {"summary", f.summary}});
  }
  json battery = {{"present", m.battery_present}};
  if (m.battery_present) {
    if (m.battery_percent) battery["percent"] = *m.battery_percent;
    if (m.battery_cycles) battery["cycles"] = *m.battery_cycles;
    if (m.battery_max_capacity) battery["max_capacity_percent"] = *m.battery_max_capacity;
    // The worn-out flag is tested first, because a capacity below 40 would also match "worn".
    battery["condition"] = m.battery_worn_out                                           ? "service recommended"
                           : m.battery_max_capacity && *m.battery_max_capacity < 80 ? "worn"
                                                                                     : "normal";
  }
  json memory = {{"pressure", m.memory_pressure.value_or("normal")}};
  if (m.memory_gb) memory["total_gb"] = *m.memory_gb;
  if (m.swap_used_gib) memory["swap_used_gb"] = round_one_decimal(*m.swap_used_gib);
  json network = {{"online", m.link.online},
                  {"connection", m.link.kind},
                  {"wifi_signal_dbm", m.link.rssi ? json(*m.link.rssi) : json(nullptr)},
                  {"wifi_quality", wifi_quality(m.link)}};
  // The heaviest outcome of every check adds up to 125 points, so the clamp is needed to hold the
  // score at 0.
  json scan = {{"score", std::clamp(100 - points, 0, 100)},
               {"attention", std::move(attention)},
               {"scanned_at", scanned_at},
               {"battery", std::move(battery)},
               {"memory", std::move(memory)},
               {"network", std::move(network)},
               {"printer", {{"count", m.printers.size()}, {"stuck_jobs", counted}, {"paused", paused}}},
               {"startup", {{"login_items", m.enabled_startup_items}}}};
  // Both sizes are required; the health verdict is reported together with them.
  if (free_tenths && m.system_volume_total_kib) {
    scan["disk"] = {{"free_gb", static_cast<double>(*free_tenths) / 10.0},
                    {"total_gb", static_cast<double>(gib_tenths_of_kib(*m.system_volume_total_kib)) / 10.0},
                    {"health", m.disk_health}};
  }
  return scan;
}

std::int64_t file_time_to_unix_ms(std::uint64_t file_time) noexcept {
  // An earlier time would wrap in the unsigned subtraction, so it becomes 0.
  if (file_time < kFileTimeAt1970) return 0;
  // 10,000 ticks make a millisecond: 25,000 ticks past 1970 give 2.
  return static_cast<std::int64_t>((file_time - kFileTimeAt1970) / 10'000);
}

json system_health_scan(const platform::Platform& windows, const HealthLimits& limits) {
  const HealthMetrics metrics = health_metrics(windows, limits);
  // The clock is read after the probes have ended, so the stamp marks the end of the scan.
  return health_findings(metrics, core::format_timestamp(file_time_to_unix_ms(file_time_now())));
}

ToolResult run_system_health_scan(const platform::Platform& windows, const json& /*params*/) {
  return system_health_scan(windows);
}

}  // namespace mendly::app::functions
