#pragma once
// The PC's running processes folded into apps as a user sees them: the kernel's snapshot, each
// process's image path, windows and CPU share, the grouping of child processes under the app that
// started them, the apps' ids and names; and the tools built on them: the top apps, quitting and
// reopening an app, and the busy-app sample of the background watch.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/mod.h"
#include "mendly/platform/desktop_windows.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

struct ProcessEntry {
  std::string name;
  std::int64_t created = 0;  // 100 ns since 1601
  std::uint64_t cpu_time = 0;
  std::uint64_t private_bytes = 0;
  std::uint32_t pid = 0, parent_pid = 0, session_id = 0;
  friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

struct ProcessSample : ProcessEntry {
  std::optional<std::string> path;
  double cpu_percent = 0;  // of all processors
  bool has_window = false;
};

using AppWindows = std::map<std::uint32_t, std::vector<platform::WindowHandle>>;

struct CpuBaseline {
  std::vector<ProcessEntry> entries;
  std::chrono::nanoseconds interval{0};
};

enum class AppKind { app, background, system };
[[nodiscard]] std::string_view app_kind_text(AppKind kind) noexcept;

struct AppGroup {
  std::string app_id;
  std::string name;
  std::vector<std::uint32_t> pids;
  std::optional<std::string> path;
  double cpu_percent = 0;
  std::uint64_t memory_bytes = 0;
  std::uint32_t session_id = 0;
  AppKind kind = AppKind::system;
};

// The snapshot's records read from the kernel's bytes (exposed for the fuzz target and tests):
// every record but process 0, names only from pointers that lie wholly inside the buffer.
[[nodiscard]] std::vector<ProcessEntry> parse_process_records(std::span<const std::uint8_t> buffer,
                                                              std::uint64_t buffer_address);
[[nodiscard]] std::optional<std::vector<ProcessEntry>> snapshot_processes(const platform::Platform& windows);
[[nodiscard]] AppWindows list_app_windows(const platform::Platform& windows);
[[nodiscard]] std::uint32_t active_processor_count(const platform::Platform& windows);
[[nodiscard]] std::vector<ProcessSample> collect_app_processes(const platform::Platform& windows,
                                                               std::vector<ProcessEntry> current,
                                                               const std::optional<CpuBaseline>& baseline);
[[nodiscard]] std::optional<std::vector<ProcessSample>> sample_cpu_over(
    const platform::Platform& windows, std::chrono::milliseconds pause = std::chrono::seconds{1});
[[nodiscard]] std::vector<AppGroup> group_processes_by_app(std::span<const ProcessSample> samples,
                                                           std::span<const std::string> prefixes);
[[nodiscard]] std::string make_app_id(std::string_view name);

// App names.
[[nodiscard]] std::optional<std::string> read_file_version_info(const platform::Platform& windows,
                                                                std::string_view path);
[[nodiscard]] std::string app_display_name(const std::optional<std::string>& description,
                                           std::string_view image_name);
[[nodiscard]] std::string group_display_name(const platform::Platform& windows, const AppGroup& group);

// One decimal, halves away from zero.
[[nodiscard]] double round_one_decimal(double value) noexcept;

// Top apps.
[[nodiscard]] nlohmann::json top_apps_result(const platform::Platform& windows, std::vector<AppGroup> groups,
                                             std::string_view sort_by, std::size_t limit, double total);
[[nodiscard]] nlohmann::json rank_top_apps(const platform::Platform& windows, std::string_view sort_by,
                                           std::size_t limit);

// Quitting and reopening an app.
struct QuitNotRunning {};
struct QuitRefused {
  std::string code, message;
};
struct QuitBackgroundOnly {};
struct QuitClose {
  std::vector<AppGroup> groups;
};
using QuitDecision = std::variant<QuitNotRunning, QuitRefused, QuitBackgroundOnly, QuitClose>;

struct LaunchExe {
  std::string path;
  friend bool operator==(const LaunchExe&, const LaunchExe&) = default;
};
struct LaunchPackagedApp {
  std::string model_id;
  friend bool operator==(const LaunchPackagedApp&, const LaunchPackagedApp&) = default;
};
using LaunchTarget = std::variant<LaunchExe, LaunchPackagedApp>;

struct WatchedProcess {
  std::uint32_t pid = 0;
  std::int64_t created = 0;
  friend bool operator==(const WatchedProcess&, const WatchedProcess&) = default;
};

struct QuitLimits {
  std::chrono::milliseconds watch{10'000};
  std::chrono::milliseconds poll{250};
};

[[nodiscard]] QuitDecision check_quit_target(std::string_view app_id, std::span<const AppGroup> groups,
                                             std::uint32_t own_pid, std::optional<std::uint32_t> own_session);
[[nodiscard]] std::vector<WatchedProcess> quit_watch_list(std::span<const ProcessSample> samples,
                                                          std::span<const std::uint32_t> pids,
                                                          std::span<const std::string> lowered_paths);
[[nodiscard]] nlohmann::json quit_result(bool quit, std::optional<std::string_view> note);
// `note` is told (with an empty object: the undo reads the parameters) before the first window
// is asked to close.
[[nodiscard]] ToolResult close_app_windows(const platform::Platform& windows, std::string_view app_id,
                                           const QuitLimits& limits = {}, const UndoNote& note = {});
[[nodiscard]] ToolResult reopen_closed_app(const platform::Platform& windows, std::string_view app_id);
// What the reopen table holds for the id (ASCII case ignored); for tests.
[[nodiscard]] std::optional<LaunchTarget> remembered_launch_target(std::string_view app_id);
// Forgets every entry, as a restart of the program does; for tests.
void forget_reopen_table();
// Starts the app on a thread of its own with a single-threaded COM apartment, waiting only for
// Windows to accept the start.
[[nodiscard]] bool open_app_detached(const platform::Platform& windows, const LaunchTarget& target);

// Busy apps for the background watch.
struct BusyApps {
  nlohmann::json apps;  // {"apps": [...]}
  std::optional<std::string> foreground_app_id;
};

struct AppUsage {
  std::string app_id, name;
  double cpu_percent = 0;  // of one processor
  std::string kind;
  friend bool operator==(const AppUsage&, const AppUsage&) = default;
};

struct BusyLimits {
  std::chrono::seconds freshness{720};              // how old a kept snapshot may be
  std::chrono::milliseconds first_baseline{1'000};  // the pause of a new baseline
};

// CPU use of the windowed apps since the previous call (or over a new one-second baseline); nothing
// when a snapshot fails. The kept snapshot is process-wide.
[[nodiscard]] std::optional<BusyApps> sample_busy_apps(const platform::Platform& windows,
                                                       const BusyLimits& limits = {});
// Forgets the kept snapshot, as at the program's start; for tests.
void forget_busy_baseline();
[[nodiscard]] nlohmann::json busy_app_list(const platform::Platform& windows, std::vector<AppGroup> groups,
                                           std::uint32_t processors);
[[nodiscard]] std::optional<std::string> app_id_of_process(std::span<const AppGroup> groups,
                                                           std::uint32_t pid);
// The next well-formed entry at or after `at` in the array, moving `at` past it.
[[nodiscard]] std::optional<AppUsage> next_app_usage_entry(const nlohmann::json& apps, std::size_t& at);

}  // namespace mendly::app::functions
