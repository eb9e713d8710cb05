#pragma once
// Finding, closing and starting an app again, and the tool apps.restart_app built on them.
//
// What callers rely on:
// - A process is the same across two process lists only with the same id and creation time, so
//   an id Windows has given to a new process does not keep a wait going.
// - close_app_and_wait never ends a process: it posts WM_CLOSE to the app's windows and watches
//   the process list. It never touches a process of another session, of Windows itself, this
//   program's own, or any mendly-desktop.exe or mendly-helper.exe. A process list that cannot
//   be read, or comes back empty, proves nothing: the wait goes on, and when no list could be
//   read after the close requests until the time limit, there is no outcome at all.
// - reopen_app_and_wait starts only drive-absolute executables or packaged apps by their model id.
// - Every wait takes its limits from AppWaitLimits and sleeps on the real monotonic clock.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/apps.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/app/functions/windows/processes.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

struct AppWaitLimits {
  std::chrono::milliseconds close_poll{250};
  std::chrono::milliseconds reopen_poll{500};
  std::chrono::milliseconds helper_grace{5'000};  // helpers left once the main processes are gone
  std::chrono::milliseconds close{15'000};
  std::chrono::milliseconds reopen{20'000};
};

// The app tools' one parameter: exactly "teams", "outlook", "onedrive" or "zoom".
[[nodiscard]] std::expected<AppId, ToolError> parse_app_param(const nlohmann::json& params);

struct RunningApps {
  std::vector<ProcessSample> processes;
  std::uint32_t session_id = 0;  // of this program's own process
};
// None when the list cannot be read or does not hold this program's own process.
[[nodiscard]] std::optional<RunningApps> running_apps_and_session(const platform::Platform& windows);

// Some process of the session has an image path equal to the installation's executable path.
[[nodiscard]] bool app_running_in_session(std::span<const ProcessSample> processes, std::uint32_t session,
                                          const AppInstall& install);
// The is-running test over a list (kept by reference); false for every app when the list is missing.
[[nodiscard]] IsRunning running_test(const std::optional<RunningApps>& running);

// Whether an image path is one of the app's main processes.
using ExeTest = std::function<bool(std::string_view image_path)>;
[[nodiscard]] ExeTest matches_launch_exe(const AppInstall& install);

[[nodiscard]] std::vector<AppGroup> select_app_groups(std::span<const AppGroup> groups, std::uint32_t own_pid,
                                                      std::uint32_t own_session, const ExeTest& test);

enum class CloseOutcome { NotRunning, Closed, StillOpen, StillRunning, NoWindow };
enum class ReopenOutcome { NotSeen, Running, NotOpened };

[[nodiscard]] std::optional<CloseOutcome> close_app_and_wait(const platform::Platform& windows, const ExeTest& test,
                                                             std::chrono::milliseconds limit,
                                                             const AppWaitLimits& limits = {});
[[nodiscard]] ReopenOutcome reopen_app_and_wait(const platform::Platform& windows, const AppInstall& install,
                                                std::chrono::milliseconds limit, const AppWaitLimits& limits = {});

// How the shell starts the installation again, and the file name of its executable.
[[nodiscard]] LaunchTarget launch_target(const AppInstall& install);
[[nodiscard]] std::string launch_exe_name(const AppInstall& install);

// "Windows didn't say whether {app} is open, so {tail}."
[[nodiscard]] ToolError no_answer_error(AppId app, std::string_view tail);
// "{app}'s" or, for a name ending in a lower-case s, "{app}'".
[[nodiscard]] std::string possessive(std::string_view name);

[[nodiscard]] ToolResult restart_app(const platform::Platform& windows, AppId app, const AppWaitLimits& limits = {});

}  // namespace mendly::app::functions
