#pragma once
// The backups of notification blocks in the browser-undo folder: their ids, their pruning, the
// record itself and its reading limits, and the put-back of a Chromium Preferences text.
//
// What callers rely on:
// - A backup is one compact JSON object (base's writer: keys in byte order) "{undo id}.json".
// - read_backup refuses every record that breaks a reading limit; nothing of it is then used.
// - Ids and pruning take the time they are given; the block passes the clock's time afresh.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/browser/block.h"
#include "mendly/app/functions/windows/browser/block_edits.h"
#include "mendly/platform/file_system.h"

namespace mendly::app::functions {

inline constexpr std::size_t kBackupProfileLimit = 100;
inline constexpr std::size_t kBackupFolderBytes = 120;
inline constexpr std::size_t kBackupSiteLimit = 5'000;
inline constexpr std::size_t kBackupSiteUnits = 300;
inline constexpr std::int64_t kBackupKeepMs = 2'592'000'000;  // 30 days

struct BackupProfile {
  std::string folder;
  std::vector<std::string> keys;  // Chromium
  std::vector<std::pair<std::string, std::string>> rows;  // Firefox: id digits, origin
  std::optional<std::string> was;
  friend bool operator==(const BackupProfile&, const BackupProfile&) = default;
};

struct BrowserBackup {
  Browser browser = Browser::chrome;
  std::vector<BackupProfile> profiles;
  friend bool operator==(const BrowserBackup&, const BrowserBackup&) = default;
};

// One profile's plan of a block, in profile order.
struct ProfileBlockPlan {
  ProfileKind kind = ProfileKind::chromium;
  std::string path;      // Chromium: the Preferences file; Firefox: the profile folder
  std::string new_text;  // Chromium only
  std::vector<std::string> site_keys;
  std::vector<BlockRow> rows;
  std::vector<std::string> named;
  std::optional<std::string> text_as_read;  // Preferences, or prefs.js (none when unreadable)
  std::optional<std::string> previous_default;
  NewSites state = NewSites::ask;
  std::uint64_t change_count = 0;
};

// A profile changed so far in a block's write phase.
struct WrittenProfile {
  std::size_t plan = 0;
  bool prefs_written = false;
};

// The name a backup gives a profile: of the folder holding Preferences (Chromium) or of the
// profile folder (Firefox), invalid UTF-8 replaced; empty when the path has no such name.
[[nodiscard]] std::string block_folder_name(ProfileKind kind, std::string_view path);
[[nodiscard]] BackupProfile backup_profile_entry(const ProfileBlockPlan& plan);
// Puts back the written profiles newest first; true when every put-back worked, and only then
// is `note` withdrawn and the backup file removed.
[[nodiscard]] bool roll_back_block(const BlockFiles& system, std::span<const ProfileBlockPlan> plans,
                                   std::string_view backup_path, std::span<const WrittenProfile> written,
                                   const UndoNote& note = {});

// The compact text of a backup: {"browser":...,"profiles":[...],"v":1}.
[[nodiscard]] std::string write_backup(const BrowserBackup& backup);
[[nodiscard]] std::optional<BrowserBackup> read_backup(std::string_view text, Browser browser);

[[nodiscard]] std::optional<std::string> new_block_undo_id(const platform::FileSystem& files, Browser browser,
                                                           std::string_view undo_folder, std::int64_t now_ms);
void prune_block_backups(platform::FileSystem& files, std::string_view undo_folder, std::int64_t now_ms);

struct ChromiumRestore {
  std::vector<std::string> put_back;
  std::string new_text;
  bool default_put_back = false;
};
[[nodiscard]] std::expected<ChromiumRestore, std::string> restore_chromium_preferences(
    std::string_view text, std::span<const std::string> keys, const std::optional<std::string>& was);
// The edit that removes one member of an object with its separating comma.
[[nodiscard]] TextEdit member_removal(const ObjectPlaces& object, std::size_t index);
// The removal of the profile object's default_content_setting_values member, when it has one.
[[nodiscard]] std::optional<TextEdit> default_settings_member_span(const ObjectPlaces& profile);

}  // namespace mendly::app::functions
