// Quitting an app through its windows and starting it again, on the simulated laptop, whose apps
// react to WM_CLOSE as their profile says.
#include <gtest/gtest.h>

#include "mendly/app/functions/windows/processes.h"
#include "mendly/platform/sim/sim_process_table.h"
#include "mendly/platform/sim/sim_shell.h"
#include "sim_pc_fixture.h"

namespace mendly::app::core::testing {
namespace {

using functions::AppGroup;
using functions::AppKind;
using functions::check_quit_target;
using functions::close_app_windows;
using functions::forget_reopen_table;
using functions::LaunchExe;
using functions::LaunchTarget;
using functions::ProcessSample;
using functions::quit_watch_list;
using functions::QuitBackgroundOnly;
using functions::QuitLimits;
using functions::QuitNotRunning;
using functions::QuitRefused;
using functions::remembered_launch_target;
using functions::reopen_closed_app;
using functions::ToolResult;
using functions::WatchedProcess;
using namespace std::chrono_literals;
using nlohmann::json;

// A watch of 1500 ms with a poll every 40 ms leaves room for about 37 polls. Tests in which the
// app stays open wait for the whole watch, so a longer one slows each of them.
constexpr QuitLimits kQuick{.watch = 1'500ms, .poll = 40ms};

// Each test gets a laptop of its own, but the reopen table is shared by the whole process:
// forget_reopen_table takes no platform. It is therefore cleared before and after each test, or an
// app closed in one test could be reopened in the next.
class QuitApp : public SimPcTest {
 protected:
  void SetUp() override {
    forget_reopen_table();
    laptop_ = open_laptop();
    // A fatal failure in SetUp keeps the test body from running, and the next line needs a laptop
    // to build the platform from.
    ASSERT_NE(laptop_, nullptr);
    windows_ = platform::sim::make_sim_platform(*laptop_);
  }
  void TearDown() override { forget_reopen_table(); }

  // Asks the simulator itself which processes exist, so the check does not rest on the answer of
  // the function under test.
  bool running(std::uint32_t pid) const {
    const auto pids = platform::sim::sim_running_processes(windows_);
    return std::ranges::find(pids, pid) != pids.end();
  }

  // Declared before the platform made from it, so it is destroyed after that platform.
  std::shared_ptr<platform::sim::SimPc> laptop_;
  platform::Platform windows_;
};

TEST_F(QuitApp, DecidesEachAppAsItsKindAndReactionSay) {
  struct Case {
    const char* app_id;
    const char* answer;  // a result, or {"error": code}
  };
  // An app that stays open is a normal result with quit false and a note for the user; the error
  // codes are for apps that may not be closed at all. The ids in capitals show that the protection
  // does not depend on case. The cases share one laptop, so what one closes stays closed for the
  // next.
  const Case cases[] = {
      {"nothing.exe", R"({"quit":true,"note":"The app was not running."})"},
      {"HandBrake.exe",
       R"({"quit":false,"note":"The app is still open. It may be asking about unsaved changes."})"},
      {"Spotify.exe",
       R"({"quit":false,"note":"Its windows closed, but it keeps running in the background. It can be quit from its icon near the clock, or ended in Task Manager."})"},
      {"OneDrive.exe",
       R"({"quit":false,"note":"It has no window to close: it runs in the background. It can be quit from its icon near the clock, or ended in Task Manager."})"},
      {"SearchIndexer.exe", R"({"error":"windows_own"})"},
      {"ApplicationFrameHost.exe", R"({"error":"windows_own"})"},
      {"armsvc.exe", R"({"error":"not_users_app"})"},
      {"MENDLY-desktop.exe", R"({"error":"mendly"})"},
      {"mendly-helper.exe", R"({"error":"mendly"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app_id);
    const ToolResult result = close_app_windows(windows_, c.app_id, kQuick);
    const json expected = json::parse(c.answer);
    if (expected.contains("error")) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code, expected["error"]);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      // Compares the whole object, so the wording of the note is fixed as well.
      EXPECT_EQ(*result, expected);
    }
  }
  // Only the apps whose windows were asked to close are remembered for reopening.
  EXPECT_EQ(remembered_launch_target("onedrive.exe"), std::nullopt);
  // HandBrake is remembered although it stayed open: being asked to close is enough. The lookup
  // ignores case, and the target is the full path of the program, not the id that was passed in.
  EXPECT_EQ(remembered_launch_target("handbrake.EXE"),
            LaunchTarget(LaunchExe{"C:\\Program Files\\HandBrake\\HandBrake.exe"}));
  EXPECT_TRUE(running(5200));  // asked about unsaved work, still there
  EXPECT_TRUE(running(4100));  // hidden, still running
}

TEST_F(QuitApp, ClosesOnlyTheUsersOwnGroupsAndWaitsForThemToEnd) {
  const ToolResult result = close_app_windows(windows_, "MSEDGE.EXE", kQuick);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // After a clean quit the note is still there, as null, so a reader of the result can rely on the
  // member.
  EXPECT_EQ(*result, json::parse(R"({"quit":true,"note":null})"));
  // All four processes of the group must be gone, not only one that owns a window.
  for (std::uint32_t pid : {3100u, 3120u, 3140u, 3160u}) EXPECT_FALSE(running(pid)) << pid;
  EXPECT_TRUE(running(8200));  // the other user's Edge
  EXPECT_EQ(remembered_launch_target("msedge.exe"),
            LaunchTarget(LaunchExe{"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe"}));
}

TEST_F(QuitApp, ASnapshotThatFailsDuringTheWatchIsNotTakenAsTheAppHavingEnded) {
  // The first snapshot answers, then the kernel refuses two polls and answers again.
  platform::sim::sim_fail_snapshots(windows_, 1, 2);
  const ToolResult passing = close_app_windows(windows_, "HandBrake.exe", kQuick);
  ASSERT_TRUE(passing.has_value());
  // If a refused snapshot counted as an empty list of processes, HandBrake would seem to have
  // ended and this would be true.
  EXPECT_EQ((*passing)["quit"], false);

  // When no poll after the close answers at all, nothing is known of the app.
  platform::sim::sim_fail_snapshots(windows_, 1, 1'000);
  // A thousand refusals are far more than the polls that fit into the watch, so no later snapshot
  // can settle the question.
  const ToolResult unknown = close_app_windows(windows_, "HandBrake.exe", kQuick);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, "read_failed");
  EXPECT_EQ(unknown.error().message, "Windows did not say which apps are running.");

  // With none let through, the snapshot taken before the close is refused. That must give an error
  // too, not the answer that the app was not running.
  platform::sim::sim_fail_snapshots(windows_, 0, 1);
  const ToolResult first = close_app_windows(windows_, "HandBrake.exe", kQuick);
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().code, "read_failed");
}

TEST_F(QuitApp, ReopensAPackagedAppByItsModelIdAsOftenAsAsked) {
  const ToolResult quit = close_app_windows(windows_, "WhatsApp.exe", kQuick);
  ASSERT_TRUE(quit.has_value());
  EXPECT_EQ((*quit)["quit"], true);
  EXPECT_FALSE(running(5800));

  // Opening twice shows that an entry stays in the table after use.
  for (int i = 0; i < 2; ++i) {
    const ToolResult again = reopen_closed_app(windows_, "whatsapp.exe");
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(*again, json::parse(R"({"quit":false,"note":"Opened again."})"));
  }
  const auto log = platform::sim::read_shell_log(laptop_->root());
  ASSERT_EQ(log.size(), 2u);
  for (const auto& record : log) {
    EXPECT_EQ(record.verb, "open_app");
    EXPECT_EQ(record.target, "shell:AppsFolder\\5319275A.WhatsAppDesktop_cv1g1gvanyjgm!App");
  }
  const auto pids = platform::sim::sim_running_processes(windows_);
  // Counts pids above 8200 as processes started during the test. Two opens were logged, but only
  // one such process may exist.
  EXPECT_EQ(std::ranges::count_if(pids, [](std::uint32_t pid) { return pid > 8200; }), 1);

  platform::sim::sim_refuse_app_opens(windows_, true);
  const ToolResult refused = reopen_closed_app(windows_, "WhatsApp.exe");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "open_failed");

  // Nothing has switched the refusal of opens off again, so not_found instead of open_failed shows
  // that the table is consulted before the shell.
  forget_reopen_table();  // as when the program starts again
  const ToolResult forgotten = reopen_closed_app(windows_, "WhatsApp.exe");
  ASSERT_FALSE(forgotten.has_value());
  EXPECT_EQ(forgotten.error().code, "not_found");
  EXPECT_EQ(forgotten.error().message,
            "Mendly cannot open that app again from here: open it from the Start menu.");
}

// The last two arguments of check_quit_target are the program's own pid and its session, which may
// be absent.
TEST(QuitTarget, RefusesProtectedAppsBeforeAnythingElse) {
  const auto group = [](std::string id, AppKind kind, std::uint32_t session,
                        std::vector<std::uint32_t> pids) {
    return AppGroup{.app_id = id, .name = id, .pids = std::move(pids), .session_id = session, .kind = kind};
  };
  // Two groups share the id tool.exe, so a decision made from the first match alone would miss the
  // system group. Pid 99 in that group serves as the program's own.
  const std::vector<AppGroup> groups = {group("tool.exe", AppKind::app, 2, {10}),
                                        group("tool.exe", AppKind::system, 1, {11, 99}),
                                        group("bg.exe", AppKind::background, 1, {12})};
  EXPECT_TRUE(std::holds_alternative<QuitNotRunning>(check_quit_target("x.exe", groups, 99, 1)));
  // With own pid 99 the group is both the program's own and a system one, and "mendly" wins. The
  // same groups with own pid 5 give "windows_own" below.
  const auto own = check_quit_target("TOOL.exe", groups, 99, 1);
  ASSERT_TRUE(std::holds_alternative<QuitRefused>(own));
  EXPECT_EQ(std::get<QuitRefused>(own).code, "mendly");
  const auto windows_own = check_quit_target("tool.exe", groups, 5, 1);
  ASSERT_TRUE(std::holds_alternative<QuitRefused>(windows_own));
  EXPECT_EQ(std::get<QuitRefused>(windows_own).code, "windows_own");
  // Without a session of its own the program closes nothing of anyone.
  const auto no_session = check_quit_target("bg.exe", groups, 5, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<QuitRefused>(no_session));
  EXPECT_EQ(std::get<QuitRefused>(no_session).code, "not_users_app");
  EXPECT_TRUE(std::holds_alternative<QuitBackgroundOnly>(check_quit_target("bg.exe", groups, 5, 1)));
}

TEST(QuitWatch, WatchesOnlyMembersRunningTheAppsOwnProgram) {
  // The creation time is ten times the pid, so the expected pairs are easy to read: pid 4 goes
  // with 40. Windows can give a pid to a new process after the old one ends, and the time tells
  // the two apart.
  const auto s = [](std::uint32_t pid, std::optional<std::string> path) {
    ProcessSample sample;
    sample.pid = pid;
    sample.created = pid * 10;
    sample.path = std::move(path);
    return sample;
  };
  // Process 1 matches although its path is written in another case, 2 runs another program, 3 has
  // no known path, 4 matches, and 5 has the right path but is not among the pids.
  const std::vector<ProcessSample> samples = {s(1, "C:\\A\\App.exe"), s(2, "C:\\A\\helper.exe"),
                                              s(3, std::nullopt), s(4, "C:\\A\\app.exe"),
                                              s(5, "C:\\A\\app.exe")};
  const std::vector<std::uint32_t> pids = {1, 2, 3, 4};
  const std::vector<std::string> paths = {"c:\\a\\app.exe"};
  EXPECT_EQ(quit_watch_list(samples, pids, paths), (std::vector<WatchedProcess>{{1, 10}, {4, 40}}));
}

}  // namespace
}  // namespace mendly::app::core::testing
