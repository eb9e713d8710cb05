// The simulated PC's print spooler: the profile's "spooler", answered with Windows' size rule
// (an empty first call learns the size) and the error numbers the profile gives. Which jobs still
// wait is the PC's own record, state/print_queues.json ({"queues": {printer: [job ids]}}),
// written from the profile when the PC first opens and read on every call, so that a job removed
// by the PC's Remove-PrintJob (a script's command) is gone from the next answer.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "mendly/base/text.h"
#include "mendly/platform/sim/sim_controls.h"
#include "mendly/platform/spooler.h"
#include "mendly/platform/win_errors.h"
#include "profile_json.h"
#include "sim_backend.h"
#include "state_file.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;

// Profile readers check the "spooler" JSON and fill a SimSpooler; make_sim_spooler seeds the queue
// record from it when there is none and gives a copy to SimSpoolerPort. The port leaves that copy
// unchanged: enum_printers_2 and open_printer lay the record over it through spooler_printer_now,
// while enum_printers_4 and default_printer answer from the profile alone. A handle from
// open_printer holds its own copy of the printer, with the jobs of the moment it was opened. The
// listings add up the bytes their answer needs and leave the size rule to sized_answer.
constexpr std::uint32_t kInvalidPrinterName = 1801;  // ERROR_INVALID_PRINTER_NAME
constexpr std::uint32_t kNoDefaultPrinter = 2;       // what GetDefaultPrinterW sets without one
// The fixed parts of the structures in a 64-bit process; texts follow them in the buffer.
constexpr std::uint32_t kPrinterInfo2Size = 136;
constexpr std::uint32_t kPrinterInfo4Size = 24;
constexpr std::uint32_t kJobInfo2Size = 168;

// Bytes a text takes in the buffer as UTF-16 with its terminator: "HP" is (2 + 1) * 2 = 6, and an
// empty text still takes 2.
std::uint32_t text_bytes(std::string_view text) {
  return static_cast<std::uint32_t>((base::text::utf8_to_utf16(text).size() + 1) * 2);
}

// The size rule for the listings. Nothing to list is a success with needed 0, even for an empty
// buffer, so the caller has no second call to make. Otherwise, with needed 154, a call with 0
// bytes gets insufficient_buffer and 154, and a call with 154 gets the entries.
template <typename Entry>
SpoolerList<Entry> sized_answer(std::vector<Entry> entries, std::uint32_t needed, std::uint32_t buffer_size) {
  if (entries.empty()) return {};
  if (buffer_size < needed) return {.error = win_error::insufficient_buffer, .needed = needed, .entries = {}};
  return {.error = 0, .needed = needed, .entries = std::move(entries)};
}

// Splits a time point into the UTC fields of a SYSTEMTIME. The day of the week counts from Sunday
// as 0, which c_encoding gives as well, so 1970-01-01, a Thursday, gives 4.
SystemTime system_time_of(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  // floor, not a plain cast: a time before 1970 must fall on the earlier day, or the time of day
  // left over would be negative.
  const auto day = floor<days>(at);
  const year_month_day date(day);
  // Cut to milliseconds first, so that subseconds() below counts milliseconds and not the clock's
  // finer ticks.
  const hh_mm_ss time(floor<milliseconds>(at - day));
  return SystemTime{.year = static_cast<std::uint16_t>(static_cast<int>(date.year())),
                    .month = static_cast<std::uint16_t>(static_cast<unsigned>(date.month())),
                    .day_of_week = static_cast<std::uint16_t>(weekday(day).c_encoding()),
                    .day = static_cast<std::uint16_t>(static_cast<unsigned>(date.day())),
                    .hour = static_cast<std::uint16_t>(time.hours().count()),
                    .minute = static_cast<std::uint16_t>(time.minutes().count()),
                    .second = static_cast<std::uint16_t>(time.seconds().count()),
                    .milliseconds = static_cast<std::uint16_t>(time.subseconds().count())};
}

// An age in minutes wins over a fixed time when the profile gives both; with neither, submitted
// stays all zero.
JobInfo2 job_info(const SimPrintJob& job, std::chrono::system_clock::time_point opened) {
  JobInfo2 info{.job_id = job.id, .status = job.status, .total_pages = job.pages, .submitted = {}};
  if (job.submitted_minutes_ago) {
    // With the PC opened at 10:00, an age of 90 gives 08:30. A negative age, which read_job
    // allows, gives a time after the opening.
    info.submitted = system_time_of(opened - std::chrono::minutes(*job.submitted_minutes_ago));
  } else if (job.submitted_unix_s) {
    info.submitted =
        system_time_of(std::chrono::system_clock::time_point(std::chrono::seconds(*job.submitted_unix_s)));
  }
  return info;
}

class SimPrinterHandle final : public PrinterHandle {
 public:
  // The printer arrives with its queue already matched to the record; the handle does not read the
  // record again, so a job removed later shows only through a newly opened handle.
  SimPrinterHandle(SimPrinter printer, std::uint32_t jobs_error, std::shared_ptr<SimControls> controls,
                   std::chrono::system_clock::time_point opened)
      : printer_(std::move(printer)),
        jobs_error_(jobs_error),
        controls_(std::move(controls)),
        opened_(opened) {}

  SpoolerList<JobInfo2> enum_jobs(std::uint32_t first, std::uint32_t count,
                                  std::uint32_t buffer_size) const override {
    // Passed before the error is looked at, so the controls also see the calls that the profile
    // makes fail.
    controls_->pass(SimProbe::print_queue);
    if (jobs_error_ != 0) return {.error = jobs_error_, .needed = 0, .entries = {}};
    std::vector<JobInfo2> jobs;
    // Takes at most count jobs from position first on: of four jobs, first 1 and count 2 give the
    // second and the third. A first past the end gives no jobs, which sized_answer reports as a
    // success.
    for (std::size_t i = first; i < printer_.jobs.size() && jobs.size() < count; ++i) {
      jobs.push_back(job_info(printer_.jobs[i], opened_));
    }
    // Only the jobs picked above are counted, each with two texts as long as the printer's name.
    // Three jobs on "HP" need 3 * (168 + 2 * 6) = 540 bytes.
    const std::uint32_t needed =
        static_cast<std::uint32_t>(jobs.size()) * (kJobInfo2Size + 2 * text_bytes(printer_.name));
    return sized_answer(std::move(jobs), needed, buffer_size);
  }

 private:
  SimPrinter printer_;
  std::uint32_t jobs_error_;
  std::shared_ptr<SimControls> controls_;
  std::chrono::system_clock::time_point opened_;
};

// A printer without a server counts as local, one with a server as a connection. With both flags
// set every printer is listed, with neither flag none is.
bool listed(const SimPrinter& printer, std::uint32_t flags) {
  return (flags & (printer.server.empty() ? kPrinterEnumLocal : kPrinterEnumConnections)) != 0;
}

// The job ids that still wait, per printer, as the record holds them; none when it cannot be read.
using SpoolerQueues = std::map<std::string, std::vector<std::uint32_t>>;

// No value means that there is no usable record, and the callers then fall back on the profile's
// jobs. An empty map is a readable record that names no printer.
std::optional<SpoolerQueues> read_spooler_queues(const std::filesystem::path& file) {
  auto bytes = read_state_file(file);
  // The outer test is for a failed read, the inner one for a file that is not there; for a reader
  // of the queues both come to the same.
  if (!bytes || !*bytes) return std::nullopt;
  // With exceptions switched off, damaged text parses to a discarded value, which fails the
  // is_object test below instead of throwing.
  const json record = json::parse(**bytes, nullptr, false);
  if (!record.is_object() || !record.contains("queues") || !record["queues"].is_object()) return std::nullopt;
  SpoolerQueues queues;
  for (const auto& [name, ids] : record["queues"].items()) {
    // The entry is made before the ids are looked at, so a printer whose value is not an array has
    // an empty queue and shows no jobs. A printer missing from the record keeps the profile's
    // jobs.
    auto& kept = queues[name];
    if (!ids.is_array()) continue;
    for (const auto& id : ids) {
      if (id.is_number_unsigned()) kept.push_back(id.get<std::uint32_t>());
    }
  }
  return queues;
}

// The printer as it is now: its jobs those of the profile that the record still lists.
SimPrinter spooler_printer_now(const SimPrinter& printer, const std::optional<SpoolerQueues>& queues) {
  // Without a record, or without this printer in it, the profile's jobs stand unchanged.
  if (!queues) return printer;
  const auto queue = queues->find(printer.name);
  if (queue == queues->end()) return printer;
  SimPrinter now = printer;
  // The record can only take jobs away: with jobs 1, 2 and 3 in the profile and 1, 3 and 9 in the
  // record, 1 and 3 remain, and 9 is ignored because the profile has no details for it.
  std::erase_if(now.jobs, [&](const SimPrintJob& job) {
    return std::ranges::find(queue->second, job.id) == queue->second.end();
  });
  // A fixed job_count from the profile no longer fits once a job is gone, so it is dropped and
  // enum_printers_2 counts the remaining jobs. While nothing is removed, the profile's number
  // stands even if it differs from the list.
  if (now.jobs.size() != printer.jobs.size()) now.job_count.reset();
  return now;
}

class SimSpoolerPort final : public Spooler {
 public:
  SimSpoolerPort(SimSpooler spooler, std::shared_ptr<SimControls> controls, std::filesystem::path queues_file)
      : spooler_(std::move(spooler)), controls_(std::move(controls)), queues_file_(std::move(queues_file)) {}

  SpoolerList<PrinterInfo2> enum_printers_2(std::uint32_t flags, std::uint32_t buffer_size) const override {
    controls_->pass(SimProbe::spooler);
    if (spooler_.enum_error != 0) return {.error = spooler_.enum_error, .needed = 0, .entries = {}};
    std::vector<PrinterInfo2> entries;
    std::uint32_t needed = 0;
    // Read once for the whole call, so that all printers in one answer come from the same state of
    // the record.
    const auto queues = read_spooler_queues(queues_file_);
    for (const SimPrinter& listed_printer : spooler_.printers) {
      if (!listed(listed_printer, flags)) continue;
      const SimPrinter p = spooler_printer_now(listed_printer, queues);
      entries.push_back({.printer_name = p.name,
                         .port_name = p.port,
                         .driver_name = p.driver,
                         .attributes = p.attributes,
                         .status = p.status,
                         .jobs = p.job_count.value_or(static_cast<std::uint32_t>(p.jobs.size()))});
      // Added up for each listed printer before the buffer is judged. Name "HP", port "USB" and
      // driver "X" need 136 + 6 + 8 + 4 = 154 bytes.
      needed += kPrinterInfo2Size + text_bytes(p.name) + text_bytes(p.port) + text_bytes(p.driver);
    }
    return sized_answer(std::move(entries), needed, buffer_size);
  }

  // Level 4 carries neither status nor job count, so this call has no need of the record, and it
  // does not pass the spooler probe.
  SpoolerList<PrinterInfo4> enum_printers_4(std::uint32_t flags, std::uint32_t buffer_size) const override {
    if (spooler_.enum_error != 0) return {.error = spooler_.enum_error, .needed = 0, .entries = {}};
    std::vector<PrinterInfo4> entries;
    std::uint32_t needed = 0;
    for (const SimPrinter& p : spooler_.printers) {
      if (!listed(p, flags)) continue;
      entries.push_back({.printer_name = p.name, .server_name = p.server, .attributes = p.attributes});
      // A local printer has no server text, so nothing is added for it, not even a terminator: a
      // local "HP" needs 24 + 6 = 30 bytes.
      needed += kPrinterInfo4Size + text_bytes(p.name) + (p.server.empty() ? 0 : text_bytes(p.server));
    }
    return sized_answer(std::move(entries), needed, buffer_size);
  }

  // Sizes here are UTF-16 units with the terminator, not bytes as in the listings: "HP" needs 3.
  // The name is given as the profile has it, without a look at whether such a printer is listed.
  DefaultPrinterAnswer default_printer(std::uint32_t buffer_chars) const override {
    if (!spooler_.default_printer) return {.error = kNoDefaultPrinter, .needed = 0, .name = {}};
    const auto units =
        static_cast<std::uint32_t>(base::text::utf8_to_utf16(*spooler_.default_printer).size() + 1);
    if (buffer_chars < units) return {.error = win_error::insufficient_buffer, .needed = units, .name = {}};
    return {.error = 0, .needed = units, .name = *spooler_.default_printer};
  }

  // The first printer whose name matches without regard to ASCII case is opened. jobs_error does
  // not stop the opening; it goes into the handle and shows only when the jobs are listed.
  OsResult<std::unique_ptr<PrinterHandle>> open_printer(std::string_view name) const override {
    for (const SimPrinter& p : spooler_.printers) {
      if (base::text::equals_ignore_ascii_case(p.name, name)) {
        return std::make_unique<SimPrinterHandle>(spooler_printer_now(p, read_spooler_queues(queues_file_)),
                                                  spooler_.jobs_error, controls_, opened_);
      }
    }
    return std::unexpected(os_error("OpenPrinterW", kInvalidPrinterName));
  }

 private:
  SimSpooler spooler_;
  std::shared_ptr<SimControls> controls_;
  // A job's age counts from when the PC was opened, so it grows as the PC's time goes on.
  std::chrono::system_clock::time_point opened_ = std::chrono::system_clock::now();
  std::filesystem::path queues_file_;
};

// ----- the profile's "spooler"

base::Result<std::int64_t> unix_seconds_of(const json& text, const std::string& at) {
  // "2026-12-17T08:30:00Z"
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // Takes the character after the seconds, which must be Z, so a time with an offset such as
  // +01:00 is refused instead of being read as UTC.
  char z = 0;
  // The caller must have checked that the value is a string, as read_job does; get_ref throws on
  // any other type.
  const std::string& t = text.get_ref<const std::string&>();
  // All seven conversions must succeed; a bare date stops after three.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &z) != 7 || z != 'Z') {
    return std::unexpected(profile_error(at, "must be a UTC time such as 2026-12-17T08:30:00Z"));
  }
  using namespace std::chrono;
  // Built unchecked; ok() below refuses days the calendar lacks, such as 30 February. A leap
  // second, :60, is refused as well.
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!date.ok() || h > 23 || mi > 59 || s > 59)
    return std::unexpected(profile_error(at, "is not a valid time"));
  // Whole days since 1970 and the seconds of the day: 1970-01-02T01:00:00Z is 1 * 86400 + 3600 =
  // 90000.
  return sys_days(date).time_since_epoch().count() * 86'400LL + h * 3600 + mi * 60 + s;
}

base::Result<SimPrintJob> read_job(const json& entry, const std::string& at) {
  MENDLY_TRY_VOID(only_members(entry, at, {"id", "status", "pages", "submitted_minutes_ago", "submitted"}));
  SimPrintJob job;
  MENDLY_TRY_VOID(read_unsigned_into(entry, "id", at, job.id));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "status", at, job.status));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "pages", at, job.pages));
  // The range reaches below zero on purpose of the check: a job may be dated up to 1,000,000
  // minutes after the PC was opened.
  MENDLY_TRY(job.submitted_minutes_ago,
             optional_number(entry, "submitted_minutes_ago", at, -1'000'000, 100'000'000));
  if (const json* when = find_member(entry, "submitted"); when != nullptr) {
    if (!when->is_string())
      return std::unexpected(profile_error(member_path(at, "submitted"), "must be a text"));
    MENDLY_TRY(job.submitted_unix_s, unix_seconds_of(*when, member_path(at, "submitted")));
  }
  return job;
}

base::Result<SimPrinter> read_printer(const json& entry, const std::string& at) {
  MENDLY_TRY_VOID(only_members(
      entry, at, {"name", "port", "driver", "status", "attributes", "server", "job_count", "jobs"}));
  SimPrinter printer;
  MENDLY_TRY_VOID(read_text_into(entry, "name", at, printer.name));
  MENDLY_TRY_VOID(read_text_into(entry, "port", at, printer.port));
  MENDLY_TRY_VOID(read_text_into(entry, "driver", at, printer.driver));
  MENDLY_TRY_VOID(read_text_into(entry, "server", at, printer.server));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "status", at, printer.status));
  MENDLY_TRY_VOID(read_unsigned_into(entry, "attributes", at, printer.attributes));
  MENDLY_TRY(auto count, optional_unsigned(entry, "job_count", at, 0xFFFFFFFF));
  // The limit passed above is the largest 32-bit number, so the cast loses nothing. Without the
  // member, the number of jobs is reported.
  if (count) printer.job_count = static_cast<std::uint32_t>(*count);
  if (const json* jobs = find_member(entry, "jobs"); jobs != nullptr) {
    const std::string where = member_path(at, "jobs");
    if (!jobs->is_array()) return std::unexpected(profile_error(where, "must be an array"));
    for (std::size_t i = 0; i < jobs->size(); ++i) {
      // The position goes into the path, so a mistake in the third job is reported under [2].
      MENDLY_TRY(auto job, read_job((*jobs)[i], fmt::format("{}[{}]", where, i)));
      printer.jobs.push_back(job);
    }
  }
  return printer;
}

// Everything is read into a local SimSpooler and moved to the profile at the end, so a section
// with a mistake leaves out.spooler as it was.
base::Result<void> read_spooler(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where, {"printers", "default", "enum_error", "jobs_error"}));
  SimSpooler spooler;
  if (const json* printers = find_member(section, "printers"); printers != nullptr) {
    const std::string at = member_path(where, "printers");
    if (!printers->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    for (std::size_t i = 0; i < printers->size(); ++i) {
      MENDLY_TRY(auto printer, read_printer((*printers)[i], fmt::format("{}[{}]", at, i)));
      spooler.printers.push_back(std::move(printer));
    }
  }
  MENDLY_TRY(spooler.default_printer, optional_text(section, "default", where));
  // A nonzero enum_error fails both printer listings, a nonzero jobs_error only the listing of
  // jobs. Opening a printer and asking for the default one work in either case.
  MENDLY_TRY_VOID(read_unsigned_into(section, "enum_error", where, spooler.enum_error));
  MENDLY_TRY_VOID(read_unsigned_into(section, "jobs_error", where, spooler.jobs_error));
  out.spooler = std::move(spooler);
  return {};
}

constexpr ProfileSection kSpoolerSections[] = {{"spooler", &read_spooler}};

}  // namespace

std::span<const ProfileSection> sim_spooler_sections() {
  return kSpoolerSections;
}

// The record of the queues is written once, from the profile, when the PC opens without one; a
// PC opened again keeps what its scripts removed.
base::Result<std::shared_ptr<Spooler>> make_sim_spooler(SimBuild& build) {
  const std::filesystem::path file = build.state_folder / "print_queues.json";
  // The lock object lives until the function returns, so looking for the record and writing it
  // happen under one lock, and two openings of the same PC do not both seed it.
  auto lock = lock_state(build.state_folder / "print_queues.lock");
  if (!lock) return std::unexpected(sim_setup_error(file.string(), lock.error().rendered()));
  // A failed read stops the opening here. Only a file that is truly absent leads to the write
  // below, so a record that cannot be read is not overwritten.
  auto existing = read_state_file(file);
  if (!existing) return std::unexpected(sim_setup_error(file.string(), existing.error().rendered()));
  if (!*existing) {
    json queues = json::object();
    for (const SimPrinter& printer : build.profile.spooler.printers) {
      json ids = json::array();
      // Only the ids go into the record; the other details of a job stay in the profile. A printer
      // without jobs gets an empty array.
      for (const SimPrintJob& job : printer.jobs) ids.push_back(job.id);
      queues[printer.name] = std::move(ids);
    }
    // Mode 0600 lets only the owner read and write the file. A failed write fails the opening.
    if (auto written = write_state_file(file, json{{"queues", std::move(queues)}}.dump(1), 0600); !written) {
      return std::unexpected(sim_setup_error(file.string(), written.error().rendered()));
    }
  }
  return std::make_shared<SimSpoolerPort>(build.profile.spooler, build.controls, file);
}

}  // namespace mendly::platform::sim
