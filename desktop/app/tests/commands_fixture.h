#pragma once
// The command surface as the program wires it: the headless shell with the program's own windows
// and permission set, the real Core and AgentClient of an AgentTest (its events going to the
// shell's windows through forward_core_event), and the dispatcher registered with the shell.
// The simulated PC's shell port is one whose record the test reads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent_fixture.h"
#include "app_context_fixture.h"
#include "mendly/app/commands/invoke_handler.h"
#include "mendly/app/core/connection/core_events.h"
#include "mendly/app/shell/headless_shell.h"
#include "mendly/platform/sim/sim_shell.h"

namespace mendly::app::core::testing {

class CommandsTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    pc_ = open_sim(platform::sim::SimPcBuilder().user("ana"));
    ASSERT_NE(pc_, nullptr);
    // The shell, with the processes and the clipboard that Windows' screen clipping works with.
    const platform::Platform sim = platform::sim::make_sim_platform(*pc_);
    core_->runner.ports.shell = sim.shell;
    core_->runner.ports.process_table = sim.process_table;
    core_->runner.ports.clipboard = sim.clipboard;

    shell::HeadlessOptions options{.config = program_test_context()};
    // No update endpoint here, so no command reaches the network; the updater's own tests talk to
    // devservice.
    options.config.updater.endpoints.clear();
    options.command_wait = std::chrono::milliseconds(5'000);
    shell_ = std::make_shared<shell::HeadlessShell>(std::move(options));
    ASSERT_TRUE(shell_->start({}).has_value());

    // The client of the program: its core events go to the shell's windows.
    client_->shut_down();
    client_ = new_agent_client(shared_core_, core_event_sink(shell_),
                               {.ws_url = "ws://127.0.0.1:1/ws", .app_version = "0.4.4"}, runtime_->handle(),
                               actions_);
    client_->with_session([this](SessionState& state) {
      state.new_id = [this]() -> base::Result<std::string> { return test_id(++client_ids_); };
    });
    (void)shell_->state().manage(shared_core_);
    (void)shell_->state().manage(client_);
    manage_shell_handle(shell_);
    shell_->set_command_dispatcher(invoke_handler);
  }

  std::vector<std::string> catalog_functions() override {
    auto functions = AgentTest::catalog_functions();
    functions.push_back(agent_function("system.health_scan", "check"));
    return functions;
  }

  void TearDown() override {
    AgentTest::TearDown();
    set_ui_language(UiLanguage::en);
  }

  shell::CommandAnswer invoke(std::string_view name, const nlohmann::json& payload = nlohmann::json::object(),
                              std::string_view window = shell::kMainWindow,
                              shell::PageOrigin origin = shell::PageOrigin::local()) {
    return shell_->invoke(name, payload, window, std::move(origin));
  }

  // The names of the events a window received, in order.
  std::vector<std::string> event_names(std::string_view window) const {
    std::vector<std::string> names;
    for (const auto& event : shell_->events_received(window)) names.push_back(event.name);
    return names;
  }

  std::vector<std::string> opened() const {
    std::vector<std::string> targets;
    for (const auto& record : platform::sim::read_shell_log(pc_->root())) {
      if (record.verb == "open") targets.push_back(record.target);
    }
    return targets;
  }

  std::shared_ptr<platform::sim::SimPc> pc_;
  std::shared_ptr<shell::HeadlessShell> shell_;
};

}  // namespace mendly::app::core::testing
