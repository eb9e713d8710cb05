// The restore of a notification block's backup: only what is still as the block left it goes
// back; every file is replaced atomically and read back; a failure puts back what this restore
// changed, newest first, and keeps the backup.
#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>

#include "mendly/app/functions/cleanup/holding.h"
#include "mendly/app/functions/windows/browser/block_backup.h"

namespace mendly::app::functions {
namespace {

// What the second Firefox pass needs for one profile: its folder and the default permission value
// saved in the backup. An unset value means the backup has none to give back.
struct RestoreJob {
  std::string folder;
  std::optional<std::string> was;
};

// The next backup row from `at` on whose id is a decimal integer; `at` moves past it.
std::optional<BlockRow> next_backup_row(const BackupProfile& entry, std::size_t& at) {
  // Moving `at` before the checks keeps a rejected row from being read again. Ids such as "", "-5"
  // or "12a" are skipped, while "42" builds up as 0, 4, 42.
  while (at < entry.rows.size()) {
    const auto& [id, origin] = entry.rows[at++];
    std::int64_t value = 0;
    bool digits = !id.empty();
    for (char c : id) {
      if (c < '0' || c > '9') digits = false;
      else value = value * 10 + (c - '0');
    }
    if (digits) return BlockRow{.id = value, .origin = origin};
  }
  return std::nullopt;
}

// The next backup row the browser still holds blocked under the same origin. `current` maps the
// ids of the rows read now to their rows.
std::optional<BlockRow> next_restorable_row(const BackupProfile& entry, std::size_t& at,
                                            const std::unordered_map<std::int64_t, const FirefoxNotificationRow*>& current) {
  // A row is passed over when its id is gone, when the id now belongs to another origin, or when
  // its permission is no longer 2. So a site the user allowed again after the block stays as the
  // user left it.
  while (auto row = next_backup_row(entry, at)) {
    const auto found = current.find(row->id);
    if (found != current.end() && found->second->origin == row->origin && found->second->permission == 2) return row;
  }
  return std::nullopt;
}

// A failed write still counts as success when the rows already hold the wanted permission, for
// instance because the write being undone never reached them.
bool restore_rows_to(const ProfileFiles& system, const std::string& folder, const std::vector<std::int64_t>& ids,
                     int permission) {
  return set_notification_permission(system, folder, ids, permission) ||
         permissions_are(system, folder, ids, permission);
}

// A missing value falls to ask, as does anything other than "1" or "2".
NewSites restore_pref_state(const std::optional<std::string>& value) {
  if (value == "2") return NewSites::blocked;
  if (value == "1") return NewSites::allowed;
  return NewSites::ask;
}

}  // namespace

// With `look_only` the same steps run on the same data but nothing is written to a profile, so the
// returned count says what a real restore would change. Chromium profiles are finished in the
// first loop; Firefox profiles also need the second loop for prefs.js.
BlockResult<BlockSummary> restore_backup(const BlockFiles& system, Browser browser, std::string_view undo_id,
                                         std::span<const BrowserProfile> profiles, std::string_view undo_folder,
                                         bool look_only, bool closed_by_mendly) {
  const ProfileFiles readers = system.readers();
  const std::string backup_path = join_path(undo_folder, std::string(undo_id) + ".json");
  const auto text = read_browser_text(system.files, backup_path);
  if (!text) return std::unexpected(BlockError{.code = BlockCode::no_backup});
  const auto backup = read_backup(*text, browser);
  if (!backup) return std::unexpected(BlockError{.code = BlockCode::bad_undo_data});

  std::set<std::string, std::less<>> put_back;
  std::vector<NewSites> states;
  std::vector<RestoreJob> jobs;
  std::vector<std::function<bool()>> rollback;
  std::uint64_t count = 0;
  bool read_unchanging = false;
  const ProfileKind kind = is_chromium(browser) ? ProfileKind::chromium : ProfileKind::firefox;

  const auto unreadable = [] { return std::unexpected(BlockError{.code = BlockCode::unreadable}); };
  // `undo_this` puts back the step that failed; then the list runs from its last step to its first.
  const auto fail_writing = [&](const std::function<bool()>& undo_this) {
    // The step's call stands before `&& all_back`, so the remaining steps still run after one of
    // them has failed. Swapping the operands would stop the rollback at the first failure.
    bool all_back = undo_this();
    for (auto step = rollback.rbegin(); step != rollback.rend(); ++step) all_back = (*step)() && all_back;
    return std::unexpected(BlockError{.code = BlockCode::write_failed,
                                      .put_back_incomplete = !all_back,
                                      .kept_undo_id = std::string(undo_id)});
  };
  // Success needs both the replacement and a read that returns exactly the same bytes.
  const auto write_text = [&system](const std::string& path, const std::string& bytes) {
    return replace_file_atomically(system.files, path, bytes) && read_browser_text(system.files, path) == bytes;
  };

  for (const BackupProfile& entry : backup->profiles) {
    // The backup knows a profile by its folder name, not its path. A profile that is gone by now
    // is skipped and does not fail the others.
    const auto profile = std::find_if(profiles.begin(), profiles.end(), [&](const BrowserProfile& p) {
      return p.kind == kind && block_folder_name(p.kind, p.path) == entry.folder;
    });
    if (profile == profiles.end()) continue;
    if (kind == ProfileKind::chromium) {
      const auto old_text = read_browser_text(system.files, profile->path);
      if (!old_text) return unreadable();
      auto restored = restore_chromium_preferences(*old_text, entry.keys, entry.was);
      if (!restored) return unreadable();
      if (!look_only && restored->new_text != *old_text) {
        const std::string path = profile->path;
        const std::string previous = *old_text;
        // The failed write is not in `rollback` yet, so its own undo is handed over here. That
        // lambda runs at once and may capture by reference; the stored one below outlives this
        // pass of the loop and needs copies.
        if (!write_text(path, restored->new_text)) return fail_writing([&] { return write_text(path, previous); });
        rollback.push_back([write_text, path, previous] { return write_text(path, previous); });
      }
      auto state = read_chromium_notifications(restored->new_text);
      if (!state) return unreadable();
      put_back.insert(restored->put_back.begin(), restored->put_back.end());
      states.push_back(state->new_sites);
      count += restored->put_back.size() + (restored->default_put_back ? 1 : 0);
      continue;
    }
    read_unchanging = read_unchanging || look_only;
    auto current = read_firefox_notification_rows(readers, profile->path, look_only);
    if (!current) return unreadable();
    // The pointers lead into `current`, which must stay alive and unmodified while the map is
    // used.
    std::unordered_map<std::int64_t, const FirefoxNotificationRow*> by_id;
    for (const FirefoxNotificationRow& row : *current) by_id.emplace(row.id, &row);
    std::vector<BlockRow> restorable;
    for (std::size_t at = 0; auto row = next_restorable_row(entry, at, by_id);) restorable.push_back(std::move(*row));
    std::vector<std::int64_t> ids;
    for (const BlockRow& row : restorable) ids.push_back(row.id);
    if (!look_only) {
      const std::string folder = profile->path;
      if (!set_notification_permission(readers, folder, ids, 1)) {
        return fail_writing([&] { return restore_rows_to(readers, folder, ids, 2); });
      }
      rollback.push_back([readers, folder, ids] { return restore_rows_to(readers, folder, ids, 2); });
    }
    for (const BlockRow& row : restorable) put_back.insert(row.origin);
    // prefs.js waits until all profiles are through, because choosing the session to resume needs
    // the whole list of folders.
    jobs.push_back({.folder = profile->path, .was = entry.was});
    count += restorable.size();
  }

  std::optional<std::string> resume;
  if (closed_by_mendly && !look_only) {
    std::vector<SessionCandidate> candidates;
    for (const RestoreJob& job : jobs) candidates.push_back({job.folder, true});
    resume = newest_session_profile(system.files, candidates);
  }
  for (const RestoreJob& job : jobs) {
    const std::string path = join_path(job.folder, "prefs.js");
    const auto old_text = read_browser_text(system.files, path);
    if (!old_text) continue;
    std::string new_text = *old_text;
    // The default goes back only while it is still "2". A saved "1" is written back as it is;
    // "none" or "absent" removes the preference instead.
    if (job.was && read_pref_value(new_text, kFirefoxDefaultPref) == "2") {
      const bool remove = *job.was == "none" || *job.was == "absent";
      new_text = set_user_pref(new_text, kFirefoxDefaultPref,
                               remove ? std::nullopt : std::optional<std::string_view>(*job.was));
      ++count;
    }
    // At most the one chosen profile gets this preference, and only after this program closed the
    // browser.
    if (resume && *resume == job.folder) new_text = set_user_pref(new_text, kFirefoxResumePref, "true");
    if (!look_only && new_text != *old_text) {
      const std::string previous = *old_text;
      if (!write_text(path, new_text)) return fail_writing([&] { return write_text(path, previous); });
      rollback.push_back([write_text, path, previous] { return write_text(path, previous); });
    }
    states.push_back(restore_pref_state(read_pref_value(new_text, kFirefoxDefaultPref)));
  }

  // A look-only pass over Firefox reads databases the browser may hold; a read that missed rows
  // must not cost the user the backup, so only a real restore removes one there.
  if (!look_only || (count == 0 && !read_unchanging)) (void)system.files.remove_tree(backup_path);

  BlockSummary summary;
  // An origin restored in two profiles adds 2 to `changes` but 1 to `blocked`, since `put_back` is
  // a set.
  summary.changes = count;
  summary.blocked = put_back.size();
  // `all_of` is true for an empty list, so without the first test a restore that read no state
  // would report that sites stopped asking.
  summary.stopped_asking =
      !states.empty() && std::all_of(states.begin(), states.end(), [](NewSites s) { return s == NewSites::blocked; });
  return summary;
}

}  // namespace mendly::app::functions
