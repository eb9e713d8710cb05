/*
 * Works out what fills the PC's disk and reports it as JSON, next to the free and total size of
 * the system volume. build_space_report collects one figure per place: registry estimates for
 * apps, the recycle bin's own totals, and folder walks for the rest. The walks share one deadline,
 * so a slow one can leave the places after it unknown. Folders that lie inside one another are
 * excluded from the outer walk to keep bytes from counting twice. space_report_json then rounds,
 * filters and sorts the figures.
 */
#include "mendly/app/functions/windows/space.h"

#include <algorithm>
#include <cmath>

#include "mendly/app/functions/cleanup/holding.h"
#include "mendly/app/functions/windows/volumes.h"
#include "mendly/base/text.h"
#include "mendly/common/windows_paths.h"
#include "mendly/platform/known_folders.h"
#include "mendly/platform/recycle_bin.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using platform::Hive;
using platform::KnownFolder;

// Installed programs register in three places: for the whole machine, for 32-bit programs on
// 64-bit Windows, and for the current user.
constexpr std::string_view kUninstallKeys[][2] = {
    {"HKLM", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {"HKLM", "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {"HKCU", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
};
constexpr std::string_view kOneDriveAccounts = "Software\\Microsoft\\OneDrive\\Accounts";

struct UserFolderPlace {
  std::string_view key;
  KnownFolder folder;
};
constexpr UserFolderPlace kUserFolderPlaces[] = {
    {"documents", KnownFolder::documents}, {"pictures", KnownFolder::pictures},
    {"videos", KnownFolder::videos},       {"music", KnownFolder::music},
    {"downloads", KnownFolder::downloads}, {"desktop", KnownFolder::desktop},
};

// Marks entries whose content is not stored locally, such as cloud placeholders. measure_folder
// uses it both to let such reparse points through and to leave their sizes out.
constexpr std::uint32_t kNotOnThisDisk = platform::file_attribute::offline | platform::file_attribute::recall_on_open |
                                         platform::file_attribute::recall_on_data_access;

// Compares the text as written, so a trailing backslash makes two paths differ.
bool same_folder(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::text::equals_ignore_ascii_case(a, b);
}

// Accepts "C:\Data" and "C:/Data", but not "C:Data", which depends on a current folder, nor a
// network path such as "\\server\share".
bool is_drive_absolute(std::string_view path) {
  if (path.size() < 3) return false;
  const char letter = base::text::ascii_to_lower(path[0]);
  return letter >= 'a' && letter <= 'z' && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// Tenths of a gigabyte from the full byte count, halves away from zero; NaN never reaches here.
double space_gb(std::uint64_t bytes) {
  // A gigabyte is 2^30 bytes here, so 500,000,000,000 bytes give 465.7.
  return std::round(static_cast<double>(bytes) / 1073741824.0 * 10.0) / 10.0;
}

json gb_or_null(double gb) {
  return std::isfinite(gb) ? json(gb) : json(nullptr);
}

}  // namespace

// Adds up the sizes that installers wrote to the registry, in KiB, without looking at the disk. An
// entry without a size adds nothing.
std::uint64_t installed_apps_bytes(const SystemView& facts) {
  std::uint64_t kib = 0;
  for (const auto& [hive_name, key] : kUninstallKeys) {
    const Hive hive = hive_name == "HKLM" ? Hive::local_machine : Hive::current_user;
    for (const std::string& sub : facts.reg_subkeys(hive, key)) {
      const std::string entry = std::string(key) + "\\" + sub;
      // An absent value does not equal 1, so entries that lack SystemComponent stay in the sum.
      if (facts.reg_dword(hive, entry, "SystemComponent") == 1u) continue;
      if (!facts.reg_string(hive, entry, "DisplayName")) continue;
      kib += facts.reg_dword(hive, entry, "EstimatedSize").value_or(0);
    }
  }
  return kib * 1024;
}

// Walks the tree with a list of pending folders instead of recursion, so deep trees do not use up
// the call stack. No value means that the deadline passed, and the partial sum is lost. The clock
// is read once per folder, so a single large listing can overrun the deadline.
std::optional<std::uint64_t> measure_folder(const platform::FileSystem& files, std::string_view folder,
                                            std::span<const std::string> exclusions,
                                            std::chrono::steady_clock::time_point deadline) {
  std::vector<std::string> pending{std::string(folder)};
  std::uint64_t total = 0;
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    auto entries = files.list(current);
    // Folders that cannot be listed count as nothing. If that is the starting folder, the result
    // is 0 and not an empty value.
    if (!entries) continue;
    for (const platform::DirEntry& entry : *entries) {
      if (!entry.facts) continue;
      const platform::FileFacts& f = *entry.facts;
      // Junctions and symbolic links end here; following them could count another place's files or
      // run in a circle. Reparse points marked as not local go on, because cloud folders can hold
      // files that are on this disk.
      if (f.is_reparse_point() && (f.attributes & kNotOnThisDisk) == 0) continue;
      // The surrogate bit says that the entry stands for another named one. Such a directory is
      // not entered, and its attributes keep it out of the sum below.
      const bool surrogate = f.is_reparse_point() && (f.reparse_tag & platform::reparse_tag::name_surrogate_bit) != 0;
      if (f.is_directory() && !surrogate) {
        std::string path = join_path(current, entry.name);
        // The starting folder itself is not compared with the exclusions, just the directories
        // found below it.
        if (std::ranges::any_of(exclusions, [&](const std::string& e) { return same_folder(e, path); })) continue;
        pending.push_back(std::move(path));
        continue;
      }
      if ((f.attributes & kNotOnThisDisk) == 0) total += f.size;
    }
  }
  return total;
}

// A folder counts as inside itself. The backslash is required at the boundary, so "C:\Data2" is
// not inside "C:\Data". Trailing backslashes are removed from the folder first; otherwise "C:\"
// would contain nothing but itself.
bool is_inside_folder(std::string_view path, std::string_view folder) {
  const std::string p = base::text::to_lowercase(base::text::decode_utf8_lossy(path));
  std::string f = base::text::to_lowercase(base::text::decode_utf8_lossy(folder));
  while (!f.empty() && f.back() == '\\') f.pop_back();
  return p == f || (p.size() > f.size() && p.starts_with(f) && p[f.size()] == '\\');
}

json space_report_json(std::optional<StartupVolume> volume, std::span<const MeasuredPlace> places) {
  struct Kept {
    std::string_view key;
    std::optional<double> gb;
  };
  std::vector<Kept> kept;
  for (const MeasuredPlace& place : places) {
    // Unknown places stay in the report with a null size, unlike known ones that are merely small.
    if (!place.known) {
      kept.push_back({place.key, std::nullopt});
      continue;
    }
    const double gb = space_gb(place.bytes);
    // The test is on the rounded figure: 50,000,000 bytes round to 0.0 and are dropped, 60,000,000
    // round to 0.1 and stay.
    if (gb < 0.1) continue;
    kept.push_back({place.key, gb});
  }
  // Largest first, unknown sizes last. Places with equal rounded sizes, and unknown ones among
  // themselves, keep the order in which they were collected.
  std::ranges::stable_sort(kept, [](const Kept& a, const Kept& b) {
    if (!a.gb || !b.gb) return a.gb.has_value() && !b.gb.has_value();
    return *a.gb > *b.gb;
  });
  json list = json::array();
  for (const Kept& k : kept) list.push_back({{"gb", k.gb ? gb_or_null(*k.gb) : json(nullptr)}, {"place", k.key}});
  return json{{"free_gb", volume ? gb_or_null(space_gb(volume->free_bytes)) : json(nullptr)},
              {"places", std::move(list)},
              {"total_gb", volume ? gb_or_null(space_gb(volume->total_bytes)) : json(nullptr)}};
}

json build_space_report(const platform::Platform& windows, const SystemView& facts, SpaceReportLimits limits) {
  const auto deadline = std::chrono::steady_clock::now() + limits.budget;
  std::optional<StartupVolume> volume;
  for (const VolumeInfo& v : list_volumes(windows)) {
    if (v.is_system) {
      volume = StartupVolume{v.free_bytes, v.total_bytes};
      break;
    }
  }
  const auto known = [&](KnownFolder folder) -> std::optional<std::string> {
    if (!windows.known_folders) return std::nullopt;
    return common::known_folder_path(*windows.known_folders, folder);
  };
  struct UserFolder {
    std::string_view key;
    std::string path;
  };
  // All paths are collected before the first walk, since each folder's exclusions depend on the
  // others.
  std::vector<UserFolder> user_folders;
  for (const UserFolderPlace& place : kUserFolderPlaces) {
    if (auto path = known(place.folder)) user_folders.push_back({place.key, std::move(*path)});
  }

  const auto measure = [&](std::string_view folder, std::span<const std::string> exclusions) {
    // Without a file system the size is unknown, which must not look like an empty folder.
    if (!windows.file_system) return std::optional<std::uint64_t>{};
    return measure_folder(*windows.file_system, folder, exclusions, deadline);
  };
  const auto place_of = [](std::string_view key, std::optional<std::uint64_t> bytes) {
    return MeasuredPlace{std::string(key), bytes.has_value(), bytes.value_or(0)};
  };

  std::vector<MeasuredPlace> places;
  places.push_back({"apps", true, installed_apps_bytes(facts)});

  MeasuredPlace bin{"recycle_bin", false, 0};
  if (windows.recycle_bin) {
    if (auto totals = windows.recycle_bin->totals()) {
      bin.known = true;
      // A negative total would turn into a huge number in the unsigned type, so it is raised to 0
      // first.
      bin.bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(totals->bytes, 0));
    }
  }
  places.push_back(bin);

  const auto holding = windows.known_folders ? holding_folder_path(*windows.known_folders) : std::nullopt;
  // An unresolved holding folder is listed as unknown, whereas "temp" is left out when its parent
  // folder is not known.
  places.push_back(place_of("holding", holding ? measure(*holding, {}) : std::nullopt));
  if (auto local = known(KnownFolder::local_app_data)) {
    places.push_back(place_of("temp", measure(join_path(*local, "Temp"), {})));
  }

  for (const UserFolder& folder : user_folders) {
    std::vector<std::string> exclusions;
    for (const UserFolder& other : user_folders) {
      // With Pictures inside Documents, 10 GB in all and 4 of them pictures, the report says 6 for
      // documents and 4 for pictures. Two keys that share one path do not exclude each other, and
      // both show the full size.
      if (!same_folder(other.path, folder.path) && is_inside_folder(other.path, folder.path)) {
        exclusions.push_back(other.path);
      }
    }
    places.push_back(place_of(folder.key, measure(folder.path, exclusions)));
  }

  std::vector<std::string> onedrive;
  for (const std::string& sub : facts.reg_subkeys(Hive::current_user, kOneDriveAccounts)) {
    auto folder = facts.reg_string(Hive::current_user, std::string(kOneDriveAccounts) + "\\" + sub, "UserFolder");
    if (!folder || !is_drive_absolute(*folder)) continue;
    // Several accounts can name the same folder, which must be walked once.
    if (std::ranges::any_of(onedrive, [&](const std::string& taken) { return same_folder(taken, *folder); })) continue;
    onedrive.push_back(std::move(*folder));
  }
  if (!onedrive.empty()) {
    bool measured = true;
    std::uint64_t total = 0;
    for (const std::string& folder : onedrive) {
      std::vector<std::string> exclusions;
      for (const UserFolder& user : user_folders) {
        // Desktop, Documents and the like often lie inside OneDrive and are already reported under
        // their own keys.
        if (is_inside_folder(user.path, folder)) exclusions.push_back(user.path);
      }
      auto bytes = measure(folder, exclusions);
      // One folder that ran out of time makes the whole place unknown, because a partial sum would
      // pass for the full size.
      if (!bytes) {
        measured = false;
        break;
      }
      total += *bytes;
    }
    places.push_back({"onedrive", measured, total});
  }
  return space_report_json(volume, places);
}

}  // namespace mendly::app::functions
