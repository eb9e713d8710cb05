/*
 * Builds a simulated Windows PC through a builder and gives two checks to run against it
 * afterwards. TeamsPcShape carries the choices a test makes, teams_pc turns them into an installed
 * package, processes and files, and the caller opens the builder it returns. After the code under
 * test has run, sim_runs looks a pid up in the process table and sim_exists looks a Windows path
 * up on the host's disk. Pids, paths and waits are shared constants, so a test names the same
 * process or folder that the builder put in place.
 */
#pragma once
// A small simulated PC with the new Teams installed as a package: this program's own process, the
// Teams window with its web view, a Teams of another session, and the Teams cache tree; each test
// says how Teams reacts to WM_CLOSE.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "mendly/app/functions/windows/apps/restart.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/sim/sim_process_table.h"
#include "sim_pc_fixture.h"

namespace mendly::app::core::testing {

inline constexpr const char* kTeamsInstall =
    "C:\\Program Files\\WindowsApps\\MSTeams_25044.2208.3471.2155_x64__8wekyb3d8bbwe";
inline constexpr const char* kTeamsExe =
    "C:\\Program Files\\WindowsApps\\MSTeams_25044.2208.3471.2155_x64__8wekyb3d8bbwe\\ms-teams.exe";
inline constexpr const char* kTeamsWebView =
    "C:\\Users\\ana\\AppData\\Local\\Packages\\MSTeams_8wekyb3d8bbwe\\LocalCache\\Microsoft\\MSTeams\\EBWebView";
// Pid 600 is taken as well: it is explorer.exe, the parent of this program and of both Teams
// processes.
inline constexpr std::uint32_t kOwnPid = 700, kTeamsPid = 1000, kWebViewPid = 1010, kOtherTeamsPid = 2000;

// Every wait in milliseconds.
inline constexpr functions::AppWaitLimits kFastWaits{.close_poll = std::chrono::milliseconds{15},
                                                     .reopen_poll = std::chrono::milliseconds{15},
                                                     .helper_grace = std::chrono::milliseconds{300},
                                                     .close = std::chrono::milliseconds{700},
                                                     .reopen = std::chrono::milliseconds{500}};

// teams_window, on_close and web_view_linger_ms have no effect when teams_runs is false, because
// teams_pc reads them inside that branch. caches is independent of it.
struct TeamsPcShape {
  bool teams_runs = true;
  bool teams_window = true;
  platform::sim::SimCloseReaction on_close = platform::sim::SimCloseReaction::end;
  std::uint32_t web_view_linger_ms = 100;
  bool caches = true;
};

inline platform::sim::SimProcess teams_process(std::uint32_t pid, std::uint32_t session, bool window) {
  platform::sim::SimProcess p{.pid = pid, .parent_pid = 600, .session_id = session, .name = "ms-teams.exe"};
  p.path = kTeamsExe;
  p.app_model_id = "MSTeams_8wekyb3d8bbwe!MSTeams";
  if (window) p.windows.push_back({.title = "Chat | Microsoft Teams"});
  // Two rounds of the 15 ms close_poll and far below the 700 ms close limit in kFastWaits.
  p.close_delay_ms = 30;
  return p;
}

inline platform::sim::SimPcBuilder teams_pc(const TeamsPcShape& shape, platform::sim::SimProfile profile = {}) {
  using namespace platform::sim;
  // The full name is also the last folder of kTeamsInstall and a part of kTeamsExe, so a new
  // version number has to go into all three.
  profile.packages.push_back(
      {.family = "MSTeams_8wekyb3d8bbwe", .full_name = "MSTeams_25044.2208.3471.2155_x64__8wekyb3d8bbwe",
       .install_path = kTeamsInstall, .manifest = std::nullopt});
  // The package must be added before this move, which leaves profile without usable contents. The
  // parameter is taken by value, so a profile the caller passes as a variable does not gain the
  // package.
  SimPcBuilder pc(std::move(profile));
  pc.user("ana").file({.path = kTeamsExe, .text = "MZ"});
  SimProcess own{.pid = kOwnPid, .parent_pid = 600, .session_id = 1, .name = "mendly-desktop.exe"};
  own.path = "C:\\Users\\ana\\AppData\\Local\\Programs\\Mendly\\mendly-desktop.exe";
  own.own = true;
  own.windows.push_back({.title = "Mendly"});
  pc.process(own);
  SimProcess explorer{.pid = 600, .parent_pid = 4, .session_id = 1, .name = "explorer.exe"};
  explorer.path = "C:\\Windows\\explorer.exe";
  pc.process(explorer);
  if (shape.teams_runs) {
    SimProcess teams = teams_process(kTeamsPid, 1, shape.teams_window);
    teams.on_close = shape.on_close;
    teams.open_files.push_back(std::string(kTeamsWebView) + "\\Default");
    pc.process(teams);
    SimProcess web{.pid = kWebViewPid, .parent_pid = kTeamsPid, .session_id = 1, .name = "msedgewebview2.exe"};
    web.path = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\131.0.2903.86\\msedgewebview2.exe";
    // The default of 100 ms lies within the 300 ms helper_grace of kFastWaits; a test that wants
    // the web view to outlast it needs a larger value.
    web.linger_ms = shape.web_view_linger_ms;
    web.open_files.push_back(std::string(kTeamsWebView) + "\\WV2Profile_tfw");
    pc.process(web);
  }
  // Outside the teams_runs branch, so a Teams in session 2 exists even on a PC where the user's
  // own Teams is not running.
  pc.process(teams_process(kOtherTeamsPid, 2, true));
  if (shape.caches) {
    // Cache folders sit beside things that merely look like them: a Database folder and
    // Preferences, the near-miss names Default2 and a very long WV2Profile_, and a link to
    // Documents. Followed, that link would lead from WV2Profile_link\Cache to the user's keep.txt.
    // One file is a byte short of 1 MiB, so a total that includes it is no whole number of MiB.
    const std::string w = kTeamsWebView;
    pc.file({.path = w + "\\Default\\Cache\\Cache_Data\\data_0", .size = 3 * 1'048'576})
        .file({.path = w + "\\Default\\Code Cache\\js\\index", .size = 1'048'576})
        .file({.path = w + "\\Default\\Service Worker\\ScriptCache\\a", .size = 1'048'575})
        .file({.path = w + "\\Default\\Service Worker\\Database\\LOG", .text = "kept"})
        .file({.path = w + "\\Default\\Preferences", .text = "{}"})
        .file({.path = w + "\\WV2Profile_tfw\\GPUCache\\data_1", .size = 2 * 1'048'576})
        .file({.path = w + "\\Default2\\Cache\\data_0", .size = 1'048'576})
        .file({.path = w + "\\WV2Profile_12345678901234567\\Cache\\data_0", .size = 1'048'576})
        .file({.path = "C:\\Users\\ana\\Documents\\Cache\\keep.txt", .text = "mine"})
        .file({.path = w + "\\WV2Profile_link", .link = "C:\\Users\\ana\\Documents"})
        .file({.path = w + "\\ShaderCache\\data_0", .size = 1'048'576});
  }
  return pc;
}

inline bool sim_runs(const platform::Platform& windows, std::uint32_t pid) {
  const auto pids = platform::sim::sim_running_processes(windows);
  return std::ranges::find(pids, pid) != pids.end();
}

// Maps a Windows path to the host's tree: "C:\Users\ana" loses its first three characters and
// becomes root/C/Users/ana. The drive letter is not looked at, so the path must be on C:, and one
// shorter than three characters makes substr throw.
inline bool sim_exists(const std::filesystem::path& root, const std::string& windows_path) {
  std::string relative = windows_path.substr(3);
  std::ranges::replace(relative, '\\', '/');
  return std::filesystem::exists(root / "C" / relative);
}

}  // namespace mendly::app::core::testing
