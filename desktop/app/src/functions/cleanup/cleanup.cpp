/*
 * Finds files that can be cleaned up under the user's local app data, moves them into a holding
 * folder and can move them back. One table, CLEANUP_LOCATIONS, drives both directions: files are
 * held under holding, id and category at the same relative path they had under the root, so
 * cleanup_locations finds them again when given the category folder as root. Cleaning collects and
 * measures the items afresh, so its result may differ from an earlier scan. The public entry
 * points at the end resolve the folders and fail alike when local app data or the file system is
 * not available.
 */
#include "mendly/app/functions/cleanup/cleanup.h"

#include <algorithm>

#include "mendly/app/functions/windows/browser.h"
#include "mendly/common/windows_paths.h"
#include "mendly/platform/known_folders.h"
#include "mendly/platform/recycle_bin.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using platform::FileFacts;
using platform::Follow;

constexpr std::string_view kChromiumCacheNames[] = {"Cache", "Code Cache", "GPUCache"};
constexpr std::string_view kChromiumShaderNames[] = {"ShaderCache", "GrShaderCache"};
constexpr std::string_view kFirefoxCacheNames[] = {"cache2"};

// Windows' path limit without the \\?\ form: 260 units with the terminating NUL.
constexpr std::uint64_t kMaxHeldPath = 259;

constexpr std::string_view kCachesNote =
    "Temporary files nothing changed for a week, and the browsers' caches; apps make them again as needed. "
    "A browser's cache is cleaned only while that browser is closed.";
constexpr std::string_view kLogsNote = "Crash dumps and Windows' error reports; nothing an app needs.";
constexpr std::string_view kTrashNote = "Emptying the Recycle Bin cannot be undone.";

constexpr std::string_view kNoLocalAppDataCode = "no_local_app_data";
constexpr std::string_view kNoLocalAppData = "Windows did not say where this user's app data is.";

std::uint64_t mebibytes(std::uint64_t bytes) {
  return bytes >> 20;
}

bool is_real_folder(const FileFacts& facts) {
  // Junctions and symbolic links are reparse points; following one could lead out of the folder
  // being cleaned.
  return facts.is_directory() && !facts.is_reparse_point();
}

FolderListing listing_of(const platform::FileSystem& files, const std::string& folder, bool& listed) {
  FolderListing listing{.folder = folder, .entries = {}, .next = 0};
  auto entries = files.list(folder);
  // A folder that cannot be listed gives a listing without entries, just as an empty one does;
  // `listed` tells the two apart.
  listed = entries.has_value();
  if (listed) listing.entries = std::move(*entries);
  return listing;
}

struct CleanupRoots {
  std::string root;
  std::string holding;
};

std::optional<CleanupRoots> cleanup_roots(const platform::Platform& windows) {
  if (!windows.known_folders) return std::nullopt;
  auto local = common::known_folder_path(*windows.known_folders, platform::KnownFolder::local_app_data);
  if (!local) return std::nullopt;
  // The holding folder lies under the same root as the files to clean, but under none of the rows
  // in CLEANUP_LOCATIONS, so held files are not collected a second time.
  std::string holding = join_path(join_path(*local, "app.mendly"), "holding");
  return CleanupRoots{std::move(*local), std::move(holding)};
}

ToolError no_local_app_data() {
  return make_tool_error(kNoLocalAppDataCode, kNoLocalAppData);
}

// Removes the emptied folders from `start` upwards while they lie below `stop`, which stays.
void clear_emptied_folders(platform::FileSystem& files, const std::string& start, std::string_view stop) {
  std::string current = start;
  while (path_below(current, stop)) {
    // The first folder that cannot be removed ends the walk, so folders that still hold other
    // items stay, and so do all folders above them.
    if (!files.remove_empty_folder(current)) return;
    auto parent = parent_path(current);
    if (!parent) return;
    current = std::move(*parent);
  }
}

}  // namespace

// Each row gives the kind of search, the folder names it looks for, the category and the path
// below the root. Restoring uses the same rows: if a row is removed, or its path, names or
// category change, files already held under the old row are no longer found. Entries and
// AgedEntries list the same way and differ only in the age test in collect_cleanup_items.
const CleanupLocation CLEANUP_LOCATIONS[12] = {
    {LocationKind::AgedEntries, {}, "caches", "Temp"},
    {LocationKind::ProfileFolders, kChromiumCacheNames, "caches", "Microsoft\\Edge\\User Data"},
    {LocationKind::BaseFolders, kChromiumShaderNames, "caches", "Microsoft\\Edge\\User Data"},
    {LocationKind::ProfileFolders, kChromiumCacheNames, "caches", "Google\\Chrome\\User Data"},
    {LocationKind::BaseFolders, kChromiumShaderNames, "caches", "Google\\Chrome\\User Data"},
    {LocationKind::ProfileFolders, kChromiumCacheNames, "caches", "BraveSoftware\\Brave-Browser\\User Data"},
    {LocationKind::BaseFolders, kChromiumShaderNames, "caches", "BraveSoftware\\Brave-Browser\\User Data"},
    {LocationKind::ProfileFolders, kFirefoxCacheNames, "caches", "Mozilla\\Firefox\\Profiles"},
    {LocationKind::Entries, {}, "caches", "D3DSCache"},
    {LocationKind::Entries, {}, "logs", "CrashDumps"},
    {LocationKind::Entries, {}, "logs", "Microsoft\\Windows\\WER\\ReportArchive"},
    {LocationKind::Entries, {}, "logs", "Microsoft\\Windows\\WER\\ReportQueue"},
};

std::vector<LocatedPath> cleanup_locations(const platform::FileSystem& files, std::string_view root,
                                           std::string_view category) {
  std::vector<LocatedPath> out;
  for (const CleanupLocation& row : CLEANUP_LOCATIONS) {
    if (row.category != category) continue;
    // Real folders all the way down: a junction anywhere on the way yields nothing.
    std::string base(root);
    bool real = true;
    std::string_view rest = row.relative;
    while (real && !rest.empty()) {
      const std::size_t slash = rest.find('\\');
      // Without a further backslash, substr(0, npos) takes the whole rest, so the last part needs
      // no special case: Microsoft\Edge\User Data is checked as three folders, one after the
      // other.
      base = join_path(base, rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
      auto facts = files.facts(base, Follow::no);
      real = facts && is_real_folder(*facts);
    }
    if (!real) continue;

    std::vector<std::string> paths;
    bool listed = false;
    switch (row.kind) {
      case LocationKind::AgedEntries:
      case LocationKind::Entries: {
        FolderListing listing = listing_of(files, base, listed);
        while (auto path = next_dir_entry_path(listing, row.relative)) paths.push_back(std::move(*path));
        // Sorted, so the order of the items does not depend on how the file system lists them.
        std::ranges::sort(paths);
        break;
      }
      case LocationKind::ProfileFolders: {
        // Here the names are sought in the subfolders of base, one per browser profile, while
        // BaseFolders below seeks them in base itself.
        FolderListing listing = listing_of(files, base, listed);
        std::vector<std::string> profiles;
        while (auto path = next_real_subfolder(listing)) profiles.push_back(std::move(*path));
        std::ranges::sort(profiles);
        paths = collect_cache_paths(profiles, row.names);
        break;
      }
      case LocationKind::BaseFolders: {
        const std::string folders[] = {base};
        paths = collect_cache_paths(folders, row.names);
        break;
      }
    }
    for (std::string& path : paths) {
      // Drops paths where nothing exists. The row is passed on as a pointer, which stays valid
      // because the table is static.
      if (files.facts(path, Follow::no)) out.emplace_back(std::move(path), &row);
    }
  }
  return out;
}

// Measures an item with everything below it: total bytes, newest time, and the longest path tail
// beneath it in UTF-16 units. One blocked entry anywhere inside blocks the whole item, since items
// are moved as a whole. `depth` is the length of the path below the item so far, and the caller
// starts it at 0.
ItemMeasure measure_item(const platform::FileSystem& files, std::string_view path, const FileFacts& facts,
                         std::uint64_t depth) {
  ItemMeasure m;
  // Both times count, because a file copied today can keep an old write time while its creation
  // time is new.
  m.newest = std::max(facts.creation_time, facts.last_write_time);
  // On a folder the read-only attribute does not protect the contents, so only files are held back
  // for it.
  const bool read_only_file = (facts.attributes & platform::file_attribute::read_only) != 0 && !facts.is_directory();
  if (facts.is_reparse_point() || (facts.attributes & platform::file_attribute::system) != 0 || read_only_file ||
      depth > kMaxHeldPath) {
    m.blocked = true;
    return m;
  }
  if (!facts.is_directory()) {
    m.bytes = facts.size;
    return m;
  }
  // Each level adds at least two units to the depth, so this recursion ends within 130 levels.
  auto entries = files.list(path);
  if (!entries) {
    m.blocked = true;
    return m;
  }
  for (const platform::DirEntry& entry : *entries) {
    if (!entry.facts) {
      m.blocked = true;
      continue;
    }
    const std::uint64_t name_length = utf16_length(entry.name);
    const ItemMeasure inner = measure_item(files, join_path(path, entry.name), *entry.facts, depth + 1 + name_length);
    m.bytes += inner.bytes;
    m.newest = std::max(m.newest, inner.newest);
    // The 1 is the backslash before the name. For a folder that holds sub\file.txt this gives 1 +
    // 3 + (1 + 8 + 0) = 13.
    m.longest = std::max(m.longest, 1 + name_length + inner.longest);
    m.blocked = m.blocked || inner.blocked;
  }
  return m;
}

std::vector<CleanupItem> collect_cleanup_items(const platform::FileSystem& files, std::string_view root,
                                               std::string_view holding_folder, std::string_view category,
                                               FileTime now) {
  const std::uint64_t allowance = 17 + utf16_length(holding_folder) + utf16_length(category);
  std::vector<CleanupItem> out;
  for (auto& [path, location] : cleanup_locations(files, root, category)) {
    auto facts = files.facts(path, Follow::no);
    if (!facts) continue;
    const ItemMeasure m = measure_item(files, path, *facts, 0);
    auto relative = path_below(path, root);
    if (!relative) continue;
    // The longest path must still fit once the item lies in the holding folder. With a holding
    // path of 50 units and "caches", the allowance is 17 + 50 + 6 = 73; a relative path of 100
    // then leaves room for a tail of 85, as 85 + 73 + 1 + 100 = 259, and one of 86 is too long.
    const bool too_long = m.longest + allowance + 1 + utf16_length(*relative) > kMaxHeldPath;
    bool keep = !too_long && !m.blocked;
    if (location->kind == LocationKind::AgedEntries) {
      // One recent file keeps its whole folder out, as `newest` covers everything inside. A time
      // after `now` fails the first test, so the subtraction never goes below zero.
      keep = keep && m.newest <= now && now - m.newest >= kSevenDays;
    }
    if (keep) out.push_back(CleanupItem{std::move(path), m, location});
  }
  return out;
}

json cleanup_categories(const platform::FileSystem& files, std::string_view root, std::string_view holding_folder,
                        std::optional<RecycleBinFigures> recycle_bin, FileTime now) {
  json categories = json::array();
  std::uint64_t total = 0;
  for (std::string_view category : kHeldCategories) {
    const auto items = collect_cleanup_items(files, root, holding_folder, category, now);
    std::uint64_t bytes = 0;
    for (const CleanupItem& item : items) bytes += item.measure.bytes;
    // The total is added up in bytes and rounded once, so it can exceed the sum of the sizes
    // shown: two categories of 1.5 MiB show 1 each, but 3 in total.
    total += bytes;
    categories.push_back({{"category", category},
                          {"items", items.size()},
                          {"note", category == "caches" ? kCachesNote : kLogsNote},
                          {"size_mb", mebibytes(bytes)}});
  }
  if (recycle_bin) {
    total += recycle_bin->bytes;
    categories.push_back({{"category", "trash"},
                          {"items", recycle_bin->items},
                          {"note", kTrashNote},
                          {"size_mb", mebibytes(recycle_bin->bytes)}});
  }
  return json{{"categories", std::move(categories)},
              {"held_mb", mebibytes(folder_size(files, holding_folder))},
              {"total_mb", mebibytes(total)}};
}

json move_into_holding(platform::FileSystem& files, std::string_view root, std::string_view holding_folder,
                       std::span<const std::string> categories, FileTime now, const UndoNote& note) {
  const std::string id = new_holding_id(now);
  const std::string id_folder = join_path(holding_folder, id);
  std::uint64_t held_bytes = 0, held = 0, skipped = 0;
  bool noted = false;
  for (std::string_view category : kHeldCategories) {
    // The loop runs over the known categories, so a repeated name has no further effect and an
    // unknown one is ignored without an error.
    if (std::ranges::find(categories, category) == categories.end()) continue;
    const std::string category_folder = join_path(id_folder, category);
    for (const CleanupItem& item : collect_cleanup_items(files, root, holding_folder, category, now)) {
      auto relative = path_below(item.path, root);
      if (!relative) {
        ++skipped;
        continue;
      }
      const std::string target = join_path(category_folder, *relative);
      const auto parent = parent_path(target);
      // The id is handed over once, before the first folder is made or file moved, so the undo
      // data does not wait for the end of the run. When there is nothing to move, no note is kept
      // and no folder is created.
      if (!noted) {
        (void)note.keep(json{{"holding_id", id}});
        noted = true;
      }
      // The order matters: the target's parent must exist before the move. An item counts as held
      // only if both steps succeed.
      if (parent && files.create_folder(*parent, platform::Parents::create) && move_path(files, item.path, target)) {
        held_bytes += item.measure.bytes;
        ++held;
        continue;
      }
      ++skipped;
      // Takes back the folders just created for an item that did not move; the walk stops below
      // id_folder.
      if (parent) clear_emptied_folders(files, *parent, id_folder);
    }
  }
  return json{{"held_mb", mebibytes(held_bytes)}, {"holding_id", id}, {"items", held}, {"skipped", skipped}};
}

ToolResult restore_held_files(platform::FileSystem& files, std::string_view root, std::string_view holding_folder,
                              std::string_view id) {
  // Before any path is built from it, so no text of the id can lead out of the holding folder.
  if (!is_holding_id(id)) return std::unexpected(make_tool_error("bad_undo_data", "No holding folder id."));
  const std::string id_folder = join_path(holding_folder, id);
  auto id_facts = files.facts(id_folder, Follow::yes);
  if (!id_facts || !id_facts->is_directory()) {
    return std::unexpected(make_tool_error(
        "holding_gone", "The holding folder is gone: it was emptied, or its seven days are over."));
  }
  // `skipped` counts items that stay in the holding folder.
  std::uint64_t restored = 0, skipped = 0;
  for (std::string_view category : kHeldCategories) {
    const std::string category_folder = join_path(id_folder, category);
    // The category folder takes the place of the root here, so the table leads to the held copies.
    for (const auto& [held_path, location] : cleanup_locations(files, category_folder, category)) {
      auto relative = path_below(held_path, category_folder);
      if (!relative) {
        ++skipped;
        continue;
      }
      const std::string first_place = join_path(root, *relative);
      const auto parent = parent_path(first_place);
      // Nothing at the old place is overwritten or merged: if a browser has made its Cache folder
      // anew, the held one stays where it is and counts as skipped.
      if (files.facts(first_place, Follow::no) || !parent ||
          !files.create_folder(*parent, platform::Parents::create) || !move_file_ex(files, held_path, first_place)) {
        ++skipped;
        continue;
      }
      ++restored;
      // Clears folders left empty by the move. The category and id folders follow after the loops,
      // and stay if skipped items are still in them.
      remove_empty_parents(files, held_path, category_folder);
    }
    (void)files.remove_empty_folder(category_folder);
  }
  (void)files.remove_empty_folder(id_folder);
  return json{{"restored", restored}, {"skipped", skipped}};
}

ToolResult scan_cleanup_categories(const platform::Platform& windows, FileTime now) {
  auto roots = cleanup_roots(windows);
  if (!roots || !windows.file_system) return std::unexpected(no_local_app_data());
  std::optional<RecycleBinFigures> bin;
  if (windows.recycle_bin) {
    if (auto totals = windows.recycle_bin->totals()) {
      // Negative totals are raised to zero before the conversion; -1 would otherwise become
      // 18446744073709551615. Without a recycle bin or its totals, `bin` stays unset and the trash
      // category is left out.
      bin = RecycleBinFigures{static_cast<std::uint64_t>(std::max<std::int64_t>(totals->bytes, 0)),
                              static_cast<std::uint64_t>(std::max<std::int64_t>(totals->items, 0))};
    }
  }
  return cleanup_categories(*windows.file_system, roots->root, roots->holding, bin, now);
}

ToolResult clean_categories(const platform::Platform& windows, std::span<const std::string> categories,
                            FileTime now, const UndoNote& note) {
  auto roots = cleanup_roots(windows);
  if (!roots || !windows.file_system) return std::unexpected(no_local_app_data());
  return move_into_holding(*windows.file_system, roots->root, roots->holding, categories, now, note);
}

ToolResult restore_holding(const platform::Platform& windows, std::string_view id) {
  auto roots = cleanup_roots(windows);
  if (!roots || !windows.file_system) return std::unexpected(no_local_app_data());
  return restore_held_files(*windows.file_system, roots->root, roots->holding, id);
}

}  // namespace mendly::app::functions
