#pragma once
// The holding folder, %LOCALAPPDATA%\app.mendly\holding: where a change puts the files it takes
// away, one id folder per change named by its holding id (the UTC time of the change,
// YYYYMMDD-HHMMSS), so that its undo can put them back. A sweep deletes every id folder whose
// last write is seven days old.
//
// What callers rely on:
// - None of these fails loudly: the moves answer false, remove_empty_parents stops, folder_size
//   counts what it cannot read as 0, the sweep passes over what it cannot delete.
// - move_path never moves a link or junction, never a file another program has open (each file
//   is opened with no sharing first), never a folder holding either, never onto something that
//   exists, never to another drive. move_file_ex makes none of those checks but the last two.
// - folder_size and the sweep never enter a link or junction; both walk without recursion, so
//   no depth of folders exhausts the stack.
// - The sweep deletes only entries named exactly like a holding id, and checks each one's name
//   and age again just before it deletes it; a link found there goes as the link.
// Paths are Windows paths (C:\...) joined with one backslash.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/base/time.h"
#include "mendly/platform/file_system.h"
#include "mendly/platform/known_folders.h"

namespace mendly::app::functions {

// 100-ns units since 1601-01-01 UTC.
using FileTime = std::uint64_t;
inline constexpr FileTime kSevenDays = 6'048'000'000'000ULL;

[[nodiscard]] FileTime file_time_of(base::WallTime time);

// "folder\name"; a folder that ends in a backslash gets no second one.
[[nodiscard]] std::string join_path(std::string_view folder, std::string_view name);
// The folder above a path, none for a drive's root or a bare name.
[[nodiscard]] std::optional<std::string> parent_path(std::string_view path);
// The part of `path` below `root` (exact names, one backslash between), none when it is not below.
[[nodiscard]] std::optional<std::string> path_below(std::string_view path, std::string_view root);
// The length of a text in UTF-16 units.
[[nodiscard]] std::uint64_t utf16_length(std::string_view text);

[[nodiscard]] std::optional<std::string> holding_folder_path(const platform::KnownFolders& folders);
[[nodiscard]] std::string new_holding_id(FileTime now);
// Exactly eight ASCII digits, "-", six ASCII digits.
[[nodiscard]] bool is_holding_id(std::string_view text);

[[nodiscard]] bool move_path(platform::FileSystem& files, std::string_view from, std::string_view to);
[[nodiscard]] bool folder_free_to_move(platform::FileSystem& files, std::string_view folder);
[[nodiscard]] bool move_file_ex(platform::FileSystem& files, std::string_view from, std::string_view to);
void remove_empty_parents(platform::FileSystem& files, std::string_view start, std::string_view root);
[[nodiscard]] std::uint64_t folder_size(const platform::FileSystem& files, std::string_view path);

[[nodiscard]] std::size_t sweep_holding(platform::FileSystem& files, std::string_view holding_folder, FileTime now);

struct HoldingSweepLimits {
  std::chrono::milliseconds interval{std::chrono::seconds{21'600}};
};

// Sweeps at once on the calling thread, then every interval on the thread "holding-sweep",
// which lives as long as the process.
void start_holding_sweep(std::shared_ptr<platform::FileSystem> files, std::string holding_folder,
                         std::shared_ptr<const base::Clock> clock, HoldingSweepLimits limits = {});

}  // namespace mendly::app::functions
