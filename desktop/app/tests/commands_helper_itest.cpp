// The helper commands through the dispatcher on a tiny simulated PC with Mendly in Program Files:
// the PC's elevation prompt starts the real mendly-helper, whose service its SCM then runs.
// helper_install and helper_uninstall wait on the runtime's blocking pool, never on the loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_context_fixture.h"
#include "helper_pc_fixture.h"
#include "mendly/app/commands/invoke_handler.h"
#include "mendly/app/core/connection/agent_client.h"
#include "mendly/app/core/connection/core_events.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/runtime.h"
#include "mendly/app/shell/headless_shell.h"
#include "mendly/platform/sim/sim_shell.h"
#include "quick_control.h"

namespace mendly::app::core {
namespace {

using platform::sim::PromptAnswer;

// Takes the helper through install, status and removal by command, and checks the answers against
// what the simulated PC recorded. SetUp works in order of dependence: the PC, the core with its
// database in the test folder, the shell, then the client whose events go to that shell. Core and
// client are put in the shell's state before the dispatcher is set. TearDown shuts the client down
// and stops the runtime before the base fixture's own TearDown, so their work ends first.
class CommandsHelperItest : public testing::HelperPcTest {
 protected:
  void SetUp() override {
    open_pc({{"MENDLY_HELPER_PEER_POLICY", "dev"}});
    auto opened = open_core((folder_.path() / "mendly.sqlite").string(), windows_);
    ASSERT_TRUE(opened) << opened.error().text();
    core_ = std::make_shared<Core>(std::move(*opened));
    shell::HeadlessOptions options{.config = program_test_context()};
    shell_ = std::make_shared<shell::HeadlessShell>(std::move(options));
    ASSERT_TRUE(shell_->start({}).has_value());
    client_ = new_agent_client(core_, core_event_sink(shell_), ConnectionConfig{.app_version = "0.4.4"},
                               runtime_.handle(), testing::quick_control_actions(core_->runner.ports));
    (void)shell_->state().manage(core_);
    (void)shell_->state().manage(client_);
    manage_shell_handle(shell_);
    shell_->set_command_dispatcher(invoke_handler);
  }
  void TearDown() override {
    // A failed assertion in SetUp leaves client_ null, and TearDown still runs after it.
    if (client_) client_->shut_down();
    runtime_.stop();
    HelperPcTest::TearDown();
  }

  // With a single blocking thread, the blocking bodies run one after another.
  Runtime runtime_{RuntimeOptions{.blocking_threads = 1}};
  std::shared_ptr<Core> core_;
  std::shared_ptr<shell::HeadlessShell> shell_;
  std::shared_ptr<AgentClient> client_;
};

TEST_F(CommandsHelperItest, InstallAndRemoveGoThroughThePromptAndAnswerTheStatus) {
  const auto status = [this] { return shell_->invoke("helper_status", nlohmann::json::object()); };
  EXPECT_EQ(status(), nlohmann::json::parse(R"({"state":"not_registered","reachable":false})"));

  ASSERT_TRUE(platform::sim::set_elevation_prompt(pc_->root(), {PromptAnswer::decline}));
  // Declining the prompt is an error whose text is meant for the user, not a status answer.
  EXPECT_EQ(shell_->invoke("helper_install", nlohmann::json::object()),
            std::unexpected(nlohmann::json("You chose No when Windows asked, so nothing changed.")));

  // No further answer is set before the removal below, which goes through as well.
  ASSERT_TRUE(platform::sim::set_elevation_prompt(pc_->root(), {PromptAnswer::accept}));
  // Reachability is measured before the install.
  EXPECT_EQ(shell_->invoke("helper_install", nlohmann::json::object()),
            nlohmann::json::parse(R"({"state":"enabled","reachable":false})"));
  // A fresh status call finds the helper reachable, which the install's own answer could not yet
  // report.
  EXPECT_EQ(status(), nlohmann::json::parse(R"({"state":"enabled","reachable":true})"));

  EXPECT_EQ(shell_->invoke("helper_uninstall", nlohmann::json::object()),
            nlohmann::json::parse(R"({"state":"not_registered","reachable":false})"));
  // Looks at the PC itself, so a removal that merely answered "not_registered" while leaving the
  // service behind would fail.
  EXPECT_FALSE(platform::sim::read_sim_service(pc_->root(), "MendlyHelper"));
  std::vector<std::string> switches;
  for (const auto& record : platform::sim::read_shell_log(pc_->root())) switches.push_back(record.parameters);
  // The declined attempt is in the log too, which is why "--install" stands there twice. The
  // status calls leave no record.
  EXPECT_THAT(switches, ::testing::ElementsAre("--install", "--install", "--uninstall"));
}

}  // namespace
}  // namespace mendly::app::core
