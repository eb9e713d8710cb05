#pragma once
// Blocking notifications in one browser: the request, what a pass did, the block itself with its
// backup for the undo, and the restore of such a backup.
//
// What callers rely on:
// - apply_notification_block plans every profile before anything is written; look-only stops
//   there. Otherwise the backup is written (and read back) before the first profile changes,
//   every profile is replaced atomically and read back byte for byte, and a failure puts back
//   what this run wrote, newest first.
// - A failure says whether everything written was put back (BlockError::put_back_incomplete).
//   When it was not, the backup stays in the undo folder: it is the only record of the old
//   values, and the undo can still use it.
// - A default for new sites written in a form the backup cannot hold (Chromium's 1.0, a string
//   in prefs.js) is left as it is: the pass reports its real state instead of refusing the block.
// - restore_backup puts back only what is still as the block left it, and keeps the backup after
//   any failure. A look-only restore of a Firefox backup never removes it: the unchanging read of
//   a database the browser holds may miss rows.
// - The undo id patterns are the texts below, compiled once through the privacy filter's regex.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/core/redact/regex.h"
#include "mendly/app/functions/undo_note.h"
#include "mendly/app/functions/windows/browser/discovery.h"
#include "mendly/app/functions/windows/browser/notifications.h"
#include "mendly/base/time.h"
#include "mendly/platform/file_paths.h"
#include "mendly/platform/file_system.h"

namespace mendly::app::functions {

enum class BlockMode { all, one, flagged };

struct BlockParams {
  BlockMode mode = BlockMode::flagged;
  std::string site = "-";  // mode one: the wanted site name, lower-cased
  bool stop_asking = false;
  Browser browser = Browser::chrome;
  friend bool operator==(const BlockParams&, const BlockParams&) = default;
};

inline constexpr std::size_t kBlockNamedLimit = 6;
inline constexpr std::size_t kBlockNameChars = 60;

struct BlockSummary {
  std::vector<std::string> named;
  std::optional<std::string> undo_id;
  std::uint64_t changes = 0;
  std::uint64_t blocked = 0;
  std::uint64_t more_named = 0;
  std::optional<bool> stopped_asking;  // none: unknown
  friend bool operator==(const BlockSummary&, const BlockSummary&) = default;
};

// The internal codes of a block or a restore; the tool's driver words them for the user.
enum class BlockCode { unreadable, undo_unwritable, write_failed, no_backup, bad_undo_data };
// "unreadable", "undo_unwritable", "write_failed", "no_backup", "bad_undo_data".
[[nodiscard]] std::string_view block_code_text(BlockCode code) noexcept;

struct BlockError {
  BlockCode code = BlockCode::unreadable;
  // write_failed only: something this run wrote could not be put back. The block then keeps its
  // backup (its undo id below), and nobody may say the settings are as they were.
  bool put_back_incomplete = false;
  std::optional<std::string> kept_undo_id;
  friend bool operator==(const BlockError&, const BlockError&) = default;
};

template <typename T>
using BlockResult = std::expected<T, BlockError>;

// What the block and the restore reach: files (written too), the local paths SQLite opens, and
// the clock the undo id and the pruning take their time from.
struct BlockFiles {
  platform::FileSystem& files;
  platform::FilePaths& paths;
  const base::Clock& clock;
  [[nodiscard]] ProfileFiles readers() const { return {files, paths}; }
};

// %LOCALAPPDATA%\app.mendly\browser-undo
[[nodiscard]] std::string browser_undo_folder(std::string_view local_app_data);

// An undo id: the form of a backup's name without ".json"; group 1 is the browser id.
inline constexpr std::string_view kBrowserUndoFolderPattern =
    "^[0-9]{8}T[0-9]{6}Z-(chrome|edge|brave|firefox)(?:-[0-9])?$";
// A backup's file name; groups 1 to 3 are its year, month and day.
inline constexpr std::string_view kBrowserUndoFilePattern =
    "^([0-9]{4})([0-9]{2})([0-9]{2})T[0-9]{6}Z-(?:chrome|edge|brave|firefox)(?:-[0-9])?\\.json$";
[[nodiscard]] const core::redact::Regex& browser_undo_folder_pattern();
[[nodiscard]] const core::redact::Regex& browser_undo_file_pattern();
// The browser an undo id names, when the whole text is an undo id.
[[nodiscard]] std::optional<Browser> undo_id_browser(std::string_view undo_id);

// The block of `params` over every profile of the browser, in the order found. `now` is the
// run's time in Unix ms (site choice, expiry of Firefox rows). `closed_for_change`: this program
// closed the browser for the change, so Firefox resumes its session when started again. `note`
// hears the undo id once the backup reads back, before the first profile changes, and is
// withdrawn when a failure has put everything back.
[[nodiscard]] BlockResult<BlockSummary> apply_notification_block(const BlockFiles& system, const BlockParams& params,
                                                                 std::span<const BrowserProfile> profiles,
                                                                 std::string_view undo_folder, double now,
                                                                 bool look_only, bool closed_for_change,
                                                                 const UndoNote& note = {});

// Puts back the backup `undo_id` of `browser`; codes no_backup, bad_undo_data, unreadable and
// write_failed. The summary's named list is empty and its undo id none.
[[nodiscard]] BlockResult<BlockSummary> restore_backup(const BlockFiles& system, Browser browser,
                                                       std::string_view undo_id,
                                                       std::span<const BrowserProfile> profiles,
                                                       std::string_view undo_folder, bool look_only,
                                                       bool closed_by_mendly);

// The tool's result object (keys in byte order): blocked, browser, changed, more_named, named,
// note, reopened, stopped_asking, undo_id, was_open.
[[nodiscard]] nlohmann::json block_result(Browser browser, const BlockSummary& summary, bool was_open,
                                          std::optional<bool> reopened, const std::optional<std::string>& note);

}  // namespace mendly::app::functions
