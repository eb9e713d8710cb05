// Closing an app through its windows and starting it again, on small simulated PCs whose Teams
// reacts to WM_CLOSE as each test says; and apps.restart_app's answers.
#include <gtest/gtest.h>

#include "apps_pc_fixture.h"
#include "mendly/app/functions/windows/apps/restart.h"
#include "mendly/app/functions/windows/registry.h"
#include "mendly/platform/sim/sim_shell.h"

namespace mendly::app::core::testing {
namespace {

using functions::AppId;
using functions::AppInstall;
using functions::CloseOutcome;
using functions::ReopenOutcome;
using platform::sim::SimCloseReaction;
using namespace std::chrono_literals;
using nlohmann::json;

// Runs closing, reopening and the whole restart against simulated PCs, with waits short enough for
// a test. teams_pc turns a shape, such as how Teams reacts to being closed, into a PC, and open_pc
// makes the platform that the functions under test work on. The tests then compare the outcome and
// look at which processes are left. A platform keeps its state between calls, so within a test the
// order of closing, reopening and failing lists matters. This install is the Teams that the tests
// close and reopen.
const AppInstall kNewTeams{
    .version = "25044.2208.3471.2155",
    .location = functions::PackageLocation{kTeamsInstall, "ms-teams.exe", "MSTeams_8wekyb3d8bbwe!MSTeams"},
    .variant = "new_teams",
    .app = AppId::teams};

class AppRestart : public SimPcTest {
 protected:
  // Closes whichever processes match the executable that would start kNewTeams. No value means
  // that Windows could not say what happened, which is not the same as NotRunning.
  std::optional<CloseOutcome> close(const platform::Platform& windows) {
    return functions::close_app_and_wait(windows, functions::matches_launch_exe(kNewTeams), kFastWaits.close,
                                         kFastWaits);
  }
};

TEST_F(AppRestart, EachWayAnAppAnswersTheCloseRequest) {
  struct Case {
    const char* note;
    TeamsPcShape shape;
    std::optional<CloseOutcome> want;
    // Whether the main Teams process must still be there afterwards.
    bool teams_left;
  };
  // StillOpen and StillRunning both leave the process alive. They differ in whether its window is
  // still there, and restart_app gives the user different advice for each.
  const Case cases[] = {
      {"closes; its web view follows", {}, CloseOutcome::Closed, false},
      {"asks about unsaved work", {.on_close = SimCloseReaction::ask}, CloseOutcome::StillOpen, true},
      {"hides and runs on", {.on_close = SimCloseReaction::hide}, CloseOutcome::StillRunning, true},
      {"runs with no window: nothing is asked", {.teams_window = false}, CloseOutcome::NoWindow, true},
      {"not running in this session", {.teams_runs = false}, CloseOutcome::NotRunning, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const platform::Platform windows = open_pc(teams_pc(c.shape));
    EXPECT_EQ(close(windows), c.want);
    // Where Teams does not close by itself it must still be running: the app is asked to close and
    // not ended by force, which could lose unsaved work.
    EXPECT_EQ(sim_runs(windows, kTeamsPid), c.teams_left);
    // Never another session's Teams, never this program.
    EXPECT_TRUE(sim_runs(windows, kOtherTeamsPid));
    EXPECT_TRUE(sim_runs(windows, kOwnPid));
  }
}

TEST_F(AppRestart, ALingeringHelperCountsAsClosedAfterTheGrace) {
  // The helper lingers far longer than the bound below: only a close that waited for it reaches it.
  const platform::Platform windows = open_pc(teams_pc({.web_view_linger_ms = 30'000}));
  // The steady clock, so that a change of the system time cannot distort the measurement.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(close(windows), CloseOutcome::Closed);
  const auto took = std::chrono::steady_clock::now() - started;
  // The helper gets its full grace before the wait gives up on it.
  EXPECT_GE(took, kFastWaits.helper_grace);
  EXPECT_LT(took, 10s);
  EXPECT_FALSE(sim_runs(windows, kTeamsPid));
  // The helper is left to run on; the close counts as done without ending it.
  EXPECT_TRUE(sim_runs(windows, kWebViewPid));
}

// A wait that looked at process ids alone would take the new program for Teams and never see it
// close. The process has to be recognised by more than its number.
TEST_F(AppRestart, AProcessIdGivenToAnotherProcessDoesNotKeepTheWaitGoing) {
  // Teams asks about unsaved work, but ends some other way and its id goes to a new program.
  const platform::Platform windows = open_pc(teams_pc({.on_close = SimCloseReaction::ask, .web_view_linger_ms = 0}));
  // One description serves for both ids, so its own pid is left at 0 and the id to take over is
  // given in the calls below.
  platform::sim::SimProcess notepad{.pid = 0, .parent_pid = 600, .session_id = 1, .name = "notepad.exe"};
  notepad.path = "C:\\Windows\\notepad.exe";
  // With a window at Teams' old id, a check by id alone would report StillOpen.
  notepad.windows.push_back({.title = "Untitled - Notepad"});
  // The swap comes a little later, so that the close begins while the ids still belong to Teams
  // and its web view.
  platform::sim::sim_reuse_process_id(windows, kTeamsPid, notepad, 60ms);
  platform::sim::sim_reuse_process_id(windows, kWebViewPid, notepad, 60ms);
  EXPECT_EQ(close(windows), CloseOutcome::Closed);
  EXPECT_TRUE(sim_runs(windows, kTeamsPid));  // notepad now
}

TEST_F(AppRestart, AListThatFailsOrComesBackEmptyIsNoProofOfClosing) {
  struct Case {
    const char* note;
    bool empty;  // else failing
    // How many process lists still answer before the trouble begins. With 1, the list that finds
    // Teams is good and the polls after it are not.
    std::size_t pass;
    std::optional<CloseOutcome> want;
  };
  // This program is itself running, so an empty list cannot be true. Taking it as proof would
  // report Closed while Teams still asks about unsaved work.
  const Case cases[] = {
      // The first list answers; every poll after the close requests fails or is empty: unknown.
      {"failing polls", false, 1, std::nullopt},
      {"empty polls", true, 1, std::nullopt},
      // Before anything was touched.
      {"the first list fails", false, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const platform::Platform windows = open_pc(teams_pc({.on_close = SimCloseReaction::ask}));
    if (c.empty) {
      // The large count outlasts the polls of one close, so no good list slips in before the wait
      // ends.
      platform::sim::sim_empty_snapshots(windows, c.pass, 100'000);
    } else {
      platform::sim::sim_fail_snapshots(windows, c.pass, 100'000);
    }
    EXPECT_EQ(close(windows), c.want);
    EXPECT_TRUE(sim_runs(windows, kTeamsPid));
  }
  // Lists that fail for a while and then answer: the answer counts.
  const platform::Platform windows = open_pc(teams_pc({.on_close = SimCloseReaction::ask}));
  // One good list, then five empty ones, then good ones again: the wait has to go on past the gap.
  platform::sim::sim_empty_snapshots(windows, 1, 5);
  EXPECT_EQ(close(windows), CloseOutcome::StillOpen);
}

TEST_F(AppRestart, GroupsOfOtherSessionsWindowsAndThisProgramAreNeverSelected) {
  const platform::Platform windows = open_pc(teams_pc({}));
  auto running = functions::running_apps_and_session(windows);
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->session_id, 1u);
  const auto groups = functions::group_processes_by_app(
      running->processes, functions::windows_component_prefixes(*windows.known_folders));
  // Accepts every path, so whatever is missing from the result was left out by select_app_groups
  // itself.
  const auto any = [](std::string_view) { return true; };
  std::vector<std::string> names;
  for (const auto& g : functions::select_app_groups(groups, kOwnPid, 1, any)) names.push_back(g.name);
  // explorer.exe is Windows' own, mendly-desktop.exe this program, the other Teams of session 2.
  EXPECT_EQ(names, std::vector<std::string>{"ms-teams.exe"});
  // A helper of the same name in another group is left alone too, whatever the test says.
  std::vector<functions::AppGroup> helper{{.app_id = "x", .name = "MENDLY-HELPER.exe", .pids = {5}, .path = "C:\\x.exe",
                                           .session_id = 1, .kind = functions::AppKind::app}};
  // The helper's name is recognised although it is written here in other case, and so the restart
  // cannot close a part of this program.
  EXPECT_TRUE(functions::select_app_groups(helper, kOwnPid, 1, any).empty());
}

TEST_F(AppRestart, ReopenStartsTheAppAndWaitsToSeeIt) {
  const platform::Platform windows = open_pc(teams_pc({.teams_runs = false}));
  // The start is accepted but no process appears, which is NotSeen and not NotOpened.
  EXPECT_EQ(functions::reopen_app_and_wait(windows, kNewTeams, kFastWaits.reopen, kFastWaits), ReopenOutcome::NotSeen)
      << "the profile's table has no Teams of this session to start";

  // The PC is kept in a variable of its own because its root is needed at the end to read the
  // shell log.
  const auto pc = open_sim(teams_pc({}));
  ASSERT_NE(pc, nullptr);
  const platform::Platform running = platform::sim::make_sim_platform(*pc);
  // Teams has to be gone first, so that the Teams seen after the reopen is the newly started one.
  ASSERT_EQ(close(running), CloseOutcome::Closed);
  // 100 ms falls within the reopen wait and ends in Running; the 5 s set further down exceeds it
  // and ends in NotSeen.
  platform::sim::sim_app_open_delay(running, 100ms);
  EXPECT_EQ(functions::reopen_app_and_wait(running, kNewTeams, kFastWaits.reopen, kFastWaits), ReopenOutcome::Running);
  ASSERT_TRUE(close(running).has_value());
  platform::sim::sim_app_open_delay(running, 5s);
  EXPECT_EQ(functions::reopen_app_and_wait(running, kNewTeams, kFastWaits.reopen, kFastWaits), ReopenOutcome::NotSeen);
  // Here Windows turns the start down, so the answer is NotOpened rather than NotSeen.
  platform::sim::sim_refuse_app_opens(running, true);
  EXPECT_EQ(functions::reopen_app_and_wait(running, kNewTeams, kFastWaits.reopen, kFastWaits), ReopenOutcome::NotOpened);
  // A program on another computer is never started.
  platform::sim::sim_refuse_app_opens(running, false);
  const AppInstall remote{.version = {}, .location = functions::ExeLocation{"\\\\server\\apps\\ms-teams.exe"},
                          .variant = {}, .app = AppId::teams};
  EXPECT_EQ(functions::reopen_app_and_wait(running, remote, kFastWaits.reopen, kFastWaits), ReopenOutcome::NotOpened);
  // The log shows what was handed to the shell, so this proves that the start was not even tried.
  for (const auto& record : platform::sim::read_shell_log(pc->root())) {
    EXPECT_NE(record.target, "\\\\server\\apps\\ms-teams.exe");
  }
}

TEST_F(AppRestart, TheToolsAnswersAndNotes) {
  struct Case {
    const char* note;
    TeamsPcShape shape;
    // Compared as parsed JSON: spacing and the order of keys don't matter, but each key and the
    // full text of the note do.
    const char* answer;
  };
  // restarted is true only when Teams was seen running again. In the second case the PC has no
  // Teams to start, so both flags are false and the note says that it has not opened yet.
  const Case cases[] = {
      {"closed and started again", {}, R"({"app":"teams","was_open":true,"restarted":true,"note":null})"},
      {"not running: started", {.teams_runs = false},
       R"({"app":"teams","was_open":false,"restarted":false,"note":"Microsoft Teams has not opened yet. It may still be starting, or it closes as soon as it starts."})"},
      {"busy", {.on_close = SimCloseReaction::ask},
       R"({"app":"teams","was_open":true,"restarted":false,"note":"Microsoft Teams did not close. It may be in a call or asking about unsaved work."})"},
      {"hidden: the apostrophe alone after Teams", {.on_close = SimCloseReaction::hide},
       R"({"app":"teams","was_open":true,"restarted":false,"note":"Microsoft Teams' window closed, but it keeps running in the background. Quit it from its icon near the clock, then Mendly can open it again."})"},
      {"no window", {.teams_window = false},
       R"({"app":"teams","was_open":true,"restarted":false,"note":"Microsoft Teams runs in the background, with no window to close. Quit it from its icon near the clock, then Mendly can open it again."})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const platform::Platform windows = open_pc(teams_pc(c.shape));
    const auto result = functions::restart_app(windows, AppId::teams, kFastWaits);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, json::parse(c.answer));
  }
  // An app that is not running is started, and the answer says it was not open.
  const platform::Platform windows = open_pc(teams_pc({}));
  // Closing Teams here, rather than building a PC without it, leaves the simulator an app that it
  // can start again.
  ASSERT_EQ(close(windows), CloseOutcome::Closed);
  const auto started = functions::restart_app(windows, AppId::teams, kFastWaits);
  ASSERT_TRUE(started.has_value()) << started.error().message;
  EXPECT_EQ(*started, json::parse(R"({"app":"teams","was_open":false,"restarted":true,"note":null})"));
  // The Teams of the other session has lived through both the close and the start.
  EXPECT_TRUE(sim_runs(windows, kOtherTeamsPid));

  const auto zoom = functions::restart_app(windows, AppId::zoom, kFastWaits);
  ASSERT_FALSE(zoom.has_value());
  EXPECT_EQ(zoom.error(), functions::make_tool_error("not_installed", "Zoom is not installed on this PC."));
  // Just the first list fails. Without it there is no telling whether Teams is open, so the
  // restart stops before it closes or starts anything.
  platform::sim::sim_fail_snapshots(windows, 0, 1);
  const auto unknown = functions::restart_app(windows, AppId::teams, kFastWaits);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), functions::make_tool_error(
                                 "no_answer", "Windows didn't say whether Microsoft Teams is open, so nothing was changed."));
  // The list fails once the close requests are out: no answer, and nothing is started.
  platform::sim::sim_fail_snapshots(windows, 2, 100'000);
  // Teams is running again since the restart above, so there is something to close when the lists
  // begin to fail.
  const auto midway = functions::restart_app(windows, AppId::teams, kFastWaits);
  ASSERT_FALSE(midway.has_value());
  EXPECT_EQ(midway.error().code, "no_answer");
}

TEST_F(AppRestart, OnlyTheClassicTeamsIsRefused) {
  const std::string classic = "C:\\Users\\ana\\AppData\\Local\\Microsoft\\Teams\\current\\Teams.exe";
  platform::sim::SimProfile profile;
  // The company name is what makes this file count as Microsoft's Teams; the missing file version
  // does not stop it from being found.
  profile.version_resources.push_back(
      {.path = classic, .file_version = std::nullopt, .translations = {0x04B00409},
       .strings = {{"040904b0", {{"CompanyName", "Microsoft Corporation"}}}}});
  platform::sim::SimPcBuilder builder(std::move(profile));
  // The user gives the PC the local app data folder in which the classic Teams is looked for.
  builder.user("ana").file({.path = classic, .text = "MZ"});
  platform::sim::SimProcess own{.pid = kOwnPid, .parent_pid = 4, .session_id = 1, .name = "mendly-desktop.exe"};
  // Marks the process as this program itself, which the selection must leave alone.
  own.own = true;
  builder.process(own);
  const auto result = functions::restart_app(open_pc(builder), AppId::teams, kFastWaits);
  // The classic Teams is found and then refused with its own error, so the user learns why it is
  // not started instead of reading that Teams is not installed.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            functions::make_tool_error("classic_teams",
                                       "This PC has only the old classic Teams, which stopped working in July 2025."));
}

}  // namespace
}  // namespace mendly::app::core::testing
