// Stop: what stops at once, the stop line and its changes, and the rules that finish or give up
// the Stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session_fixture.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test starts online with an acknowledged problem, so nothing is held and messages go out at
// once. The system and network groups are on auto, which lets run_action bring a call to running
// without a user's decision. The printer group is left alone, so a printer action asks unless a
// test changes that.
class SessionStopTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    go_online();
    open_problem();
    acknowledge();
    ASSERT_TRUE(
        set_permission_mode(core_->store, PermissionGroup::system, PermissionMode::auto_).has_value());
    ASSERT_TRUE(
        set_permission_mode(core_->store, PermissionGroup::network, PermissionMode::auto_).has_value());
  }
  // An auto-approved action confirmed by the service: running.
  void run_action(std::string_view id, std::string_view function,
                  nlohmann::json params = nlohmann::json::object()) {
    (void)call(id, function, std::move(params));
    (void)proceed(id);
    // A failed ASSERT in a helper leaves only the helper, not the test that called it, so later
    // failures in that test may merely follow from this one.
    ASSERT_EQ(call_line(id)->phase, CallPhase::running);
  }
  // The message carries two numbers: its own sequence from next_seq(), and seen_seq, which names
  // the Stop it answers.
  SessionEffects stopped_by_service(std::int64_t seen_seq) {
    return handle(ServerMessage{ServerMessage::TurnStopped{problem_id(), next_seq(), seen_seq}});
  }
  std::string stop_turn(std::int64_t seen_seq) {
    return fmt::format(R"(Send {{"type":"stop_turn","problem_id":"{}","seen_seq":{}}})", problem_id(),
                       seen_seq);
  }
};

TEST_F(SessionStopTest, StopWithNothingRunningListsTheTurnsChanges) {
  run_action("a1", "network.renew");
  (void)finish("a1", common::ok_outcome({{"renewed", true}}, 30), 41);
  // Read before the Stop, because stop_turn must name the last sequence the client had taken when
  // the user pressed it.
  const std::int64_t seen = state_.problem->last_seq;
  const auto texts = effect_texts(request_stop(state_));
  // The windows get the stop line and the changed problem before the message to the service, so
  // the user sees the Stop without waiting for an answer.
  EXPECT_THAT(texts, ElementsAre(entry_emit("stop_1"), problem_emit(), stop_turn(seen)));
  // Raw and ordinary literals are mixed on purpose. In the raw parts \n stays as the two
  // characters of a JSON escape, while the curly quotes need an ordinary literal to become real
  // characters. The undo_id 41 is the last argument given to finish.
  EXPECT_EQ(
      line("stop_1"),
      R"({"kind":"stop","id":"stop_1","state":"stopped","text":"Stopped. Type below to carry on, or start a new problem.\n)"
      "\u201cTitle network.renew\u201d finished before Mendly stopped.\",\"done\":true,"
      R"("changes":[{"call_id":"a1","title":"Title network.renew","undo_id":41,"text":")"
      "\u201cTitle network.renew\u201d finished before Mendly stopped.\"}]}");
  // The status changes at once, but stopping stays true until the service answers.
  EXPECT_EQ(state_.problem->status, ProblemStatus::waiting_for_user);
  EXPECT_TRUE(state_.problem->stopping);
  EXPECT_EQ(state_.pending_stop->seen_seq, seen);
  // The service's answer finishes it.
  const auto answered = effect_texts(stopped_by_service(seen));
  // The line already reads stopped, so the answer changes only the problem and the stop line is
  // not sent to the windows again.
  EXPECT_THAT(answered, ElementsAre(problem_emit()));
  EXPECT_FALSE(state_.pending_stop.has_value());
  EXPECT_FALSE(state_.problem->stopping);
}

TEST_F(SessionStopTest, WhatStopsAtOnce) {
  // With this group on auto, a2 is approved without a question and gets as far as waiting for the
  // service, which is the phase wanted here.
  ASSERT_TRUE(set_permission_mode(core_->store, PermissionGroup::printer, PermissionMode::auto_).has_value());
  run_action("a1", "network.renew");
  (void)call("k1", "disk.check");
  (void)call("a2", "printer.clear");  // approved, waiting for call_proceed
  const auto texts = effect_texts(request_stop(state_));
  // The two stopped calls come first, so the windows see them end before the stop line appears.
  // The size is asserted fatally because the lines below index into the list.
  ASSERT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[0], entry_emit("k1"));
  EXPECT_EQ(texts[1], entry_emit("a2"));
  EXPECT_EQ(call_line("k1")->phase, CallPhase::stopped);
  // A stopped check carries no error, whereas the approved action that never ran gets one saying
  // why.
  EXPECT_FALSE(call_line("k1")->error.has_value());
  EXPECT_EQ(call_line("a2")->phase, CallPhase::stopped);
  EXPECT_EQ(call_line("a2")->error, (ErrorInfo{"stopped", "You pressed Stop."}));
  EXPECT_EQ(call_line("a1")->phase, CallPhase::running) << "a running action is let finish";
  // The line is done in the sense that its text is complete, even while its state is still
  // stopping.
  EXPECT_EQ(line("stop_1"),
            "{\"kind\":\"stop\",\"id\":\"stop_1\",\"state\":\"stopping\",\"text\":\"Stopping after this "
            "step\u2026\",\"done\":true}");
  // The Stop remembers which action it waits for, so that the end of this one call settles the
  // line.
  EXPECT_EQ(state_.pending_stop->running_call_id, "a1");

  // The stopped check's outcome is dropped; call_proceed of the stopped call finds nothing.
  EXPECT_THAT(finish("k1", common::ok_outcome({}, 1)), IsEmpty());
  // A late go-ahead must not start the action, neither while the Stop is pending nor, as checked
  // below, after the service has answered.
  EXPECT_THAT(proceed("a2"), IsEmpty());
  (void)stopped_by_service(state_.pending_stop->seen_seq);
  EXPECT_THAT(proceed("a2"), IsEmpty());
}

// A Stop is over only when two things have happened: the service has answered and the running
// action has ended. Whichever comes first is just noted, and the second one finishes it.
TEST_F(SessionStopTest, TheRunningActionEndingSettlesTheLineInEitherOrder) {
  for (const bool service_first : {true, false}) {
    SCOPED_TRACE(service_first ? "turn_stopped first" : "the action first");
    // A new problem in each pass starts the entry numbers afresh, so both passes can expect
    // stop_1.
    open_problem();
    acknowledge();
    run_action("a1", "network.renew");
    (void)request_stop(state_);
    const std::int64_t seen = state_.pending_stop->seen_seq;
    if (service_first) {
      EXPECT_THAT(stopped_by_service(seen), IsEmpty()) << "still waiting for the action";
      EXPECT_TRUE(state_.pending_stop->acknowledged);
    }
    const auto texts = effect_texts(finish("a1", common::ok_outcome({}, 5), 9));
    ASSERT_GE(texts.size(), 3u);
    // The result is still sent to the service although the turn was stopped, because the action
    // did run and changed something. It goes out before the stop line is updated.
    EXPECT_THAT(texts[1], ::testing::HasSubstr(R"("type":"function_result")"));
    EXPECT_EQ(texts[2], entry_emit("stop_1"));
    EXPECT_EQ(
        line("stop_1"),
        R"({"kind":"stop","id":"stop_1","state":"stopped","text":"Stopped. Type below to carry on, or start a new problem.\n)"
        "\u201cTitle network.renew\u201d finished before Mendly stopped.\",\"done\":true,"
        R"("changes":[{"call_id":"a1","title":"Title network.renew","undo_id":9,"text":")"
        "\u201cTitle network.renew\u201d finished before Mendly stopped.\"}]}");
    if (service_first) {
      // The service had already answered, so the action's end also finishes the Stop, and the
      // fourth effect tells the windows that stopping is off.
      EXPECT_EQ(texts.size(), 4u);
      EXPECT_EQ(texts[3], problem_emit());
      EXPECT_FALSE(state_.pending_stop.has_value());
    } else {
      // Without the answer the line is settled, but the Stop stays pending with no call to wait
      // for, and only the service's message can finish it.
      EXPECT_EQ(texts.size(), 3u);
      EXPECT_FALSE(state_.pending_stop->running_call_id.has_value());
      const auto answered = effect_texts(stopped_by_service(seen));
      EXPECT_THAT(answered, ElementsAre(problem_emit()));
      EXPECT_FALSE(state_.pending_stop.has_value());
    }
  }
}

// The end of a failed action settles the line just as a success does, but it leaves no sentence in
// the text and no changes key, since only finished changes are listed.
TEST_F(SessionStopTest, AFailedActionAddsNoChange) {
  run_action("a1", "network.renew");
  (void)request_stop(state_);
  (void)finish("a1", common::error_outcome("failed", "No."));
  EXPECT_EQ(
      line("stop_1"),
      R"({"kind":"stop","id":"stop_1","state":"stopped","text":"Stopped. Type below to carry on, or start a new problem.","done":true})");
}

// Pulling the drive during a repair could do harm, so the waiting text for this function adds a
// warning that the network action above does not get.
TEST_F(SessionStopTest, ADiskRepairAsksToKeepTheDrivePluggedIn) {
  run_action("r1", "system.disk_repair", {{"disk", 1}});
  (void)request_stop(state_);
  EXPECT_EQ(std::get<Entry::Stop>(find_entry(state_.problem->entries, "stop_1")->value).text,
            "Stopping after this step\u2026 Keep the drive plugged in.");
}

// A Stop that cannot act must leave no trace: no effect, no entry and no number used up.
TEST_F(SessionStopTest, WhenStopCannotAct) {
  struct Case {
    const char* note;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"a call waits for approval", [&] { (void)call("a", "printer.clear"); }},
      {"a call waits for an answer", [&] { (void)call("u", "ui.ask"); }},
      {"offline", [&] { (void)on_connection_change(state_, ConnectionState{ConnectionState::Offline{}}); }},
      {"another Stop pending", [&] { (void)request_stop(state_); }},
      {"the service does not take Stop", [&] { go_online({"conversation"}); }},
      {"no hello yet", [&] { state_.session.reset(); }},
      {"ended", [&] { (void)finish_problem(state_, EndReason::user_closed); }},
      {"local", [&] { (void)begin_rescue(state_, "Network Rescue", *core_); }},
  };
  // Going online and opening a fresh problem in each pass undoes what the case before did, such as
  // dropping the session or ending the problem.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    go_online();
    open_problem();
    acknowledge();
    c.arrange();
    // Both counts are taken after arrange, since some cases add to them themselves: with another
    // Stop pending, stop_1 is already there and the counter must stay where that Stop left it.
    const auto entries = state_.problem->entries.size();
    const auto counter = state_.stop_entry_counter;
    EXPECT_THAT(request_stop(state_), IsEmpty());
    EXPECT_EQ(state_.problem->entries.size(), entries);
    EXPECT_EQ(state_.stop_entry_counter, counter);
  }
}

TEST_F(SessionStopTest, TheChangesStartAfterTheLastStopOrAtTheTurnWhicheverIsLater) {
  run_action("a1", "network.renew");
  (void)finish("a1", common::ok_outcome({}, 1));
  (void)request_stop(state_);
  (void)stopped_by_service(state_.pending_stop->seen_seq);
  // After a stop line, actions of an auto group ask; approve them by hand.
  const auto approve_and_run = [&](std::string_view id, const common::FunctionOutcome& outcome) {
    (void)call(id, "network.renew");
    (void)take_call_decision(state_, *core_, id, true, false);
    (void)proceed(id);
    (void)finish(id, outcome);
  };
  // Of these three only a2 succeeded. The denied and the timed-out call must not be reported as
  // changes.
  approve_and_run("a2", common::ok_outcome({}, 1));
  approve_and_run("a3", common::DeniedOutcome{});
  approve_and_run("a4", common::TimeoutOutcome{});
  (void)request_stop(state_);
  auto changes = std::get<Entry::Stop>(find_entry(state_.problem->entries, "stop_2")->value).changes;
  ASSERT_EQ(changes.size(), 1u);
  // The turn still begins before a1, but the first stop line is later and wins, so a1 is not
  // listed a second time.
  EXPECT_EQ(changes[0].call_id, "a2");
  (void)stopped_by_service(state_.pending_stop->seen_seq);

  // A user's answer while waiting moves the turn past a5.
  approve_and_run("a5", common::ok_outcome({}, 1));
  (void)post_user_message(state_, "go on", {}, *core_);
  approve_and_run("a6", common::ok_outcome({}, 1));
  (void)request_stop(state_);
  changes = std::get<Entry::Stop>(find_entry(state_.problem->entries, "stop_3")->value).changes;
  ASSERT_EQ(changes.size(), 1u);
  // Here the turn start wins: a5 ran after stop_2 but before the user's message, so only a6 is
  // left.
  EXPECT_EQ(changes[0].call_id, "a6");
}

// No session is needed, because the change is worked out from the action and the entries after it
// alone. A call can end as ok while its result says still_running, meaning that the work itself
// goes on.
TEST(SessionStopChanges, StillRunningResults) {
  const auto repair = [](nlohmann::json result, nlohmann::json params) {
    return CallEntry{.id = "r1",
                     .function = "system.disk_repair",
                     .title = "Repair",
                     .params = std::move(params),
                     .phase = CallPhase::ok,
                     .result = std::move(result)};
  };
  // The phase can be set because only a verify that ended as ok may show that the repair is over.
  const auto verify = [](nlohmann::json params, nlohmann::json result, CallPhase phase = CallPhase::ok) {
    return Entry{CallEntry{.id = "v",
                           .function = "system.disk_verify",
                           .params = std::move(params),
                           .phase = phase,
                           .result = std::move(result)}};
  };
  const nlohmann::json running = {{"result", "still_running"}};
  const nlohmann::json disk1 = {{"disk", 1}};
  const std::string finished = "\u201cRepair\u201d finished before Mendly stopped.";
  const std::string keep_plugged =
      "\u201cRepair\u201d is still running. Keep the drive plugged in until Mendly says it's done. Type "
      "below to ask how it's going.";
  struct Case {
    const char* note;
    CallEntry action;
    std::vector<Entry> later;
    std::string text;
  };
  // The repair counts as finished once a later ok verify of the same disk reports something other
  // than still_running. Two calls that both lack a disk match each other. Disk 1.0 does not match
  // 1, although the JSON library's own comparison calls those numbers equal, so a plain == on the
  // values would break that case.
  const Case cases[] = {
      {"done", repair({{"result", "done"}}, disk1), {}, finished},
      {"a repair still running", repair(running, disk1), {}, keep_plugged},
      {"a verify of the same disk ends it",
       repair(running, disk1),
       {verify(disk1, {{"result", "healthy"}})},
       finished},
      {"a verify still repairing does not",
       repair(running, disk1),
       {verify(disk1, {{"result", "still_running"}, {"reason", "repairing"}})},
       keep_plugged},
      {"a verify of another disk does not",
       repair(running, disk1),
       {verify({{"disk", 2}}, {{"result", "healthy"}})},
       keep_plugged},
      {"1.0 is another disk than 1",
       repair(running, disk1),
       {verify({{"disk", 1.0}}, {{"result", "healthy"}})},
       keep_plugged},
      {"a verify that failed does not",
       repair(running, disk1),
       {verify(disk1, {}, CallPhase::error)},
       keep_plugged},
      {"both without a disk",
       repair(running, nlohmann::json::object()),
       {verify(nlohmann::json::object(), {})},
       finished},
      {"another function still running",
       CallEntry{.id = "x",
                 .function = "cleanup.clean",
                 .title = "Clean",
                 .phase = CallPhase::ok,
                 .result = running},
       {},
       "\u201cClean\u201d is still running."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(stop_change(c.action, c.later).text, c.text);
  }
}

TEST_F(SessionStopTest, EndingTheProblemGivesTheStopUpAndKeepsItsChanges) {
  run_action("a1", "network.renew");
  (void)finish("a1", common::ok_outcome({}, 1));
  // This second action is still running when Stop is pressed, which keeps the Stop pending until
  // the problem ends.
  run_action("a2", "network.renew");
  (void)request_stop(state_);
  const auto texts = effect_texts(finish_problem(state_, EndReason::user_closed));
  EXPECT_EQ(texts[0], entry_emit("stop_1"));
  const auto& stop = std::get<Entry::Stop>(find_entry(state_.problem->entries, "stop_1")->value);
  // Ending the problem gives the Stop up instead of completing it, so the line gets a state of its
  // own and loses its text.
  EXPECT_EQ(stop.state, StopState::superseded);
  EXPECT_EQ(stop.text, "");
  // The one change kept is a1. The action a2 had not ended, so nothing is claimed about it.
  EXPECT_EQ(stop.changes.size(), 1u);
  EXPECT_FALSE(state_.pending_stop.has_value());
  EXPECT_FALSE(state_.problem->stopping);
}

TEST_F(SessionStopTest, AStopWaitingForAnActionThatTheServiceBlockedStillFinishes) {
  run_action("a1", "network.renew");
  (void)request_stop(state_);
  (void)stopped_by_service(state_.pending_stop->seen_seq);
  // From here on the Stop waits for a1 alone.
  ASSERT_TRUE(state_.pending_stop->acknowledged);
  (void)handle(
      ServerMessage{ServerMessage::CallBlocked{problem_id(), next_seq(), "a1", BlockedReason::server_error}});
  // Being blocked changes the call's phase but does not release the Stop, which still waits for
  // the action's outcome.
  ASSERT_EQ(call_line("a1")->phase, CallPhase::blocked);
  // The outcome is dropped (nothing is sent for a blocked call), but the Stop is over.
  const auto texts = effect_texts(finish("a1", common::ok_outcome({}, 5)));
  // Exactly two effects, so no function_result among them. If the dropped outcome skipped the Stop
  // as well, stopping would stay on and later Stops would be refused.
  EXPECT_THAT(texts, ElementsAre(entry_emit("stop_1"), problem_emit()));
  EXPECT_EQ(std::get<Entry::Stop>(find_entry(state_.problem->entries, "stop_1")->value).state,
            StopState::stopped);
  EXPECT_FALSE(state_.pending_stop.has_value());
  EXPECT_FALSE(state_.problem->stopping);
  // And a later Stop acts again.
  EXPECT_FALSE(request_stop(state_).empty());
}

}  // namespace
}  // namespace mendly::app::core::testing
