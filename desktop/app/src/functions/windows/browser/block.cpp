// The notification block of one browser: plan every profile, write the backup, change the
// profiles one by one with read-back, and put everything back when a step fails.
#include "mendly/app/functions/windows/browser/block.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "mendly/app/functions/cleanup/holding.h"
#include "mendly/app/functions/windows/browser/block_backup.h"
#include "mendly/app/functions/windows/browser/block_edits.h"
#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

using core::redact::Regex;

// Compiles a pattern on first use and hands out the same object afterwards. The flag and the slot
// belong together: two patterns sharing one flag would leave the second slot unfilled. call_once
// makes concurrent first callers wait until the slot is set.
const Regex& block_fixed_pattern(std::once_flag& once, core::redact::SharedRegex& slot, std::string_view source) {
  std::call_once(once, [&] {
    auto compiled = Regex::compile(source);
    if (!compiled) std::terminate();  // a fixed pattern
    slot = std::move(*compiled);
  });
  return *slot;
}

}  // namespace

// A Chromium profile is named by the path of its preferences file, so the folder is the parent; a
// Firefox path is the folder itself. Trailing separators go first, or the name after the last one
// would be empty.
std::string block_folder_name(ProfileKind kind, std::string_view path) {
  std::string folder = kind == ProfileKind::chromium ? parent_path(path).value_or(std::string()) : std::string(path);
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  const auto cut = folder.find_last_of("\\/");
  const std::string_view name = cut == std::string::npos ? std::string_view(folder) : std::string_view(folder).substr(cut + 1);
  if (name.size() == 2 && name[1] == ':') return {};  // a drive has no name
  return base::text::decode_utf8_lossy(name);
}

std::string_view block_code_text(BlockCode code) noexcept {
  switch (code) {
    case BlockCode::unreadable: return "unreadable";
    case BlockCode::undo_unwritable: return "undo_unwritable";
    case BlockCode::write_failed: return "write_failed";
    case BlockCode::no_backup: return "no_backup";
    case BlockCode::bad_undo_data: return "bad_undo_data";
  }
  // Reached only by a value that is none of the enumerators.
  return "unreadable";
}

std::string browser_undo_folder(std::string_view local_app_data) {
  return join_path(local_app_data, "app.mendly\\browser-undo");
}

const Regex& browser_undo_folder_pattern() {
  static std::once_flag once;
  static core::redact::SharedRegex slot;
  return block_fixed_pattern(once, slot, kBrowserUndoFolderPattern);
}

const Regex& browser_undo_file_pattern() {
  static std::once_flag once;
  static core::redact::SharedRegex slot;
  return block_fixed_pattern(once, slot, kBrowserUndoFilePattern);
}

// Finds the browser whose id is group 1 of the undo id pattern. A failed regex run, no match, a
// match of only part of the text and an id that no browser has all give an empty result.
std::optional<Browser> undo_id_browser(std::string_view undo_id) {
  auto found = browser_undo_folder_pattern().find_groups(undo_id);
  if (!found || !*found) return std::nullopt;
  const auto& groups = **found;
  // "$" would also let a final line feed by: the match must be the whole text.
  if (!groups[0] || groups[0]->start != 0 || groups[0]->end != undo_id.size() || !groups[1]) return std::nullopt;
  const std::string_view id = undo_id.substr(groups[1]->start, groups[1]->end - groups[1]->start);
  for (Browser browser : kAllBrowsers) {
    if (browser_facts(browser).id == id) return browser;
  }
  return std::nullopt;
}

// Optionals without a value become JSON null, so "not known" stays distinct from false. `changed`
// comes from the planned change count: after a look-only run it says that there is something to
// change, while `undo_id` is null.
nlohmann::json block_result(Browser browser, const BlockSummary& summary, bool was_open, std::optional<bool> reopened,
                            const std::optional<std::string>& note) {
  const auto maybe = [](std::optional<bool> value) { return value ? nlohmann::json(*value) : nlohmann::json(nullptr); };
  nlohmann::json out = nlohmann::json::object();
  out["blocked"] = summary.blocked;
  out["browser"] = std::string(browser_facts(browser).id);
  out["changed"] = summary.changes != 0;
  out["more_named"] = summary.more_named;
  out["named"] = summary.named;
  out["note"] = note ? nlohmann::json(*note) : nlohmann::json(nullptr);
  out["reopened"] = maybe(reopened);
  out["stopped_asking"] = maybe(summary.stopped_asking);
  out["undo_id"] = summary.undo_id ? nlohmann::json(*summary.undo_id) : nlohmann::json(nullptr);
  out["was_open"] = was_open;
  return out;
}

// A failure in steps 1 to 3 returns with every profile untouched. From step 4 on, each failure
// goes through roll_back, which works from the plans and the list of profiles already written.
// Plans keep the old text of each file for that purpose, so they must stay unchanged until the
// end.
BlockResult<BlockSummary> apply_notification_block(const BlockFiles& system, const BlockParams& params,
                                                   std::span<const BrowserProfile> profiles,
                                                   std::string_view undo_folder, double now, bool look_only,
                                                   bool closed_for_change, const UndoNote& note) {
  const ProfileFiles readers = system.readers();
  const auto fail = [](BlockCode code) { return std::unexpected(BlockError{.code = code}); };

  // 1. Every profile is planned before anything is written.
  std::vector<ProfileBlockPlan> plans;
  plans.reserve(profiles.size());
  for (const BrowserProfile& profile : profiles) {
    ProfileBlockPlan plan{.kind = profile.kind, .path = profile.path};
    if (profile.kind == ProfileKind::chromium) {
      auto text = read_browser_text(system.files, profile.path);
      if (!text) return fail(BlockCode::unreadable);
      auto chromium = plan_chromium_block(*text, params.mode, params.site, params.stop_asking, now);
      if (!chromium) return fail(BlockCode::unreadable);
      plan.new_text = std::move(chromium->new_text);
      plan.site_keys = std::move(chromium->site_keys);
      plan.named = std::move(chromium->named);
      plan.previous_default = std::move(chromium->previous_default);
      // The state is the one after the block: a planned change of the default counts as blocked
      // already, otherwise the state found in the file stands.
      plan.state = plan.previous_default ? NewSites::blocked : chromium->read_new_sites;
      plan.change_count = chromium->edits.size();
      // Moved last, after planning is done with the text. This is what a rollback writes back.
      plan.text_as_read = std::move(*text);
    } else {
      auto firefox =
          plan_firefox_block(readers, profile.path, params.mode, params.site, params.stop_asking, now, look_only);
      if (!firefox) return fail(BlockCode::unreadable);
      plan.rows = std::move(firefox->rows);
      plan.named = std::move(firefox->named);
      // May be empty when prefs.js could not be read; the rows are still blocked then, but
      // prefs.js is left alone.
      plan.text_as_read = std::move(firefox->prefs);
      plan.previous_default = std::move(firefox->previous_default);
      plan.state = firefox->state;
      plan.change_count = firefox->change_count;
    }
    plans.push_back(std::move(plan));
  }

  // 2. The summary.
  BlockSummary summary;
  // Sets, because one site can stand in several profiles: a site allowed in two of them adds 2 to
  // `changes` but 1 to `blocked`.
  std::set<std::string, std::less<>> sites;
  std::set<std::string, std::less<>> names;
  std::uint64_t named_count = 0;
  for (const ProfileBlockPlan& plan : plans) {
    summary.changes += plan.change_count;
    sites.insert(plan.site_keys.begin(), plan.site_keys.end());
    for (const BlockRow& row : plan.rows) sites.insert(row.origin);
    for (const std::string& name : plan.named) {
      // Over-long names are dropped without being counted, and a repeated name counts once. The
      // listed names keep the order in which they were first met.
      if (base::text::count_chars(name) > kBlockNameChars || !names.insert(name).second) continue;
      ++named_count;
      if (summary.named.size() < kBlockNamedLimit) summary.named.push_back(name);
    }
  }
  summary.blocked = sites.size();
  // The comparison comes first because the counts are unsigned: with fewer names than the limit
  // the difference would wrap to a huge number.
  summary.more_named = named_count > kBlockNamedLimit ? named_count - kBlockNamedLimit : 0;
  // all_of is true for an empty range, so without the first test no profiles at all would be
  // reported as no longer asking.
  summary.stopped_asking = !plans.empty() && std::all_of(plans.begin(), plans.end(), [](const ProfileBlockPlan& p) {
    return p.state == NewSites::blocked;
  });
  // A look-only run still reports the number of changes it would make; the missing undo id shows
  // that nothing was written.
  if (look_only || summary.changes == 0) return summary;

  // 3. The backup, before anything changes.
  if (!system.files.create_folder(undo_folder, platform::Parents::create)) return fail(BlockCode::undo_unwritable);
  const std::int64_t now_ms = base::unix_millis(system.clock.now_wall());
  prune_block_backups(system.files, undo_folder, now_ms);
  auto undo_id = new_block_undo_id(system.files, params.browser, undo_folder, now_ms);
  if (!undo_id) return fail(BlockCode::undo_unwritable);
  BrowserBackup backup{.browser = params.browser};
  for (const ProfileBlockPlan& plan : plans) {
    // Only profiles that change are recorded, so the backup holds no entry for one the block
    // leaves as it was.
    if (plan.change_count != 0) backup.profiles.push_back(backup_profile_entry(plan));
  }
  const std::string backup_path = join_path(undo_folder, *undo_id + ".json");
  const std::string backup_text = write_backup(backup);
  if (!replace_file_atomically(system.files, backup_path, backup_text)) return fail(BlockCode::undo_unwritable);
  // The backup is the only way back: one that does not read back as written is no backup.
  if (read_browser_text(system.files, backup_path) != backup_text) {
    (void)system.files.remove_tree(backup_path);
    return fail(BlockCode::undo_unwritable);
  }
  (void)note.keep(nlohmann::json{{"undo_id", *undo_id}});

  // The one Firefox profile whose session is to be resumed at its next start. It is looked for
  // only when the browser was closed for this change, and among all Firefox profiles, including
  // those without a planned change.
  std::optional<std::string> session_profile;
  if (closed_for_change) {
    std::vector<SessionCandidate> candidates;
    for (const ProfileBlockPlan& plan : plans) {
      if (plan.kind == ProfileKind::firefox) candidates.push_back({plan.path, plan.text_as_read.has_value()});
    }
    session_profile = newest_session_profile(system.files, candidates);
  }

  // 4. The profiles, one by one, each read back.
  std::vector<WrittenProfile> written;
  // An undo id is handed out only when something could not be put back, because only then does the
  // backup stay on disk. After a full rollback the backup is removed and its id would lead
  // nowhere.
  const auto roll_back = [&]() -> BlockResult<BlockSummary> {
    const bool all_back = roll_back_block(system, plans, backup_path, written, note);
    BlockError error{.code = BlockCode::write_failed, .put_back_incomplete = !all_back};
    if (!all_back) error.kept_undo_id = *undo_id;
    return std::unexpected(std::move(error));
  };
  for (std::size_t index = 0; index < plans.size(); ++index) {
    const ProfileBlockPlan& plan = plans[index];
    if (plan.kind == ProfileKind::chromium) {
      if (plan.change_count == 0) continue;
      if (!replace_file_atomically(system.files, plan.path, plan.new_text)) return roll_back();
      // Recorded only after the replacement worked: a failed one leaves the target as it was, so
      // there is nothing to put back. From here on a failed check restores this profile too.
      written.push_back({.plan = index});
      const auto text = read_browser_text(system.files, plan.path);
      if (!text || *text != plan.new_text) return roll_back();
      // Equal bytes show that the write arrived, not that the edits hit the right places. Parsing
      // the text again confirms that every chosen site and, if changed, the default now read as
      // blocked.
      const auto verified = verify_chromium_block(*text, plan.site_keys, plan.previous_default.has_value());
      if (!verified || !*verified) return roll_back();
      continue;
    }
    // Unlike Chromium, the profile is recorded before the attempt: set_notification_permission can
    // commit its rows and still fail in its read-back, and those rows must be put back as well.
    written.push_back({.plan = index});
    std::vector<std::int64_t> ids;
    for (const BlockRow& row : plan.rows) ids.push_back(row.id);
    // With no rows this succeeds without opening the database, so a profile that only needs a
    // preference passes through.
    if (!set_notification_permission(readers, plan.path, ids, 2)) return roll_back();
    const bool resume = session_profile && same_path_components(*session_profile, plan.path);
    // No test of change_count here: a profile with nothing to block may still need the resume
    // preference. Without the old prefs.js text there is neither a base for the edit nor a way
    // back, so the file is not written.
    if (!plan.text_as_read || (!plan.previous_default && !resume)) continue;
    std::string text = *plan.text_as_read;
    // Both preferences go into one text and one replacement, so prefs.js never holds just one of
    // them.
    if (plan.previous_default) text = set_user_pref(text, kFirefoxDefaultPref, "2");
    if (resume) text = set_user_pref(text, kFirefoxResumePref, "true");
    const std::string prefs_path = join_path(plan.path, "prefs.js");
    if (!replace_file_atomically(system.files, prefs_path, text)) return roll_back();
    // Set between the replacement and its check, so that a failed read-back also restores
    // prefs.js.
    written.back().prefs_written = true;
    if (read_browser_text(system.files, prefs_path) != text) return roll_back();
  }
  // Set only once every profile is written and checked.
  summary.undo_id = std::move(*undo_id);
  return summary;
}

BackupProfile backup_profile_entry(const ProfileBlockPlan& plan) {
  BackupProfile entry;
  entry.folder = block_folder_name(plan.kind, plan.path);
  if (plan.kind == ProfileKind::chromium) {
    entry.keys = plan.site_keys;
  } else {
    // Row ids are stored as text, 42 as "42", which is the only form backup_read_profile accepts.
    for (const BlockRow& row : plan.rows) entry.rows.emplace_back(std::to_string(row.id), row.origin);
  }
  // Empty when the block leaves the default alone; otherwise the old value, or "absent" or "none"
  // when there was no value to keep.
  entry.was = plan.previous_default;
  return entry;
}

// Undoes the written profiles, last one first, and goes on after a failure so that as much as
// possible returns to its old state. The result is true only if every part was confirmed.
bool roll_back_block(const BlockFiles& system, std::span<const ProfileBlockPlan> plans, std::string_view backup_path,
                     std::span<const WrittenProfile> written, const UndoNote& note) {
  const ProfileFiles readers = system.readers();
  bool all_back = true;
  // Writes a file's old text back and checks that it reads back as that text.
  const auto put_back = [&](const std::string& path, const std::string& text) {
    return replace_file_atomically(system.files, path, text) && read_browser_text(system.files, path) == text;
  };
  for (auto entry = written.rbegin(); entry != written.rend(); ++entry) {
    const ProfileBlockPlan& plan = plans[entry->plan];
    if (plan.kind == ProfileKind::firefox) {
      std::vector<std::int64_t> ids;
      for (const BlockRow& row : plan.rows) ids.push_back(row.id);
      // A failed update need not mean blocked rows. If the block itself failed before its commit,
      // for instance on a locked database, the rows still hold permission 1, and reading them as
      // such counts as put back.
      if (!set_notification_permission(readers, plan.path, ids, 1) && !permissions_are(readers, plan.path, ids, 1)) {
        all_back = false;
      }
      // Without prefs_written the file was never replaced, and writing the old text could only
      // discard later content.
      if (entry->prefs_written && plan.text_as_read && !put_back(join_path(plan.path, "prefs.js"), *plan.text_as_read)) {
        all_back = false;
      }
    } else if (plan.text_as_read && !put_back(plan.path, *plan.text_as_read)) {
      all_back = false;
    }
  }
  // Without every put-back the backup is the only record of the old values: it stays. The note
  // goes first, so that no undo is ever left pointing at a backup that is gone.
  if (all_back) {
    note.withdraw();
    (void)system.files.remove_tree(backup_path);
  }
  return all_back;
}

}  // namespace mendly::app::functions
