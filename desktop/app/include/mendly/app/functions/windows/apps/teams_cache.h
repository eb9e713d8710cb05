#pragma once
// The new Teams' web-view caches set aside in a holding folder (apps.clear_cache) and put back
// (its undo). Nothing is deleted: what is moved stays in the holding folder until the holding
// sweep removes it after seven days.
//
// What callers rely on:
// - Only real folders are listed and moved (never a junction or link, nor anything through one).
// - Teams is closed before the first folder is moved and started again after the last; when the
//   clearing stops after closing Teams, Teams is started again when it ran before.
// - Every wait takes its limits from TeamsCacheLimits and sleeps on the real monotonic clock.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/apps.h"
#include "mendly/app/functions/windows/apps/restart.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/base/time.h"
#include "mendly/platform/file_system.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

struct TeamsCacheLimits {
  AppWaitLimits waits;
  std::chrono::milliseconds holding_retry{1'000};
};

// %LOCALAPPDATA%\Packages\MSTeams_8wekyb3d8bbwe\LocalCache\Microsoft\MSTeams\EBWebView
[[nodiscard]] std::string teams_webview_folder(std::string_view local_app_data);

// The cache folders under a web-view folder, relative to it: per profile (Default,
// WV2Profile_...) in byte order its eight caches, then the three shared ones; empty when the
// folder is not a real folder.
[[nodiscard]] std::vector<std::string> list_teams_cache_folders(const platform::FileSystem& files,
                                                                std::string_view base);

struct MoveCounts {
  std::uint64_t held_bytes = 0;
  std::uint64_t items = 0;
  std::uint64_t skipped = 0;
  friend bool operator==(const MoveCounts&, const MoveCounts&) = default;
};

[[nodiscard]] std::expected<AppInstall, ToolError> find_new_teams_for_clearing(const SystemView& view);
// Whether Teams was running, or why it could not be closed (the message ends with the tail).
[[nodiscard]] std::expected<bool, ToolError> close_teams_for_clearing(const platform::Platform& windows,
                                                                      const AppInstall& install, std::string_view tail,
                                                                      const AppWaitLimits& limits);
[[nodiscard]] MoveCounts move_teams_caches(platform::FileSystem& files, std::string_view live, std::string_view held,
                                           const std::vector<std::string>& list, std::string_view holding_folder);
[[nodiscard]] MoveCounts put_back_teams_caches(platform::FileSystem& files, std::string_view live,
                                               std::string_view held, std::string_view rebuilt,
                                               std::string_view holding_folder);
// "{what} So {tail}."
[[nodiscard]] ToolError app_busy_error(std::string_view tail, std::string_view what);

// `clock` gives the time the holding id is made from.
// `note` hears the holding id before the first folder moves, and is withdrawn when none did.
[[nodiscard]] ToolResult clear_teams_cache(const platform::Platform& windows, AppId app, const base::Clock& clock,
                                           const TeamsCacheLimits& limits = {}, const UndoNote& note = {});
[[nodiscard]] ToolResult undo_clear_teams_cache(const platform::Platform& windows, const nlohmann::json& saved,
                                                const TeamsCacheLimits& limits = {});

}  // namespace mendly::app::functions
