#pragma once
// Cleanup: what the caches and logs of the user's local application-data folder hold
// (cleanup.scan), their move into a new id folder of the holding folder (cleanup.clean), and
// their return (its undo). Everything taken lies inside the local application-data folder, and
// the layout of an id folder (category, then the item's path below that folder) records every
// item's first place, so no list is written.
//
// What callers rely on:
// - The same table drives scan, clean and restore. Base folders must be real folders all the way
//   down from the root; an item holding a link, a system file or a read-only file, or one nested
//   too deep, is never taken; every item moves whole by one rename, or stays.
// - A browser's cache is held only while that browser is closed: move_path opens every file with
//   no sharing first, so a folder any program holds open stays where it is (counted as skipped).
// - The only errors are "no_local_app_data", "bad_undo_data" and "holding_gone"; everything else
//   is counted in the result.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/cleanup/holding.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/platform/file_system.h"

namespace mendly::app::functions {

enum class LocationKind { AgedEntries, Entries, ProfileFolders, BaseFolders };

struct CleanupLocation {
  LocationKind kind;
  std::span<const std::string_view> names;
  std::string_view category;
  std::string_view relative;  // below the root, with backslashes
};

extern const CleanupLocation CLEANUP_LOCATIONS[12];

// The held categories, in their fixed order.
inline constexpr std::string_view kHeldCategories[] = {"caches", "logs"};

struct ItemMeasure {
  std::uint64_t bytes = 0;
  std::uint64_t longest = 0;  // UTF-16 units of the longest path inside the item, from the item
  FileTime newest = 0;        // the latest creation or last-write time in the item
  bool blocked = false;
  friend bool operator==(const ItemMeasure&, const ItemMeasure&) = default;
};

struct CleanupItem {
  std::string path;
  ItemMeasure measure;
  const CleanupLocation* location = nullptr;
};

struct RecycleBinFigures {
  std::uint64_t bytes = 0;
  std::uint64_t items = 0;
};

using LocatedPath = std::pair<std::string, const CleanupLocation*>;

[[nodiscard]] std::vector<LocatedPath> cleanup_locations(const platform::FileSystem& files, std::string_view root,
                                                         std::string_view category);
[[nodiscard]] ItemMeasure measure_item(const platform::FileSystem& files, std::string_view path,
                                       const platform::FileFacts& facts, std::uint64_t depth);
[[nodiscard]] std::vector<CleanupItem> collect_cleanup_items(const platform::FileSystem& files, std::string_view root,
                                                             std::string_view holding_folder,
                                                             std::string_view category, FileTime now);
[[nodiscard]] nlohmann::json cleanup_categories(const platform::FileSystem& files, std::string_view root,
                                                std::string_view holding_folder,
                                                std::optional<RecycleBinFigures> recycle_bin, FileTime now);
// `note` hears the holding id before the first item moves.
[[nodiscard]] nlohmann::json move_into_holding(platform::FileSystem& files, std::string_view root,
                                               std::string_view holding_folder,
                                               std::span<const std::string> categories, FileTime now,
                                               const UndoNote& note = {});
[[nodiscard]] ToolResult restore_held_files(platform::FileSystem& files, std::string_view root,
                                            std::string_view holding_folder, std::string_view id);

// The tools' bodies over the PC's ports, at `now`.
[[nodiscard]] ToolResult scan_cleanup_categories(const platform::Platform& windows, FileTime now);
[[nodiscard]] ToolResult clean_categories(const platform::Platform& windows, std::span<const std::string> categories,
                                          FileTime now, const UndoNote& note = {});
[[nodiscard]] ToolResult restore_holding(const platform::Platform& windows, std::string_view id);

}  // namespace mendly::app::functions
