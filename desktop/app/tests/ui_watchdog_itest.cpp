// The front end's start-up through the whole setup hook, on a simulated PC with a signed package
// in its roaming application data and a watchdog of a few milliseconds on the program's runtime.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "app_context_fixture.h"
#include "mendly/app/commands/invoke_handler.h"
#include "mendly/app/core/runtime.h"
#include "mendly/app/core/ui_language.h"
#include "mendly/app/setup_app.h"
#include "mendly/app/shell/headless_shell.h"
#include "mendly/app/shell/ui_serve.h"
#include "mendly/app/sim_start.h"
#include "mendly/base/log.h"
#include "sim_pc_fixture.h"
#include "ui_package_fixture.h"

namespace mendly::app {
namespace {

namespace fs = std::filesystem;
using app::testing::package_trusted_keys;
using app::testing::UiPackageBuilder;

// Runs whole program starts against one simulated PC and checks which front end each start serves.
// A start reads the package from the data folder, serves its page and schedules a watchdog on the
// real runtime. If ui_ready does not come in time, a .failed file is left in the package folder,
// and that file is what carries the result to the next start. The package must therefore be
// written before start() is called, and two starts in one test share the same data folder.
constexpr std::string_view kPackageIndex = "<!doctype html><title>package 0.5.0</title>";

class UiStartItest : public ::testing::Test {
 protected:
  // The ASSERTs stop here if the PC or its data folder is missing, since the test bodies would
  // otherwise run with an empty path.
  void SetUp() override {
    auto pc = platform::sim::SimPcBuilder().user("ana").open(dir_.path() / "pc");
    ASSERT_TRUE(pc.has_value()) << pc.error().message;
    pc_ = std::move(*pc);
    windows_ = platform::sim::make_sim_platform(*pc_);
    const auto data = sim_app_data_dir(*pc_);
    ASSERT_TRUE(data.has_value());
    data_ = *data;
  }
  void TearDown() override { core::set_ui_language(core::UiLanguage::en); }

  // One start of the program as lib.cpp makes it: the run's UiServer and the mendui scheme, then
  // the setup hook with a watchdog of `wait`.
  std::shared_ptr<shell::HeadlessShell> start(std::chrono::milliseconds wait) {
    shell::HeadlessOptions options{.config = program_test_context()};
    options.app_data_dir = data_;
    options.resource_dir = fs::path(MENDLY_RUNTIME_DIR);
    // Each start gets its own shell and UiServer, so nothing held in memory passes from one start
    // to the next. The server, scheme and dispatcher are set before shell->start because the setup
    // hook runs inside it.
    auto shell = std::make_shared<shell::HeadlessShell>(std::move(options));
    (void)shell->state().manage(std::make_shared<shell::UiServer>(package_trusted_keys(), "0.4.4"));
    EXPECT_TRUE(shell
                    ->register_scheme(shell::kUiScheme,
                                      [](shell::Shell& app, const shell::SchemeRequest& request) {
                                        return shell::serve_ui_request(app, request);
                                      })
                    .has_value());
    shell->set_command_dispatcher(invoke_handler);
    // Kept in a member, not a local, so the context outlives this call. A second start overwrites
    // it.
    context_ = SetupContext{.windows = windows_,
                            .args = {},
                            .app = shell,
                            .dev_shared_dir = dir_.path() / "none",
                            .runtime = runtime_.handle(),
                            .ui_limits = {.start_wait = wait}};
    EXPECT_TRUE(shell->start([this](shell::Shell& app) { return setup_app(app, context_); }).has_value());
    return shell;
  }

  // A failed fetch is recorded as a test failure and gives an empty string, so the caller's
  // comparison fails too instead of reading a missing response.
  static std::string page(shell::HeadlessShell& shell) {
    const auto response = shell.fetch("http://mendui.localhost/index.html");
    EXPECT_TRUE(response.has_value());
    return response ? std::string(response->body.begin(), response->body.end()) : std::string();
  }

  test_support::TempFolder dir_;
  std::shared_ptr<platform::sim::SimPc> pc_;
  platform::Platform windows_;
  fs::path data_;
  SetupContext context_;
  // Declared before runtime_ and so destroyed after it: a task that logs while the runtime stops
  // still finds the sink.
  base::log::CaptureSink log_;
  core::Runtime runtime_;  // stopped and joined first, before the folders go
};

TEST_F(UiStartItest, APackageThatNeverReportsIsSkippedByTheNextStart) {
  const fs::path package =
      UiPackageBuilder("0.5.0").file("index.html", std::string(kPackageIndex)).write(data_);

  const auto first = start(std::chrono::milliseconds(50));
  EXPECT_EQ(page(*first), kPackageIndex);
  EXPECT_EQ(first->invoke("ui_status", nlohmann::json::object()),
            shell::CommandAnswer(nlohmann::json{{"active", "0.5.0"}, {"pending", nullptr}}));

  // The screens never call ui_ready: the watchdog marks the package.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The marker is written from the runtime at a time the test does not control, so it is polled.
  // The ten-second limit turns a missing marker into a failure instead of a hang.
  while (!fs::exists(package / ".failed") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Stops the test here, because the second start means nothing without the marker.
  ASSERT_TRUE(fs::exists(package / ".failed"));
  // The package stays in use for the rest of this run.
  EXPECT_EQ(page(*first), kPackageIndex);

  // The first shell is still alive. The new one finds the marker on disk and serves the built-in
  // page.
  const auto second = start(std::chrono::milliseconds(50));
  const std::string builtin = page(*second);
  EXPECT_NE(builtin, kPackageIndex);
  EXPECT_THAT(builtin, ::testing::HasSubstr("<title>Mendly</title>"));
  EXPECT_EQ(second->invoke("ui_status", nlohmann::json::object()),
            shell::CommandAnswer(nlohmann::json{{"active", "built-in"}, {"pending", nullptr}}));
  EXPECT_TRUE(log_.contains(base::log::Level::warn, "mendly_desktop_lib::shell::ui_package",
                            "ignoring UI package 0.5.0: its screens did not start last time"));
}

TEST_F(UiStartItest, ScreensThatReportKeepThePackage) {
  const fs::path package =
      UiPackageBuilder("0.5.0").file("index.html", std::string(kPackageIndex)).write(data_);
  // Longer than the 50 ms above, to give the ui_ready call below time to arrive before the
  // watchdog fires.
  const auto shell = start(std::chrono::milliseconds(300));
  EXPECT_EQ(shell->invoke("ui_ready", nlohmann::json::object(), "main"),
            shell::CommandAnswer(nlohmann::json(nullptr)));
  // Twice the 300 ms wait. Checking earlier would find no marker even if the report had been
  // ignored.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the watchdog's wait
  EXPECT_FALSE(fs::exists(package / ".failed"));
  EXPECT_EQ(page(*shell), kPackageIndex);
  EXPECT_TRUE(log_.contains(base::log::Level::info, "mendly_desktop_lib::shell::ui_updates",
                            "the screens reported in"));
}

}  // namespace
}  // namespace mendly::app
