// The service's function calls in the session: the decision by kind, mode and risk, the user's
// decision and answer, the outcome of a run, and the function_result sent for each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mendly/base/log.h"
#include "mendly/base/text.h"
#include "session_fixture.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test starts online with an acknowledged problem, so a call can be delivered straight away.
// Calls go in through call(), the user's choices through take_call_decision and take_call_answer,
// and results through finish(). All of them return effects, which effect_texts turns into lines
// such as "Send {...}" or "RunCall ..." that the tests compare in order, while call_line shows the
// state kept for a call.
class SessionCallsTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    go_online();
    open_problem();
    acknowledge();
  }
  // Writes to the same store that the decision reads, so the mode counts from the next call on. A
  // failed assertion here ends this helper but not the test that called it.
  void set_mode(PermissionGroup group, PermissionMode mode) {
    ASSERT_TRUE(set_permission_mode(core_->store, group, mode).has_value());
  }
};

// Each row delivers one call and checks the phase it lands in and what follows the entry. For
// example, printer.clear with auto_ is approved and sends call_approved, while printer.reset with
// the same mode waits, because its risk is high.
TEST_F(SessionCallsTest, TheDecisionByKindModeAndRisk) {
  struct Case {
    const char* function;
    std::optional<PermissionMode> mode;  // of the function's group (printer for the printer.* ones)
    // Whether the user stopped a turn of the same problem before the call arrives.
    bool after_stop;
    CallPhase phase;
    const char* after;  // the effect after the entry event, "" for none
  };
  const Case cases[] = {
      // Checks run at once, whatever the mode.
      {"disk.check", PermissionMode::never, false, CallPhase::running, "RunCall"},
      {"disk.check", std::nullopt, true, CallPhase::running, "RunCall"},
      // UI functions wait for the user's answer.
      {"ui.ask", PermissionMode::auto_, false, CallPhase::awaiting_answer, ""},
      // Actions follow their group's mode.
      {"printer.clear", PermissionMode::never, false, CallPhase::denied, "not_allowed_by_user"},
      {"printer.reset", PermissionMode::never, false, CallPhase::denied,
       "not_allowed_by_user"},  // never before risk
      {"printer.clear", PermissionMode::ask, false, CallPhase::awaiting_approval, ""},
      {"printer.clear", std::nullopt, false, CallPhase::awaiting_approval, ""},  // never set: ask
      {"printer.clear", PermissionMode::auto_, false, CallPhase::approved, "call_approved"},
      {"printer.reset", PermissionMode::auto_, false, CallPhase::awaiting_approval, ""},  // high risk asks
      {"printer.clear", PermissionMode::auto_, true, CallPhase::awaiting_approval, ""},   // a stop line asks
      {"odd.group", PermissionMode::auto_, false, CallPhase::awaiting_approval, ""},  // not one of the eight
      {"no.group", PermissionMode::auto_, false, CallPhase::awaiting_approval, ""},
  };
  // Numbers the calls c1, c2 and so on, so that every row has its own id.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} mode {} after stop {}", c.function, c.mode ? name_of(*c.mode) : "unset",
                             c.after_stop));
    // A fresh problem for every row, or a stop from one row would make the calls of later rows ask
    // as well.
    open_problem();
    acknowledge();
    // Without this, a row whose mode is unset would find the printer mode that an earlier row
    // stored.
    ASSERT_TRUE(core_->store.lock().connection().execute("DELETE FROM settings").has_value());
    // odd.group names "printers", which is no group: the printer group's mode never reaches it.
    if (c.mode) set_mode(PermissionGroup::printer, *c.mode);
    if (c.after_stop) {
      // Effects that are not empty show that there was something to stop, so the row really tests
      // a call after a stop.
      ASSERT_FALSE(request_stop(state_).empty());
      (void)handle(ServerMessage{ServerMessage::TurnStopped{problem_id(), next_seq(), 1}});
      // The service's TurnStopped has settled the stop. What makes the next call ask is therefore
      // the stop that has already happened, not one still waiting for its answer.
      ASSERT_FALSE(state_.pending_stop.has_value());
    }
    const std::string id = "c" + std::to_string(++n);
    const auto texts = effect_texts(call(id, c.function));
    ASSERT_NE(call_line(id), nullptr);
    EXPECT_EQ(call_line(id)->phase, c.phase);
    // A call that waits for the user gives its entry and nothing more. The other rows add one
    // effect: a run, an approval or a refusal.
    ASSERT_EQ(texts.size(), std::string_view(c.after).empty() ? 1u : 2u);
    EXPECT_EQ(texts[0], entry_emit(id));
    if (texts.size() == 2) {
      // A part of the text is enough here; EffectsOfEachDecision compares the whole lines.
      EXPECT_THAT(texts[1], ::testing::HasSubstr(c.after));
    }
  }
}

// Gives auto_ to one group at a time. If a function read another group's mode, it would find that
// one unset, which means ask, and would wait for approval.
TEST_F(SessionCallsTest, EveryGroupReadsItsOwnMode) {
  const std::pair<const char*, PermissionGroup> actions[] = {
      {"printer.clear", PermissionGroup::printer},     {"network.renew", PermissionGroup::network},
      {"power.plan", PermissionGroup::power},          {"cleanup.clean", PermissionGroup::cleanup},
      {"apps.restart", PermissionGroup::apps},         {"devices.reset", PermissionGroup::devices},
      {"system.disk_repair", PermissionGroup::system}, {"settings.change", PermissionGroup::settings},
  };
  for (const auto& [function, group] : actions) {
    SCOPED_TRACE(function);
    // Removes the auto_ of the previous round, so that one group at most has a stored mode.
    ASSERT_TRUE(core_->store.lock().connection().execute("DELETE FROM settings").has_value());
    set_mode(group, PermissionMode::auto_);
    open_problem();
    acknowledge();
    (void)call("a", function);
    // The id "a" can be used again in every round, because each round opens a new problem.
    EXPECT_EQ(call_line("a")->phase, CallPhase::approved);
    // Every other group is still `ask`.
    for (const auto& [other, other_group] : actions) {
      if (other_group == group) continue;
      EXPECT_EQ(permission_mode(core_->store, other_group), PermissionMode::ask);
    }
  }
}

TEST_F(SessionCallsTest, EffectsOfEachDecision) {
  const std::string p = problem_id();
  set_mode(PermissionGroup::printer, PermissionMode::auto_);
  // The parameters come back in the entry as they were given. The entry is emitted before the
  // approval is sent, and ElementsAre checks that order.
  auto texts = effect_texts(call("a1", "printer.clear", {{"name", "PRINTER_1"}}));
  EXPECT_THAT(
      texts,
      ElementsAre(
          fmt::format(
              R"(Emit {{"kind":"entry","problem_id":"{}","entry":{{"kind":"call","id":"a1",)"
              R"("function":"printer.clear","title":"Title printer.clear","summary":"Summary printer.clear",)"
              R"("function_kind":"action","risk":"low","needs_admin":false,"permission_group":"printer",)"
              R"("params":{{"name":"PRINTER_1"}},"undo":{{"strategy":"snapshot","note":"N"}},"phase":"approved"}}}})",
              p),
          fmt::format(R"(Send {{"type":"call_approved","problem_id":"{}","call_id":"a1","auto":true}})", p)));
  (void)proceed("a1");
  // From here the same function is refused without asking the user.
  set_mode(PermissionGroup::printer, PermissionMode::never);
  texts = effect_texts(call("a2", "printer.clear"));
  EXPECT_THAT(
      texts,
      ElementsAre(
          entry_emit("a2"),
          fmt::format(
              R"(Send {{"type":"function_result","problem_id":"{}","call_id":"a2","status":"error",)"
              R"("error":{{"code":"not_allowed_by_user","message":"The user's settings do not allow this kind of change."}}}})",
              p)));
  // One refusal has two wordings under the same code: the service is told about "the user's
  // settings", and the line in the app speaks to the user. The status sent is "error", although
  // the phase of the line is denied.
  EXPECT_EQ(call_line("a2")->error,
            (ErrorInfo{"not_allowed_by_user", "Your settings don't allow this kind of change."}));
  // A check goes straight to RunCall. Nothing is sent to the service yet, since the
  // function_result has to wait for the outcome.
  texts = effect_texts(call("k1", "disk.check", {{"disk", 0}}));
  EXPECT_THAT(texts,
              ElementsAre(entry_emit("k1"), fmt::format(R"(RunCall {} k1 disk.check {{"disk":0}})", p)));
  // The Windows form of needs_admin wins.
  (void)call("w1", "power.plan");
  EXPECT_TRUE(call_line("w1")->needs_admin);
}

TEST_F(SessionCallsTest, AnUnknownFunctionIsRefusedAndTheProblemGoesOn) {
  const std::string p = problem_id();
  // The refusal is an ordinary function_result with an error, so the service gets an answer for
  // the call and is not left waiting.
  const std::string refusal = fmt::format(
      R"(Send {{"type":"function_result","problem_id":"{}","call_id":"x1","status":"error",)"
      R"("error":{{"code":"unknown_function","message":"This version of the app does not know that function."}}}})",
      p);
  const auto texts = effect_texts(call("x1", "no.such"));
  EXPECT_THAT(texts, ElementsAre(entry_emit("x1"), refusal));
  // With no catalog entry to draw on, the line falls back to the function's name as its title, an
  // empty summary, the kind "check" and the risk "none".
  EXPECT_EQ(
      line("x1"),
      R"({"kind":"call","id":"x1","function":"no.such","title":"no.such","summary":"","function_kind":"check",)"
      R"("risk":"none","needs_admin":false,"params":{},"phase":"error",)"
      R"("error":{"code":"unknown_function","message":"This version of the app does not know that function."}})");
  // Without a catalog every function is unknown.
  core_->catalog.reset();
  // disk.check ran in the tests above. Without the catalog it gives the same two effects as
  // no.such: the entry and the refusal.
  EXPECT_EQ(effect_texts(call("x2", "disk.check")).size(), 2u);
  EXPECT_EQ(call_line("x2")->phase, CallPhase::error);
  EXPECT_EQ(call_line("x2")->title, "disk.check");
}

TEST_F(SessionCallsTest, TheUsersDecision) {
  const std::string p = problem_id();
  (void)call("a1", "printer.clear");
  // The two flags are approve and always allow. The message carries auto as false, since the user
  // decided, where an approval by mode sends true.
  auto texts = effect_texts(take_call_decision(state_, *core_, "a1", true, false));
  EXPECT_THAT(
      texts,
      ElementsAre(
          entry_emit("a1"),
          fmt::format(
              R"(Send {{"type":"call_approved","problem_id":"{}","call_id":"a1","auto":false,"always_allow":false}})",
              p)));
  // A decision counts only while the call awaits approval, so a second click sends no second
  // approval.
  EXPECT_THAT(take_call_decision(state_, *core_, "a1", true, false), IsEmpty()) << "approved already";
  (void)proceed("a1");
  (void)call("a2", "printer.clear");
  // Declines while always allow is set, to show that the flag has no effect without an approval.
  texts = effect_texts(take_call_decision(state_, *core_, "a2", false, true));
  EXPECT_THAT(
      texts,
      ElementsAre(
          entry_emit("a2"),
          fmt::format(
              R"(Send {{"type":"function_result","problem_id":"{}","call_id":"a2","status":"denied"}})", p)));
  // The reason stays in the app: the line has the code "declined" and a text, while the message to
  // the service has the status alone.
  EXPECT_EQ(call_line("a2")->error, (ErrorInfo{"declined", "You chose not to do this."}));
  EXPECT_THAT(take_call_decision(state_, *core_, "a2", true, false), IsEmpty()) << "denied already";
  // An id that no call has is ignored without an error.
  EXPECT_THAT(take_call_decision(state_, *core_, "nope", true, false), IsEmpty());
  EXPECT_EQ(permission_mode(core_->store, PermissionGroup::printer), PermissionMode::ask)
      << "declining stores nothing";
}

// Storing the mode and approving the call are separate results: the approval goes out even when
// the mode cannot be saved.
TEST_F(SessionCallsTest, AlwaysAllowStoresAutoForTheGroupAndAFailedWriteOnlyWarns) {
  (void)call("a1", "printer.clear");
  (void)take_call_decision(state_, *core_, "a1", true, true);
  EXPECT_EQ(permission_mode(core_->store, PermissionGroup::printer), PermissionMode::auto_);

  // A group that is none of the eight stores nothing.
  (void)call("a2", "odd.group");
  (void)take_call_decision(state_, *core_, "a2", true, true);
  auto rows = core_->store.lock().connection().prepare("SELECT COUNT(*) FROM settings");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->step(), sqlite::StepResult::row);
  // The one row is the printer mode stored for a1; approving odd.group added none.
  EXPECT_EQ(rows->column_int64(0), 1);

  // The trigger stops updates but not inserts. The set_mode that follows can therefore still add
  // the network row, and storing auto_ over that row then fails with "read only".
  ASSERT_TRUE(core_->store.lock()
                  .connection()
                  .execute("CREATE TRIGGER no_writes BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, "
                           "'read only'); END;")
                  .has_value());
  set_mode(PermissionGroup::network, PermissionMode::ask);
  (void)call("a3", "network.renew");
  // Created right before the decision, so it catches the warning from the failed write.
  base::log::CaptureSink log;
  const auto texts = effect_texts(take_call_decision(state_, *core_, "a3", true, true));
  ASSERT_EQ(texts.size(), 2u);
  // The message reports what the user chose, even though the choice could not be stored.
  EXPECT_THAT(texts[1], ::testing::HasSubstr(R"("auto":false,"always_allow":true)"));
  // The failed write leaves the old mode in place, so the next network call asks again.
  EXPECT_EQ(permission_mode(core_->store, PermissionGroup::network), PermissionMode::ask);
  EXPECT_THAT(log.records(),
              ElementsAre(base::log::Record{base::log::Level::warn, "mendly_desktop_lib::core::session",
                                            "could not save Always allow: database error: read only"}));
}

TEST_F(SessionCallsTest, TheUsersAnswerIsSentWithNoDuration) {
  const std::string p = problem_id();
  (void)call("u1", "ui.ask");
  // The user's answer becomes the result of the call as it is, with no run in between.
  const auto texts = effect_texts(take_call_answer(state_, "u1", {{"choice", "b"}}));
  EXPECT_THAT(
      texts,
      ElementsAre(
          entry_emit("u1"),
          fmt::format(R"(Send {{"type":"function_result","problem_id":"{}","call_id":"u1","status":"ok",)"
                      R"("result":{{"choice":"b"}},"duration_ms":0}})",
                      p)));
  EXPECT_EQ(call_line("u1")->phase, CallPhase::ok);
  // The service is sent a duration of 0, but the line keeps none.
  EXPECT_FALSE(call_line("u1")->duration_ms.has_value());
  // The call is already ok, so a second answer neither replaces the first nor is sent.
  EXPECT_THAT(take_call_answer(state_, "u1", {{"choice", "c"}}), IsEmpty());
}

TEST_F(SessionCallsTest, TheOutcomeOfARun) {
  const std::string p = problem_id();
  struct Case {
    const char* note;
    common::FunctionOutcome outcome;
    // Handed to finish() beside the outcome. The line keeps it for the ok row and drops it for the
    // error row, which is given 7 as well; it is not in the message to the service.
    std::optional<std::int64_t> undo_id;
    // The tails run to the closing brace, so a member added after them would fail the test as
    // well.
    const char* line_tail;
    const char* sent_tail;
  };
  const Case cases[] = {
      {"ok", common::ok_outcome({{"jobs", 2}}, 240), 7,
       R"("phase":"ok","result":{"jobs":2},"undo_id":7,"duration_ms":240})",
       R"("status":"ok","result":{"jobs":2},"duration_ms":240})"},
      {"error", common::error_outcome("spawn_failed", "It did not start."), 7,
       R"("phase":"error","error":{"code":"spawn_failed","message":"It did not start."}})",
       R"("status":"error","error":{"code":"spawn_failed","message":"It did not start."}})"},
      {"denied", common::DeniedOutcome{}, std::nullopt, R"("phase":"denied"})", R"("status":"denied"})"},
      {"timeout", common::TimeoutOutcome{}, std::nullopt, R"("phase":"timeout"})", R"("status":"timeout"})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const std::string id = "k" + std::to_string(++n);
    (void)call(id, "disk.check");
    // Gives two effects, the changed entry and then the function_result.
    const auto texts = effect_texts(finish(id, c.outcome, c.undo_id));
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_THAT(line(id), ::testing::EndsWith(c.line_tail));
    // The tail is passed as an argument and not written into the format string, so its braces need
    // no doubling.
    EXPECT_EQ(texts[1], fmt::format(R"(Send {{"type":"function_result","problem_id":"{}","call_id":"{}",{})",
                                    p, id, c.sent_tail));
    // A second outcome for the same call changes nothing.
    EXPECT_THAT(finish(id, common::ok_outcome({}, 1), std::nullopt), IsEmpty());
  }
}

TEST_F(SessionCallsTest, AnOutcomeForACallThatIsNoLongerRunningIsDropped) {
  (void)call("a1", "printer.clear");  // awaiting approval
  // The call has not been approved, so an outcome for it cannot be from a run that was allowed.
  EXPECT_THAT(finish("a1", common::ok_outcome({}, 1)), IsEmpty());
  (void)call("k1", "disk.check");
  (void)handle(
      ServerMessage{ServerMessage::CallBlocked{problem_id(), next_seq(), "k1", BlockedReason::server_error}});
  // The service blocked the call while it ran. That phase is final, and the late ok neither
  // changes the line nor sends a result.
  EXPECT_THAT(finish("k1", common::ok_outcome({}, 1)), IsEmpty());
  EXPECT_EQ(call_line("k1")->phase, CallPhase::blocked);
}

// Call ids are unique within a problem at most: here both problems have a c1. The problem id
// passed to finish_call tells the two runs apart.
TEST_F(SessionCallsTest, ALateRunOfAnEarlierProblemDoesNotLandOnTheNewOnesCall) {
  const std::string earlier = problem_id();
  (void)call("c1", "disk.check");
  open_problem("Another thing");
  acknowledge();
  (void)call("c1", "disk.check");
  // Carries the id of the earlier problem, so it is dropped although a call c1 is running now.
  EXPECT_THAT(finish_call(state_, earlier, "c1", common::ok_outcome({{"from", "old"}}, 5), std::nullopt),
              IsEmpty());
  EXPECT_EQ(call_line("c1")->phase, CallPhase::running);
  // The right outcome still lands afterwards, with its entry and its message, so the late one did
  // no harm.
  EXPECT_EQ(effect_texts(finish("c1", common::ok_outcome({{"from", "new"}}, 5))).size(), 2u);
}

TEST(SessionCallResults, ErrorTextsAreCutByCharacters) {
  // Six characters over the limit of 64 that the code is cut to.
  const std::string code(70, 'c');
  std::string message;
  // The two-byte character tells a limit in characters from one in bytes: 1500 of them are cut to
  // 1000, which take 2000 bytes. A cut at 1000 bytes would leave 500.
  for (int i = 0; i < 1500; ++i) message += "\u00e9";  // two bytes each
  const ClientMessage sent = function_result_message("p", "c", common::error_outcome(code, message));
  const auto& result = std::get<ClientMessage::FunctionResult>(sent.value);
  EXPECT_EQ(result.error->code, std::string(64, 'c'));
  EXPECT_EQ(base::text::count_chars(result.error->message), 1000u);
  EXPECT_EQ(result.error->message.size(), 2000u);
  // An error is sent without a result and without a duration.
  EXPECT_FALSE(result.result.has_value());
  EXPECT_FALSE(result.duration_ms.has_value());
}

}  // namespace
}  // namespace mendly::app::core::testing
