/*
 * Builds the simulated PC on which the browser tests run. A test fills in a BrowserPcShape,
 * browser_pc turns it into a builder, and the test opens that builder and makes its platform from
 * it. Version resources go into the profile first, then files and processes are added to the
 * builder made from it. The processes are tied together by the pid constants, which tests also use
 * to end a process or to ask browser_sim_runs about it.
 */
#pragma once
// A small simulated PC with Google Chrome and Firefox installed for the user ana: this program's
// own process, Chrome's main process with a window and a child process without one, a Chrome of
// another session, and one Chrome profile whose Preferences allow a scam-looking site and an
// ordinary one. Each test says how Chrome runs and answers WM_CLOSE.
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "mendly/app/functions/windows/browser/reopen.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/sim/sim_process_table.h"
#include "mendly/platform/sim/sim_profile.h"

namespace mendly::app::core::testing {

// The same string serves as path of the version resource, the file and the process image, so that
// all three describe one program.
inline constexpr const char* kBrowserChromeExe = "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe";
inline constexpr const char* kBrowserFirefoxExe = "C:\\Program Files\\Mozilla Firefox\\firefox.exe";
inline constexpr const char* kBrowserUndoFolder = "C:\\Users\\ana\\AppData\\Local\\app.mendly\\browser-undo";
inline constexpr const char* kBrowserChromePrefs =
    "C:\\Users\\ana\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Preferences";
inline constexpr std::uint32_t kBrowserOwnPid = 700, kBrowserExplorerPid = 600, kChromeMainPid = 3300,
                               kChromeChildPid = 3320, kChromeOtherSessionPid = 9300, kFirefoxPid = 4400;

// One scam-looking site (security-alert-check.xyz) and one ordinary site, both allowed; new sites ask.
inline constexpr const char* kBrowserChromePrefsText =
    "{\"browser\":{\"has_seen_welcome_page\":true},\"profile\":{\"content_settings\":{\"exceptions\":{"
    "\"notifications\":{\"https://"
    "mail.example.org:443,*\":{\"last_modified\":\"13375000000000000\",\"setting\":1},"
    "\"https://security-alert-check.xyz:443,*\":{\"last_modified\":\"13380000000000000\",\"setting\":1}}}},"
    "\"name\":\"Person 1\"}}";

// Tests override single fields with designated initializers, as in {.chrome_window = false,
// .main_command_line = ...}. C++ requires those in declaration order, so moving a field can break
// callers.
struct BrowserPcShape {
  bool chrome_installed = true;
  bool chrome_runs = true;
  bool chrome_window = true;
  platform::sim::SimCloseReaction on_close = platform::sim::SimCloseReaction::end;
  std::uint32_t close_delay_ms = 30;
  std::optional<std::string> main_command_line;  // none: the quoted path alone
  // With std::nullopt no Preferences file is written at all, which differs from a file with empty
  // text.
  std::optional<std::string> prefs = kBrowserChromePrefsText;
  bool firefox_runs = false;
};

inline platform::sim::SimVersionResource browser_made_by(std::string path, std::string company) {
  return {.path = std::move(path),
          .file_version = std::array<std::uint16_t, 4>{131, 0, 0, 1},
          .translations = {0x04B00409},
          .strings = {{"040904b0", {{"CompanyName", std::move(company)}}}}};
}

// Session 1 is the one this program's own process runs in; any other number makes the Chrome a
// foreign one.
inline platform::sim::SimProcess browser_chrome_process(std::uint32_t pid, std::uint32_t parent,
                                                        std::uint32_t session) {
  platform::sim::SimProcess p{.pid = pid, .parent_pid = parent, .session_id = session, .name = "chrome.exe"};
  p.path = kBrowserChromeExe;
  p.close_delay_ms = 30;
  return p;
}

inline platform::sim::SimPcBuilder browser_pc(const BrowserPcShape& shape) {
  using namespace platform::sim;
  SimProfile profile;
  // The shape's fields are independent: with chrome_installed false, chrome_runs still adds the
  // processes and prefs still adds the profile file. A PC wholly without Chrome needs all three
  // cleared.
  if (shape.chrome_installed)
    profile.version_resources.push_back(browser_made_by(kBrowserChromeExe, "Google LLC"));
  profile.version_resources.push_back(browser_made_by(kBrowserFirefoxExe, "Mozilla Corporation"));
  SimPcBuilder pc(std::move(profile));
  // Firefox's file and version resource exist on each PC built here; firefox_runs decides just
  // about its process.
  pc.user("ana").file({.path = kBrowserFirefoxExe, .text = "MZ"});
  if (shape.chrome_installed) pc.file({.path = kBrowserChromeExe, .text = "MZ"});
  if (shape.prefs) pc.file({.path = kBrowserChromePrefs, .text = *shape.prefs});
  SimProcess own{.pid = kBrowserOwnPid,
                 .parent_pid = kBrowserExplorerPid,
                 .session_id = 1,
                 .name = "mendly-desktop.exe"};
  own.path = "C:\\Users\\ana\\AppData\\Local\\Programs\\Mendly\\mendly-desktop.exe";
  // Marks this process as the program itself, beside the Explorer process that is its parent.
  own.own = true;
  own.windows.push_back({.title = "Mendly"});
  pc.process(own);
  SimProcess explorer{.pid = kBrowserExplorerPid, .parent_pid = 4, .session_id = 1, .name = "explorer.exe"};
  explorer.path = "C:\\Windows\\explorer.exe";
  pc.process(explorer);
  if (shape.chrome_runs) {
    SimProcess main = browser_chrome_process(kChromeMainPid, kBrowserExplorerPid, 1);
    if (shape.chrome_window) main.windows.push_back({.title = "New Tab - Google Chrome"});
    // The shape's closing behaviour goes to the main process alone; the child keeps the delay set
    // by browser_chrome_process.
    main.on_close = shape.on_close;
    main.close_delay_ms = shape.close_delay_ms;
    main.command_line = shape.main_command_line;
    pc.process(main);
    SimProcess child = browser_chrome_process(kChromeChildPid, kChromeMainPid, 1);
    // The child carries --no-startup-window on purpose: a check that looked for this flag without
    // also looking for --type= would take each renderer for a background browser.
    child.command_line = std::string("\"") + kBrowserChromeExe + "\" --type=renderer --no-startup-window";
    pc.process(child);
  }
  if (shape.firefox_runs) {
    SimProcess firefox{
        .pid = kFirefoxPid, .parent_pid = kBrowserExplorerPid, .session_id = 1, .name = "firefox.exe"};
    firefox.path = kBrowserFirefoxExe;
    firefox.windows.push_back({.title = "Mozilla Firefox"});
    firefox.close_delay_ms = 30;
    pc.process(firefox);
  }
  // Another user's Chrome, started to run without a window: never looked at.
  SimProcess other = browser_chrome_process(kChromeOtherSessionPid, 8100, 2);
  // This process is added whatever the shape says, so even a PC with chrome_runs false has a
  // chrome.exe in its process list.
  other.command_line = std::string("\"") + kBrowserChromeExe + "\" --no-startup-window";
  pc.process(other);
  return pc;
}

// Takes a new process list at each call and compares pids, so it tells whether that very process
// still runs, not whether some Chrome does.
inline bool browser_sim_runs(const platform::Platform& windows, std::uint32_t pid) {
  const auto pids = platform::sim::sim_running_processes(windows);
  return std::ranges::find(pids, pid) != pids.end();
}

// Short times keep the tests quick: 400 ms leaves room for about 26 polls of 15 ms, enough for a
// start that is delayed by 100 ms.
inline constexpr functions::BrowserReopenLimits kBrowserFastReopen{.poll = std::chrono::milliseconds{15},
                                                                   .limit = std::chrono::milliseconds{400}};

}  // namespace mendly::app::core::testing
