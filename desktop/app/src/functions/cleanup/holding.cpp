/*
 * Handles Windows paths as text, moves files and folders without following links, and clears old
 * entries out of a holding folder. new_holding_id and is_holding_id share one name shape, and the
 * sweep removes only entries that have it. move_path asks folder_free_to_move before it moves a
 * folder, while remove_empty_parents climbs with parent_path and stops at a given root.
 * start_holding_sweep sweeps once in the caller's thread, then leaves a detached thread sweeping
 * for as long as the process runs.
 */
#include "mendly/app/functions/cleanup/holding.h"

#include <pthread.h>

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "mendly/app/core/timestamp.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"
#include "mendly/common/windows_paths.h"

namespace mendly::app::functions {
namespace {

using platform::FileFacts;
using platform::Follow;

constexpr std::string_view kHoldingLog = "mendly_desktop_lib::functions::cleanup";

// Name surrogates are reparse points that stand for another place, such as symbolic links and
// junctions. folder_size skips only these, while move_path refuses reparse points of every kind.
bool is_name_surrogate(const FileFacts& facts) {
  return facts.is_reparse_point() && (facts.reparse_tag & platform::reparse_tag::name_surrogate_bit) != 0;
}

bool is_id_digit(char c) {
  return c >= '0' && c <= '9';
}

// The names of a path between its backslashes, empty ones left out.
std::vector<std::string_view> path_names(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Whether `path` is `root` or below it, name by name.
bool starts_with_components(const std::vector<std::string_view>& path, const std::vector<std::string_view>& root) {
  // The size test must come first: std::equal reads as many names from path as root has. Whole
  // names are compared, so C:\ab is not below C:\a.
  return path.size() >= root.size() && std::equal(root.begin(), root.end(), path.begin());
}

void log_swept(std::size_t count) {
  if (count > 0) base::log::info(kHoldingLog, "removed {} holding folder(s) older than seven days", count);
}

}  // namespace

// Counts in steps of 100 ns from the Windows epoch: Unix time 0 becomes kFileTimeUnixEpoch, and
// one second later is 10,000,000 more. Times before the Windows epoch become 0 and don't wrap
// round.
FileTime file_time_of(base::WallTime time) {
  const auto units = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
                         time.time_since_epoch())
                         .count();
  const std::int64_t epoch = static_cast<std::int64_t>(platform::kFileTimeUnixEpoch);
  if (units < -epoch) return 0;
  return static_cast<FileTime>(units + epoch);
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '\\') out.push_back('\\');
  out += name;
  return out;
}

std::optional<std::string> parent_path(std::string_view path) {
  while (path.size() > 3 && path.back() == '\\') path.remove_suffix(1);
  const auto slash = path.rfind('\\');
  if (slash == std::string_view::npos) return std::nullopt;
  // A name right below a drive's root has the root as its parent; the root has none.
  if (slash == 2 && path.size() > 3 && path[1] == ':') return std::string(path.substr(0, 3));
  if (slash == 2 && path.size() == 3) return std::nullopt;
  return std::string(path.substr(0, slash));
}

// With root C:\a, the path C:\a\b gives b, while C:\ab and C:\a itself give none. The comparison
// is byte by byte, so upper and lower case differ.
std::optional<std::string> path_below(std::string_view path, std::string_view root) {
  while (root.size() > 3 && root.back() == '\\') root.remove_suffix(1);
  if (!path.starts_with(root)) return std::nullopt;
  std::string_view rest = path.substr(root.size());
  // A drive's root still ends in its backslash here, so what follows it already starts with a
  // name. Other roots need a backslash next, or the match ended inside a longer name.
  if (root.back() != '\\') {
    if (rest.empty() || rest.front() != '\\') return std::nullopt;
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::uint64_t utf16_length(std::string_view text) {
  return base::text::utf8_to_utf16(text).size();
}

std::optional<std::string> holding_folder_path(const platform::KnownFolders& folders) {
  auto local = common::known_folder_path(folders, platform::KnownFolder::local_app_data);
  if (!local) return std::nullopt;
  return join_path(join_path(*local, "app.mendly"), "holding");
}

// Keeps the first fourteen digits of the timestamp text, with a dash after the eighth: a text
// starting 2024-05-06 07:08:09 gives 20240506-070809. Times that share those digits share an id,
// so the caller has to handle a name already in use.
std::string new_holding_id(FileTime now) {
  std::int64_t unix_ms = 0;
  if (now >= platform::kFileTimeUnixEpoch) {
    const std::uint64_t since = now - platform::kFileTimeUnixEpoch;
    unix_ms = static_cast<std::int64_t>(since / platform::kFileTimePerSecond * 1000 +
                                        since % platform::kFileTimePerSecond / 10'000);
  }
  std::string id;
  for (char c : core::format_timestamp(unix_ms)) {
    if (!is_id_digit(c)) continue;
    if (id.size() == 8) id.push_back('-');
    id.push_back(c);
    if (id.size() == 15) break;
  }
  return id;
}

// Checks the shape only, not the date: 99999999-999999 passes. sweep_holding relies on this to
// leave entries with other names alone.
bool is_holding_id(std::string_view text) {
  if (text.size() != 15) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 ? text[i] != '-' : !is_id_digit(text[i])) return false;
  }
  return true;
}

// Links and other reparse points are refused. A file is renamed through the handle that was just
// opened, so the file renamed is the one opened, even if its path changes meaning in between.
bool move_path(platform::FileSystem& files, std::string_view from, std::string_view to) {
  auto facts = files.facts(from, Follow::no);
  if (!facts || facts->is_reparse_point()) return false;
  if (facts->is_directory()) return folder_free_to_move(files, from) && move_file_ex(files, from, to);
  auto handle = files.open_exclusive(from);
  if (!handle) return false;
  return (*handle)->rename_no_replace(to).has_value();
}

// One entry is enough to say no: a folder that can't be listed, missing facts, a reparse point, or
// a file that can't be opened exclusively. An empty folder passes. The handles are closed again on
// return, so the move itself can still fail.
bool folder_free_to_move(platform::FileSystem& files, std::string_view folder) {
  std::vector<std::string> pending{std::string(folder)};
  while (!pending.empty()) {
    // Moved out before pop_back destroys it; the pushes below may also move the vector's storage.
    const std::string current = std::move(pending.back());
    pending.pop_back();
    auto entries = files.list(current);
    if (!entries) return false;
    for (const platform::DirEntry& entry : *entries) {
      if (!entry.facts || entry.facts->is_reparse_point()) return false;
      std::string path = join_path(current, entry.name);
      if (entry.facts->is_directory()) {
        pending.push_back(std::move(path));
      } else if (!files.open_exclusive(path)) {
        return false;  // the handle, when there is one, closes at once
      }
    }
  }
  return true;
}

bool move_file_ex(platform::FileSystem& files, std::string_view from, std::string_view to) {
  return files.move(from, to).has_value();
}

// Neither start nor root is removed. From C:\r\a\b\f.txt with root C:\r it tries C:\r\a\b, then
// C:\r\a, and stops at C:\r or at the first folder that can't be removed.
void remove_empty_parents(platform::FileSystem& files, std::string_view start, std::string_view root) {
  const std::vector<std::string_view> root_names = path_names(root);
  std::string current(start);
  for (;;) {
    auto parent = parent_path(current);
    if (!parent) return;
    const std::vector<std::string_view> names = path_names(*parent);
    if (names == root_names || !starts_with_components(names, root_names)) return;
    if (!files.remove_empty_folder(*parent)) return;
    current = std::move(*parent);
  }
}

// Links, entries without facts and folders that can't be listed count as nothing, so the total may
// be lower than what is there.
std::uint64_t folder_size(const platform::FileSystem& files, std::string_view path) {
  auto facts = files.facts(path, Follow::no);
  if (!facts || is_name_surrogate(*facts)) return 0;
  if (!facts->is_directory()) return facts->size;
  std::uint64_t total = 0;
  std::vector<std::string> pending{std::string(path)};
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    auto entries = files.list(current);
    if (!entries) continue;
    for (const platform::DirEntry& entry : *entries) {
      if (!entry.facts || is_name_surrogate(*entry.facts)) continue;
      if (entry.facts->is_directory()) {
        pending.push_back(join_path(current, entry.name));
      } else {
        total += entry.facts->size;
      }
    }
  }
  return total;
}

std::size_t sweep_holding(platform::FileSystem& files, std::string_view holding_folder, FileTime now) {
  auto entries = files.list(holding_folder);
  if (!entries) return 0;
  // The first test keeps a write time in the future from wrapping the subtraction into a huge age.
  // Exactly seven days is old enough.
  const auto old_enough = [now](const FileFacts& facts) {
    return now >= facts.last_write_time && now - facts.last_write_time >= kSevenDays;
  };
  std::size_t removed = 0;
  for (const platform::DirEntry& entry : *entries) {
    if (!entry.facts || !base::text::is_valid_utf8(entry.name) || !is_holding_id(entry.name)) continue;
    if (!old_enough(*entry.facts)) continue;
    const std::string path = join_path(holding_folder, entry.name);
    // The folder is writable by the user's programs: what lies there now decides, not what the
    // listing saw. A link in the id's place is removed as the link; remove_tree never enters one.
    auto again = files.facts(path, Follow::no);
    if (!again || !old_enough(*again)) continue;
    if (files.remove_tree(path)) ++removed;
  }
  return removed;
}

void start_holding_sweep(std::shared_ptr<platform::FileSystem> files, std::string holding_folder,
                         std::shared_ptr<const base::Clock> clock, HoldingSweepLimits limits) {
  if (!files || !clock) return;
  // Must run before the thread is made, since files, holding_folder and clock are moved into it.
  log_swept(sweep_holding(*files, holding_folder, file_time_of(clock->now_wall())));
  try {
    // The thread holds its own shares of files and clock because nothing joins it and it outlives
    // this call. If it can't be started, std::thread throws and only the repeated sweeps are lost.
    std::thread([files = std::move(files), holding = std::move(holding_folder), clock = std::move(clock), limits] {
      ::pthread_setname_np(::pthread_self(), "holding-sweep");
      for (;;) {
        std::this_thread::sleep_for(limits.interval);
        log_swept(sweep_holding(*files, holding, file_time_of(clock->now_wall())));
      }
    }).detach();
  } catch (const std::system_error& e) {
    base::log::warn(kHoldingLog, "no holding-folder sweep while the app runs: {}", e.what());
  }
}

}  // namespace mendly::app::functions
