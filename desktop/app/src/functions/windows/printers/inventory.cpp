/*
 * Reads this PC's printers, default printer and print jobs from the Windows spooler, through the
 * ports in platform::Platform, and turns raw status bits into words. enum_printers_with_timeout is
 * the bounded way in: it runs list_printers and default_printer_name on a worker, and asks the
 * service manager about the spooler only when the listing itself fails. printer_jobs,
 * printer_health_items and spooler_printer_names block their caller for as long as the spooler
 * takes. Lists are read in two calls, one for the size and one for the data. Nothing is kept
 * between calls, so two results may describe different moments.
 */
#include "mendly/app/functions/windows/printers/inventory.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "mendly/app/core/windows/printer_names.h"
#include "mendly/base/slow_probe.h"
#include "mendly/base/text.h"
#include "mendly/platform/services.h"
#include "mendly/platform/spooler.h"
#include "mendly/platform/win_errors.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

constexpr std::uint32_t kPrinterListFlags = platform::kPrinterEnumLocal | platform::kPrinterEnumConnections;
// Upper bound on the jobs asked for in one queue; printer_jobs does not see jobs beyond it.
constexpr std::uint32_t kMaxQueueJobs = 255;

// Drivers of Windows' own printers that save a file or pass the document on.
constexpr std::string_view kVirtualPrinterDrivers[] = {
    "Microsoft Print To PDF",
    "Microsoft XPS Document Writer",
    "Microsoft XPS Document Writer v4",
    "Microsoft Shared Fax Driver",
    "Microsoft Software Printer Driver",
    "Send to Microsoft OneNote 16 Driver",
    "Send To Microsoft OneNote 2010 Driver",
    "Send To Microsoft OneNote 2013 Driver",
};

struct StatusSentence {
  std::uint32_t bit;
  std::string_view sentence;
};
// printer_status_text walks this table from the top, so the order of the rows is the order of the
// sentences.
constexpr StatusSentence kStatusSentences[] = {
    {printer_status::paper_jam, "Paper jam"},
    {printer_status::paper_out, "Out of paper"},
    {printer_status::paper_problem, "A problem with the paper"},
    {printer_status::manual_feed, "Waiting for paper to be fed by hand"},
    {printer_status::door_open, "A door or cover is open"},
    {printer_status::no_toner, "Out of toner or ink"},
    {printer_status::toner_low, "Low on toner or ink"},
    {printer_status::output_bin_full, "The output tray is full"},
    {printer_status::user_intervention, "Needs attention at the printer"},
    {printer_status::out_of_memory, "The printer is out of memory"},
    {printer_status::page_punt, "It could not print a page"},
    {printer_status::driver_update_needed, "Its driver needs an update"},
    {printer_status::offline, "The printer is offline"},
    {printer_status::not_available, "The printer is not available"},
    {printer_status::server_offline, "The computer that shares it is offline"},
    {printer_status::server_unknown, "The computer that shares it cannot be reached"},
    {printer_status::pending_deletion, "It is being removed"},
};

// The three printer masks are tested in this order by printer_state, after paused and offline; a
// bit added to one of them is hidden whenever an earlier test matches.
constexpr std::uint32_t kErrorStateMask = 0x47C087A;
constexpr std::uint32_t kPrintingStateMask = 0x4700;
constexpr std::uint32_t kUnknownStateMask = 0x800004;
// Shared by job_state and printer_health_items, so both agree on which jobs no longer count as
// open.
constexpr std::uint32_t kFinishedJobMask = 0x3180;
constexpr std::uint32_t kStoppedJobMask = 0x666;
constexpr std::uint32_t kProcessingJobMask = 0x18;

// Rounds a buffer size up to a multiple of 8: 13 becomes 20, and clearing the low three bits
// leaves 16. Sizes above 0xFFFFFFF8 come back unchanged, because adding 7 would wrap round to a
// tiny number.
std::uint32_t round_up_to_8_inventory(std::uint32_t size) {
  return size > 0xFFFFFFF8u ? size : (size + 7u) & ~7u;
}

// A pooled printer lists several ports split by commas; "LPT1:, LPT2:" gives "LPT1:". Without a
// comma, find returns npos and substr keeps the whole text.
std::string first_port(std::string_view ports) {
  return std::string(base::text::trim_text(ports.substr(0, ports.find(','))));
}

// Days from 1601-01-01 to the date, by the proleptic Gregorian calendar.
std::int64_t days_since_1601(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return (sys_days(year_month_day{year(y), month(m), day(d)}) -
          sys_days(year_month_day{year(1601), January, day(1)}))
      .count();
}

}  // namespace

// An empty vector means the spooler answered and has no printers; nullopt means it could not be
// read. Callers rely on the difference, so keep the two apart.
std::optional<std::vector<InstalledPrinter>> list_printers(const platform::Platform& windows) {
  if (!windows.spooler) return std::nullopt;
  // A zero-sized buffer makes the spooler report the bytes it needs. Success at this size can only
  // mean there was nothing to return.
  const auto first = windows.spooler->enum_printers_2(kPrinterListFlags, 0);
  if (first.error == 0) return std::vector<InstalledPrinter>{};
  if (first.error != platform::win_error::insufficient_buffer || first.needed == 0) return std::nullopt;
  const auto answer =
      windows.spooler->enum_printers_2(kPrinterListFlags, round_up_to_8_inventory(first.needed));
  // The list may have grown since the size was read; that shows up here as an error and ends in
  // nullopt, with no second try.
  if (answer.error != 0) return std::nullopt;
  std::vector<InstalledPrinter> printers;
  for (const auto& entry : answer.entries) {
    // An entry with a blank name is left out, since later lookups go by name.
    if (base::text::trim_text(entry.printer_name).empty()) continue;
    printers.push_back({.name = entry.printer_name,
                        .port = first_port(entry.port_name),
                        .driver = entry.driver_name,
                        .status = entry.status,
                        .attributes = entry.attributes,
                        .jobs = entry.jobs});
  }
  return printers;
}

// Uses the same size-then-data pair of calls. A needed size of 0 is taken as having no default
// printer, and failure gives nullopt too, so the caller cannot tell them apart.
std::optional<std::string> default_printer_name(const platform::Platform& windows) {
  if (!windows.spooler) return std::nullopt;
  const auto size = windows.spooler->default_printer(0);
  if (size.needed == 0) return std::nullopt;
  const auto answer = windows.spooler->default_printer(size.needed);
  if (answer.error != 0 || answer.name.empty()) return std::nullopt;
  // The text may carry its terminator, so it is cut at the first NUL; with none, nul is npos and
  // the whole name stays. A name that starts with NUL counts as none.
  const auto nul = answer.name.find('\0');
  std::string name = answer.name.substr(0, nul);
  if (name.empty()) return std::nullopt;
  return name;
}

// No services port, or a manager or service that will not open, gives unknown and not not_running.
// spooler_error depends on that to avoid blaming a stopped service without evidence.
SpoolerState spooler_running(const platform::Platform& windows) {
  if (!windows.services) return SpoolerState::unknown;
  auto manager = windows.services->open_manager(platform::manager_access::connect);
  if (!manager) return SpoolerState::unknown;
  auto service = (*manager)->open_service("Spooler", platform::service_access::query_status);
  if (!service) return SpoolerState::unknown;
  const auto status = (*service)->query_status();
  return status && status->current_state == platform::service_state::running ? SpoolerState::running
                                                                             : SpoolerState::not_running;
}

ToolError spooler_error(const platform::Platform& windows) {
  if (spooler_running(windows) == SpoolerState::not_running) {
    return make_tool_error(kSpoolerStoppedCode, kSpoolerStoppedMessage);
  }
  return make_tool_error(kSpoolerFailedCode, kSpoolerFailedMessage);
}

std::expected<PrinterListing, ToolError> enum_printers_with_timeout(const platform::Platform& windows,
                                                                    const PrinterLimits& limits) {
  struct Answer {
    std::optional<std::vector<InstalledPrinter>> printers;
    std::optional<std::string> default_printer;
  };
  // The worker owns a copy of the ports; it may outlive this call.
  auto answer = base::run_slow_probe(
      [ports = windows] {
        return Answer{list_printers(ports), default_printer_name(ports)};
      },
      limits.listing, std::nullopt, limits.start_worker);
  // No answer in time, a worker that ended without one, and one that could not be started all
  // read the same to the user: the spooler did not answer in time.
  if (!answer) return std::unexpected(make_tool_error(kSpoolerFailedCode, kSpoolerLateMessage));
  // Only a failed listing is an error. A missing default printer travels on as nullopt inside a
  // good PrinterListing.
  if (!answer->printers) return std::unexpected(spooler_error(windows));
  return PrinterListing{std::move(*answer->printers), std::move(answer->default_printer)};
}

// Takes the list by value so that the match can be moved out of it.
std::expected<InstalledPrinter, ToolError> find_printer_by_name(std::vector<InstalledPrinter> printers,
                                                                std::string_view wanted) {
  for (auto& p : printers) {
    // The exact pass must finish before case is ignored: with "Office" and "office" both set up,
    // asking for "office" has to return the second, not the first.
    if (p.name == wanted) return std::move(p);
  }
  const std::string lowered = base::text::to_lowercase(wanted);
  for (auto& p : printers) {
    if (base::text::to_lowercase(p.name) == lowered) return std::move(p);
  }
  return std::unexpected(make_tool_error(kUnknownPrinterCode,
                                         fmt::format("No printer called {} is set up on this PC.", wanted)));
}

// Either test is enough, so a virtual printer that was renamed is still caught by its driver. The
// driver must match a whole table entry, ignoring ASCII case, not just its beginning.
bool is_virtual_printer(std::string_view name, std::string_view driver) {
  if (core::is_virtual_printer_name(name)) return true;
  return std::ranges::any_of(kVirtualPrinterDrivers, [&](std::string_view d) {
    return base::text::equals_ignore_ascii_case(d, driver);
  });
}

std::optional<std::string> split_shared_printer_name(std::string_view name) {
  if (!name.starts_with("\\\\")) return std::nullopt;
  const std::string_view rest = name.substr(2);
  const auto slash = rest.find('\\');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 >= rest.size()) return std::nullopt;
  return std::string(rest.substr(0, slash));
}

// Several bits can be set at once, and the first test that matches decides: a paused printer with
// a jam is "paused", not "error". The Use Printer Offline attribute counts as offline even when no
// status bit says so.
std::string_view printer_state(std::uint32_t status, std::uint32_t attributes) {
  if ((status & printer_status::paused) != 0) return "paused";
  if ((attributes & kPrinterAttributeWorkOffline) != 0 || (status & printer_status::offline_mask) != 0) {
    return "offline";
  }
  if ((status & kErrorStateMask) != 0) return "error";
  if ((status & kPrintingStateMask) != 0) return "printing";
  if ((status & kUnknownStateMask) != 0) return "unknown";
  return "idle";
}

// Unlike printer_state, this reports every known condition: paper_jam with door_open gives "Paper
// jam; A door or cover is open".
std::optional<std::string> printer_status_text(std::uint32_t status, std::uint32_t attributes) {
  std::vector<std::string_view> sentences;
  if ((attributes & kPrinterAttributeWorkOffline) != 0) sentences.push_back("Use Printer Offline is on");
  for (const auto& row : kStatusSentences) {
    if ((status & row.bit) != 0) sentences.push_back(row.sentence);
  }
  // The general error bit speaks only when nothing more precise was found; nullopt means there is
  // nothing to tell.
  if (sentences.empty() && (status & printer_status::error) != 0) return "The printer reports an error";
  if (sentences.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(sentences, "; "));
}

// The result counts 100 ns steps since 1601-01-01. For 1601-01-02 00:00:01 it is 1 day, so 86,401
// seconds, so 864,010,000,000 steps.
std::optional<std::uint64_t> system_time_to_file_time(const platform::SystemTime& t) {
  // SystemTimeToFileTime's range and checks; the day of the week is not looked at.
  if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.hour > 23 || t.minute > 59 ||
      t.second > 59 || t.milliseconds > 999) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(t.year), std::chrono::month(t.month),
                                         std::chrono::day(t.day)};
  // ok() rejects days the month does not have, such as 30 February, before the date is used for
  // arithmetic.
  if (t.day < 1 || !date.ok()) return std::nullopt;
  const auto days = static_cast<std::uint64_t>(days_since_1601(t.year, t.month, t.day));
  const std::uint64_t seconds = days * 86'400 + t.hour * 3'600ULL + t.minute * 60ULL + t.second;
  return seconds * 10'000'000ULL + t.milliseconds * 10'000ULL;
}

std::uint64_t file_time_now() {
  // 11,644,473,600 seconds lie between 1601-01-01 and 1970-01-01.
  const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Dividing nanoseconds by 100 gives FILETIME steps, and the constant is the 11,644,473,600
  // seconds times 10,000,000. The result can be compared directly with PrintJob::submitted.
  return static_cast<std::uint64_t>(since_1970.count() / 100) + 116'444'736'000'000'000ULL;
}

// As in list_printers, an empty vector is an empty queue and nullopt is a failure. Names with a
// comma are refused before anything is opened, because the Windows spooler gives a comma in such a
// name a meaning of its own.
std::optional<std::vector<PrintJob>> printer_jobs(const platform::Platform& windows, std::string_view name) {
  if (!windows.spooler || name.find(',') != std::string_view::npos) return std::nullopt;
  auto printer = windows.spooler->open_printer(name);
  if (!printer) return std::nullopt;
  const auto first = (*printer)->enum_jobs(0, kMaxQueueJobs, 0);
  if (first.error == 0) return std::vector<PrintJob>{};
  if (first.error != platform::win_error::insufficient_buffer || first.needed == 0) return std::nullopt;
  const auto answer = (*printer)->enum_jobs(0, kMaxQueueJobs, first.needed);
  // The printer is let go before the entries are converted and before the error check, so each
  // path below leaves it released. Nothing after this line may use it.
  printer->reset();
  if (answer.error != 0) return std::nullopt;
  std::vector<PrintJob> jobs;
  for (const auto& entry : answer.entries) {
    jobs.push_back(
        {.submitted = entry.submitted.year == 0 ? std::nullopt : system_time_to_file_time(entry.submitted),
         .job_id = entry.job_id,
         .status = entry.status,
         .pages = entry.total_pages});
  }
  return jobs;
}

// nullopt means the job is finished and should not be listed. Otherwise the first match wins, so a
// job that is both paused and stopped reads "stopped", and one with no known bit reads "pending".
std::optional<std::string_view> job_state(std::uint32_t status) {
  if ((status & kFinishedJobMask) != 0) return std::nullopt;
  if ((status & kStoppedJobMask) != 0) return "stopped";
  if ((status & job_status::paused) != 0) return "held";
  if ((status & kProcessingJobMask) != 0) return "processing";
  return "pending";
}

// Gathers physical printers and their unfinished jobs. If the listing fails, the result is simply
// empty.
PrinterHealth printer_health_items(const platform::Platform& windows) {
  PrinterHealth health;
  auto printers = list_printers(windows);
  if (!printers) return health;
  for (const auto& p : *printers) {
    if (is_virtual_printer(p.name, p.driver)) continue;
    // The count from the listing saves opening printers that have no jobs. A queue that cannot be
    // read adds no jobs, but its printer is still listed below.
    if (p.jobs != 0) {
      for (const auto& job : printer_jobs(windows, p.name).value_or(std::vector<PrintJob>{})) {
        if ((job.status & kFinishedJobMask) == 0) health.open_jobs.push_back({p.name, job.job_id});
      }
    }
    health.printers.push_back({.name = p.name,
                               .paused = (p.status & printer_status::paused) != 0,
                               .printing = (p.status & printer_status::printing) != 0});
  }
  return health;
}

// Has the shape of a reachability answer for cases where no connection was tried, hence the null
// latency and port.
json unprobed_reach_result(bool reachable, std::string_view note) {
  return json{{"reachable", reachable}, {"latency_ms", nullptr}, {"port", nullptr}, {"note", note}};
}

// Lists names alone and reports failure as an empty list, so callers cannot tell it from having no
// printers. Names are passed on as they come, blank ones included, unlike in list_printers.
std::vector<std::string> spooler_printer_names(const platform::Platform& windows) {
  if (!windows.spooler) return {};
  const auto first = windows.spooler->enum_printers_4(kPrinterListFlags, 0);
  if (first.error == 0 || first.error != platform::win_error::insufficient_buffer || first.needed == 0)
    return {};
  const auto answer =
      windows.spooler->enum_printers_4(kPrinterListFlags, round_up_to_8_inventory(first.needed));
  if (answer.error != 0) return {};
  std::vector<std::string> names;
  for (const auto& entry : answer.entries) names.push_back(entry.printer_name);
  return names;
}

}  // namespace mendly::app::functions
