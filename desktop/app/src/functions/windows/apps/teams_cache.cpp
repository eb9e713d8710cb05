// The new Teams' web-view caches moved into a holding folder and back.
#include "mendly/app/functions/windows/apps/teams_cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "mendly/app/core/redact/regex.h"
#include "mendly/app/functions/cleanup/holding.h"
#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

constexpr std::string_view kTeamsFamily = "MSTeams_8wekyb3d8bbwe";
constexpr int kHoldingAttempts = 3;
// Both copies live inside one holding folder, relative to it. They are separate trees, so an undo
// can set a rebuilt cache aside while the held one with the same relative path is still in place.
constexpr std::string_view kHeldCopy = "apps\\teams\\EBWebView";
constexpr std::string_view kRebuiltCopy = "apps\\teams\\rebuilt\\EBWebView";
// Relative to each profile folder. The two Service Worker entries are one level deeper, so their
// parent folder needs its own check and may have to be created at the target.
constexpr std::string_view kProfileCaches[] = {
    "Cache",           "Code Cache",      "GPUCache", "DawnCache", "DawnGraphiteCache", "DawnWebGPUCache",
    "Service Worker\\CacheStorage", "Service Worker\\ScriptCache",
};
// These sit directly in the web-view folder, outside the profiles.
constexpr std::string_view kSharedCaches[] = {"GrShaderCache", "ShaderCache", "GraphiteDawnCache"};
constexpr std::string_view kNothingChanged = "nothing was changed";
constexpr std::string_view kNothingPutBack = "nothing was put back";
constexpr std::string_view kNoLocalAppData =
    "Windows did not say where this user's app data is, so nothing was changed.";
constexpr std::string_view kBadUndoData =
    "Where Teams' temporary files were set aside wasn't saved, so this can't be undone.";

// Compiles the pattern once, even with several threads calling. If it does not compile, the
// pointer stays null and no name is accepted as a profile.
const core::redact::Regex* teams_profile_pattern() {
  static std::once_flag once;
  static core::redact::SharedRegex pattern;
  std::call_once(once, [] {
    auto compiled = core::redact::Regex::compile("^(Default|WV2Profile_[A-Za-z0-9]{1,16})$");
    if (compiled) pattern = std::move(*compiled);
  });
  return pattern.get();
}

// Accepts "Default" and "WV2Profile_" followed by 1 to 16 letters or digits. "Default" with a line
// break after it matches from 0 to 7 but has size 8, so it is refused.
bool is_teams_profile_name(std::string_view name) {
  const core::redact::Regex* pattern = teams_profile_pattern();
  if (pattern == nullptr) return false;
  auto found = pattern->find(name);
  // "$" also matches before a final line break: the match must be the whole name.
  return found && *found && (*found)->start == 0 && (*found)->end == name.size();
}

// True only for a directory that is not a reparse point. Links are not followed, so a junction is
// refused instead of leading the moves to another place.
bool teams_real_folder(const platform::FileSystem& files, std::string_view path) {
  auto facts = files.facts(path, platform::Follow::no);
  return facts && facts->is_directory() && !facts->is_reparse_point();
}

// Anything counts here, including a file or a link, because any of them would be in the way of a
// move.
bool teams_something_at(const platform::FileSystem& files, std::string_view path) {
  return files.facts(path, platform::Follow::no).has_value();
}

bool teams_make_parent(platform::FileSystem& files, std::string_view path) {
  const std::optional<std::string> parent = parent_path(path);
  return parent && files.create_folder(*parent, platform::Parents::create).has_value();
}

// `held_mb` is a whole-number division by 1,048,576, so 5,767,168 bytes (5.5 MB) are shown as 5,
// and less than 1 MB as 0. A null `holding_id` tells the undo that nothing was set aside.
json clear_cache_result(const MoveCounts& counts, const std::optional<std::string>& holding_id, const json& was_open,
                        const json& open_now) {
  return json{{"app", "teams"},
              {"held_mb", counts.held_bytes / 1'048'576},
              {"holding_id", holding_id ? json(*holding_id) : json(nullptr)},
              {"items", counts.items},
              {"open_now", open_now},
              {"skipped", counts.skipped},
              {"was_open", was_open},
              {"zoom_version", nullptr}};
}

// Whether Teams runs in this session now; null when the process list cannot be read.
json teams_running_now(const platform::Platform& windows, const AppInstall& install) {
  const std::optional<RunningApps> running = running_apps_and_session(windows);
  if (!running) return nullptr;
  return app_running_in_session(running->processes, running->session_id, install);
}

}  // namespace

std::string teams_webview_folder(std::string_view local_app_data) {
  return join_path(local_app_data, fmt::format("Packages\\{}\\LocalCache\\Microsoft\\MSTeams\\EBWebView", kTeamsFamily));
}

// Returns paths relative to `base`, so one list serves both the live folder and the held copy.
// Only folders that exist are listed, and a `base` that is missing or a link gives an empty list.
std::vector<std::string> list_teams_cache_folders(const platform::FileSystem& files, std::string_view base) {
  std::vector<std::string> out;
  if (!teams_real_folder(files, base)) return out;
  std::vector<std::string> profiles;
  if (auto entries = files.list(base)) {
    for (const platform::DirEntry& entry : *entries) {
      if (entry.facts && is_teams_profile_name(entry.name)) profiles.push_back(entry.name);
    }
  }
  // Sorting makes the order independent of how the file system lists the entries.
  std::ranges::sort(profiles);
  for (const std::string& profile : profiles) {
    if (!teams_real_folder(files, join_path(base, profile))) continue;
    for (std::string_view entry : kProfileCaches) {
      const std::string relative = join_path(profile, entry);
      const std::optional<std::string> parent = parent_path(relative);
      // The parent is checked on its own because the check of the full path looks only at its last
      // part. For "Default\Service Worker\CacheStorage", a link at "Service Worker" would
      // otherwise go unnoticed.
      if (parent && teams_real_folder(files, join_path(base, *parent)) && teams_real_folder(files, join_path(base, relative))) {
        out.push_back(relative);
      }
    }
  }
  for (std::string_view shared : kSharedCaches) {
    if (teams_real_folder(files, join_path(base, shared))) out.emplace_back(shared);
  }
  return out;
}

// Detects without a running test, and refuses classic Teams, so callers go on only with an install
// of the new one.
std::expected<AppInstall, ToolError> find_new_teams_for_clearing(const SystemView& view) {
  std::optional<AppInstall> install = detect_app(view, AppId::teams, nullptr);
  if (!install) return std::unexpected(make_tool_error("not_installed", "Microsoft Teams is not installed on this PC."));
  if (install->variant == "classic_teams") {
    return std::unexpected(
        make_tool_error("classic_teams", "This PC has only the old classic Teams, which stopped working in July 2025."));
  }
  return std::move(*install);
}

// Joins the two sentences, for example "Microsoft Teams did not close. So nothing was changed."
// The tail must therefore be a clause without a capital or a full stop.
ToolError app_busy_error(std::string_view tail, std::string_view what) {
  return make_tool_error("app_busy", fmt::format("{} So {}.", what, tail));
}

// Either value means the files can be worked on: true if Teams was open and has closed, false if
// it was not running. Each outcome that leaves Teams running becomes an error, since its caches
// would still be in use.
std::expected<bool, ToolError> close_teams_for_clearing(const platform::Platform& windows, const AppInstall& install,
                                                        std::string_view tail, const AppWaitLimits& limits) {
  const std::optional<CloseOutcome> outcome =
      close_app_and_wait(windows, matches_launch_exe(install), limits.close, limits);
  if (!outcome) return std::unexpected(no_answer_error(AppId::teams, tail));
  switch (*outcome) {
    case CloseOutcome::NotRunning: return false;
    case CloseOutcome::Closed: return true;
    case CloseOutcome::StillOpen:
      return std::unexpected(
          app_busy_error(tail, "Microsoft Teams did not close. It may be in a call or asking about unsaved work."));
    case CloseOutcome::StillRunning:
      return std::unexpected(app_busy_error(
          tail, "Microsoft Teams' window closed, but it keeps running in the background. Quit it from its icon near "
                "the clock, then Mendly can open it again."));
    case CloseOutcome::NoWindow: break;
  }
  return std::unexpected(app_busy_error(
      tail, "Microsoft Teams runs in the background, with no window to close. Quit it from its icon near the clock, "
            "then Mendly can open it again."));
}

// Moves each folder on its own, so one that fails is counted as skipped and the rest still go.
MoveCounts move_teams_caches(platform::FileSystem& files, std::string_view live, std::string_view held,
                             const std::vector<std::string>& list, std::string_view holding_folder) {
  MoveCounts counts;
  for (const std::string& relative : list) {
    const std::string from = join_path(live, relative);
    const std::string to = join_path(held, relative);
    // Measured before the move, because afterwards the source is gone.
    const std::uint64_t size = folder_size(files, from);
    // The order matters: an occupied target stops the item before any parent is made, and the move
    // runs only once the parent exists. After a failure, parents left empty are removed again.
    if (!teams_something_at(files, to) && teams_make_parent(files, to) && move_path(files, from, to)) {
      counts.held_bytes += size;
      ++counts.items;
      continue;
    }
    ++counts.skipped;
    remove_empty_parents(files, to, holding_folder);
  }
  return counts;
}

// Works from what is in the held copy, not from a saved list, so items skipped by the clearing are
// not looked for. The list is complete before the first move, so moving folders out does not
// disturb the loop.
MoveCounts put_back_teams_caches(platform::FileSystem& files, std::string_view live, std::string_view held,
                                 std::string_view rebuilt, std::string_view holding_folder) {
  MoveCounts counts;
  for (const std::string& relative : list_teams_cache_folders(files, held)) {
    const std::string from = join_path(held, relative);
    const std::string to = join_path(live, relative);
    const std::string aside = join_path(rebuilt, relative);
    const std::uint64_t size = folder_size(files, from);
    bool set_aside = false;
    if (teams_something_at(files, to)) {
      // Teams made this folder again since the clearing: it goes under rebuilt\ first.
      if (!teams_make_parent(files, aside) || teams_something_at(files, aside) || !move_path(files, to, aside)) {
        ++counts.skipped;
        remove_empty_parents(files, aside, holding_folder);
        continue;
      }
      set_aside = true;
    }
    if (teams_make_parent(files, to) && move_file_ex(files, from, to)) {
      counts.held_bytes += size;
      ++counts.items;
      remove_empty_parents(files, from, held);
      continue;
    }
    ++counts.skipped;
    // The held folder could not go back, so the rebuilt one is returned to its live place. This is
    // a best effort, and the item counts as skipped either way.
    if (set_aside) (void)move_file_ex(files, aside, to);
  }
  return counts;
}

// Moves the caches into a new holding folder instead of deleting them. Teams must be closed before
// the moves and is started after them. Errors for the wrong app, a missing install or an unknown
// data folder come before Teams is touched.
ToolResult clear_teams_cache(const platform::Platform& windows, AppId app, const base::Clock& clock,
                             const TeamsCacheLimits& limits, const UndoNote& note) {
  if (app != AppId::teams) {
    return std::unexpected(
        make_tool_error("bad_params", "On a PC, Mendly can clear the temporary files of the new Microsoft Teams only."));
  }
  const StandardSystemView view(windows);
  auto install = find_new_teams_for_clearing(view);
  if (!install) return std::unexpected(install.error());
  const std::optional<std::string> local = view.local_app_data();
  if (!local || !windows.file_system) return std::unexpected(make_tool_error("no_local_app_data", kNoLocalAppData));
  platform::FileSystem& files = *windows.file_system;
  const std::string live = teams_webview_folder(*local);
  const std::string holding_root = join_path(*local, "app.mendly\\holding");
  const std::vector<std::string> list = list_teams_cache_folders(files, live);
  // The list is read before Teams is closed, so with nothing to clear it is left as it is, and
  // both open fields carry the same current state.
  if (list.empty()) {
    const json running = teams_running_now(windows, *install);
    return clear_cache_result({}, std::nullopt, running, running);
  }
  auto was_open = close_teams_for_clearing(windows, *install, kNothingChanged, limits.waits);
  if (!was_open) return std::unexpected(was_open.error());

  std::optional<std::string> holding_id;
  // Each attempt uses a new id, and `holding_id` is set only once both the root and the folder for
  // that id were made. A failed attempt waits before the next.
  for (int attempt = 0; attempt < kHoldingAttempts && !holding_id; ++attempt) {
    std::string id = new_holding_id(file_time_of(clock.now_wall()));
    if (files.create_folder(holding_root, platform::Parents::create) &&
        files.create_folder(join_path(holding_root, id), platform::Parents::must_exist)) {
      holding_id = std::move(id);
    } else {
      std::this_thread::sleep_for(limits.holding_retry);
    }
  }
  if (!holding_id) {
    // The clearing closed Teams itself: it does not leave it closed for nothing.
    if (*was_open) (void)reopen_app_and_wait(windows, *install, limits.waits.reopen, limits.waits);
    return std::unexpected(make_tool_error("no_holding", "Mendly couldn't make its holding folder, so nothing was changed."));
  }
  // The id is noted before the first folder moves, so that if the work stops midway there is
  // already a record of where the folders went.
  const std::string holding = join_path(holding_root, *holding_id);
  (void)note.keep(json{{"holding_id", *holding_id}});
  const MoveCounts counts = move_teams_caches(files, live, join_path(holding, kHeldCopy), list, holding);
  // With no folder moved there is nothing to undo: the note is withdrawn, the holding folder
  // removed and the id cleared, so the result carries null.
  if (counts.items == 0) {
    note.withdraw();
    (void)files.remove_tree(holding);
    holding_id.reset();
  }
  // Teams is started here even if it was not open before, unlike in the undo.
  const bool open_now =
      reopen_app_and_wait(windows, *install, limits.waits.reopen, limits.waits) == ReopenOutcome::Running;
  return clear_cache_result(counts, holding_id, *was_open, open_now);
}

// Takes the holding id from the saved result, closes Teams, moves the held folders back and
// reopens Teams only if it was open. The checks that can refuse all come before the close.
ToolResult undo_clear_teams_cache(const platform::Platform& windows, const json& saved, const TeamsCacheLimits& limits) {
  const json* stored = find_saved(saved, "/result/holding_id");
  if (stored == nullptr) return std::unexpected(make_tool_error("bad_undo_data", kBadUndoData));
  const StandardSystemView view(windows);
  // A null id is valid: the clearing moved nothing, so the undo succeeds without touching files.
  // If Teams can no longer be found, its running state is reported as null.
  if (stored->is_null()) {
    auto install = find_new_teams_for_clearing(view);
    const json running = install ? teams_running_now(windows, *install) : json(nullptr);
    return clear_cache_result({}, std::nullopt, running, running);
  }
  // The id becomes part of a path below, so a string that does not have the form of a holding id
  // goes no further.
  if (!stored->is_string() || !is_holding_id(stored->get_ref<const std::string&>())) {
    return std::unexpected(make_tool_error("bad_undo_data", kBadUndoData));
  }
  const std::string holding_id = stored->get<std::string>();
  const std::optional<std::string> local = view.local_app_data();
  if (!local || !windows.file_system) return std::unexpected(make_tool_error("no_local_app_data", kNoLocalAppData));
  platform::FileSystem& files = *windows.file_system;
  const std::string holding = join_path(join_path(*local, "app.mendly\\holding"), holding_id);
  const std::string held = join_path(holding, kHeldCopy);
  if (!teams_real_folder(files, held)) {
    return std::unexpected(make_tool_error(
        "holding_gone", "Teams' temporary files are no longer kept: the holding folder was emptied, or its seven days are over."));
  }
  auto install = find_new_teams_for_clearing(view);
  if (!install) return std::unexpected(install.error());
  // The held copy exists but has no cache folder left in it, so Teams is not closed for nothing.
  if (list_teams_cache_folders(files, held).empty()) {
    const json running = teams_running_now(windows, *install);
    return clear_cache_result({}, holding_id, running, running);
  }
  auto was_open = close_teams_for_clearing(windows, *install, kNothingPutBack, limits.waits);
  if (!was_open) return std::unexpected(was_open.error());
  const MoveCounts counts =
      put_back_teams_caches(files, teams_webview_folder(*local), held, join_path(holding, kRebuiltCopy), holding);
  // The `&&` skips the start when Teams was not open before, and `open_now` is then false.
  const bool open_now = *was_open && reopen_app_and_wait(windows, *install, limits.waits.reopen, limits.waits) ==
                                         ReopenOutcome::Running;
  return clear_cache_result(counts, holding_id, *was_open, open_now);
}

}  // namespace mendly::app::functions
