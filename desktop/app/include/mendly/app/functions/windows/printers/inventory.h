#pragma once
// The print spooler as the printer tools see it: the installed printers with their status, the
// default printer, the queues, whether the Print Spooler service runs, the status words and
// sentences, and the printer facts of the health scan. Everything here only reads.
//
// What callers rely on:
// - Readers never fail: what the spooler does not give is none or an empty list. Only
//   enum_printers_with_timeout and find_printer_by_name give tool errors, in the words the
//   printer tools report unchanged.
// - enum_printers_with_timeout asks on a worker thread and waits at most `limits.listing`; a
//   worker that cannot be started counts as one that did not answer in time.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/functions/windows/mod.h"
#include "mendly/base/slow_probe.h"
#include "mendly/platform/platform.h"

namespace mendly::platform {
struct SystemTime;
}

namespace mendly::app::functions {

// PRINTER_STATUS_* and PRINTER_ATTRIBUTE_WORK_OFFLINE.
namespace printer_status {
inline constexpr std::uint32_t paused = 0x1;
inline constexpr std::uint32_t error = 0x2;
inline constexpr std::uint32_t pending_deletion = 0x4;
inline constexpr std::uint32_t paper_jam = 0x8;
inline constexpr std::uint32_t paper_out = 0x10;
inline constexpr std::uint32_t manual_feed = 0x20;
inline constexpr std::uint32_t paper_problem = 0x40;
inline constexpr std::uint32_t offline = 0x80;
inline constexpr std::uint32_t io_active = 0x100;
inline constexpr std::uint32_t busy = 0x200;
inline constexpr std::uint32_t printing = 0x400;
inline constexpr std::uint32_t output_bin_full = 0x800;
inline constexpr std::uint32_t not_available = 0x1000;
inline constexpr std::uint32_t processing = 0x4000;
inline constexpr std::uint32_t toner_low = 0x20000;
inline constexpr std::uint32_t no_toner = 0x40000;
inline constexpr std::uint32_t page_punt = 0x80000;
inline constexpr std::uint32_t user_intervention = 0x100000;
inline constexpr std::uint32_t out_of_memory = 0x200000;
inline constexpr std::uint32_t door_open = 0x400000;
inline constexpr std::uint32_t server_unknown = 0x800000;
inline constexpr std::uint32_t server_offline = 0x2000000;
inline constexpr std::uint32_t driver_update_needed = 0x4000000;
// The bits that mean the printer cannot be reached now.
inline constexpr std::uint32_t offline_mask = 0x2001080;
}  // namespace printer_status
inline constexpr std::uint32_t kPrinterAttributeWorkOffline = 0x400;

// JOB_STATUS_*.
namespace job_status {
inline constexpr std::uint32_t paused = 0x1;
inline constexpr std::uint32_t error = 0x2;
inline constexpr std::uint32_t deleting = 0x4;
inline constexpr std::uint32_t spooling = 0x8;
inline constexpr std::uint32_t printing = 0x10;
inline constexpr std::uint32_t offline = 0x20;
inline constexpr std::uint32_t paperout = 0x40;
inline constexpr std::uint32_t printed = 0x80;
inline constexpr std::uint32_t deleted = 0x100;
inline constexpr std::uint32_t blocked_devq = 0x200;
inline constexpr std::uint32_t user_intervention = 0x400;
inline constexpr std::uint32_t complete = 0x1000;
inline constexpr std::uint32_t retained = 0x2000;
}  // namespace job_status

// One printer as the spooler lists it.
struct InstalledPrinter {
  std::string name;  // a shared printer's has the form \\computer\share
  std::string port;  // the first port of the list, trimmed
  std::string driver;
  std::uint32_t status = 0;
  std::uint32_t attributes = 0;
  std::uint32_t jobs = 0;
  friend bool operator==(const InstalledPrinter&, const InstalledPrinter&) = default;
};

struct PrinterListing {
  std::vector<InstalledPrinter> printers;
  std::optional<std::string> default_printer;
};

struct PrintJob {
  std::optional<std::uint64_t> submitted;  // a Windows file time
  std::uint32_t job_id = 0;
  std::uint32_t status = 0;
  std::uint32_t pages = 0;
  friend bool operator==(const PrintJob&, const PrintJob&) = default;
};

enum class SpoolerState { running, not_running, unknown };

struct PrinterHealthItem {
  std::string name;
  bool paused = false;
  bool printing = false;
  friend bool operator==(const PrinterHealthItem&, const PrinterHealthItem&) = default;
};
struct OpenPrintJob {
  std::string printer;
  std::uint32_t job_id = 0;
  friend bool operator==(const OpenPrintJob&, const OpenPrintJob&) = default;
};
struct PrinterHealth {
  std::vector<PrinterHealthItem> printers;
  std::vector<OpenPrintJob> open_jobs;
};

// How long the printer tools wait for Windows and for the network.
struct PrinterLimits {
  std::chrono::milliseconds listing{10'000};  // the printer listing's worker
  std::chrono::milliseconds queue{10'000};    // printer.queue's worker
  std::chrono::milliseconds resolve{2'500};   // a host name to an IPv4 address
  std::chrono::milliseconds reach{12'000};    // printer.check_reachable's worker
  std::chrono::milliseconds connect{4'000};   // its TCP connect
  std::chrono::milliseconds probe{2'000};     // a probe of one address
  std::chrono::milliseconds browse{3'000};    // DNS-SD's browse
  std::chrono::milliseconds browse_resolve{2'500};  // and its resolves after it
  base::WorkerStarter start_worker = &base::start_worker_thread;
};

inline constexpr std::string_view kSpoolerFailedCode = "spooler_failed";
inline constexpr std::string_view kSpoolerStoppedCode = "spooler_stopped";
inline constexpr std::string_view kUnknownPrinterCode = "unknown_printer";
inline constexpr std::string_view kSpoolerLateMessage = "Windows' printing service didn't answer in time.";
inline constexpr std::string_view kSpoolerFailedMessage = "Windows' printing service didn't answer.";
inline constexpr std::string_view kSpoolerStoppedMessage =
    "Windows' printing service (Print Spooler) has stopped, so nothing can print.";

[[nodiscard]] std::optional<std::vector<InstalledPrinter>> list_printers(const platform::Platform& windows);
[[nodiscard]] std::optional<std::string> default_printer_name(const platform::Platform& windows);
[[nodiscard]] std::expected<PrinterListing, ToolError> enum_printers_with_timeout(
    const platform::Platform& windows, const PrinterLimits& limits = {});
[[nodiscard]] SpoolerState spooler_running(const platform::Platform& windows);
// The tool error of a listing that failed, by the service's state.
[[nodiscard]] ToolError spooler_error(const platform::Platform& windows);

[[nodiscard]] std::expected<InstalledPrinter, ToolError> find_printer_by_name(
    std::vector<InstalledPrinter> printers, std::string_view wanted);
[[nodiscard]] bool is_virtual_printer(std::string_view name, std::string_view driver);
[[nodiscard]] std::optional<std::string> split_shared_printer_name(std::string_view name);

[[nodiscard]] std::string_view printer_state(std::uint32_t status, std::uint32_t attributes);
[[nodiscard]] std::optional<std::string> printer_status_text(std::uint32_t status, std::uint32_t attributes);

// The Windows file time of a SYSTEMTIME, none when Windows would refuse it or its year is 0.
[[nodiscard]] std::optional<std::uint64_t> system_time_to_file_time(const platform::SystemTime& time);
// The current time as a Windows file time.
[[nodiscard]] std::uint64_t file_time_now();

[[nodiscard]] std::optional<std::vector<PrintJob>> printer_jobs(const platform::Platform& windows,
                                                                std::string_view name);
[[nodiscard]] std::optional<std::string_view> job_state(std::uint32_t status);
[[nodiscard]] PrinterHealth printer_health_items(const platform::Platform& windows);

[[nodiscard]] nlohmann::json unprobed_reach_result(bool reachable, std::string_view note);

// The names of every printer at level 4, for the privacy filter; empty when the spooler does not
// answer.
[[nodiscard]] std::vector<std::string> spooler_printer_names(const platform::Platform& windows);

}  // namespace mendly::app::functions
