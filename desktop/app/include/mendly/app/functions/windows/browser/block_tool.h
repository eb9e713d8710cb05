#pragma once
// browser.block_notifications: stops websites from sending notifications in one browser (the
// ones that look like scams, all of them, or one by its name), and its undo. The driver finds the
// browser, closes it only when something would change, makes or puts back the change, and starts
// the browser again.
//
// What callers rely on:
// - Without a process list nothing is looked at or changed: the call ends with "no_answer".
// - A running browser is closed only after a look-only pass found something to change; once
//   this program has closed it, it is started again whatever happens next.
// - Calls for the same browser never overlap in this process: each holds that browser's lock
//   from its first look to its last step, so two blocks, or a block and an undo, cannot
//   interleave their reads and writes.
// - A quit marker lives from a browser that would not close to the next call for that browser,
//   which always removes it.
// - Every wait takes its limits from BlockLimits.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/apps/restart.h"
#include "mendly/app/functions/windows/browser/block.h"
#include "mendly/app/functions/windows/browser/discovery.h"
#include "mendly/app/functions/windows/browser/reopen.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/base/time.h"
#include "mendly/platform/file_system.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

// How long a quit marker lets a later call start the browser again.
inline constexpr std::int64_t kQuitMarkerSeconds = 600;

struct BlockLimits {
  std::chrono::milliseconds close{15'000};
  AppWaitLimits close_waits{};  // the polls of the close
  BrowserReopenLimits reopen{};
};

// An undo: the browser and the backup's id (none: the block changed nothing).
struct BlockUndoRequest {
  Browser browser = Browser::chrome;
  std::optional<std::string> undo_id;
};
using BlockRequest = std::variant<BlockParams, BlockUndoRequest>;

// The tool's parameters, or the "bad_params" error with the first failing key's sentence.
[[nodiscard]] std::expected<BlockParams, ToolError> parse_block_params(const nlohmann::json& params);

// `note` is handed to the block (an undo keeps nothing in it).
[[nodiscard]] ToolResult block_notifications(const platform::Platform& windows, Browser browser,
                                             const BlockRequest& request, const BlockLimits& limits,
                                             const base::Clock& clock, const UndoNote& note = {});
[[nodiscard]] ToolResult block_notifications(const platform::Platform& windows, Browser browser,
                                             const BlockRequest& request);

// The undo entry: the saved record {params, result} of the block being undone.
[[nodiscard]] ToolResult undo_browser_block_notifications(const platform::Platform& windows,
                                                          const nlohmann::json& undo_data,
                                                          const BlockLimits& limits,
                                                          const base::Clock& clock);
[[nodiscard]] ToolResult undo_browser_block_notifications(const platform::Platform& windows,
                                                          const nlohmann::json& undo_data);
[[nodiscard]] ToolResult run_browser_block_notifications(const platform::Platform& windows,
                                                         const nlohmann::json& params,
    const UndoNote& note = {});

// Small builders, exposed for tests.
[[nodiscard]] ToolError block_undo_error(const BlockError& error, Browser browser);
[[nodiscard]] ToolError block_undo_error(BlockCode code, Browser browser);
[[nodiscard]] ToolError browser_busy_error(std::string_view message);
[[nodiscard]] ToolError site_not_found_error(Browser browser);
[[nodiscard]] ToolError browser_no_answer_error(Browser browser);
[[nodiscard]] std::string changed_since_note();
[[nodiscard]] bool is_unmatched_single_site(const BlockRequest& request, const BlockSummary& summary);
// A process is the browser's when its lower-cased image path is one of the running executables.
[[nodiscard]] ExeTest is_browser_process(const std::set<std::string>& running);

// "{browser id}.quitting" in the browser-undo folder.
[[nodiscard]] std::string quit_marker_path(std::string_view undo_folder, Browser browser);
// Whether a marker's text, read at `now_s` (Unix seconds), says the browser was asked to close
// at most kQuitMarkerSeconds ago: 1 to 12 ASCII digits once white space around them is gone,
// not later than now.
[[nodiscard]] bool quit_marker_is_fresh(std::string_view text, std::int64_t now_s);
// Reads and removes the marker; yes only when nothing of the browser runs and the marker is fresh.
[[nodiscard]] bool take_quit_marker(platform::FileSystem& files, std::string_view undo_folder,
                                    Browser browser, bool nothing_runs, std::int64_t now_s);

}  // namespace mendly::app::functions
