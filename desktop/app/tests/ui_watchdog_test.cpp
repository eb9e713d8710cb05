// The front end's start-up watchdog and ui_ready, on a timer the test fires itself.
#include "mendly/app/shell/ui_updates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_context_fixture.h"
#include "mendly/app/shell/headless_shell.h"
#include "mendly/app/shell/ui_serve.h"
#include "mendly/base/log.h"
#include "ui_package_fixture.h"

namespace mendly::app::shell {
namespace {

namespace fs = std::filesystem;
using app::testing::package_trusted_keys;
using app::testing::UiPackageBuilder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tests the watchdog without waiting: start_ui hands its delayed check to a timer that stores it,
// and the test runs it when it chooses. Between the two a test may report the screens, which
// decides whether the check writes the .failed marker or does nothing. Results are read from that
// file, from ui_status and from log lines with this target. A new shell over the same folder
// stands for the next launch.
constexpr std::string_view kTarget = "mendly_desktop_lib::shell::ui_updates";

// A file that cannot be opened reads as an empty string, so a missing marker shows up as a failed
// comparison.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps what it is asked to run, for the test to fire.
struct ManualTimer {
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> tasks;
  // The returned function holds a pointer to this object, so the ManualTimer must outlive the code
  // that was given it. As a fixture member it does.
  DelayedTask timer() {
    return [this](std::chrono::milliseconds delay, std::function<void()> task) {
      tasks.emplace_back(delay, std::move(task));
    };
  }
};

class UiWatchdogTest : public ::testing::Test {
 protected:
  fs::path data() const { return dir_.path() / "app.mendly.desktop"; }

  // Every call gives a new shell and server over the same data folder, so only what is on disk
  // carries over.
  std::unique_ptr<HeadlessShell> make_shell() {
    HeadlessOptions options{.config = program_test_context()};
    options.app_data_dir = data();
    auto shell = std::make_unique<HeadlessShell>(std::move(options));
    (void)shell->state().manage(std::make_shared<UiServer>(package_trusted_keys(), "0.4.4"));
    return shell;
  }

  // Filters by level and target, so that exact comparisons of the list are not upset by lines from
  // other parts of the program.
  std::vector<std::string> lines(base::log::Level level) const {
    std::vector<std::string> out;
    for (const auto& record : log_.records()) {
      if (record.level == level && record.target == kTarget) out.push_back(record.message);
    }
    return out;
  }

  test_support::TempFolder dir_;
  base::log::CaptureSink log_;
  ManualTimer timer_;
};

TEST_F(UiWatchdogTest, APackageWhoseScreensNeverReportIsMarkedFailed) {
  const fs::path package = UiPackageBuilder("0.5.0").write(data());
  const auto shell = make_shell();
  start_ui(*shell, timer_.timer());
  ASSERT_EQ(timer_.tasks.size(), 1u);
  // The default limit, as no UiLimits is passed. It is also the 30 s in the log line below.
  EXPECT_EQ(timer_.tasks[0].first, std::chrono::milliseconds(30'000));

  timer_.tasks[0].second();
  EXPECT_EQ(read_text(package / ".failed"), "screens did not start");
  EXPECT_THAT(lines(base::log::Level::error),
              ElementsAre("UI package 0.5.0 did not start within 30 s; it is skipped from the next launch"));
  // It stays in use for this run; the next start passes it over.
  EXPECT_EQ(ui_status(*shell), (UiStatus{"0.5.0", std::nullopt}));
  // A fresh shell reads the folder again, finds the marker and falls back to the built-in front
  // end.
  EXPECT_EQ(ui_status(*make_shell()), (UiStatus{"built-in", std::nullopt}));
}

TEST_F(UiWatchdogTest, ScreensThatReportInTimeLeaveThePackageAlone) {
  const fs::path package = UiPackageBuilder("0.5.0").write(data());
  const auto shell = make_shell();
  start_ui(*shell, timer_.timer(), UiLimits{.start_wait = std::chrono::milliseconds(20)});
  ASSERT_EQ(timer_.tasks.size(), 1u);
  EXPECT_EQ(timer_.tasks[0].first, std::chrono::milliseconds(20));

  // Reported twice on purpose: the second report must be accepted quietly, which the single info
  // line below confirms.
  ui_ready(*screens_reported(*shell));
  ui_ready(*screens_reported(*shell));
  // The report does not withdraw the scheduled check. It still fires, sees that the screens
  // reported, and leaves the package unmarked.
  timer_.tasks[0].second();
  EXPECT_FALSE(fs::exists(package / ".failed"));
  EXPECT_THAT(lines(base::log::Level::info), ElementsAre("the screens reported in"));
  EXPECT_THAT(lines(base::log::Level::error), IsEmpty());
}

TEST_F(UiWatchdogTest, AMarkerThatCannotBeWrittenIsLogged) {
  const fs::path package = UiPackageBuilder("0.5.0").write(data());
  // The folder "gone" is not created, so writing the marker into it fails with "No such file or
  // directory".
  const UiPackage in_use{.version = "0.5.0", .dir = package / "gone", .files = {}};
  // Called directly with a fresh ScreensReported, which counts as no report. The write failure is
  // logged after the timeout line and does not replace it.
  check_ui_started(in_use, ScreensReported{}, UiLimits{});
  EXPECT_THAT(
      lines(base::log::Level::error),
      ElementsAre("UI package 0.5.0 did not start within 30 s; it is skipped from the next launch",
                  "could not mark UI package 0.5.0 as failed: No such file or directory (os error 2)"));
}

TEST_F(UiWatchdogTest, NoWatchdogRunsForTheBuiltInFrontEnd) {
  UiPackageBuilder("0.4.4").write(data());  // not newer than the program
  const auto shell = make_shell();
  start_ui(*shell, timer_.timer());
  // No check is scheduled at all, since there is no package to mark.
  EXPECT_THAT(timer_.tasks, IsEmpty());
  EXPECT_TRUE(
      log_.contains(base::log::Level::info, "mendly_desktop_lib::shell::ui_serve", "web UI: built in"));
}

}  // namespace
}  // namespace mendly::app::shell
