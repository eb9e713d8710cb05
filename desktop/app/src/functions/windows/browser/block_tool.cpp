// browser.block_notifications and its undo: the parameters, the driver around closing and
// starting the browser again, the quit marker, and the wording of every outcome.
#include "mendly/app/functions/windows/browser/block_tool.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include "mendly/app/core/redact/regex.h"
#include "mendly/app/functions/cleanup/holding.h"
#include "mendly/app/functions/windows/browser/block_edits.h"
#include "mendly/base/text.h"
#include "mendly/common/windows_paths.h"

namespace mendly::app::functions {
namespace {

namespace text = base::text;
using nlohmann::json;

constexpr std::string_view kBlockBrowserRefused =
    "Mendly can stop notifications only in Chrome, Edge, Brave and Firefox.";
constexpr std::string_view kBlockModeRefused =
    "Mendly can block the websites that look like scams, all of them, or one by its name.";
constexpr std::string_view kBlockSiteRefused =
    "To block one website, Mendly needs its name, like example.com.";
constexpr std::string_view kBlockStopAskingRefused =
    "Mendly didn't understand whether to stop websites from asking.";
constexpr std::string_view kBlockUndoDamaged =
    "What Mendly kept to put the browser's settings back is damaged, so nothing was changed.";
constexpr std::string_view kBlockNothingToPutBack = "Nothing to put back.";
constexpr std::string_view kBlockChangedSince = "Nothing to put back: it was changed since.";
constexpr std::size_t kBlockSiteBytes = 253;
// A fresh marker holds at most 12 digits besides white space, so this bound is ample and keeps a
// large file from being read whole.
constexpr std::size_t kQuitMarkerReadLimit = 4'096;

// HOST_NAME_PATTERN: two or more labels of letters, digits and inner hyphens.
const core::redact::Regex& block_host_name_pattern() {
  // The pattern is compiled once, on first use, even when calls for two browsers arrive together.
  // Later calls share the compiled object.
  static std::once_flag once;
  static core::redact::SharedRegex slot;
  std::call_once(once, [] {
    auto compiled = core::redact::Regex::compile(
        R"(^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?(\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)+$)");
    if (!compiled) std::terminate();  // a fixed pattern
    slot = std::move(*compiled);
  });
  return *slot;
}

// The whole text, not a text with a final line feed, which "$" would also let by.
bool block_is_host_name(std::string_view site) {
  // `found` covers a failed search and `*found` a search without a match. For "example.com" plus a
  // line feed the match ends at 11 while the size is 12, so the name is refused.
  auto found = block_host_name_pattern().find(site);
  return found && *found && (*found)->start == 0 && (*found)->end == site.size();
}

ToolError block_bad_params(std::string_view message) {
  return make_tool_error("bad_params", message);
}

std::string_view block_browser_name(Browser browser) {
  return browser_facts(browser).display_name;
}

// The comparison is exact, including case, and an unknown id gives no browser rather than a
// default.
std::optional<Browser> block_browser_of(std::string_view id) {
  for (Browser browser : kAllBrowsers) {
    if (browser_facts(browser).id == id) return browser;
  }
  return std::nullopt;
}

// A separator is added only where one is lacking, so "C:\a" and "C:\a\" give the same path. An
// empty folder returns the bare name.
std::string block_join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '\\') out += '\\';
  out += name;
  return out;
}

// One lock per browser for the whole process: a call holds it from its first look at the
// browser to its last step.
std::mutex& block_browser_lock(Browser browser) {
  // The array has one slot for each entry of `kAllBrowsers`, so `browser_index` must stay below
  // that size when a browser is added.
  static std::array<std::mutex, kAllBrowsers.size()> locks;
  return locks[browser_index(browser)];
}

// A clock set before 1970 gives 0 instead of a negative time.
double block_unix_ms(const base::Clock& clock) {
  const std::int64_t ms = base::unix_millis(clock.now_wall());
  return ms < 0 ? 0.0 : static_cast<double>(ms);
}

// Rounds down on both sides of zero: -1500 ms becomes -(2499 / 1000) = -2, where plain division
// would give -1.
std::int64_t block_unix_seconds(const base::Clock& clock) {
  const std::int64_t ms = base::unix_millis(clock.now_wall());
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// Links are not followed, so a reparse point is judged by itself and refused. A path whose facts
// can't be read also counts as no regular file.
bool block_is_regular_file(const platform::FileSystem& files, std::string_view path) {
  auto facts = files.facts(path, platform::Follow::no);
  return facts && !facts->is_directory() && !facts->is_reparse_point();
}

// The answer for an undo whose saved result has no undo id. `was_open` still reports what was
// found, while `reopened` is null because no start was tried.
json block_undo_nothing_result(Browser browser, bool runs) {
  return json{{"blocked", 0},           {"browser", browser_facts(browser).id},
              {"changed", false},       {"more_named", 0},
              {"named", json::array()}, {"note", kBlockNothingToPutBack},
              {"reopened", nullptr},    {"stopped_asking", nullptr},
              {"undo_id", nullptr},     {"was_open", runs}};
}

// An unset `reopened` means that no start was tried; false means it was tried or wanted without
// success, and `note` then holds the words for the user.
struct BlockReopen {
  std::optional<bool> reopened;
  std::optional<std::string> note;
};

BlockReopen block_start_again(const platform::Platform& windows, const BrowserInstall& install,
                              const BlockLimits& limits) {
  const std::string_view name = block_browser_name(install.browser);
  if (!install.exe) return {false, fmt::format("Windows did not open {} again.", name)};
  // `NotSeen` is kept apart from a failed start because the browser may still come up. `NotOpened`
  // leaves the switch and shares the last message.
  switch (reopen_browser(windows, install.browser, *install.exe, limits.reopen)) {
    case ReopenOutcome::Running:
      return {true, std::nullopt};
    case ReopenOutcome::NotSeen:
      return {false, fmt::format("{} has not opened again yet. It may still be starting.", name)};
    case ReopenOutcome::NotOpened:
      break;
  }
  return {false, fmt::format("Windows did not open {} again.", name)};
}

// The temporary copies of replace_file_atomically beside the files a block or an undo of this
// browser writes: each profile's Preferences or prefs.js, and in the undo folder the browser's
// backups and its quit marker.
void remove_block_leftovers(platform::FileSystem& files, const BrowserInstall& install, std::string_view undo_folder) {
  // Remembers the folders already swept, so profiles that share one cause a single pass over it.
  std::set<std::string> folders;
  for (const BrowserProfile& profile : install.profiles) {
    const bool chromium = profile.kind == ProfileKind::chromium;
    // A Chromium profile's path is its Preferences file, so the folder is its parent. A Firefox
    // profile's path is the folder itself.
    std::string folder = chromium ? parent_path(profile.path).value_or(std::string()) : profile.path;
    if (folder.empty() || !folders.insert(folder).second) continue;
    const std::string_view file = chromium ? "Preferences" : "prefs.js";
    remove_replacement_leftovers(files, folder, [file](std::string_view target) { return target == file; });
  }
  const std::string marker = std::string(browser_facts(install.browser).id) + ".quitting";
  remove_replacement_leftovers(files, undo_folder, [&](std::string_view target) {
    if (target == marker) return true;
    constexpr std::string_view kJson = ".json";
    // The undo folder is shared by the browsers, so a backup's name must carry this browser's id
    // before its leftovers are touched. Another browser's call may be writing there under its own
    // lock.
    return target.ends_with(kJson) && undo_id_browser(target.substr(0, target.size() - kJson.size())) == install.browser;
  });
}

// The change itself: the block of the request, or the restore of its backup.
BlockResult<BlockSummary> block_pass(const BlockFiles& system, const BlockRequest& request,
                                     const BrowserInstall& install, std::string_view undo_folder, double now,
                                     bool look_only, bool closed_by_mendly, const UndoNote& note) {
  // Both passes of a run come through here with the same arguments apart from `look_only`,
  // `closed_by_mendly` and `note`, so the look and the real change follow the same rules.
  if (const auto* params = std::get_if<BlockParams>(&request)) {
    return apply_notification_block(system, *params, install.profiles, undo_folder, now, look_only,
                                    closed_by_mendly, note);
  }
  const auto& undo = std::get<BlockUndoRequest>(request);
  // `undo_id` is dereferenced unchecked: the caller must have answered a request without an id
  // before it gets here.
  return restore_backup(system, undo.browser, *undo.undo_id, install.profiles, undo_folder, look_only,
                        closed_by_mendly);
}

// Must run with this browser's lock held. A running browser is first looked at, then closed, and
// only then are its files changed; a browser that is not running goes straight to the change.
ToolResult block_run_locked(const platform::Platform& windows, Browser browser, const BlockRequest& request,
                            const BlockLimits& limits, const base::Clock& clock, const UndoNote& note) {
  const std::string_view name = block_browser_name(browser);
  // 1, 2: the folders.
  if (!windows.known_folders || !windows.file_system || !windows.file_paths || !windows.process_table) {
    return std::unexpected(block_undo_error(BlockCode::unreadable, browser));
  }
  const auto local = common::known_folder_path(*windows.known_folders, platform::KnownFolder::local_app_data);
  const auto roaming =
      common::known_folder_path(*windows.known_folders, platform::KnownFolder::roaming_app_data);
  if (!local || !roaming) return std::unexpected(block_undo_error(BlockCode::unreadable, browser));
  const std::string undo_folder = browser_undo_folder(*local);
  platform::FileSystem& files = *windows.file_system;
  const BlockFiles system{files, *windows.file_paths, clock};

  // 3 to 5: the browser, with the process list taken once.
  const std::optional<RunningApps> processes = running_apps_and_session(windows);
  const StandardSystemView view(windows);
  const BrowserInstall install =
      find_browser(BrowserSystem{view, files}, browser, *local, *roaming, processes);
  // Not knowing whether the browser runs is an error, not a no, because its files would otherwise
  // be changed under a running browser.
  if (!install.running || !processes) return std::unexpected(browser_no_answer_error(browser));
  const bool runs = !install.running->empty();
  // One sign is enough to go on: a profile left after an uninstall can still be changed, even with
  // no program file.
  if (install.profiles.empty() && !runs && !install.exe) {
    return std::unexpected(make_tool_error("not_installed", fmt::format("{} is not on this PC.", name)));
  }

  // What a replacement cut off by a kill left beside this browser's files goes first. Only this
  // browser's: its lock keeps its own replacements from running now, not another browser's.
  remove_block_leftovers(files, install, undo_folder);

  // 6: every call consumes the marker.
  bool closed_by_mendly = take_quit_marker(files, undo_folder, browser, !runs, block_unix_seconds(clock));

  // 7: an undo needs its backup.
  if (const auto* undo = std::get_if<BlockUndoRequest>(&request)) {
    // The backup is checked before the browser is closed, so an undo that can't succeed doesn't
    // disturb an open browser.
    if (!undo->undo_id) return block_undo_nothing_result(browser, runs);
    if (!block_is_regular_file(files, block_join(undo_folder, *undo->undo_id + ".json"))) {
      return std::unexpected(block_undo_error(BlockCode::no_backup, browser));
    }
  }

  // 8: the run's time.
  const double now = block_unix_ms(clock);

  // 9, 10: a running browser is closed only when something would change.
  if (runs) {
    // The look gets an empty `UndoNote`, as there is no change yet to note; the caller's `note`
    // goes to the real pass only.
    auto looked = block_pass(system, request, install, undo_folder, now, true, false, UndoNote{});
    if (!looked) return std::unexpected(block_undo_error(looked.error(), browser));
    // With no changes to make, the call ends here and the browser stays open. Only an undo gets a
    // note, which tells that the settings were changed since the block.
    if (looked->changes == 0) {
      if (is_unmatched_single_site(request, *looked)) return std::unexpected(site_not_found_error(browser));
      const bool is_undo = std::holds_alternative<BlockUndoRequest>(request);
      return block_result(browser, *looked, true, std::nullopt,
                          is_undo ? std::optional<std::string>(kBlockChangedSince) : std::nullopt);
    }
    // Without its program file the browser could not be started again, so it is not closed either.
    if (!install.exe) return std::unexpected(browser_no_answer_error(browser));
    if (has_background_instance(*windows.process_table, *install.running, processes->processes,
                                processes->session_id)) {
      return std::unexpected(background_error(name, false));
    }
    const std::optional<CloseOutcome> closed =
        close_app_and_wait(windows, is_browser_process(*install.running), limits.close, limits.close_waits);
    if (!closed) return std::unexpected(browser_no_answer_error(browser));
    switch (*closed) {
      // `NotRunning` is treated like `Closed`: the browser ran at the first look and was gone when
      // the close began, so it is started again afterwards too. The other cases all return, so a
      // browser seen running reaches the change only through this one.
      case CloseOutcome::NotRunning:
      case CloseOutcome::Closed:
        closed_by_mendly = true;
        break;
      // The browser may still close once the user answers its question. The marker stores the
      // current second so that a later call can tell how long ago that was.
      case CloseOutcome::StillOpen:
        // Failures of both are ignored: the marker only lets a later call start the browser.
        (void)files.create_folder(undo_folder, platform::Parents::create);
        (void)replace_file_atomically(files, quit_marker_path(undo_folder, browser),
                                      std::to_string(block_unix_seconds(clock)));
        return std::unexpected(browser_busy_error(fmt::format(
            "{} didn't close, so nothing was changed. It may be asking a question: Leave or Close tabs lets "
            "it "
            "close, Cancel or Stay keeps it open. Then try again, and Mendly opens it again with your tabs.",
            name)));
      // The result of the call that opens the browser goes into the error, so the wording can
      // depend on whether it worked.
      case CloseOutcome::StillRunning:
        return std::unexpected(background_error(
            name, shell_open_on_thread(windows, *install.exe, browser_start_argument(browser))));
      case CloseOutcome::NoWindow:
        return std::unexpected(background_error(name, false));
    }
  }

  // 11: the change for real.
  auto done = block_pass(system, request, install, undo_folder, now, false, closed_by_mendly, note);

  // 12: a browser this program closed is always started again, also after a failure.
  BlockReopen again;
  // This stands before the check of `done` on purpose: returning the error first would leave the
  // user's browser closed. When it isn't called, `again` stays empty and the result tells of no
  // start.
  if (closed_by_mendly) again = block_start_again(windows, install, limits);

  // 13 to 15.
  if (!done) return std::unexpected(block_undo_error(done.error(), browser));
  // Needed here as well, because the look is skipped when the browser isn't running, and the site
  // may have gone between the two passes.
  if (is_unmatched_single_site(request, *done)) return std::unexpected(site_not_found_error(browser));
  return block_result(browser, *done, closed_by_mendly, again.reopened, again.note);
}

}  // namespace

// Parameters are checked in the order browser, block, site, stop_asking, and the first bad one
// decides the message. A missing block or stop_asking keeps the default of `BlockParams`.
std::expected<BlockParams, ToolError> parse_block_params(const json& params) {
  BlockParams out;
  const json* browser = find_saved(params, "/browser");
  const std::optional<Browser> chosen = browser != nullptr && browser->is_string()
                                            ? block_browser_of(browser->get_ref<const std::string&>())
                                            : std::nullopt;
  if (!chosen) return std::unexpected(block_bad_params(kBlockBrowserRefused));
  out.browser = *chosen;

  // A value that is present but unknown or not a string is refused, not replaced by the default.
  if (const json* block = find_saved(params, "/block"); block != nullptr) {
    const std::string* word = block->is_string() ? &block->get_ref<const std::string&>() : nullptr;
    if (word != nullptr && *word == "all") {
      out.mode = BlockMode::all;
    } else if (word != nullptr && *word == "one") {
      out.mode = BlockMode::one;
    } else if (word != nullptr && *word == "flagged") {
      out.mode = BlockMode::flagged;
    } else {
      return std::unexpected(block_bad_params(kBlockModeRefused));
    }
  }

  if (out.mode == BlockMode::one) {
    const json* site = find_saved(params, "/site");
    // The name is lowercased first because the pattern takes only small letters: "Example.COM"
    // becomes "example.com". A missing or non-string site becomes an empty string, which the
    // pattern refuses.
    std::string wanted = site != nullptr && site->is_string()
                             ? text::ascii_lowercase(site->get_ref<const std::string&>())
                             : std::string();
    if (wanted.size() > kBlockSiteBytes || !block_is_host_name(wanted)) {
      return std::unexpected(block_bad_params(kBlockSiteRefused));
    }
    out.site = std::move(wanted);
  } else {
    // In the other modes a site sent along is neither checked nor used; the field holds "-"
    // instead.
    out.site = "-";
  }

  if (const json* stop = find_saved(params, "/stop_asking"); stop != nullptr) {
    // Only a JSON boolean will do: 1 or "true" is refused.
    if (!stop->is_boolean()) return std::unexpected(block_bad_params(kBlockStopAskingRefused));
    out.stop_asking = stop->get<bool>();
  }
  return out;
}

ToolResult block_notifications(const platform::Platform& windows, Browser browser,
                               const BlockRequest& request, const BlockLimits& limits,
                               const base::Clock& clock, const UndoNote& note) {
  // The lock lasts until the result is built, including the waits for closing and opening. It is
  // not recursive, so nothing called below may call this function again for the same browser.
  std::lock_guard lock(block_browser_lock(browser));
  return block_run_locked(windows, browser, request, limits, clock, note);
}

ToolResult block_notifications(const platform::Platform& windows, Browser browser,
                               const BlockRequest& request) {
  return block_notifications(windows, browser, request, BlockLimits{}, *base::real_clock());
}

ToolResult undo_browser_block_notifications(const platform::Platform& windows, const json& undo_data,
                                            const BlockLimits& limits, const base::Clock& clock) {
  // The browser comes from the saved parameters and the backup's id from the saved result, so the
  // undo needs both halves of the record.
  const json* id = find_saved(undo_data, "/params/browser");
  const std::optional<Browser> browser =
      id != nullptr && id->is_string() ? block_browser_of(id->get_ref<const std::string&>()) : std::nullopt;
  if (!browser) return std::unexpected(make_tool_error("bad_undo_data", kBlockUndoDamaged));
  BlockUndoRequest request{.browser = *browser};
  // A missing or null id is not damage: the request goes on without one and gets the answer that
  // there is nothing to put back.
  if (const json* undo_id = find_saved(undo_data, "/result/undo_id");
      undo_id != nullptr && !undo_id->is_null()) {
    if (!undo_id->is_string()) return std::unexpected(block_undo_error(BlockCode::bad_undo_data, *browser));
    const std::string& text = undo_id->get_ref<const std::string&>();
    // The id later becomes a file name in the undo folder, so it must first be recognised as one
    // of this browser's. An id belonging to another browser counts as damaged data.
    if (undo_id_browser(text) != browser)
      return std::unexpected(block_undo_error(BlockCode::bad_undo_data, *browser));
    request.undo_id = text;
  }
  return block_notifications(windows, *browser, request, limits, clock);
}

ToolResult undo_browser_block_notifications(const platform::Platform& windows, const json& undo_data) {
  return undo_browser_block_notifications(windows, undo_data, BlockLimits{}, *base::real_clock());
}

// Bad parameters return before the lock is taken or the browser is looked at.
ToolResult run_browser_block_notifications(const platform::Platform& windows, const json& params,
                                           const UndoNote& note) {
  auto parsed = parse_block_params(params);
  if (!parsed) return std::unexpected(parsed.error());
  return block_notifications(windows, parsed->browser, *parsed, BlockLimits{}, *base::real_clock(), note);
}

// Only an incomplete rollback needs its own wording, since the usual text for `write_failed`
// promises that the settings were put back. Every other error goes to the overload that takes a
// code.
ToolError block_undo_error(const BlockError& error, Browser browser) {
  if (error.code == BlockCode::write_failed && error.put_back_incomplete) {
    // Only what is true: some of the browser's files may still hold the change, and the backup
    // that the undo needs is kept.
    return make_tool_error(
        "write_failed",
        fmt::format("{} didn't keep the change, and Mendly couldn't put all of its settings back "
                    "as they were.",
                    block_browser_name(browser)));
  }
  return block_undo_error(error.code, browser);
}

ToolError block_undo_error(BlockCode code, Browser browser) {
  const std::string_view name = block_browser_name(browser);
  switch (code) {
    case BlockCode::no_backup:
      return make_tool_error(
          "no_backup", fmt::format("Mendly no longer has what it needs to put {}'s settings back.", name));
    case BlockCode::bad_undo_data:
      return make_tool_error(
          "bad_undo_data",
          fmt::format("What Mendly kept to put {}'s settings back is damaged, so nothing was changed.",
                      name));
    case BlockCode::write_failed:
      return make_tool_error(
          "write_failed",
          fmt::format("{} didn't keep the change, so its settings were put back as they were.", name));
    // Shares the code "write_failed" with the case above, but the message differs because here no
    // setting was touched.
    case BlockCode::undo_unwritable:
      return make_tool_error(
          "write_failed", "Mendly couldn't keep what it needs to undo the change, so nothing was changed.");
    // Leaves the switch so that the last return serves this case and also gives the function a
    // result on every path.
    case BlockCode::unreadable:
      break;
  }
  return make_tool_error("unreadable",
                         fmt::format("Mendly couldn't read {}'s settings, so nothing was changed.", name));
}

ToolError browser_busy_error(std::string_view message) {
  return make_tool_error("browser_busy", message);
}

ToolError site_not_found_error(Browser browser) {
  return make_tool_error("not_found",
                         fmt::format("{} has no website by that name that may send notifications.",
                                     block_browser_name(browser)));
}

ToolError browser_no_answer_error(Browser browser) {
  return make_tool_error("no_answer",
                         fmt::format("Windows didn't say whether {} is open, so nothing was changed.",
                                     block_browser_name(browser)));
}

std::string changed_since_note() {
  return std::string(kBlockChangedSince);
}

// When `stop_asking` is set the call had a second wish besides the site, so an unmatched name is
// no error. An undo request gives a null `params` and never counts as unmatched.
bool is_unmatched_single_site(const BlockRequest& request, const BlockSummary& summary) {
  const auto* params = std::get_if<BlockParams>(&request);
  return params != nullptr && params->mode == BlockMode::one && summary.blocked == 0 && !params->stop_asking;
}

// The test keeps its own copy of the set, so it may outlive the caller's. Only the tested path is
// lowercased here, so the paths in `running` must already be in lower case.
ExeTest is_browser_process(const std::set<std::string>& running) {
  return [running](std::string_view path) { return running.contains(text::to_lowercase(path)); };
}

std::string quit_marker_path(std::string_view undo_folder, Browser browser) {
  return block_join(undo_folder, std::string(browser_facts(browser).id) + ".quitting");
}

// Fresh means written no later than now and at most `kQuitMarkerSeconds` ago, with that exact age
// still passing. With now at 1000, a marker of 990 is 10 seconds old, while 1001 lies in the
// future and is refused, as after a clock set back.
bool quit_marker_is_fresh(std::string_view marker, std::int64_t now_s) {
  const std::string_view digits = text::trim_text(marker);
  if (digits.empty() || digits.size() > 12) return false;
  if (!std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return false;
  std::int64_t at = 0;
  for (char c : digits) at = at * 10 + (c - '0');  // 12 digits fit with room to spare
  return at <= now_s && now_s - at <= kQuitMarkerSeconds;
}

bool take_quit_marker(platform::FileSystem& files, std::string_view undo_folder, Browser browser,
                      bool nothing_runs, std::int64_t now_s) {
  const std::string path = quit_marker_path(undo_folder, browser);
  // Only a file is ever removed here: a folder of that name is not this program's marker.
  if (!block_is_regular_file(files, path)) return false;
  // The marker is read before it is removed, and removed before it is judged. So a stale or
  // unreadable marker, or one met while the browser still runs, can't make a later call start the
  // browser.
  auto marker = files.read_file(path, kQuitMarkerReadLimit);
  (void)files.remove_tree(path);
  return marker && nothing_runs && quit_marker_is_fresh(*marker, now_s);
}

}  // namespace mendly::app::functions
