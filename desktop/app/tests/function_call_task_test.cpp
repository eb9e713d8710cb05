// One task per function call: the run on the blocking pool, its outcome handed back to the
// session with the undo record of that very run, failures as "run_failed", late outcomes
// dropped, and slow runs that never hold back a later one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>

#include "agent_fixture.h"
#include "mendly/app/core/session/permission_modes.h"
#include "mendly/app/core/undo_records.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs wait here until `expected` of them are inside at once.
class Meeting {
 public:
  explicit Meeting(int expected) : expected_(expected) {}
  void arrive() {
    std::unique_lock lock(mutex_);
    ++inside_;
    changed_.notify_all();
    met_ = changed_.wait_for(lock, kThreadWaitLimit, [this] { return inside_ >= expected_; }) || met_;
  }
  bool met() {
    std::lock_guard lock(mutex_);
    return met_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const int expected_;
  int inside_ = 0;
  bool met_ = false;
};

class FunctionCallTask : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    say_hello();
    (void)client_->start_new_problem("Printer", ProblemSource::bar, {});
    service_acknowledges();
    (void)take_sent();
  }

  // The call has left `running`.
  bool settled(std::string_view call_id) {
    return wait_until([&] {
      const auto phase = call_phase(call_id);
      return phase && *phase != CallPhase::running && *phase != CallPhase::approved;
    });
  }

  // An action the printer group's `auto` lets through, confirmed by the service.
  void run_action(std::string_view call_id, nlohmann::json params) {
    service_calls(call_id, "printer.clear", std::move(params));
    service_proceeds(call_id);
  }

  // The message the outbox is given after the entry changed: waits until one holds `part`,
  // and answers everything sent meanwhile.
  std::vector<std::string> sent_until(std::string_view part) {
    std::vector<std::string> sent;
    const bool found = wait_until([&] {
      for (auto& message : take_sent()) sent.push_back(std::move(message));
      return std::ranges::any_of(sent,
                                 [&](const std::string& m) { return m.find(part) != std::string::npos; });
    });
    EXPECT_TRUE(found) << part;
    return sent;
  }

  std::optional<std::int64_t> undo_id_of(std::string_view call_id) {
    return client_->with_session([&](SessionState& s) -> std::optional<std::int64_t> {
      const CallEntry* call = s.problem ? find_call(s.problem->entries, call_id) : nullptr;
      return call != nullptr ? call->undo_id : std::nullopt;
    });
  }
};

TEST_F(FunctionCallTask, ACheckThatChangesNothingEndsWithoutAnUndoRecord) {
  auto check = script("disk.check", {nlohmann::json{{"free_gb", 12}}});
  std::atomic<bool> on_task_thread{true};
  check->during = [&] { on_task_thread = client_->runtime().on_task_thread(); };
  service_calls("c1", "disk.check");
  ASSERT_TRUE(settled("c1"));
  EXPECT_FALSE(on_task_thread) << "a function must never run on the task thread";
  EXPECT_EQ(call_phase("c1"), CallPhase::ok);
  EXPECT_EQ(undo_id_of("c1"), std::nullopt);
  EXPECT_THAT(
      sent_until("function_result"),
      ElementsAre(fmt::format(
          R"({{"type":"function_result","problem_id":"{}","call_id":"c1","status":"ok","result":{{"free_gb":12}},"duration_ms":0}})",
          current_problem_id())));
}

// Two runs of one changing function that end together: each line keeps the undo record its
// own run wrote (the newest row naming the function would be the other run's half the time).
TEST_F(FunctionCallTask, TwoRunsOfOneFunctionEachKeepTheirOwnUndoRecord) {
  ASSERT_TRUE(set_permission_mode(core_->store, PermissionGroup::printer, PermissionMode::auto_).has_value());
  Meeting both(2);
  auto tool = script("printer.clear");
  tool->during = [&] { both.arrive(); };
  run_action("c1", nlohmann::json{{"name", "first"}});
  run_action("c2", nlohmann::json{{"name", "second"}});
  ASSERT_TRUE(settled("c1") && settled("c2"));
  EXPECT_TRUE(both.met()) << "the two runs did not overlap";
  for (const auto& [call, name] : {std::pair{"c1", "first"}, std::pair{"c2", "second"}}) {
    SCOPED_TRACE(call);
    const auto undo_id = undo_id_of(call);
    ASSERT_TRUE(undo_id.has_value());
    auto record = store_read_undo(core_->store, *undo_id);
    ASSERT_TRUE(record.has_value() && record->has_value());
    EXPECT_EQ((*record)->data.at("params").at("name"), name);
  }
}

TEST_F(FunctionCallTask, OutcomesOtherThanOkKeepNoUndoRecord) {
  ASSERT_TRUE(set_permission_mode(core_->store, PermissionGroup::printer, PermissionMode::auto_).has_value());
  struct Case {
    const char* note;
    functions::ToolResult outcome;
    CallPhase phase;
    const char* sent;
  };
  const Case cases[] = {
      // A built-in tool answers a result or an error; denied and timeout come from the runner and the
      // session, whose own tests cover them.
      {"error",
       std::unexpected(functions::make_tool_error("spooler_down", "The print spooler does not answer.")),
       CallPhase::error,
       R"("status":"error","error":{"code":"spooler_down","message":"The print spooler does not answer."}})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const std::string call = fmt::format("c{}", ++n);
    (void)script("printer.clear", {c.outcome});
    run_action(call, nlohmann::json::object());
    ASSERT_TRUE(settled(call));
    EXPECT_EQ(call_phase(call), c.phase);
    EXPECT_EQ(undo_id_of(call), std::nullopt);
    EXPECT_THAT(sent_until("function_result"), Contains(HasSubstr(c.sent)));
  }
}

TEST_F(FunctionCallTask, AToolThatThrowsEndsAsAFailedCall) {
  // The runner catches a throwing built-in tool, so the call ends in its error and the task lives on.
  auto tool = script("disk.check");
  tool->during = [] { throw std::runtime_error("the tool fell over"); };
  service_calls("c1", "disk.check");
  ASSERT_TRUE(settled("c1"));
  const std::string error =
      R"("error":{"code":"tool_failed","message":"disk.check stopped because of an unexpected problem, so it gave no result."})";
  EXPECT_THAT(call_json("c1"), HasSubstr(std::string(R"("phase":"error",)") + error));
  EXPECT_THAT(sent_until("function_result"), Contains(HasSubstr(error)));
}

TEST_F(FunctionCallTask, AnOutcomeAfterTheProblemChangedIsDropped) {
  std::unique_lock held(gate_);
  std::atomic<bool> started{false};
  auto tool = script("disk.check");
  tool->during = [&] {
    started = true;
    std::lock_guard wait(gate_);
  };
  service_calls("c1", "disk.check");
  ASSERT_TRUE(wait_until([&] { return started.load(); }));
  // The user starts over; the new problem's service side happens to use the same call id.
  (void)client_->start_new_problem("Something else", ProblemSource::bar, {});
  service_acknowledges();
  (void)script("ui.ask");
  service_calls("c1", "ui.ask");
  (void)take_sent();
  const std::string line = call_json("c1");
  held.unlock();
  // The run ends and its task hands the outcome back: once nothing but the test holds the
  // client, the hand-back has run (the runtime was never stopped, so nothing was dropped).
  ASSERT_TRUE(wait_until([&] { return client_.use_count() == 1; }));
  EXPECT_THAT(take_sent(), Not(Contains(HasSubstr("function_result"))));
  EXPECT_EQ(call_json("c1"), line) << "the new problem's line is left as it was";
}

// Starting with two threads: three slow runs at once, each waiting for the others, all end.
TEST_F(FunctionCallTask, OneSlowRunMoreThanThePoolStartsWithStillRuns) {
  Meeting three(3);
  auto tool = script("disk.check");
  tool->during = [&] { three.arrive(); };
  for (const char* call : {"c1", "c2", "c3"}) service_calls(call, "disk.check");
  for (const char* call : {"c1", "c2", "c3"}) {
    ASSERT_TRUE(settled(call)) << call;
    EXPECT_EQ(call_phase(call), CallPhase::ok);
  }
  EXPECT_TRUE(three.met());
}

TEST_F(FunctionCallTask, ACallNoTaskCanStartForEndsAtOnce) {
  runtime_->stop();
  service_calls("c1", "disk.check");
  EXPECT_EQ(call_phase("c1"), CallPhase::error);
  EXPECT_THAT(call_json("c1"), HasSubstr(R"("code":"run_failed")"));
}

}  // namespace
}  // namespace mendly::app::core::testing
