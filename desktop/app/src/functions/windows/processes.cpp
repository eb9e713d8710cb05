/*
 * Turns raw Windows process snapshots into answers about apps: which use the most CPU or memory,
 * which are busy now, and how to close one and start it again. snapshot_processes reads the
 * process list, collect_app_processes adds path, window and CPU share, and group_processes_by_app
 * folds helper processes into their app. Ranking, quitting and the busy list all work on those
 * groups. Two mutex-guarded statics outlive a call: the reopen table, filled by close_app_windows
 * and read by reopen_closed_app, and the last busy snapshot, which becomes the next baseline.
 * Since Windows reuses pids, snapshots are compared by pid plus creation time.
 */
#include "mendly/app/functions/windows/processes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "mendly/app/functions/windows/registry.h"
#include "mendly/base/overloaded.h"
#include "mendly/base/text.h"
#include "mendly/platform/known_folders.h"
#include "mendly/platform/process_table.h"
#include "mendly/platform/shell.h"
#include "mendly/platform/system_info.h"
#include "mendly/platform/version_info.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
namespace text = base::text;

// The first buffer is 512 KiB. Each retry adds 128 KiB to the size Windows asked for, because more
// processes can start between two calls.
constexpr std::size_t kSnapshotStart = 524'288;
constexpr std::size_t kSnapshotHeadroom = 131'072;
constexpr int kSnapshotCalls = 6;
// Bytes that must remain before a record is read. The furthest fixed field read ends at offset
// 104, so this floor covers them all.
constexpr std::uint64_t kRecordFloor = 256;
constexpr int kRootDepthLimit = 63;
constexpr std::size_t kAppIdLength = 255;
constexpr std::size_t kDisplayNameChars = 120;
constexpr std::string_view kWebViewImage = "msedgewebview2.exe";

// Builds the value byte by byte, so neither alignment nor the host's byte order matters: the bytes
// 34 12 give 0x1234. There is no range check here; callers make sure that at + size lies within
// the span.
std::uint64_t read_le(std::span<const std::uint8_t> b, std::uint64_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | b[at + static_cast<std::uint64_t>(i)];
  return value;
}

// A kernel time part: a negative one counts as 0.
std::uint64_t non_negative(std::uint64_t raw) {
  return static_cast<std::int64_t>(raw) < 0 ? 0 : raw;
}

std::string utf16_bytes_to_text(std::span<const std::uint8_t> bytes) {
  // Two bytes make one unit, so an odd last byte is dropped.
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return text::utf16_to_utf8(units);
}

}  // namespace

std::string_view app_kind_text(AppKind kind) noexcept {
  switch (kind) {
    case AppKind::app:
      return "app";
    case AppKind::background:
      return "background";
    case AppKind::system:
    default:
      return "system";
  }
}

// ----- the snapshot

std::vector<ProcessEntry> parse_process_records(std::span<const std::uint8_t> buffer,
                                                std::uint64_t buffer_address) {
  std::vector<ProcessEntry> out;
  const std::uint64_t size = buffer.size();
  // Offsets, the record floor and pointer plus length are all 64-bit sums of 32- and 16-bit
  // values, so no kernel value can wrap them past the buffer's end.
  std::uint64_t offset = 0;
  for (;;) {
    // Must precede every read of the record. A record cut short ends the walk, and the entries
    // gathered so far are still returned.
    if (offset + kRecordFloor > size) break;
    const std::uint64_t next = read_le(buffer, offset, 4);
    const auto pid = static_cast<std::uint32_t>(read_le(buffer, offset + 80, 4));
    // Pid 0 is the idle process, whose CPU time is time not used. It is left out, but its link to
    // the next record is still followed.
    if (pid != 0) {
      ProcessEntry entry;
      entry.private_bytes = non_negative(read_le(buffer, offset + 8, 8));
      entry.created = static_cast<std::int64_t>(read_le(buffer, offset + 32, 8));
      const std::uint64_t user = non_negative(read_le(buffer, offset + 40, 8));
      const std::uint64_t kernel = non_negative(read_le(buffer, offset + 48, 8));
      // Both parts count 100 ns units, and so does the sum. collect_app_processes relies on that
      // unit when it works out percentages.
      entry.cpu_time = user + kernel;
      const std::uint64_t length = read_le(buffer, offset + 56, 2);
      const std::uint64_t pointer = read_le(buffer, offset + 64, 8);
      entry.pid = pid;
      entry.parent_pid = static_cast<std::uint32_t>(read_le(buffer, offset + 88, 4));
      entry.session_id = static_cast<std::uint32_t>(read_le(buffer, offset + 100, 4));
      // The name is stored as an absolute address inside this same buffer, so it is turned into an
      // offset: with the buffer at 0x10000, a pointer of 0x10100 means offset 256. Odd addresses
      // and addresses below the buffer are ignored, which leaves the name empty.
      if (pointer >= buffer_address && pointer % 2 == 0) {
        const std::uint64_t at = pointer - buffer_address;
        // at <= size is tested first, so size - at cannot wrap. The length is in bytes, not in
        // UTF-16 units.
        if (at <= size && length <= size - at) entry.name = utf16_bytes_to_text(buffer.subspan(at, length));
      }
      // The kernel's own process has no image name in the list.
      if (entry.name.empty() && pid == 4) entry.name = "System";
      out.push_back(std::move(entry));
    }
    // The link is relative to the current record, and 0 marks the last one.
    if (next == 0) break;
    offset += next;
  }
  return out;
}

std::optional<std::vector<ProcessEntry>> snapshot_processes(const platform::Platform& windows) {
  if (!windows.process_table) return std::nullopt;
  // 8-byte aligned: the records' 64-bit fields sit on their natural boundaries.
  std::vector<std::uint64_t> words(kSnapshotStart / 8, 0);
  // Asks, grows the buffer and asks again while Windows reports it as too small. The number of
  // calls is bounded, so a process list that keeps growing ends in nullopt.
  for (int call = 0; call < kSnapshotCalls; ++call) {
    std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(words.data()), words.size() * 8);
    const platform::NtQueryAnswer answer = windows.process_table->query_processes(bytes);
    if (answer.status == platform::nt_status::success) {
      // The records point into this very buffer, so they must be parsed before words is reassigned
      // or destroyed. The entries returned hold copies of the names.
      return parse_process_records(bytes, reinterpret_cast<std::uint64_t>(bytes.data()));
    }
    if (answer.status != platform::nt_status::info_length_mismatch) return std::nullopt;
    // Rounds the wanted size up to a multiple of 8 and adds the headroom: a return_length of
    // 600,001 becomes 600,008 + 131,072 = 731,080 bytes, which is 91,385 words.
    const std::size_t wanted =
        ((static_cast<std::size_t>(answer.return_length) + 7) / 8) * 8 + kSnapshotHeadroom;
    words.assign(wanted / 8, 0);
  }
  return std::nullopt;
}

AppWindows list_app_windows(const platform::Platform& windows) {
  AppWindows out;
  if (!windows.desktop_windows) return out;
  // A list Windows does not give counts as no windows: the callers ask about each app's windows.
  const auto listed = windows.desktop_windows->top_level_windows();
  if (!listed) return out;
  for (const platform::TopLevelWindow& w : *listed) {
    // Hidden windows, windows owned by another window, tool windows and untitled ones do not
    // count. A pid gets a key only with its first accepted window, so contains(pid) answers
    // whether the process shows a window.
    if (w.visible && w.owner == 0 && (w.ex_style & platform::kWsExToolWindow) == 0 && w.title_length > 0) {
      out[w.process_id].push_back(w.handle);
    }
  }
  return out;
}

std::uint32_t active_processor_count(const platform::Platform& windows) {
  if (!windows.process_table) return 1;
  std::uint32_t count = windows.process_table->active_processor_count();
  if (count == 0) count = windows.process_table->system_processor_count();
  // At least 1, because the count is used as a divisor for CPU shares.
  return std::max<std::uint32_t>(count, 1);
}

namespace {

using DriveTable = std::vector<std::pair<std::string, std::string>>;  // "C:" and its device path

DriveTable drive_table(const platform::ProcessTable& table) {
  DriveTable rows;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string drive{letter, ':'};
    auto device = table.dos_device(drive);
    if (!device) continue;
    std::string path = *device;
    // Windows can give several NUL-separated targets for one drive; the first is the mapping in
    // force.
    if (const auto nul = path.find('\0'); nul != std::string::npos) path.resize(nul);
    if (path.size() > 1024) path.resize(1024);
    rows.emplace_back(drive, std::move(path));
  }
  return rows;
}

std::optional<std::string> image_path_of(const platform::ProcessTable& table, const DriveTable& drives,
                                         std::uint32_t pid) {
  // An answer without a backslash is no full path, so the device path is tried instead.
  if (auto win32 = table.image_path(pid); win32 && win32->find('\\') != std::string::npos) return *win32;
  const platform::ImageNameAnswer device = table.image_device_path(pid);
  if (device.status != platform::nt_status::success || device.name.empty()) return std::nullopt;
  for (const auto& [drive, prefix] : drives) {
    // The backslash after the prefix keeps "\Device\HarddiskVolume3" from matching a file on
    // "\Device\HarddiskVolume30". With C: mapped to the former,
    // "\Device\HarddiskVolume3\Tools\a.exe" becomes "C:\Tools\a.exe".
    if (!prefix.empty() && device.name.size() > prefix.size() && device.name.starts_with(prefix) &&
        device.name[prefix.size()] == '\\') {
      return drive + device.name.substr(prefix.size());
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<ProcessSample> collect_app_processes(const platform::Platform& windows,
                                                 std::vector<ProcessEntry> current,
                                                 const std::optional<CpuBaseline>& baseline) {
  const AppWindows shown = list_app_windows(windows);
  const std::uint32_t processors = active_processor_count(windows);
  std::unordered_map<std::uint32_t, const ProcessEntry*> before;
  double units = 0;
  if (baseline) {
    // These pointers refer to the caller's baseline, which must stay unchanged until this function
    // returns.
    for (const ProcessEntry& e : baseline->entries) before[e.pid] = &e;
    // Nanoseconds to 100 ns units, the unit of cpu_time.
    units = static_cast<double>(baseline->interval.count()) / 100.0;
  }
  const DriveTable drives = windows.process_table ? drive_table(*windows.process_table) : DriveTable{};
  std::vector<ProcessSample> out;
  out.reserve(current.size());
  for (ProcessEntry& entry : current) {
    ProcessSample sample;
    // Moves the record into the base part of the sample, so from here on sample must be read and
    // not entry.
    static_cast<ProcessEntry&>(sample) = std::move(entry);
    if (windows.process_table) sample.path = image_path_of(*windows.process_table, drives, sample.pid);
    sample.has_window = shown.contains(sample.pid);
    if (baseline) {
      std::uint64_t used = sample.cpu_time;
      // Both pid and creation time must match. Otherwise the process is taken as started since the
      // baseline, and all of its CPU time counts as used in the interval.
      if (const auto it = before.find(sample.pid);
          it != before.end() && it->second->created == sample.created) {
        used = sample.cpu_time >= it->second->cpu_time ? sample.cpu_time - it->second->cpu_time : 0;
      }
      // The share is of the whole machine, not of one processor. Over 1 s (10,000,000 units) on 8
      // processors, 20,000,000 units used give 25 percent. An interval of zero gives 0 instead of
      // a division by zero.
      const double denominator = units * processors;
      sample.cpu_percent =
          denominator <= 0 ? 0 : std::min(static_cast<double>(used) / denominator * 100.0, 100.0);
    }
    out.push_back(std::move(sample));
  }
  return out;
}

std::optional<std::vector<ProcessSample>> sample_cpu_over(const platform::Platform& windows,
                                                          std::chrono::milliseconds pause) {
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  auto first = snapshot_processes(windows);
  if (!first) return std::nullopt;
  const auto t1 = Clock::now();
  std::this_thread::sleep_for(pause);
  const auto t2 = Clock::now();
  auto second = snapshot_processes(windows);
  if (!second) return std::nullopt;
  const auto t3 = Clock::now();
  const auto gap = [](Clock::time_point a, Clock::time_point b) {
    return b > a ? std::chrono::duration_cast<std::chrono::nanoseconds>(b - a) : std::chrono::nanoseconds{0};
  };
  // Each snapshot takes time itself, so the interval is the mean of start-to-start and end-to-end.
  // With t0 = 0, t1 = 20, t2 = 1020 and t3 = 1060 ms the gaps are 1020 and 1040, and the interval
  // is 1030 ms.
  const auto interval = (gap(t0, t2) + gap(t1, t3)) / 2;
  return collect_app_processes(windows, std::move(*second), CpuBaseline{std::move(*first), interval});
}

// ----- grouping

namespace {

// Finds, for each sample, the index of the process that stands for its app, by climbing parent
// links and keeping each result. It holds a span and not a copy, so the samples must outlive it
// and keep their order.
class RootFinder {
 public:
  RootFinder(std::span<const ProcessSample> samples, std::span<const std::string> prefixes)
      : samples_(samples), roots_(samples.size(), kUnresolved), own_(samples.size()) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      by_pid_.insert_or_assign(samples[i].pid, i);
      // A process without a readable path counts as Windows' own. This also means that a root
      // which is not windows_own has a path, which group_processes_by_app relies on.
      own_[i] = !samples[i].path || is_windows_component_path(*samples[i].path, prefixes);
    }
  }

  bool windows_own(std::size_t i) const { return own_[i]; }

  std::size_t root(std::size_t i, int depth) {
    // Each index is resolved once, so long parent chains are not climbed again for every child.
    if (roots_[i] != kUnresolved) return roots_[i];
    const ProcessSample& s = samples_[i];
    std::size_t result = i;
    const auto parent = by_pid_.find(s.parent_pid);
    // The parent pid may have been reused, so a parent created after its child is rejected, as is
    // one in another session. Equal creation times could still link processes in a circle; the
    // depth limit ends that recursion.
    if (parent != by_pid_.end() && parent->second != i &&
        samples_[parent->second].session_id == s.session_id && depth <= kRootDepthLimit &&
        samples_[parent->second].created <= s.created) {
      // The parent is resolved first, so a child is compared with the top of the chain and not
      // with its direct parent.
      const std::size_t r = root(parent->second, depth + 1);
      const ProcessSample& root_sample = samples_[r];
      const bool same_program =
          s.path && root_sample.path && text::equals_ignore_ascii_case(*s.path, *root_sample.path);
      // A windowless child joins its root, and a child with a window joins only if it runs the
      // same program. A launcher and the game it started, each with a window, stay two apps, while
      // the launcher's windowless helper is counted with the launcher.
      if (!own_[r] && (!s.has_window || same_program)) {
        result = r;
      } else if (!s.has_window && text::equals_ignore_ascii_case(s.name, kWebViewImage)) {
        // Reached when the root is Windows' own: a windowless WebView process still joins it, so
        // its use is counted with the program that hosts it.
        result = r;
      }
    }
    roots_[i] = result;
    return result;
  }

 private:
  static constexpr std::size_t kUnresolved = static_cast<std::size_t>(-1);
  std::span<const ProcessSample> samples_;
  std::unordered_map<std::uint32_t, std::size_t> by_pid_;
  std::vector<std::size_t> roots_;
  std::vector<bool> own_;
};

}  // namespace

std::vector<AppGroup> group_processes_by_app(std::span<const ProcessSample> samples,
                                             std::span<const std::string> prefixes) {
  RootFinder finder(samples, prefixes);
  std::vector<AppGroup> groups;
  std::unordered_map<std::string, std::size_t> by_key;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::size_t r = finder.root(i, 0);
    const ProcessSample& root = samples[r];
    const bool own = finder.windows_own(r);
    // Windows' own roots are keyed by pid and so stay separate. The others are keyed by session
    // and lower-case path, so two copies of a program started separately by one user share a
    // group.
    std::string key = own ? "pid:" + std::to_string(root.pid)
                          : std::to_string(root.session_id) + "|" + text::to_lowercase(*root.path);
    // groups.size() is the index the new group will get, so a fresh key must be followed by
    // exactly one push_back.
    auto [it, fresh] = by_key.try_emplace(std::move(key), groups.size());
    if (fresh) {
      groups.push_back(AppGroup{.app_id = make_app_id(root.name),
                                .name = root.name,
                                .pids = {},
                                .path = root.path,
                                .cpu_percent = 0,
                                .memory_bytes = 0,
                                .session_id = root.session_id,
                                .kind = own ? AppKind::system : AppKind::background});
    }
    // Taken after the push_back above, which can move the groups in memory.
    AppGroup& group = groups[it->second];
    const ProcessSample& s = samples[i];
    group.pids.push_back(s.pid);
    group.cpu_percent += s.cpu_percent;
    group.memory_bytes += s.private_bytes;
    // One member with a window makes the whole group an app. A system group keeps its kind even if
    // it shows windows.
    if (group.kind == AppKind::background && s.has_window) group.kind = AppKind::app;
  }
  return groups;
}

std::string make_app_id(std::string_view name) {
  std::string id;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      // Other ASCII characters, and each multi-byte character as a whole, become one dash: "Mój
      // App.exe" gives "M-j-App.exe". Different names can therefore share an id, which is why
      // check_quit_target gathers all matching groups.
      const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
      id.push_back(kept ? static_cast<char>(c) : '-');
      ++i;
    } else {
      id.push_back('-');
      i += text::decode_utf8_char(name.substr(i)).length;
    }
  }
  const auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  // The id must start with a letter or digit and have at least two characters: "_a" becomes
  // "app-_a" and "x" becomes "xx".
  if (id.empty() || !alnum(id.front())) {
    id.insert(0, "app-");
  } else if (id.size() == 1) {
    id.push_back('x');
  }
  // Cut last, because the prefix can push a long name over the limit. The id is pure ASCII by now,
  // so no character is split.
  if (id.size() > kAppIdLength) id.resize(kAppIdLength);
  return id;
}

// ----- names

std::optional<std::string> read_file_version_info(const platform::Platform& windows, std::string_view path) {
  if (!windows.version_info) return std::nullopt;
  auto resource = windows.version_info->load(path);
  if (!resource || !*resource) return std::nullopt;
  std::vector<std::uint32_t> translations;
  if (auto table = (*resource)->query("\\VarFileInfo\\Translation"); table && !table->empty()) {
    // Each entry takes 4 bytes; a shorter rest at the end is ignored.
    for (std::size_t at = 0; at + 4 <= table->size(); at += 4) {
      translations.push_back(static_cast<std::uint32_t>(read_le(*table, at, 4)));
    }
  }
  // Tried after the file's own translations, in this order, for files whose table is missing or
  // names a block that does not exist.
  translations.push_back(0x04B0'0409);
  translations.push_back(0x04E4'0409);
  translations.push_back(0x0000'0409);
  for (const std::uint32_t t : translations) {
    // The low half is written first: 0x04B00409 gives the block
    // "\StringFileInfo\040904b0\FileDescription".
    const std::string block =
        fmt::format("\\StringFileInfo\\{:04x}{:04x}\\FileDescription", t & 0xFFFF, (t >> 16) & 0xFFFF);
    auto value = (*resource)->query(block);
    if (!value || value->size() < 2) continue;
    std::size_t units = value->size() / 2;
    // The stored value can include its terminator and more after it, so the text ends at the first
    // zero unit.
    for (std::size_t i = 0; i < units; ++i) {
      if ((*value)[2 * i] == 0 && (*value)[2 * i + 1] == 0) {
        units = i;
        break;
      }
    }
    const std::string description = utf16_bytes_to_text(std::span(*value).first(units * 2));
    const std::string_view trimmed = text::trim_text(description);
    // A blank description does not end the search; the next translation is tried.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

std::string app_display_name(const std::optional<std::string>& description, std::string_view image_name) {
  if (description) {
    const std::string_view trimmed = text::trim_text(*description);
    // A description with a slash looks like a path and not a name, so the image name is used
    // instead.
    if (!trimmed.empty() && trimmed.find_first_of("\\/") == std::string_view::npos) {
      return text::take_chars(trimmed, kDisplayNameChars);
    }
  }
  std::string_view component = image_name;
  if (const auto cut = component.find_last_of("\\/"); cut != std::string_view::npos) {
    component = component.substr(cut + 1);
  }
  if (component.empty()) return "Unknown app";
  // The ending is removed only if something remains: "a.exe" becomes "a", while ".exe" stays as it
  // is.
  if (text::count_chars(component) >= 5 && component.size() >= 4 &&
      text::equals_ignore_ascii_case(component.substr(component.size() - 4), ".exe")) {
    component.remove_suffix(4);
  }
  return std::string(component);
}

std::string group_display_name(const platform::Platform& windows, const AppGroup& group) {
  return app_display_name(group.path ? read_file_version_info(windows, *group.path) : std::nullopt,
                          group.name);
}

double round_one_decimal(double value) noexcept {
  // Halves round away from zero: 12.25 becomes 12.3.
  return std::round(value * 10.0) / 10.0;
}

// ----- top apps

namespace {

std::vector<std::string> component_prefixes(const platform::Platform& windows) {
  return windows.known_folders ? windows_component_prefixes(*windows.known_folders)
                               : std::vector<std::string>{};
}

}  // namespace

json top_apps_result(const platform::Platform& windows, std::vector<AppGroup> groups,
                     std::string_view sort_by, std::size_t limit, double total) {
  // Any word other than "memory" sorts by CPU, and sorted_by in the answer tells which was used.
  const bool by_memory = sort_by == "memory";
  std::ranges::stable_sort(groups, [&](const AppGroup& a, const AppGroup& b) {
    // Compares the unrounded values, so two apps shown with the same percentage can still be in a
    // definite order. Only exact ties fall back to the app id.
    if (by_memory ? a.memory_bytes != b.memory_bytes : a.cpu_percent != b.cpu_percent) {
      return by_memory ? a.memory_bytes > b.memory_bytes : a.cpu_percent > b.cpu_percent;
    }
    return a.app_id < b.app_id;
  });
  json apps = json::array();
  // Names are looked up inside this loop, so version information is loaded only for the apps that
  // are listed.
  for (std::size_t i = 0; i < std::min(groups.size(), limit); ++i) {
    const AppGroup& g = groups[i];
    // Memory is in whole units of 1,048,576 bytes, rounded down: 1,572,864 bytes give 1.
    apps.push_back(json{{"app_id", g.app_id},
                        {"cpu_percent", round_one_decimal(g.cpu_percent)},
                        {"energy_impact", nullptr},
                        {"kind", app_kind_text(g.kind)},
                        {"memory_mb", g.memory_bytes / 1'048'576},
                        {"name", group_display_name(windows, g)}});
  }
  // The total comes from the caller and covers more than the listed apps. It is capped because
  // shares measured separately can add up to slightly over 100.
  return json{{"apps", std::move(apps)},
              {"sorted_by", by_memory ? "memory" : "cpu"},
              {"total_cpu_percent", round_one_decimal(std::min(total, 100.0))}};
}

json rank_top_apps(const platform::Platform& windows, std::string_view sort_by, std::size_t limit) {
  const std::vector<std::string> prefixes = component_prefixes(windows);
  // Blocks for the sampling pause. If a snapshot fails, the answer is an empty list with a total
  // of 0, not an error.
  std::vector<ProcessSample> samples = sample_cpu_over(windows).value_or(std::vector<ProcessSample>{});
  double total = 0;
  for (const ProcessSample& s : samples) total += s.cpu_percent;
  return top_apps_result(windows, group_processes_by_app(samples, prefixes), sort_by, limit, total);
}

}  // namespace mendly::app::functions

// ----- quitting and reopening an app

namespace mendly::app::functions {
namespace {

constexpr std::string_view kReadFailed = "Windows did not say which apps are running.";
constexpr std::string_view kNotRunningNote = "The app was not running.";
constexpr std::string_view kBackgroundNote =
    "It has no window to close: it runs in the background. It can be quit from its icon near the clock, or "
    "ended "
    "in Task Manager.";
constexpr std::string_view kStillOpenNote = "The app is still open. It may be asking about unsaved changes.";
constexpr std::string_view kHiddenNote =
    "Its windows closed, but it keeps running in the background. It can be quit from its icon near the "
    "clock, or "
    "ended in Task Manager.";
constexpr std::string_view kNoReopen =
    "Mendly cannot open that app again from here: open it from the Start menu.";
constexpr std::string_view kOpenFailed = "Windows did not open the app again: open it from the Start menu.";
constexpr std::string_view kAppsFolderPrefix = "shell:AppsFolder\\";

// The reopen table: app ids (ASCII lower case) to how to start the app again, for the life of
// the program.
struct ReopenTable {
  std::mutex mutex;
  std::map<std::string, LaunchTarget> entries;
};

ReopenTable& reopen_table() {
  static ReopenTable table;
  return table;
}

// A new process that got the same pid has another creation time, so the watched one still counts
// as ended. An empty snapshot would make every process look ended, so callers must leave such
// snapshots out.
bool has_ended(const WatchedProcess& watched, std::span<const ProcessEntry> snapshot) {
  return std::ranges::none_of(
      snapshot, [&](const ProcessEntry& e) { return e.pid == watched.pid && e.created == watched.created; });
}

LaunchTarget launch_target_of(const platform::Platform& windows, std::uint32_t pid, const std::string& path) {
  if (windows.process_table) {
    // A packaged app is remembered by its model id instead of its path. The id is asked for by
    // pid, so this must run while the process still exists.
    if (auto model = windows.process_table->app_user_model_id(pid); model && model->code == 0) {
      std::string id = model->id;
      if (const auto nul = id.find('\0'); nul != std::string::npos) id.resize(nul);
      if (!id.empty()) return LaunchPackagedApp{std::move(id)};
    }
  }
  return LaunchExe{path};
}

}  // namespace

QuitDecision check_quit_target(std::string_view app_id, std::span<const AppGroup> groups,
                               std::uint32_t own_pid, std::optional<std::uint32_t> own_session) {
  std::vector<const AppGroup*> matching;
  for (const AppGroup& g : groups) {
    if (text::equals_ignore_ascii_case(g.app_id, app_id)) matching.push_back(&g);
  }
  if (matching.empty()) return QuitNotRunning{};
  // Runs over all matches before anything else is decided, so one group of Mendly's own under this
  // id refuses the whole request.
  for (const AppGroup* g : matching) {
    if (std::ranges::find(g->pids, own_pid) != g->pids.end() ||
        text::equals_ignore_ascii_case(g->name, "mendly-helper.exe") ||
        text::equals_ignore_ascii_case(g->name, "mendly-desktop.exe")) {
      return QuitRefused{"mendly", "Mendly does not close itself."};
    }
  }
  std::vector<AppGroup> eligible;
  for (const AppGroup* g : matching) {
    // If the own session is unknown, no group is eligible and the request ends in one of the
    // refusals below.
    if (g->kind != AppKind::system && own_session && g->session_id == *own_session) eligible.push_back(*g);
  }
  if (!eligible.empty()) {
    // One group with a window is enough to close, and the eligible background groups with the same
    // id go along in the list.
    if (std::ranges::any_of(eligible, [](const AppGroup& g) { return g.kind == AppKind::app; })) {
      return QuitClose{std::move(eligible)};
    }
    return QuitBackgroundOnly{};
  }
  // When both reasons apply, being part of Windows is the one given.
  if (std::ranges::any_of(matching, [](const AppGroup* g) { return g->kind == AppKind::system; })) {
    return QuitRefused{"windows_own", "That is part of Windows, so Mendly never closes it."};
  }
  return QuitRefused{"not_users_app",
                     "That runs as a Windows service or for another user, so Mendly does not close it."};
}

std::vector<WatchedProcess> quit_watch_list(std::span<const ProcessSample> samples,
                                            std::span<const std::uint32_t> pids,
                                            std::span<const std::string> lowered_paths) {
  std::vector<WatchedProcess> out;
  for (const ProcessSample& s : samples) {
    if (std::ranges::find(pids, s.pid) == pids.end() || !s.path) continue;
    // Only processes that run one of the groups' own programs are watched, so a helper with
    // another executable may live on without the quit counting as failed. The caller must pass the
    // paths in lower case.
    if (std::ranges::find(lowered_paths, text::to_lowercase(*s.path)) == lowered_paths.end()) continue;
    out.push_back(WatchedProcess{s.pid, s.created});
  }
  return out;
}

json quit_result(bool quit, std::optional<std::string_view> note) {
  return json{{"note", note ? json(std::string(*note)) : json(nullptr)}, {"quit", quit}};
}

ToolResult close_app_windows(const platform::Platform& windows, std::string_view app_id,
                             const QuitLimits& limits, const UndoNote& note) {
  auto snapshot = snapshot_processes(windows);
  if (!snapshot) return std::unexpected(make_tool_error("read_failed", kReadFailed));
  // Without a baseline no CPU use is worked out; quitting needs only paths, windows and sessions.
  const std::vector<ProcessSample> samples =
      collect_app_processes(windows, std::move(*snapshot), std::nullopt);
  const std::uint32_t own_pid = windows.process_table ? windows.process_table->own_process_id() : 0;
  std::optional<std::uint32_t> own_session;
  for (const ProcessSample& s : samples) {
    if (s.pid == own_pid) {
      own_session = s.session_id;
      break;
    }
  }
  const std::vector<AppGroup> groups = group_processes_by_app(samples, component_prefixes(windows));
  QuitDecision decision = check_quit_target(app_id, groups, own_pid, own_session);
  // An app that is not running already has the wanted state, so this is a success with a note.
  if (std::holds_alternative<QuitNotRunning>(decision)) return quit_result(true, kNotRunningNote);
  if (const auto* refused = std::get_if<QuitRefused>(&decision)) {
    return std::unexpected(make_tool_error(refused->code, refused->message));
  }
  if (std::holds_alternative<QuitBackgroundOnly>(decision)) return quit_result(false, kBackgroundNote);
  // Refers into decision, which must stay untouched while closing is in use.
  const std::vector<AppGroup>& closing = std::get<QuitClose>(decision).groups;

  // How to start it again: the first group whose path a member of its own runs.
  for (const AppGroup& g : closing) {
    if (!g.path) continue;
    const auto member = std::ranges::find_if(samples, [&](const ProcessSample& s) {
      return std::ranges::find(g.pids, s.pid) != g.pids.end() && s.path &&
             text::equals_ignore_ascii_case(*s.path, *g.path);
    });
    // The path may belong to a root whose own process is no longer a member, so the next group is
    // tried.
    if (member == samples.end()) continue;
    LaunchTarget target = launch_target_of(windows, member->pid, *g.path);
    ReopenTable& table = reopen_table();
    std::lock_guard lock(table.mutex);
    // Stored before any window is asked to close, and in lower case, the form
    // remembered_launch_target looks up. Closing the same app again replaces the entry.
    table.entries.insert_or_assign(text::ascii_lowercase(app_id), std::move(target));
    break;
  }

  std::vector<std::uint32_t> pids;
  std::vector<std::string> paths;
  for (const AppGroup& g : closing) {
    pids.insert(pids.end(), g.pids.begin(), g.pids.end());
    if (g.path) paths.push_back(text::to_lowercase(*g.path));
  }
  (void)note.keep(json::object());
  if (windows.desktop_windows) {
    // The windows are listed afresh, so ones opened since the snapshot are asked too. post_close
    // is only a request: its result is dropped, and the loop below finds out whether the app
    // ended.
    for (const auto& [pid, handles] : list_app_windows(windows)) {
      if (std::ranges::find(pids, pid) == pids.end()) continue;
      for (const platform::WindowHandle h : handles) (void)windows.desktop_windows->post_close(h);
    }
  }
  const std::vector<WatchedProcess> watched = quit_watch_list(samples, pids, paths);
  const auto deadline = std::chrono::steady_clock::now() + limits.watch;
  // A snapshot that fails or lists nothing says nothing about the app: it is not taken as the
  // app having ended. Only when no snapshot came through at all is the outcome unknown.
  bool seen_since_close = false;
  std::vector<ProcessEntry> last;
  for (;;) {
    std::this_thread::sleep_for(limits.poll);
    // With nothing to watch there is nothing to wait for, so the quit is reported as done after
    // one pause.
    if (watched.empty()) return quit_result(true, std::nullopt);
    if (auto now_running = snapshot_processes(windows); now_running && !now_running->empty()) {
      seen_since_close = true;
      last = std::move(*now_running);
      if (std::ranges::all_of(watched, [&](const WatchedProcess& w) { return has_ended(w, last); })) {
        return quit_result(true, std::nullopt);
      }
    }
    // Tested after the snapshot, so even a watch time of zero allows one look at the processes.
    if (std::chrono::steady_clock::now() >= deadline) {
      if (!seen_since_close) return std::unexpected(make_tool_error("read_failed", kReadFailed));
      const AppWindows shown = list_app_windows(windows);
      // last is the newest snapshot that listed anything. A watched process that still shows a
      // window may be asking the user something; one without a window has gone to the background.
      const bool window_left = std::ranges::any_of(
          watched, [&](const WatchedProcess& w) { return !has_ended(w, last) && shown.contains(w.pid); });
      return quit_result(false, window_left ? kStillOpenNote : kHiddenNote);
    }
  }
}

ToolResult reopen_closed_app(const platform::Platform& windows, std::string_view app_id) {
  std::optional<LaunchTarget> target = remembered_launch_target(app_id);
  // The table lives in memory only, so an app closed before Mendly was restarted cannot be
  // reopened this way.
  if (!target) return std::unexpected(make_tool_error("not_found", kNoReopen));
  if (!open_app_detached(windows, *target))
    return std::unexpected(make_tool_error("open_failed", kOpenFailed));
  // quit is false because the app is running again. The table entry stays, so a repeated request
  // starts the app once more.
  return quit_result(false, "Opened again.");
}

std::optional<LaunchTarget> remembered_launch_target(std::string_view app_id) {
  ReopenTable& table = reopen_table();
  std::lock_guard lock(table.mutex);
  const auto it = table.entries.find(text::ascii_lowercase(app_id));
  if (it == table.entries.end()) return std::nullopt;
  // Returned as a copy, so the caller can use it after the lock is released.
  return it->second;
}

void forget_reopen_table() {
  ReopenTable& table = reopen_table();
  std::lock_guard lock(table.mutex);
  table.entries.clear();
}

bool open_app_detached(const platform::Platform& windows, const LaunchTarget& target) {
  if (!windows.shell) return false;
  // A packaged app has no path to start, so it is opened by its model id through the shell's
  // AppsFolder.
  const std::string file = std::visit(base::Overloaded{[](const LaunchExe& exe) { return exe.path; },
                                                       [](const LaunchPackagedApp& app) {
                                                         return std::string(kAppsFolderPrefix) + app.model_id;
                                                       }},
                                      target);
  bool opened = false;
  try {
    // The shell call needs a single-threaded apartment of its own, which the pool thread has not.
    std::thread opener([&] {
      // An exception that leaves a thread's function ends the whole program, so it is turned into
      // a plain failure here.
      try {
        opened = windows.shell->open_app(file, std::nullopt);
      } catch (...) {
        opened = false;
      }
    });
    // The thread writes to opened and reads file by reference, so both must outlive it. The join
    // makes sure of that and makes the result visible here.
    opener.join();
  } catch (...) {
    return false;  // no thread could be started
  }
  return opened;
}

}  // namespace mendly::app::functions

// ----- busy apps for the watch

namespace mendly::app::functions {
namespace {

constexpr std::size_t kBusyAppsListed = 5;
constexpr std::string_view kCoreWindowClass = "Windows.UI.Core.CoreWindow";

struct BusySnapshot {
  std::chrono::steady_clock::time_point taken_at;
  std::vector<ProcessEntry> entries;
};

// The slot is empty before the first sample, after a failed one and after forget_busy_baseline.
struct BusyBaselineSlot {
  std::mutex mutex;
  std::optional<BusySnapshot> slot;
};

BusyBaselineSlot& busy_baseline() {
  static BusyBaselineSlot baseline;
  return baseline;
}

}  // namespace

json busy_app_list(const platform::Platform& windows, std::vector<AppGroup> groups,
                   std::uint32_t processors) {
  // Background and system groups are dropped before the cut to five, so they take no place in the
  // list.
  std::erase_if(groups, [](const AppGroup& g) { return g.kind != AppKind::app; });
  std::ranges::stable_sort(groups, [](const AppGroup& a, const AppGroup& b) {
    if (a.cpu_percent != b.cpu_percent) return a.cpu_percent > b.cpu_percent;
    return a.app_id < b.app_id;
  });
  // Turns a share of the whole machine into a share of one processor: 12.5 percent on 8 processors
  // shows as 100. The figures can therefore exceed 100, unlike those of top_apps_result.
  const double scale = std::max<std::uint32_t>(processors, 1);
  json apps = json::array();
  for (std::size_t i = 0; i < std::min(groups.size(), kBusyAppsListed); ++i) {
    apps.push_back(json{{"app_id", groups[i].app_id},
                        {"cpu_percent", round_one_decimal(groups[i].cpu_percent * scale)},
                        {"kind", "app"},
                        {"name", group_display_name(windows, groups[i])}});
  }
  return json{{"apps", std::move(apps)}};
}

std::optional<std::string> app_id_of_process(std::span<const AppGroup> groups, std::uint32_t pid) {
  for (const AppGroup& g : groups) {
    if (std::ranges::find(g.pids, pid) != g.pids.end()) return g.app_id;
  }
  return std::nullopt;
}

std::optional<BusyApps> sample_busy_apps(const platform::Platform& windows, const BusyLimits& limits) {
  using Clock = std::chrono::steady_clock;
  BusySnapshot previous;
  std::vector<ProcessEntry> current;
  Clock::time_point now;
  {
    BusyBaselineSlot& baseline = busy_baseline();
    // Held through the snapshots and the pause. A second caller waits, then usually finds a fresh
    // baseline instead of starting its own.
    std::lock_guard lock(baseline.mutex);
    // The slot is emptied first, so a failure below leaves no old baseline behind.
    std::optional<BusySnapshot> kept = std::exchange(baseline.slot, std::nullopt);
    // A fresh baseline saves the pause. An older one is dropped, because the shares would then be
    // averages over a long time and not say what is busy now.
    if (kept && Clock::now() - kept->taken_at <= limits.freshness) {
      previous = std::move(*kept);
    } else {
      auto first = snapshot_processes(windows);
      if (!first) return std::nullopt;
      // Both ends of the interval are read right after their snapshot, so a slow snapshot does
      // not stretch one end only.
      previous.taken_at = Clock::now();
      previous.entries = std::move(*first);
      std::this_thread::sleep_for(limits.first_baseline);
    }
    auto second = snapshot_processes(windows);
    if (!second) return std::nullopt;
    current = std::move(*second);
    now = Clock::now();
    // Stores a copy, because current is moved into collect_app_processes further down.
    baseline.slot = BusySnapshot{now, current};
  }
  const auto interval = now > previous.taken_at
                            ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - previous.taken_at)
                            : std::chrono::nanoseconds{0};
  const std::vector<ProcessSample> samples =
      collect_app_processes(windows, std::move(current), CpuBaseline{std::move(previous.entries), interval});
  std::vector<AppGroup> groups = group_processes_by_app(samples, component_prefixes(windows));
  BusyApps result;
  if (windows.desktop_windows) {
    const platform::DesktopWindows& desk = *windows.desktop_windows;
    if (const platform::WindowHandle front = desk.foreground_window(); front != 0) {
      // The foreground window of a packaged app can belong to a frame process of Windows. Its core
      // window child belongs to the app itself, so that child's process is preferred.
      const platform::WindowHandle core = desk.find_child(front, kCoreWindowClass);
      const std::uint32_t pid = desk.window_process(core != 0 ? core : front);
      // Must come before groups is moved into busy_app_list. It searches groups of all kinds, so
      // the foreground app can be one the busy list leaves out.
      if (pid != 0) result.foreground_app_id = app_id_of_process(groups, pid);
    }
  }
  result.apps = busy_app_list(windows, std::move(groups), active_processor_count(windows));
  return result;
}

void forget_busy_baseline() {
  BusyBaselineSlot& baseline = busy_baseline();
  std::lock_guard lock(baseline.mutex);
  baseline.slot.reset();
}

std::optional<AppUsage> next_app_usage_entry(const json& apps, std::size_t& at) {
  if (!apps.is_array()) return std::nullopt;
  while (at < apps.size()) {
    // The position moves on before the entry is checked, so a malformed entry is skipped and not
    // met again. With a bad entry first and a good one second, a start at 0 returns the second and
    // leaves at = 2. Callers start at 0 and repeat until nullopt.
    const json& e = apps[at++];
    if (!e.is_object()) continue;
    const auto id = e.find("app_id");
    const auto name = e.find("name");
    const auto cpu = e.find("cpu_percent");
    const auto kind = e.find("kind");
    // The types are checked here because get would throw on a mismatch.
    if (id == e.end() || !id->is_string() || name == e.end() || !name->is_string() || cpu == e.end() ||
        !cpu->is_number() || kind == e.end() || !kind->is_string()) {
      continue;
    }
    return AppUsage{id->get<std::string>(), name->get<std::string>(), cpu->get<double>(),
                    kind->get<std::string>()};
  }
  return std::nullopt;
}

}  // namespace mendly::app::functions
