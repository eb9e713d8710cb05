// Installing, checking and removing the helper from the app on a tiny simulated PC: the PC's
// elevation prompt starts the real mendly-helper, whose service its SCM then runs; an admin
// function goes from run_function_call through the service and back.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helper_pc_fixture.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/function_run.h"
#include "mendly/app/core/helper/helper_setup.h"
#include "mendly/platform/sim/sim_shell.h"

namespace mendly::app::core {
namespace {

using namespace std::chrono_literals;
using platform::sim::PromptAnswer;
using testing::kHelper;

// This text comes back as the status detail and as the error of both install and uninstall. It is
// also pasted unescaped into the expected JSON, so it must hold no character that JSON would
// escape.
const std::string kProgramFiles =
    "The helper needs Mendly installed for everyone, in Program Files: install Mendly from "
    "https://mendly.example.";

// Calling open() first is a must: pc_, windows_ and core_ are null or empty until then. The
// derived member core_ is destroyed before the fixture's members, so the database is let go while
// folder_ still exists.
class HelperSetupTest : public testing::HelperPcTest {
 protected:
  // The path given here decides which folder counts as the app's own. A failed ASSERT leaves only
  // this function, so core_ stays null while the test body goes on.
  void open(std::optional<std::string> desktop = std::string(testing::kDesktop)) {
    open_pc({{"MENDLY_HELPER_PEER_POLICY", "dev"}}, std::move(desktop));
    auto core = open_core((folder_.path() / "mendly.sqlite").string(), windows_);
    ASSERT_TRUE(core) << core.error().text();
    core_ = std::make_unique<Core>(std::move(*core));
  }

  // Reads the log afresh on each call, so entries accumulate over a test; an empty result means
  // that no elevated start was asked for.
  std::vector<platform::sim::ShellRecord> prompts() const {
    return platform::sim::read_shell_log(pc_->root());
  }

  std::unique_ptr<Core> core_;
};

TEST_F(HelperSetupTest, OutsideProgramFilesNothingIsElevated) {
  open("C:\\Other\\mendly-desktop.exe");
  // A helper beside the desktop program makes its location the only ground for refusal. Without it
  // this would be the not_found case of the next test.
  ASSERT_TRUE(
      platform::sim::install_into_pc(pc_->paths(), MENDLY_HELPER_PROGRAM, "C:\\Other\\mendly-helper.exe"));
  const HelperStatus status = helper_status(*core_);
  EXPECT_EQ(status, (HelperStatus{HelperState::unsupported, false, kProgramFiles}));
  EXPECT_EQ(helper_status_json(status),
            R"({"state":"unsupported","reachable":false,"detail":")" + kProgramFiles + "\"}");
  EXPECT_EQ(helper_install(*core_), std::unexpected(kProgramFiles));
  // Removal makes the same check: a copy the user can replace is never started elevated.
  EXPECT_EQ(helper_uninstall(windows_), std::unexpected(kProgramFiles));
  EXPECT_THAT(prompts(), ::testing::IsEmpty());
}

TEST_F(HelperSetupTest, WithoutTheHelperProgramThereIsNothingToSetUp) {
  // open_pc still installs a helper in Program Files, yet the state is not_found: the lookup goes
  // by the folder of the running desktop program.
  open("C:\\Empty\\mendly-desktop.exe");
  const HelperStatus status = helper_status(*core_);
  // An absent detail leaves its key out of the JSON altogether, rather than giving null.
  EXPECT_EQ(helper_status_json(status), R"({"state":"not_found","reachable":false})");
  EXPECT_EQ(helper_install(*core_),
            std::unexpected(std::string("Mendly's helper is missing from this copy of the app.")));
  EXPECT_THAT(prompts(), ::testing::IsEmpty());
}

TEST_F(HelperSetupTest, WhatThePromptAndTheHelperSayBecomesTheUsersSentence) {
  open();
  struct Case {
    const char* note;
    platform::sim::ElevationPrompt prompt;
    std::string error;
  };
  const Case cases[] = {
      {"the user says No", {PromptAnswer::decline}, "You chose No when Windows asked, so nothing changed."},
      {"Windows cannot start it",
       {PromptAnswer::fail, 2},
       "Windows could not start Mendly's helper: The system cannot find the file specified. (os error 2)"},
      {"no process to wait for", {PromptAnswer::no_handle}, "Windows did not say how the helper did."},
      {"no end within the wait", {PromptAnswer::hang}, "Setting up Mendly's helper took too long."},
  };
  // Each turn replaces the prompt's answer. The wait of 50 ms keeps the hanging case short; none
  // of the four answers lets a helper run to its end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    ASSERT_TRUE(platform::sim::set_elevation_prompt(pc_->root(), c.prompt));
    EXPECT_EQ(helper_install(*core_, {.elevated_wait = 50ms}), std::unexpected(c.error));
  }
  EXPECT_FALSE(platform::sim::read_sim_service(pc_->root(), "MendlyHelper"));

  // A helper program that fails: its exit code is all the app reads.
  ASSERT_TRUE(platform::sim::set_elevation_prompt(pc_->root(), {PromptAnswer::accept}));
  std::filesystem::remove(real(kHelper));
  test_support::write_file(real(kHelper), "#!/bin/sh\nexit 1\n");
  // The simulated PC starts the real file, so the script needs its execute bit. Its exit status 1
  // is the number in the expected sentence.
  ASSERT_EQ(::chmod(real(kHelper).c_str(), 0755), 0);
  EXPECT_EQ(helper_install(*core_),
            std::unexpected(std::string("Mendly's helper could not be set up (code 1).")));
}

TEST_F(HelperSetupTest, InstalledFromProgramFilesTheHelperRunsAdminFunctionsUntilItIsRemoved) {
  open();
  auto catalog =
      install_catalog({{.id = "disk.repair",
                        .script = R"(printf '{"repaired":"%s"}' "$MDY_PARAM_DRIVE")",
                        .params = {{"type", "object"}, {"properties", {{"drive", {{"type", "string"}}}}}}}});
  // A catalog that does not load also gives nullopt, but install_catalog has then already recorded
  // a failure, which the skip does not hide.
  if (!catalog) GTEST_SKIP() << "this build has no development key to sign with";
  core_->catalog = std::move(*catalog);
  EXPECT_EQ(helper_status(*core_), (HelperStatus{HelperState::not_registered, false, std::nullopt}));
  EXPECT_EQ(
      run_function_call(*core_, {.call_id = "c0", .function = "disk.repair", .params = {{"drive", "C:"}}},
                        Record::no),
      common::error_outcome("helper_not_installed", "This needs the admin helper, which is not installed."));

  // Reachability is measured before the install.
  EXPECT_EQ(helper_install(*core_), (HelperStatus{HelperState::enabled, false, std::nullopt}));
  // Exactly one entry also proves that the refused function call above raised no prompt of its
  // own.
  EXPECT_THAT(prompts(),
              ::testing::ElementsAre(::testing::Field(&platform::sim::ShellRecord::parameters, "--install")));
  EXPECT_EQ(prompts()[0].target, kHelper);
  EXPECT_EQ(helper_status(*core_), (HelperStatus{HelperState::enabled, true, std::nullopt}));

  auto ran = run_function_call(
      *core_, {.call_id = "c1", .function = "disk.repair", .params = {{"drive", "C:"}}}, Record::no);
  ASSERT_TRUE(ran.is_ok()) << common::outcome_debug_text(ran);
  EXPECT_EQ(ran.ok()->result, (nlohmann::json{{"repaired", "C:"}}));

  // Stopped but installed reads as not registered, as a missing one does.
  ASSERT_TRUE(platform::sim::mark_elevated(*pc_->processes()));
  // The test talks to the service manager directly here, in place of the app, to stop the service
  // without removing it.
  auto manager = windows_.services->open_manager(platform::manager_access::connect).value();
  auto service = manager->open_service("MendlyHelper", platform::service_access::all).value();
  ASSERT_TRUE(service->control(platform::service_control::stop));
  // The stop is only a request, so the state is polled: 500 turns of 10 ms, about five seconds at
  // most. If it never stops, the status check below fails.
  for (int i = 0; i < 500 && service->query_status()->current_state != platform::service_state::stopped;
       ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(helper_status(*core_).state, HelperState::not_registered);

  EXPECT_EQ(helper_uninstall(windows_), (HelperStatus{HelperState::not_registered, false, std::nullopt}));
  EXPECT_FALSE(platform::sim::read_sim_service(pc_->root(), "MendlyHelper"));
  // Install and uninstall account for both prompts; the status checks, the function call and the
  // stop added none.
  EXPECT_EQ(prompts().size(), 2u);
  EXPECT_EQ(prompts()[1].parameters, "--uninstall");
}

}  // namespace
}  // namespace mendly::app::core
