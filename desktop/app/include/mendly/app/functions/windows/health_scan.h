#pragma once
// system.health_scan: every measurement the scan judges, taken in a fixed order (the slow ones on
// workers with time limits), then judged with fixed thresholds into a score, the points that
// need attention and one block of facts per area. Nothing here fails: a measurement Windows does
// not give, or not in time, is left out and produces no finding.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/functions/network/network_link.h"
#include "mendly/app/functions/windows/battery.h"
#include "mendly/app/functions/windows/disk_health.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/app/functions/windows/printers/inventory.h"
#include "mendly/base/slow_probe.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

struct HealthMetrics {
  bool battery_present = false;
  std::optional<std::uint32_t> battery_percent;
  std::optional<std::uint32_t> battery_cycles;
  std::optional<std::uint32_t> battery_max_capacity;
  bool battery_worn_out = false;
  std::optional<std::uint64_t> system_volume_total_kib;
  std::optional<std::uint64_t> system_volume_free_kib;
  std::string disk_health = "unknown";
  std::optional<std::uint64_t> memory_gb;
  std::optional<std::string> memory_pressure;
  std::optional<double> swap_used_gib;
  NetworkLink link;
  std::vector<PrinterHealthItem> printers;
  std::vector<OpenPrintJob> waiting_jobs;
  std::uint64_t enabled_startup_items = 0;
};

struct HealthLimits {
  BatteryLimits battery;
  DiskHealthLimits disk;
  std::chrono::milliseconds printers{10'000};  // how long the scan waits for the printer worker
  base::WorkerStarter start_worker = &base::start_worker_thread;
};

// The printer worker's body: the printers and their waiting jobs.
[[nodiscard]] PrinterHealth printer_health_thread(const platform::Platform& windows);
[[nodiscard]] HealthMetrics health_metrics(const platform::Platform& windows, const HealthLimits& limits = {});
// The HealthScan object of the measurements.
[[nodiscard]] nlohmann::json health_findings(const HealthMetrics& metrics, std::string_view scanned_at);
// Unix milliseconds of a FILETIME, 0 before 1970.
[[nodiscard]] std::int64_t file_time_to_unix_ms(std::uint64_t file_time) noexcept;
[[nodiscard]] nlohmann::json system_health_scan(const platform::Platform& windows, const HealthLimits& limits = {});
[[nodiscard]] ToolResult run_system_health_scan(const platform::Platform& windows, const nlohmann::json& params);

}  // namespace mendly::app::functions
