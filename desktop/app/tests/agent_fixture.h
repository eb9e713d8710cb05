#pragma once
// An AgentClient on a SessionTest's Core with the program's real runtime (two blocking threads
// to begin with), the real session, privacy filter and store. Fakes only where nothing real
// exists yet: the event sink records what the main window would get, and control actions are
// the test's own (by default the real ones, on the test's PC, with short waits).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mendly/app/core/connection/agent_client.h"
#include "mendly/app/core/connection/function_call_task.h"
#include "mendly/app/core/runtime.h"
#include "quick_control.h"
#include "session_fixture.h"
#include "wait_until.h"

namespace mendly::app::core::testing {

// The main window's side: every core event as written, in order, from any thread.
class RecordingSink {
 public:
  EventSink sink() {
    return std::make_shared<const std::function<void(const CoreEvent&)>>([this](const CoreEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(write_core_event(event));
    });
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> of_kind(std::string_view kind) const {
    std::vector<std::string> out;
    for (auto& e : events()) {
      if (e.starts_with(fmt::format(R"({{"kind":"{}")", kind))) out.push_back(e);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// A built-in tool whose answers the test scripts: each run takes the next answer, then `then`.
struct ScriptedTool {
  std::mutex mutex;
  std::deque<functions::ToolResult> answers;
  functions::ToolResult then = nlohmann::json::object();
  std::function<void()> during;  // runs inside each run, before it answers
  int runs = 0;
};

// The registry's side of a ScriptedTool, which the test keeps.
class ScriptedBuiltin final : public functions::BuiltinFunction {
 public:
  explicit ScriptedBuiltin(std::shared_ptr<ScriptedTool> tool) : tool_(std::move(tool)) {}
  functions::ToolResult run(const platform::Platform&, const nlohmann::json&) const override {
    if (tool_->during) tool_->during();
    std::lock_guard lock(tool_->mutex);
    ++tool_->runs;
    if (tool_->answers.empty()) return tool_->then;
    functions::ToolResult next = tool_->answers.front();
    tool_->answers.pop_front();
    return next;
  }

 private:
  std::shared_ptr<ScriptedTool> tool_;
};

// A catalog function as the session tests write them, with a schema that takes any parameters.
inline std::string agent_function(std::string_view id, std::string_view kind, std::string_view group = "",
                                  std::string_view extra = "") {
  return session_function(id, kind, kind == "action" ? "low" : "none", group, extra);
}

class AgentTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    use_catalog(catalog_functions());
    shared_core_ = std::shared_ptr<Core>(core_.get(), [](Core*) {});
    runtime_ = std::make_unique<Runtime>(RuntimeOptions{.blocking_threads = 2});
    make_client();
  }

  void TearDown() override {
    if (client_) client_->shut_down();
    if (runtime_) runtime_->stop();
    client_.reset();
    CONTROL_ACTIVE = false;
  }

  virtual std::vector<std::string> catalog_functions() {
    return {
        agent_function("disk.check", "check"),
        agent_function("ui.ask", "ui"),
        agent_function("printer.clear", "action", "printer", R"("undo":{"strategy":"snapshot","note":"N"})"),
        agent_function("network.status", "check"),
        agent_function("network.wifi_details", "check"),
        agent_function("network.wifi_power_cycle", "action", "network"),
        agent_function("network.renew_address", "action", "network"),
        agent_function("network.ping", "check"),
        agent_function("network.dns_test", "check"),
        agent_function("network.flush_dns", "action", "network"),
        agent_function("ui.show_steps", "ui"),
    };
  }

  void make_client(ConnectionConfig config = {.ws_url = "ws://127.0.0.1:1/ws", .app_version = "0.4.4"}) {
    if (!actions_) actions_ = quick_control_actions(core_->runner.ports);
    client_ = new_agent_client(shared_core_, sink_.sink(), std::move(config), runtime_->handle(), actions_);
    client_->with_session([this](SessionState& state) {
      state.new_id = [this]() -> base::Result<std::string> { return test_id(++client_ids_); };
    });
  }

  // The tool `id` answers from the script from now on.
  std::shared_ptr<ScriptedTool> script(const std::string& id, std::vector<functions::ToolResult> answers = {},
                                       functions::ToolResult then = nlohmann::json::object()) {
    auto tool = std::make_shared<ScriptedTool>();
    tool->answers.assign(answers.begin(), answers.end());
    tool->then = std::move(then);
    functions::register_builtin(core_->runner.builtins, id, std::make_unique<ScriptedBuiltin>(tool));
    return tool;
  }

  // What the outbox holds now, written as the loop would write it, oldest first.
  std::vector<std::string> take_sent() {
    std::vector<std::string> out;
    auto receiver = client_->outbox().try_take_receiver();
    EXPECT_TRUE(receiver.has_value());
    if (!receiver) return out;
    while (auto message = receiver->try_receive()) out.push_back(write_client_message(*message));
    return out;
  }

  // The service says hello; the connection is online.
  void say_hello() {
    (void)client_->dispatch_server_message(
        server(ServerMessage::HelloOk{.protocol = 1,
                                      .server_version = "1.0",
                                      .user = {.email = "ana@example.test"},
                                      .catalog_version = std::string("7"),
                                      .features = std::vector<std::string>{"stop_turn"}}));
  }

  std::string current_problem_id() {
    return client_->with_session(
        [](SessionState& s) { return s.problem ? s.problem->problem_id : std::string(); });
  }
  std::int64_t current_next_seq() {
    return client_->with_session([](SessionState& s) { return s.problem ? s.problem->last_seq + 1 : 1; });
  }
  // The call line of the current problem, as JSON ("(none)" when there is none).
  std::string call_json(std::string_view call_id) {
    return client_->with_session([&](SessionState& s) {
      const CallEntry* call = s.problem ? find_call(s.problem->entries, call_id) : nullptr;
      return call != nullptr ? entry_json(Entry{*call}) : std::string("(none)");
    });
  }
  std::optional<CallPhase> call_phase(std::string_view call_id) {
    return client_->with_session([&](SessionState& s) -> std::optional<CallPhase> {
      const CallEntry* call = s.problem ? find_call(s.problem->entries, call_id) : nullptr;
      if (call == nullptr) return std::nullopt;
      return call->phase;
    });
  }
  // The problem opened by the service for the current problem, with the next seq.
  void service_acknowledges() {
    (void)client_->dispatch_server_message(
        ServerMessage{ServerMessage::ProblemStarted{current_problem_id(), current_next_seq()}});
  }
  void service_calls(std::string_view call_id, std::string_view function,
                     nlohmann::json params = nlohmann::json::object()) {
    (void)client_->dispatch_server_message(
        ServerMessage{ServerMessage::FunctionCall{.problem_id = current_problem_id(),
                                                  .seq = current_next_seq(),
                                                  .call_id = std::string(call_id),
                                                  .function = std::string(function),
                                                  .params = std::move(params)}});
  }
  void service_proceeds(std::string_view call_id) {
    (void)client_->dispatch_server_message(ServerMessage{ServerMessage::CallProceed{
        .problem_id = current_problem_id(), .seq = current_next_seq(), .call_id = std::string(call_id)}});
  }

  std::optional<StoredConversation> stored(std::string_view id) {
    auto read = store_read_conversation(core_->store, id);
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().text());
    return read ? *read : std::nullopt;
  }

  // Tools that must wait for the test lock this; it outlives every run (the runtime stops in
  // TearDown, before it goes).
  std::mutex gate_;
  std::shared_ptr<Core> shared_core_;
  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<ControlActions> actions_;
  RecordingSink sink_;
  std::shared_ptr<AgentClient> client_;
  int client_ids_ = 0;
};

}  // namespace mendly::app::core::testing
