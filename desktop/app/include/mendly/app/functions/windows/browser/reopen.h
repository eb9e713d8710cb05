#pragma once
// What browser.block_notifications needs around closing a browser: whether it keeps running in the
// background without windows (then closing its windows does not stop it), and starting it again
// with its last session, followed by a short wait until it runs.
//
// What callers rely on:
// - A command line is read only from a size Windows reports between 1 byte and
//   kCommandLineLimit, and only when the text Windows points at lies wholly inside the buffer;
//   anything else skips the process.
// - Chromium child processes (a "--type=" argument) never count as running in the background.
// - The shell's start runs on a short-lived thread of its own that the caller waits for; a thread
//   that cannot be started counts as a failed start.
// - Only processes of this program's own session count, for the background check and the wait.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/app/functions/windows/apps/restart.h"
#include "mendly/app/functions/windows/browser/discovery.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/platform/platform.h"
#include "mendly/platform/process_table.h"

namespace mendly::app::functions {

inline constexpr std::uint32_t kCommandLineLimit = 1'048'576;  // bytes Windows may report

struct BrowserReopenLimits {
  std::chrono::milliseconds poll{500};
  std::chrono::milliseconds limit{20'000};
};

// The text of the UNICODE_STRING at the start of a command-line answer, whose buffer lay at
// `buffer_address`: none when the header does not fit or its text does not lie inside the buffer.
// Invalid UTF-16 is replaced. Exposed for tests.
[[nodiscard]] std::optional<std::string> command_line_from_buffer(std::span<const std::uint8_t> buffer,
                                                                  std::uint64_t buffer_address);
// One process's command line; none when it cannot be opened or queried, or its answer is refused.
[[nodiscard]] std::optional<std::string> read_process_command_line(const platform::ProcessTable& table,
                                                                   std::uint32_t pid);

// The command lines of the browser's processes of one session, one after another.
struct BrowserCommandLines {
  const platform::ProcessTable& table;
  std::vector<std::uint32_t> pids;  // the kept processes, in list order
  std::size_t next = 0;
};
[[nodiscard]] BrowserCommandLines browser_command_lines(const platform::ProcessTable& table,
                                                        const std::set<std::string>& running,
                                                        std::span<const ProcessSample> processes,
                                                        std::uint32_t session);
[[nodiscard]] std::optional<std::string> next_browser_command_line(BrowserCommandLines& walk);

// Whether a main process of the browser (in `running`, the lower-cased executable paths) in the
// session was started with "--no-startup-window".
[[nodiscard]] bool has_background_instance(const platform::ProcessTable& table,
                                           const std::set<std::string>& running,
                                           std::span<const ProcessSample> processes, std::uint32_t session);
// Whether one command line is a main process started to run without a window.
[[nodiscard]] bool is_background_command_line(std::string_view line);

// "--restore-last-session" for the Chromium browsers, none for Firefox.
[[nodiscard]] std::optional<std::string_view> browser_start_argument(Browser browser) noexcept;

// The shell's open of the executable with the argument, on a thread of its own; true when Windows
// accepted the start.
[[nodiscard]] bool shell_open_on_thread(const platform::Platform& windows, std::string_view path,
                                        std::optional<std::string_view> argument);
// The body of that thread.
[[nodiscard]] bool browser_open_thread(const platform::Platform& windows, std::string_view path,
                                       std::optional<std::string_view> argument);

// Starts the browser again and waits until its executable runs in this program's session.
[[nodiscard]] ReopenOutcome reopen_browser(const platform::Platform& windows, Browser browser,
                                           std::string_view exe, const BrowserReopenLimits& limits = {});

// The error "runs_in_background", worded for whether the browser was started again.
[[nodiscard]] ToolError background_error(std::string_view browser_name, bool started_again);

}  // namespace mendly::app::functions
