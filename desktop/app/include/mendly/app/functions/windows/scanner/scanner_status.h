#pragma once
// scanner.status: what this PC knows about scanning without asking any device on the network:
// the all-in-one printers with a scanner, the scanning-related USB devices, the WIA and TWAIN
// drivers, whether Windows Image Acquisition runs and how many other users are signed in. It only
// reads and never gives a tool error.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/functions/windows/mod.h"
#include "mendly/app/functions/windows/printers/inventory.h"
#include "mendly/app/functions/windows/scanner/imaging_devices.h"
#include "mendly/base/slow_probe.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

struct ScannerStatusLimits {
  std::chrono::milliseconds listing{10'000};  // the printer listing's worker
  base::WorkerStarter start_worker = &base::start_worker_thread;
};

// An installed printer with the word for how it is attached: "network", "usb" or "other".
struct StatusPrinter {
  InstalledPrinter printer;
  std::string connection;
};

struct ScannerStatusFacts {
  ImagingInventory inventory;
  std::vector<std::string> twain_sources;
  std::vector<StatusPrinter> printers;
  std::string service;  // "running", "idle" or "not_running"
  std::uint32_t other_sessions = 0;
};

[[nodiscard]] ToolResult run_scanner_status(const platform::Platform& windows, const nlohmann::json& params);
[[nodiscard]] ToolResult scanner_status(const platform::Platform& windows, const ScannerStatusLimits& limits);

// list_printers on a worker, waited for at most `limits.listing`; empty on a time-out, a failed
// listing or a worker that could not be started.
[[nodiscard]] std::vector<InstalledPrinter> list_printers_with_limit(const platform::Platform& windows,
                                                                     const ScannerStatusLimits& limits = {});
[[nodiscard]] std::string_view wia_service_state(const platform::Platform& windows, bool has_devices);
[[nodiscard]] std::uint32_t count_other_sessions(const platform::Platform& windows);
[[nodiscard]] std::vector<std::string> twain_sources(const platform::Platform& windows);
[[nodiscard]] std::string_view printer_connection_word(const PrinterConnection& connection);

[[nodiscard]] nlohmann::json scanner_status_result(const ScannerStatusFacts& facts,
                                                   const std::optional<std::string>& machine_id);
[[nodiscard]] std::string_view driver_source(std::string_view provider);
[[nodiscard]] std::string_view worse_feeder_state(std::string_view first, std::string_view second);

}  // namespace mendly::app::functions
