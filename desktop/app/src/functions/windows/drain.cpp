/*
 * Explains what drains the battery: it gathers power facts, sleep losses, programs playing sound,
 * busy system work and screen brightness into a DrainReport, then turns that into a small JSON
 * summary. build_drain_report reads the battery facts first, because they decide whether powercfg
 * is run and which brightness value counts. The battery report and the CPU sampling then run on
 * joined threads while the calling thread asks for audio and brightness. Their results meet at the
 * end: the samples are grouped into apps to name the audio processes, and the report text is
 * parsed and summed. A source that fails leaves its field unset, which the summary shows as null,
 * as "unknown" or by omitting the key.
 */
#include "mendly/app/functions/windows/drain.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "mendly/app/core/redact/regex.h"
#include "mendly/app/core/timestamp.h"
#include "mendly/app/functions/windows/registry.h"
#include "mendly/base/crypto.h"
#include "mendly/base/json_writer.h"
#include "mendly/base/slow_probe.h"
#include "mendly/base/text.h"
#include "mendly/platform/environment.h"
#include "mendly/platform/file_system.h"
#include "mendly/platform/known_folders.h"
#include "mendly/platform/process_table.h"
#include "mendly/platform/processes.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
namespace text = base::text;

constexpr std::size_t kSummaryBytes = 1'024;
constexpr std::size_t kHoldersListed = 5;
// Durations are counted in units of 100 nanoseconds: a tenth of an hour is 360 seconds, and 360
// times 10,000,000 units is 3,600,000,000.
constexpr std::uint64_t kUnitsPerTenthHour = 3'600'000'000;

// Returns a plain pointer that callers may hold for good, or null when the pattern does not
// compile.
const core::redact::Regex* compiled_pattern(std::string_view source) {
  auto compiled = core::redact::Regex::compile(source);
  if (!compiled) return nullptr;
  // Kept for the life of the program: the patterns are fixed.
  static std::vector<core::redact::SharedRegex> kept;
  // The two pattern functions can make their first call from different threads at once, so adding
  // to the shared list needs the lock.
  static std::mutex kept_mutex;
  std::lock_guard lock(kept_mutex);
  kept.push_back(*compiled);
  return kept.back().get();
}

// The static makes the compile happen once, even with several threads calling; a null from a
// failed compile is remembered as well, and parse_recent_usage checks for it.
const core::redact::Regex* usage_entry_pattern() {
  static const core::redact::Regex* pattern = compiled_pattern(R"(<UsageEntry\b([^>]*)>)");
  return pattern;
}

const core::redact::Regex* usage_attribute_pattern() {
  static const core::redact::Regex* pattern = compiled_pattern(R"re(([A-Za-z]+)="([^"]*)")re");
  return pattern;
}

// The result is a view into the subject, so the subject must outlive it. A group that took no part
// in the match reads as empty text.
std::string_view group_text(std::string_view subject, const std::optional<core::redact::RegexMatch>& group) {
  if (!group) return {};
  return subject.substr(group->start, group->end - group->start);
}

// Accepts one optional plus sign and then nothing but digits: "+12" gives 12, while "", "+", "1.5"
// and " 12" give nothing.
std::optional<std::uint64_t> read_usage_unsigned(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t out = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    // Grows the number digit by digit, 1 then 1 * 10 + 2 = 12, and gives up on overflow instead of
    // returning a wrapped value.
    if (__builtin_mul_overflow(out, 10u, &out) ||
        __builtin_add_overflow(out, static_cast<unsigned>(c - '0'), &out)) {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::int64_t> read_usage_signed(std::string_view value) {
  bool negative = false;
  if (value.starts_with('+') || value.starts_with('-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  // A second sign is refused here because read_usage_unsigned would accept a plus: without this
  // test "-+5" would read as -5.
  if (value.empty() || value.front() == '+' || value.front() == '-') return std::nullopt;
  const auto magnitude = read_usage_unsigned(value);
  if (!magnitude) return std::nullopt;
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative range reaches one further than the positive one. The magnitude 2^63 is valid
    // after a minus, but it does not fit a positive int64_t, so it is returned as the minimum
    // directly instead of being negated.
    if (*magnitude > limit + 1) return std::nullopt;
    return *magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min()
                                   : -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > limit) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

// The next element with every attribute the sum needs, from the attribute texts of one element.
std::optional<UsageRecord> next_usage_entry(
    const std::map<std::string, std::string, std::less<>>& attributes) {
  const auto get = [&](std::string_view name) -> const std::string* {
    const auto it = attributes.find(name);
    return it == attributes.end() ? nullptr : &it->second;
  };
  UsageRecord record;
  const std::string* type = get("EntryType");
  // Each missing or unreadable attribute gives up this one element; parse_recent_usage then skips
  // it and goes on with the next.
  if (type == nullptr) return std::nullopt;
  record.asleep = *type == "Suspend" || *type == "ConnectedStandby";
  const std::string* stamp = get("Timestamp");
  if (stamp == nullptr) return std::nullopt;
  const auto ms = core::parse_timestamp(*stamp);
  if (!ms) return std::nullopt;
  record.timestamp_ms = *ms;
  const std::string* duration = get("Duration");
  const auto units = duration ? read_usage_unsigned(*duration) : std::nullopt;
  if (!units) return std::nullopt;
  record.duration = *units;
  const std::string* ac = get("Ac");
  if (ac == nullptr) return std::nullopt;
  // Only the exact text "0" means battery; another value is taken as mains power, so the entry
  // does not enter the sleep sum.
  record.on_battery = *ac == "0";
  const std::string* discharge = get("Discharge");
  const auto drained = discharge ? read_usage_signed(*discharge) : std::nullopt;
  if (!drained) return std::nullopt;
  record.discharge_mwh = *drained;
  const std::string* full = get("FullChargeCapacity");
  const auto capacity = full ? read_usage_signed(*full) : std::nullopt;
  if (!capacity) return std::nullopt;
  record.full_charge_mwh = *capacity;
  return record;
}

}  // namespace

// Nothing is returned when the section is missing or a pattern fails, whereas a section without
// usable entries gives an empty list. build_drain_report depends on the difference: an empty list
// becomes zero sleep, nothing leaves the sleep facts unknown.
std::optional<std::vector<UsageRecord>> parse_recent_usage(std::string_view report) {
  // The closing bracket is left out of the search text so that a tag with attributes is found too.
  const auto open = report.find("<RecentUsage");
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view section = report.substr(open);
  // Cutting at the end tag keeps entries of later sections out; without an end tag the rest of the
  // report is searched.
  if (const auto close = section.find("</RecentUsage>"); close != std::string_view::npos) {
    section = section.substr(0, close);
  }
  const core::redact::Regex* entries = usage_entry_pattern();
  const core::redact::Regex* attributes = usage_attribute_pattern();
  if (entries == nullptr || attributes == nullptr) return std::nullopt;
  auto elements = entries->find_all_groups(section);
  if (!elements) return std::nullopt;
  std::vector<UsageRecord> out;
  for (const auto& element : *elements) {
    const std::string_view inside = group_text(section, element.size() > 1 ? element[1] : std::nullopt);
    auto pairs = attributes->find_all_groups(inside);
    if (!pairs) return std::nullopt;
    std::map<std::string, std::string, std::less<>> named;
    for (const auto& pair : *pairs) {
      // When an attribute name appears twice in one element, the last value wins.
      named.insert_or_assign(std::string(group_text(inside, pair[1])),
                             std::string(group_text(inside, pair[2])));
    }
    if (auto record = next_usage_entry(named)) out.push_back(*record);
  }
  return out;
}

// Adds up time and charge lost for entries that were asleep, on battery and not older than
// since_ms. Two sleeps of 18,000,000,000 units, half an hour each, make 10 tenths of an hour; a
// loss of 500 out of 50,000 mWh adds 1 percent.
SleepOnBattery sleep_on_battery(std::span<const UsageRecord> records, std::int64_t since_ms) {
  std::uint64_t units = 0;
  double lost = 0;
  for (const UsageRecord& r : records) {
    if (!r.asleep || !r.on_battery || r.timestamp_ms < since_ms) continue;
    // Durations of up to 2^64 - 1 each: the sum stops at the largest value instead of wrapping
    // round to a small, wrong time.
    if (__builtin_add_overflow(units, r.duration, &units)) units = std::numeric_limits<std::uint64_t>::max();
    // The capacity test prevents a division by zero, and the discharge test keeps a gain in charge
    // from cancelling losses of other entries. An entry that fails here has still added its time.
    // Percentages are summed unrounded, so many small losses are not rounded away one by one.
    if (r.full_charge_mwh > 0 && r.discharge_mwh > 0) {
      lost += static_cast<double>(r.discharge_mwh) * 100.0 / static_cast<double>(r.full_charge_mwh);
    }
  }
  SleepOnBattery out;
  out.tenth_hours = units / kUnitsPerTenthHour;
  const double rounded = std::round(lost);
  // Both tests must come before the cast, since converting NaN or a value out of range to an
  // integer is undefined. As a double the limit below is exactly 2^63, the first value that no
  // longer fits, which is why the comparison includes equality.
  if (std::isnan(rounded)) {
    out.percent_lost = 0;
  } else if (rounded >= 9'223'372'036'854'775'807.0) {
    out.percent_lost = std::numeric_limits<std::int64_t>::max();
  } else {
    out.percent_lost = static_cast<std::int64_t>(rounded);
  }
  return out;
}

std::optional<std::string> battery_report_text(std::string bytes) {
  // The byte order mark is removed first so that the returned text begins with the report itself.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

// ----- awake holders and background work

std::string clean_holder_name(std::string_view name, std::size_t limit) {
  std::string out;
  std::size_t at = 0;
  while (at < name.size()) {
    const text::DecodedChar c = text::decode_utf8_char(name.substr(at));
    at += c.length;
    // Drops control characters, including delete and the range 0x80 to 0x9F, so a name cannot
    // bring line breaks into the summary.
    if (c.value <= 0x1F || (c.value >= 0x7F && c.value <= 0x9F)) continue;
    std::string piece;
    text::append_utf8(piece, c.value);
    // The limit counts bytes but is applied to whole characters: with a limit of 4, "abc" followed
    // by a two-byte letter would need 5, so the result is "abc" and no character is cut in half.
    if (out.size() + piece.size() > limit) break;
    out += piece;
  }
  return std::string(text::trim_text(out));
}

// Turns the process ids that play sound into apps the user knows. An id without a group is
// skipped, and several ids of the same app yield one holder.
std::vector<AwakeHolder> audio_awake_holders(const platform::Platform& windows,
                                             std::span<const std::uint32_t> pids,
                                             std::span<const AppGroup> apps, std::uint32_t own_pid,
                                             bool own_found, std::uint32_t own_session) {
  std::unordered_map<std::uint32_t, std::size_t> app_of;
  for (std::size_t i = 0; i < apps.size(); ++i) {
    // If a process id occurs in two groups, the first group keeps it.
    for (const std::uint32_t pid : apps[i].pids) app_of.try_emplace(pid, i);
  }
  std::vector<bool> taken(apps.size(), false);
  std::vector<AwakeHolder> holders;
  for (const std::uint32_t pid : pids) {
    const auto it = app_of.find(pid);
    if (it == app_of.end()) continue;
    const AppGroup& app = apps[it->second];
    // The app's own group is left out, whichever of its processes plays the sound.
    if (std::ranges::find(app.pids, own_pid) != app.pids.end()) continue;
    if (taken[it->second]) continue;
    // Marked before the name is checked, so a group whose name is empty or already listed is not
    // looked up again for its other processes.
    taken[it->second] = true;
    std::string name = clean_holder_name(group_display_name(windows, app));
    if (name.empty() || std::ranges::any_of(holders, [&](const AwakeHolder& h) { return h.name == name; })) {
      continue;
    }
    AwakeHolder holder{.name = std::move(name), .app_id = std::nullopt, .kind = app.kind};
    // The id is handed out only for an app outside the system kind and in the same session as this
    // process; otherwise the holder is listed by name alone. If the own process was not among the
    // samples, its session is unknown and no ids are given.
    if (app.kind != AppKind::system && own_found && app.session_id == own_session) holder.app_id = app.app_id;
    holders.push_back(std::move(holder));
  }
  // Orders by the numeric value of the kind, so changing the order of AppKind changes this list.
  // Within a kind the order of the process ids stays.
  std::ranges::stable_sort(holders, {}, [](const AwakeHolder& h) { return static_cast<int>(h.kind); });
  return holders;
}

namespace {

struct BackgroundWorkClass {
  std::string_view name;
  // Must be written in lower case, because next_busy_class compares them with lowercased process
  // names.
  std::vector<std::string_view> images;
};

const std::vector<BackgroundWorkClass>& background_work_classes() {
  static const std::vector<BackgroundWorkClass> classes = {
      {"search_indexing", {"searchindexer.exe", "searchprotocolhost.exe", "searchfilterhost.exe"}},
      {"antivirus_scan", {"msmpeng.exe", "mpcmdrun.exe"}},
      {"update",
       {"tiworker.exe", "trustedinstaller.exe", "mousocoreworker.exe", "usoclient.exe", "wuauclt.exe",
        "mscorsvw.exe", "ngentask.exe"}},
      {"onedrive_sync", {"onedrive.exe"}},
  };
  return classes;
}

// The share of one class's processes, and whether it reaches the threshold.
std::optional<std::string> next_busy_class(const BackgroundWorkClass& work,
                                           std::span<const ProcessSample> samples,
                                           std::span<const std::string> prefixes, double threshold) {
  double sum = 0;
  for (const ProcessSample& s : samples) {
    // A sample without a path is skipped even if its name fits, since its folder cannot be
    // checked.
    if (!s.path || std::ranges::find(work.images, text::to_lowercase(s.name)) == work.images.end()) continue;
    bool counts = false;
    // OneDrive is recognised by its folder name anywhere in the path; the other classes must lie
    // under the Windows component prefixes. A program with the same file name elsewhere therefore
    // adds nothing to the sum.
    if (work.name == "onedrive_sync") {
      const std::string lowered = text::to_lowercase(*s.path);
      counts = lowered.find("\\microsoft\\onedrive\\") != std::string::npos ||
               lowered.find("\\microsoft onedrive\\") != std::string::npos;
    } else {
      counts = is_windows_component_path(*s.path, prefixes);
    }
    if (counts) sum += s.cpu_percent;
  }
  if (sum >= threshold) return std::string(work.name);
  return std::nullopt;
}

}  // namespace

std::vector<std::string> busy_background_work(std::span<const ProcessSample> samples,
                                              std::span<const std::string> prefixes,
                                              std::uint32_t processors) {
  // The bar falls as processors are added but is never above 5 percent: 4 processors give
  // min(12.5, 5) = 5, and 16 give 3.125. A count of 0 is treated as 1 to avoid dividing by zero.
  const double threshold = std::min(50.0 / std::max<std::uint32_t>(processors, 1), 5.0);
  std::vector<std::string> busy;
  for (const BackgroundWorkClass& work : background_work_classes()) {
    if (auto name = next_busy_class(work, samples, prefixes, threshold)) busy.push_back(std::move(*name));
  }
  return busy;
}

// ----- the summary

namespace {

json tri_state(TriState value) {
  switch (value) {
    case TriState::yes:
      return true;
    case TriState::no:
      return false;
    case TriState::unknown:
    default:
      return nullptr;
  }
}

template <typename T>
json or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// Judges the draw by how long a full battery would last at this rate, and by the plain wattage
// when the capacity is missing or implausible. The draw must not be zero; read_battery_facts
// stores none below 100 mW.
std::string_view drain_level(const DrainReport& report) {
  if (!report.draw_mw) return "unknown";
  const std::uint64_t draw = *report.draw_mw;
  if (report.full_charge_mwh && *report.full_charge_mwh >= 1'000 && *report.full_charge_mwh <= 500'000) {
    // Hours in tenths, rounded down: 50,000 mWh at 6,000 mW gives 83, or 8.3 hours, which is
    // "moderate". Ten hours or more is "light", less than five is "heavy".
    const std::uint64_t tenths = *report.full_charge_mwh * 10 / draw;
    return tenths > 99 ? "light" : tenths >= 50 ? "moderate" : "heavy";
  }
  return draw < 7'000 ? "light" : draw < 20'000 ? "moderate" : "heavy";
}

}  // namespace

// Builds the summary with at most the given number of holders; drain_summary calls it again with
// fewer when the text is too long.
json drain_summary_object(const DrainReport& report, std::size_t holders) {
  json out = json::object();
  out["has_battery"] = tri_state(report.has_battery);
  out["on_battery"] = tri_state(report.on_battery);
  out["percent"] = or_null(report.percent);
  // The integer division drops digits beyond a tenth of a watt: 12,370 mW becomes 123 and then
  // 12.3.
  out["draw_watts"] =
      report.draw_mw ? json(static_cast<double>(*report.draw_mw / 100) / 10.0) : json(nullptr);
  out["drain_level"] = drain_level(report);
  // Six minutes are a tenth of an hour, so 137 minutes become 22 and then 2.2 hours, rounded down.
  out["hours_left"] =
      report.minutes_left ? json(static_cast<double>(*report.minutes_left / 6) / 10.0) : json(nullptr);
  // An empty list says that nothing was found, null that the audio query or the process samples
  // gave no answer.
  if (report.awake_holders) {
    const std::size_t listed = std::min(holders, report.awake_holders->size());
    json list = json::array();
    for (std::size_t i = 0; i < listed; ++i) {
      const AwakeHolder& h = (*report.awake_holders)[i];
      list.push_back(json{{"app_id", or_null(h.app_id)},
                          {"kind", app_kind_text(h.kind)},
                          {"minutes", or_null(h.minutes)},
                          {"name", h.name},
                          {"reason", h.reason}});
    }
    out["awake_holders"] = std::move(list);
    // Counts the holders cut from the list, so a shortened summary still tells how many there
    // were.
    out["more_holders"] = report.awake_holders->size() - listed;
  } else {
    out["awake_holders"] = nullptr;
    out["more_holders"] = 0;
  }
  // Unlike the other fields, this key is missing altogether when the state could not be read.
  if (report.held_awake) out["held_awake"] = *report.held_awake;
  out["busy_system"] = report.busy_system ? json(*report.busy_system) : json(nullptr);
  if (!report.sleep) {
    out["sleep_hours_on_battery"] = nullptr;
    out["sleep_percent_lost"] = nullptr;
    out["sleep_dark_wakes"] = nullptr;
    out["sleep_wake_reason"] = "unknown";
  } else {
    out["sleep_hours_on_battery"] = static_cast<double>(report.sleep->tenth_hours) / 10.0;
    out["sleep_percent_lost"] = report.sleep->percent_lost;
    // With time asleep on battery there is something to explain, but the report holds no cause, so
    // the fields say null and "unknown". With no battery or no such time, 0 and "none" are true
    // answers.
    const bool to_explain = report.has_battery != TriState::no && report.sleep->tenth_hours > 0;
    out["sleep_dark_wakes"] = to_explain ? json(nullptr) : json(0);
    out["sleep_wake_reason"] = to_explain ? "unknown" : "none";
  }
  if (report.brightness) {
    const std::uint8_t level = *report.brightness;
    out["screen_brightness"] = level < 35 ? "low" : level < 75 ? "medium" : "high";
  } else {
    out["screen_brightness"] = nullptr;
  }
  return out;
}

// Starts with up to five holders and drops the last one until the compact text fits in
// kSummaryBytes. With 7 holders the first try lists 5 and reports 2 more, the next lists 4 and
// reports 3. At zero holders the summary is returned whatever its size, which also ends the loop.
json drain_summary(const DrainReport& report) {
  std::size_t n = report.awake_holders ? std::min(report.awake_holders->size(), kHoldersListed) : 0;
  for (;;) {
    json summary = drain_summary_object(report, n);
    if (n == 0 || base::json::write_compact(summary).size() <= kSummaryBytes) return summary;
    --n;
  }
}

// ----- the probes

LcdBrightness lcd_brightness_from(std::span<const std::uint8_t> answer, bool on_battery) {
  if (answer.size() != 3) return {};
  // The second byte is the level on mains and the third the level on battery; the first is not
  // used.
  const std::uint8_t level = on_battery ? answer[2] : answer[1];
  // A level is a percentage, so a larger value is treated as no answer.
  if (level > 100) return {};
  return LcdBrightness{.ok = true, .level = level};
}

LcdBrightness lcd_brightness_thread(const platform::Power& power, bool on_battery) {
  auto answer = power.lcd_brightness(3);
  if (!answer) return {};
  return lcd_brightness_from(*answer, on_battery);
}

namespace {

constexpr std::string_view kReportFile = "battery-report.xml";
constexpr std::string_view kDefaultWindowsFolder = "C:\\Windows";
constexpr std::size_t kWindowsFolderRoom = 260;  // characters GetSystemWindowsDirectoryW is given

std::string windows_folder_of(const platform::Platform& windows) {
  if (!windows.known_folders) return std::string(kDefaultWindowsFolder);
  auto folder = windows.known_folders->windows_folder();
  if (!folder) return std::string(kDefaultWindowsFolder);
  // An answer that would not fit the buffer is a failure of the call, as Windows gives it.
  const std::size_t units = text::utf8_to_utf16(*folder).size();
  // The room includes the closing null character, so a path of 260 units already fails and 259 is
  // the longest accepted. The length is measured in UTF-16 units because that is what the Windows
  // call counts.
  if (units == 0 || units >= kWindowsFolderRoom) return std::string(kDefaultWindowsFolder);
  return *folder;
}

std::vector<platform::EnvironmentVariable> own_environment(const platform::Platform& windows) {
  std::vector<platform::EnvironmentVariable> out;
  if (!windows.environment) return out;
  for (auto& [name, value] : windows.environment->variables()) out.push_back({name, value});
  return out;
}

// Runs powercfg to write its report at `report_path` and waits for it; true when it ended with
// exit code 0 in time.
bool run_powercfg(const platform::Platform& windows, const std::string& report_path, bool week,
                  const DrainLimits& limits) {
  // The full path makes the system's own powercfg start, without a search through PATH or the
  // current folder.
  const std::string system32 = windows_folder_of(windows) + "\\System32";
  auto job = windows.processes->create_job();
  if (!job) return false;
  // Taken before the start, so the time spent creating the process counts towards the limit.
  const auto started = std::chrono::steady_clock::now();
  auto child = (*job)->spawn(platform::ProcessStart{
      .program = system32 + "\\powercfg.exe",
      .arguments = {"/batteryreport", "/xml", "/output", report_path, "/duration", week ? "7" : "1"},
      .environment = own_environment(windows),
      .working_folder = system32,
  });
  if (!child) return false;
  // Its standard streams are the null device: nothing is written to it or read from it.
  child->input->close();
  child->output->close();
  child->error->close();
  const auto deadline = base::probe_deadline(started, limits.powercfg);
  for (;;) {
    auto ended = child->process->exit_code();
    // The outer layer tells whether the state could be read, the inner one whether the process has
    // ended. This check comes before the deadline, so a process that finished during the last
    // pause still counts.
    if (ended && *ended) return **ended == 0;
    if (!ended || (deadline && std::chrono::steady_clock::now() >= *deadline)) break;
    std::this_thread::sleep_for(limits.powercfg_poll);
  }
  // Too slow, or its state cannot be read: it is ended and its report is not read.
  (void)child->process->terminate(1);
  (void)child->process->wait();
  return false;
}

}  // namespace

// Has powercfg write its report into a new temporary folder, reads it and removes the folder
// again. Nothing is returned if a needed port is missing or a step fails.
std::optional<std::string> battery_report_thread(const platform::Platform& windows, bool week,
                                                 const DrainLimits& limits) {
  if (!windows.known_folders || !windows.file_system || !windows.processes) return std::nullopt;
  auto uuid = base::crypto::random_uuid_v4();
  if (!uuid) return std::nullopt;
  auto temp = windows.known_folders->temp_folder();
  if (!temp) return std::nullopt;
  std::string folder = *temp;
  if (!folder.ends_with('\\')) folder += '\\';
  // A random name for each call keeps two runs at the same time from sharing a folder and a report
  // file.
  folder += "mendly-battery-" + *uuid;
  if (!windows.file_system->create_folder(folder, platform::Parents::must_exist)) return std::nullopt;
  const std::string report_path = folder + "\\" + std::string(kReportFile);
  std::optional<std::string> bytes;
  // Once the folder exists, an exception must not leave this function before the folder is
  // removed.
  try {
    if (run_powercfg(windows, report_path, week, limits)) {
      if (auto read = windows.file_system->read_file(report_path, std::numeric_limits<std::uint64_t>::max())) bytes = std::move(*read);
    }
  } catch (...) {
    // Memory ran out on the way: the folder still goes.
    bytes.reset();
  }
  (void)windows.file_system->remove_tree(folder);
  // By now the folder is gone, so the text is checked from memory alone.
  if (!bytes) return std::nullopt;
  return battery_report_text(std::move(*bytes));
}

// Collects the processes with an active audio session on the render endpoints. The same id can
// appear more than once; audio_awake_holders removes the repeats.
std::optional<std::vector<std::uint32_t>> drain_com_thread(const platform::Audio& audio) {
  if (!ensure_com_mta(audio)) return std::nullopt;
  auto endpoints = audio.render_endpoints();
  if (!endpoints) return std::nullopt;
  const auto endpoint_count = (*endpoints)->count();
  if (!endpoint_count) return std::nullopt;
  std::vector<std::uint32_t> pids;
  for (std::uint32_t e = 0; e < *endpoint_count; ++e) {
    auto manager = (*endpoints)->session_manager(e);
    // An endpoint without a session manager is passed over, so one unusable device does not hide
    // the sound on the others.
    if (!manager) continue;
    // A session list that cannot be read ends the whole query.
    auto sessions = (*manager)->sessions();
    if (!sessions) return std::nullopt;
    const auto session_count = (*sessions)->count();
    if (!session_count) return std::nullopt;
    for (std::uint32_t i = 0; i < *session_count; ++i) {
      auto session = (*sessions)->session(i);
      if (!session) continue;
      const auto state = (*session)->state();
      if (!state || *state != platform::kAudioSessionActive) continue;
      const auto system_sounds = (*session)->is_system_sounds();
      // System sounds belong to no app, and a session that cannot say whether it is one is dropped
      // too.
      if (!system_sounds || *system_sounds) continue;
      const auto pid = (*session)->process_id();
      if (!pid || *pid == 0) continue;
      pids.push_back(*pid);
    }
  }
  return pids;
}

// ----- the report

namespace {

// A worker the report joins: its answer, or nothing when it gave none, threw or could not start.
template <typename T>
class JoinedWorker {
 public:
  template <typename Work>
  explicit JoinedWorker(Work work) {
    try {
      // The thread function is noexcept, so an exception leaving it would end the program; the
      // inner catch turns it into an empty answer.
      thread_ = std::thread([this, work = std::move(work)]() mutable noexcept {
        try {
          answer_ = work();
        } catch (...) {
          // A worker that ends abnormally gave nothing.
          answer_.reset();
        }
      });
    } catch (...) {
      // No thread could be started: the worker gives nothing.
    }
  }
  // The thread writes through its captured this pointer, so the object must stay at one address.
  // That is why the report worker is built in place with emplace.
  JoinedWorker(const JoinedWorker&) = delete;
  JoinedWorker& operator=(const JoinedWorker&) = delete;
  ~JoinedWorker() {
    // Destroying a joinable std::thread ends the program, so an early exit waits here for the
    // worker instead.
    if (thread_.joinable()) thread_.join();
  }

  [[nodiscard]] std::optional<T> join() {
    // Joining first is what makes reading answer_ correct without a lock. The answer is moved out,
    // so join is meant to be called once.
    if (thread_.joinable()) thread_.join();
    return std::move(answer_);
  }

 private:
  std::optional<T> answer_;
  std::thread thread_;
};

std::int64_t unix_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::int64_t kWeekMs = 604'800'000;

// Steps 1 to 3: the battery facts, and whether the PC has a battery at all.
void read_battery_facts(const platform::Platform& windows, const DrainLimits& limits, DrainReport& report) {
  const PowerStatus status = read_power_status(windows);
  const auto devices = battery_devices_timed(windows, limits.battery);
  BatteryReadings readings = summarize_batteries(devices ? std::span<const BatteryDevice>(*devices)
                                                         : std::span<const BatteryDevice>{});
  // When the devices cannot be listed or none is found, yet Windows reports a battery, presence
  // and mains state are taken from Windows and the capacities stay empty.
  if ((!devices || devices->empty()) && status.battery_present == Reported::yes) {
    readings = BatteryReadings{.present = true, .on_line = status.ac_line == AcLine::online};
  }
  if (!readings.present) {
    // Unknown needs both sources to be silent; an empty device list or a clear answer from the
    // status is enough for "no".
    report.has_battery =
        !devices && status.battery_present == Reported::not_reported ? TriState::unknown : TriState::no;
    report.on_battery = report.has_battery;
    // Without a battery the sleep figures are known to be zero, and no battery report is run for
    // them.
    if (report.has_battery == TriState::no) report.sleep = SleepOnBattery{};
    return;
  }
  report.has_battery = TriState::yes;
  // The system status decides about mains when it reports the line; the battery devices are the
  // fallback.
  const bool mains =
      status.ac_line == AcLine::not_reported ? readings.on_line : status.ac_line == AcLine::online;
  report.on_battery = mains ? TriState::no : TriState::yes;
  report.full_charge_mwh = readings.full_charge_capacity_mwh;
  const auto& full = readings.full_charge_capacity_mwh;
  const auto& remaining = readings.remaining_capacity_mwh;
  if (status.percent) {
    report.percent = *status.percent;
  } else if (full && *full != 0 && remaining) {
    // Used when Windows gives no percentage: 41,000 of 50,000 mWh gives 82. The cap covers a
    // battery holding more than its stated full charge.
    report.percent = std::min<std::uint64_t>(*remaining * 100 / *full, 100);
  }
  // Draw and time left describe running on battery, so on mains they stay unset.
  if (mains) return;
  // A negative rate means discharging; the sign is turned so that draw_mw is positive. A value
  // outside 100 to 399,999 mW is taken as a bad reading and dropped.
  if (readings.rate_mw && *readings.rate_mw < 0) {
    const std::uint64_t draw = static_cast<std::uint64_t>(-*readings.rate_mw);
    if (draw >= 100 && draw <= 399'999) report.draw_mw = draw;
  }
  if (status.life_time_s) {
    // A reported time below one minute leaves the field unset and does not fall back to the
    // devices' estimate, which is used only when Windows reports no time.
    if (*status.life_time_s >= 60) report.minutes_left = *status.life_time_s / 60;
  } else if (readings.estimate_min && *readings.estimate_min > 0) {
    report.minutes_left = *readings.estimate_min;
  }
}

std::optional<std::string> held_awake_of(const platform::Platform& windows) {
  if (!windows.power) return std::nullopt;
  const auto flags = windows.power->execution_state();
  if (!flags) return std::nullopt;
  // The screen is tested first because a request for the display is the stronger statement when
  // both kinds of flag are set.
  if ((*flags & platform::execution_flag::display_required) != 0) return "screen";
  if ((*flags & (platform::execution_flag::system_required | platform::execution_flag::away_mode_required)) !=
      0) {
    return "pc";
  }
  return "none";
}

}  // namespace

DrainReport build_drain_report(const platform::Platform& windows, bool week, const DrainLimits& limits) {
  DrainReport report;
  read_battery_facts(windows, limits, report);

  // Each worker holds its own copy of the ports; none refers to this stack.
  std::optional<JoinedWorker<std::string>> battery_report;
  // The report is worth its time only for a PC known to have a battery.
  if (report.has_battery == TriState::yes) {
    battery_report.emplace([windows, week, limits] { return battery_report_thread(windows, week, limits); });
  }
  // The sampling worker: the CPU sampler on a worker of its own, waited for until its limit.
  JoinedWorker<std::vector<ProcessSample>> sampler([windows,
                                                    limits]() -> std::optional<std::vector<ProcessSample>> {
    // The inner probe limits how long the sampling may take, so the join below cannot hang on a
    // stuck sampler.
    auto samples = base::run_slow_probe(
        [windows, pause = limits.sample_pause] { return sample_cpu_over(windows, pause); }, limits.sampler);
    if (!samples) return std::nullopt;
    return std::move(*samples);
  });

  std::optional<std::vector<std::uint32_t>> audio_pids;
  if (windows.audio) {
    auto answer =
        base::run_slow_probe([audio = windows.audio] { return drain_com_thread(*audio); }, limits.audio);
    if (answer) audio_pids = std::move(*answer);
  }
  if (windows.power) {
    const bool on_battery = report.on_battery == TriState::yes;
    const auto lcd = base::run_slow_probe(
        [power = windows.power, on_battery] { return lcd_brightness_thread(*power, on_battery); },
        limits.brightness);
    if (lcd && lcd->ok) report.brightness = lcd->level;
  }
  report.held_awake = held_awake_of(windows);

  // Joined after the audio and brightness probes, so their waiting time overlaps with the sampling
  // pause. Without samples, both the holders and the busy work stay unset.
  if (auto samples = sampler.join()) {
    const std::vector<std::string> prefixes = windows.known_folders
                                                  ? windows_component_prefixes(*windows.known_folders)
                                                  : std::vector<std::string>{};
    const std::vector<AppGroup> apps = group_processes_by_app(*samples, prefixes);
    const std::uint32_t own_pid = windows.process_table ? windows.process_table->own_process_id() : 0;
    // This process is looked up among the samples to learn its session, which audio_awake_holders
    // needs before it gives out app ids.
    const auto own = std::ranges::find(*samples, own_pid, &ProcessSample::pid);
    const bool own_found = own != samples->end();
    const std::uint32_t own_session = own_found ? own->session_id : 0;
    if (audio_pids) {
      report.awake_holders = audio_awake_holders(windows, *audio_pids, apps, own_pid, own_found, own_session);
    }
    report.busy_system = busy_background_work(*samples, prefixes, active_processor_count(windows));
  }

  if (battery_report) {
    if (auto text = battery_report->join()) {
      if (auto entries = parse_recent_usage(*text)) {
        // The time window matches the 7 days or 1 day asked of powercfg, counted back from now.
        report.sleep = sleep_on_battery(*entries, unix_now_ms() - (week ? kWeekMs : kDayMs));
      }
    }
  }
  return report;
}

}  // namespace mendly::app::functions
