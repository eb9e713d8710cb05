// Closing an app through its windows and starting it again: the process operations the app and
// browser tools share, and apps.restart_app.
#include "mendly/app/functions/windows/apps/restart.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <unordered_set>

#include "mendly/app/functions/windows/registry.h"
#include "mendly/base/text.h"
#include "mendly/platform/desktop_windows.h"
#include "mendly/platform/process_table.h"

namespace mendly::app::functions {
namespace {

namespace text = base::text;
using nlohmann::json;
using RestartClock = std::chrono::steady_clock;

// Identifies one process across polls. Windows can reuse a process id, so the creation time is
// kept with it. `main` marks a process whose own path passed the caller's test, and the others are
// helpers from the same app group.
struct TrackedProcess {
  std::int64_t created = 0;
  std::uint32_t pid = 0;
  bool main = false;
};

// Both fields must match. If process 4120 exits and Windows gives 4120 to a new program, the
// creation time differs and the tracked one counts as gone.
bool tracked_alive(const TrackedProcess& tracked, std::span<const ProcessEntry> list) {
  return std::ranges::any_of(list, [&](const ProcessEntry& e) { return e.pid == tracked.pid && e.created == tracked.created; });
}

// Without a known-folders service the list is empty, so grouping still runs, only without
// component prefixes.
std::vector<std::string> restart_component_prefixes(const platform::Platform& windows) {
  return windows.known_folders ? windows_component_prefixes(*windows.known_folders) : std::vector<std::string>{};
}

json restart_result(AppId app, bool was_open, bool restarted, std::optional<std::string> note) {
  return json{{"app", app_text_id(app)},
              {"note", note ? json(std::move(*note)) : json(nullptr)},
              {"restarted", restarted},
              {"was_open", was_open}};
}

// Starts the app and turns the outcome into a result. A failed start is still an ordinary result
// with `restarted` false and a note, not a tool error, because by then the app may already have
// been closed.
json reopen_after_close(const platform::Platform& windows, AppId app, const AppInstall& install, bool was_open,
                        const AppWaitLimits& limits) {
  const std::string_view name = app_display_name(app);
  switch (reopen_app_and_wait(windows, install, limits.reopen, limits)) {
    case ReopenOutcome::Running: return restart_result(app, was_open, true, std::nullopt);
    case ReopenOutcome::NotSeen:
      return restart_result(app, was_open, false,
                            fmt::format("{} has not opened yet. It may still be starting, or it closes as soon as it starts.", name));
    case ReopenOutcome::NotOpened: break;
  }
  return restart_result(app, was_open, false, fmt::format("Windows did not open {} again.", name));
}

}  // namespace

// The match is exact and case-sensitive against the app ids. Params that are not an object, a
// missing "app" and a value that is not a string all end in the same bad_params error.
std::expected<AppId, ToolError> parse_app_param(const json& params) {
  if (params.is_object()) {
    if (const auto it = params.find("app"); it != params.end() && it->is_string()) {
      const auto& word = it->get_ref<const std::string&>();
      for (const AppId app : kAllApps) {
        if (word == app_text_id(app)) return app;
      }
    }
  }
  return std::unexpected(make_tool_error("bad_params", "Choose Microsoft Teams, Outlook, OneDrive or Zoom."));
}

// Takes one process list and finds this process in it to learn the current session. Gives nullopt
// when the list or the process table is unavailable, or when this process is not in the list,
// since no app could then be tied to a session.
std::optional<RunningApps> running_apps_and_session(const platform::Platform& windows) {
  auto entries = snapshot_processes(windows);
  if (!entries || !windows.process_table) return std::nullopt;
  std::vector<ProcessSample> processes = collect_app_processes(windows, std::move(*entries), std::nullopt);
  const std::uint32_t own_pid = windows.process_table->own_process_id();
  const auto own = std::ranges::find_if(processes, [&](const ProcessSample& p) { return p.pid == own_pid; });
  if (own == processes.end()) return std::nullopt;
  const std::uint32_t session = own->session_id;
  return RunningApps{.processes = std::move(processes), .session_id = session};
}

// Compares full paths, not names, so a program with the same file name in another folder does not
// count. Neither does a process whose path could not be read.
bool app_running_in_session(std::span<const ProcessSample> processes, std::uint32_t session,
                            const AppInstall& install) {
  return std::ranges::any_of(processes, [&](const ProcessSample& p) {
    return p.session_id == session && p.path && path_equals_ignore_case(install.location, *p.path);
  });
}

// With no process list, each install counts as not running. Otherwise the returned test refers to
// the caller's `running`, which must outlive it.
IsRunning running_test(const std::optional<RunningApps>& running) {
  if (!running) return [](const AppInstall&) { return false; };
  return [&running](const AppInstall& install) {
    return app_running_in_session(running->processes, running->session_id, install);
  };
}

// Copies the location into the test, so the test does not depend on the lifetime of `install`.
ExeTest matches_launch_exe(const AppInstall& install) {
  return [location = install.location](std::string_view path) { return path_equals_ignore_case(location, path); };
}

// Keeps the groups that may be closed. Other sessions, system groups, the group holding this
// process and Mendly's own programs are dropped before the caller's test sees a path, so even a
// broad test cannot select them.
std::vector<AppGroup> select_app_groups(std::span<const AppGroup> groups, std::uint32_t own_pid,
                                        std::uint32_t own_session, const ExeTest& test) {
  std::vector<AppGroup> out;
  for (const AppGroup& g : groups) {
    if (g.session_id != own_session) continue;
    if (g.kind == AppKind::system) continue;
    if (std::ranges::find(g.pids, own_pid) != g.pids.end()) continue;
    if (text::equals_ignore_ascii_case(g.name, "mendly-helper.exe") ||
        text::equals_ignore_ascii_case(g.name, "mendly-desktop.exe")) {
      continue;
    }
    // A group without a known path cannot be matched, so it is left alone.
    if (!g.path || !test(*g.path)) continue;
    out.push_back(g);
  }
  return out;
}

// Asks the windows of the matching groups to close, then polls until the processes are gone or
// `limit` runs out. No process is ended by force. nullopt means the process list gave no answer,
// which callers must keep apart from NotRunning.
std::optional<CloseOutcome> close_app_and_wait(const platform::Platform& windows, const ExeTest& test,
                                               std::chrono::milliseconds limit, const AppWaitLimits& limits) {
  std::optional<RunningApps> running = running_apps_and_session(windows);
  if (!running) return std::nullopt;
  // The process table is not null here: running_apps_and_session returns a value only when it
  // exists.
  const std::uint32_t own_pid = windows.process_table->own_process_id();
  const std::vector<AppGroup> groups = group_processes_by_app(running->processes, restart_component_prefixes(windows));
  const std::vector<AppGroup> selected = select_app_groups(groups, own_pid, running->session_id, test);
  if (selected.empty()) return CloseOutcome::NotRunning;
  // No message is posted when each selected group is a background one. A single group of another
  // kind is enough to go on, and then the windows of all selected groups are asked.
  if (std::ranges::all_of(selected, [](const AppGroup& g) { return g.kind == AppKind::background; })) {
    return CloseOutcome::NoWindow;
  }
  std::unordered_set<std::uint32_t> pids;
  for (const AppGroup& g : selected) pids.insert(g.pids.begin(), g.pids.end());
  if (windows.desktop_windows) {
    for (const auto& [pid, handles] : list_app_windows(windows)) {
      if (!pids.contains(pid)) continue;
      for (const platform::WindowHandle h : handles) (void)windows.desktop_windows->post_close(h);
    }
  }
  // Tracks the processes from the first snapshot only, so one that starts during the wait does not
  // hold up the result.
  std::vector<TrackedProcess> tracked;
  for (const ProcessSample& p : running->processes) {
    if (pids.contains(p.pid)) tracked.push_back({p.created, p.pid, p.path && test(*p.path)});
  }
  const auto deadline = RestartClock::now() + limit;
  std::optional<RestartClock::time_point> mains_gone_at;
  // A list that fails or comes back empty says nothing about the app: only lists that were read
  // count, and without any there is no outcome.
  std::optional<std::vector<ProcessEntry>> last;
  for (;;) {
    std::this_thread::sleep_for(limits.close_poll);
    if (tracked.empty()) return CloseOutcome::Closed;
    // A failed or empty read keeps the previous good list, so the checks below may work on
    // slightly older data.
    if (auto fresh = snapshot_processes(windows); fresh && !fresh->empty()) last = std::move(*fresh);
    const auto now = RestartClock::now();
    if (!last) {
      if (now >= deadline) return std::nullopt;
      continue;
    }
    const auto alive = [&](const TrackedProcess& t) { return tracked_alive(t, *last); };
    if (std::ranges::none_of(tracked, alive)) return CloseOutcome::Closed;
    // While a main process lives, only the deadline ends the wait, and the break leads to the
    // window check below.
    if (std::ranges::any_of(tracked, [&](const TrackedProcess& t) { return t.main && alive(t); })) {
      if (now >= deadline) break;
      continue;
    }
    // Helpers left after the last main process get a short grace, counted from the first poll that
    // saw the mains gone. With a grace of 2 s and mains gone at 5 s, the first poll at or after 7
    // s returns Closed even if a helper remains. The deadline can end the grace sooner.
    if (!mains_gone_at) mains_gone_at = now;
    if (now - *mains_gone_at >= limits.helper_grace || now >= deadline) return CloseOutcome::Closed;
  }
  // Reached only with a main process alive at the deadline. A window still listed for a living
  // tracked process means the app refused or is asking something; none means it went on in the
  // background.
  const AppWindows shown = list_app_windows(windows);
  const bool window_left = std::ranges::any_of(
      tracked, [&](const TrackedProcess& t) { return tracked_alive(t, *last) && shown.contains(t.pid); });
  return window_left ? CloseOutcome::StillOpen : CloseOutcome::StillRunning;
}

// A packaged app is started by its app user model id, any other by its exe path. `std::get` throws
// if a location of a third kind is ever added without a branch here.
LaunchTarget launch_target(const AppInstall& install) {
  if (const auto* package = std::get_if<PackageLocation>(&install.location)) return LaunchPackagedApp{package->aumid};
  return LaunchExe{std::get<ExeLocation>(install.location).path};
}

// Cuts after the last slash of either kind: "C:\Apps\Zoom.exe" has its last one at index 7, so the
// name starts at 8. A path with no slash is returned whole.
std::string launch_exe_name(const AppInstall& install) {
  const std::string path = app_exe_path(install.location);
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Starts the app and polls until its exe is seen. NotOpened means the start was refused or failed,
// while NotSeen means it was accepted but no matching process appeared within `limit`.
ReopenOutcome reopen_app_and_wait(const platform::Platform& windows, const AppInstall& install,
                                  std::chrono::milliseconds limit, const AppWaitLimits& limits) {
  const LaunchTarget target = launch_target(install);
  // A program on another computer is never started from here.
  if (const auto* exe = std::get_if<LaunchExe>(&target); exe && !is_drive_absolute_path(exe->path)) {
    return ReopenOutcome::NotOpened;
  }
  if (!open_app_detached(windows, target)) return ReopenOutcome::NotOpened;
  const std::string exe_name = launch_exe_name(install);
  // If the session cannot be read, it stays empty and a matching process in any session counts as
  // running.
  std::optional<std::uint32_t> session;
  if (auto running = running_apps_and_session(windows)) session = running->session_id;
  const auto deadline = RestartClock::now() + limit;
  // The first check runs without a sleep and the deadline is tested after it, so even a limit of
  // zero gets one look.
  for (bool first = true;; first = false) {
    if (!first) std::this_thread::sleep_for(limits.reopen_poll);
    std::vector<ProcessEntry> entries = snapshot_processes(windows).value_or(std::vector<ProcessEntry>{});
    // Narrows the list by file name before the samples are collected. The name is only a filter:
    // the full path decides below.
    std::erase_if(entries, [&](const ProcessEntry& e) { return !text::equals_ignore_ascii_case(e.name, exe_name); });
    const std::vector<ProcessSample> found = collect_app_processes(windows, std::move(entries), std::nullopt);
    if (std::ranges::any_of(found, [&](const ProcessSample& p) {
          return (!session || p.session_id == *session) && p.path && path_equals_ignore_case(install.location, *p.path);
        })) {
      return ReopenOutcome::Running;
    }
    if (RestartClock::now() >= deadline) return ReopenOutcome::NotSeen;
  }
}

ToolError no_answer_error(AppId app, std::string_view tail) {
  return make_tool_error("no_answer", fmt::format("Windows didn't say whether {} is open, so {}.", app_display_name(app), tail));
}

// "Microsoft Teams" becomes "Microsoft Teams'" and "Zoom" becomes "Zoom's".
std::string possessive(std::string_view name) {
  return fmt::format("{}{}", name, name.ends_with('s') ? "'" : "'s");
}

// Checks come first, so an unreadable process list, a missing install or classic Teams returns
// before any window is asked to close. The app is started only after NotRunning or Closed; in the
// other outcomes it is still running, and the note tells the user what to do.
ToolResult restart_app(const platform::Platform& windows, AppId app, const AppWaitLimits& limits) {
  const std::optional<RunningApps> running = running_apps_and_session(windows);
  if (!running) return std::unexpected(no_answer_error(app, "nothing was changed"));
  const std::optional<AppInstall> install = detect_app(StandardSystemView(windows), app, running_test(running));
  const std::string_view name = app_display_name(app);
  if (!install) return std::unexpected(make_tool_error("not_installed", fmt::format("{} is not installed on this PC.", name)));
  if (install->variant == "classic_teams") {
    return std::unexpected(
        make_tool_error("classic_teams", "This PC has only the old classic Teams, which stopped working in July 2025."));
  }
  const std::optional<CloseOutcome> closed = close_app_and_wait(windows, matches_launch_exe(*install), limits.close, limits);
  if (!closed) return std::unexpected(no_answer_error(app, "nothing was changed"));
  switch (*closed) {
    case CloseOutcome::NotRunning: return reopen_after_close(windows, app, *install, false, limits);
    case CloseOutcome::Closed: return reopen_after_close(windows, app, *install, true, limits);
    case CloseOutcome::StillOpen:
      return restart_result(app, true, false,
                            fmt::format("{} did not close. It may be in a call or asking about unsaved work.", name));
    case CloseOutcome::StillRunning:
      return restart_result(app, true, false,
                            fmt::format("{} window closed, but it keeps running in the background. Quit it from its "
                                        "icon near the clock, then Mendly can open it again.",
                                        possessive(name)));
    case CloseOutcome::NoWindow: break;
  }
  return restart_result(app, true, false,
                        fmt::format("{} runs in the background, with no window to close. Quit it from its icon near "
                                    "the clock, then Mendly can open it again.",
                                    name));
}

}  // namespace mendly::app::functions
