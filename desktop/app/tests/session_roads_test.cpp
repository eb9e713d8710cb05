// Whole roads through the session, step by step with their exact effects: a problem from the
// user's words to its end, a Stop during a disk repair, and reconnecting with a held start and
// with a resumed problem.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mendly/app/core/conversations.h"
#include "session_fixture.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Plays whole sequences against one session and compares the effects of each step as text, in
// order. The session only returns effects such as Emit, Send and RunCall; nothing here carries
// them out, so the tests act for the loop themselves, marking held_start as sent and reporting the
// outcome of calls with finish. Each step builds on the state the one before it left, so steps
// cannot be reordered. last_seq, held_start and the pending Stop are what carries a problem over a
// reconnect.
class SessionRoadsTest : public SessionTest {
 protected:
  // body starts with the quoted type and goes on with the other members, without outer braces:
  // "stop_turn","seen_seq":1 becomes Send {"type":"stop_turn","seen_seq":1}.
  std::string send(std::string_view body) { return fmt::format(R"(Send {{"type":{}}})", body); }
  // The values are fixed, so two hellos can differ only in what the state adds, which is the
  // resume.
  ClientMessage::Hello hello() {
    return build_hello(state_, HelloValues{.token = "t",
                                           .device_id = "d",
                                           .app_version = "0.4.4",
                                           .os_version = "10.0.22631.4317",
                                           .catalog_version = "7",
                                           .locale = "en"});
  }
};

TEST_F(SessionRoadsTest, FromTheUsersWordsToTheEnd) {
  go_online();
  auto opened = begin_problem(state_, "The printer is stuck", ProblemSource::bar, {}, device(), *core_);
  ASSERT_EQ(opened.problem_id, P);
  // The start is the last of the four, behind the effects for the windows.
  ASSERT_EQ(opened.effects.size(), 4u);
  EXPECT_EQ(
      effect_text(opened.effects[3]),
      send(fmt::format(
          R"("start_problem","problem_id":"{}","text":"The printer is stuck","source":"bar",)"
          R"("device":{{"platform":"windows","os_version":"10.0.22631.4317","model":"PC","app_version":"0.4.4","catalog_version":"7"}})",
          P)));
  // The loop writes the start.
  state_.held_start->sent = true;

  auto texts = effect_texts(handle(ServerMessage{ServerMessage::ProblemStarted{P, 1}}));
  EXPECT_THAT(texts, ElementsAre(problem_emit()));
  // The service's answer is what lets go of the held start. Until then it is kept, so that it can
  // be sent again after a reconnect.
  EXPECT_FALSE(state_.held_start.has_value());

  texts = effect_texts(
      handle(ServerMessage{ServerMessage::AssistantText{P, 2, "m1", "Checking the queue.", true}}));
  EXPECT_THAT(texts, ElementsAre(entry_emit("m1")));

  // A check runs at once.
  texts = effect_texts(call("c1", "disk.check", {{"printer", "PRINTER_1"}}));
  EXPECT_THAT(texts, ElementsAre(entry_emit("c1"),
                                 fmt::format(R"(RunCall {} c1 disk.check {{"printer":"PRINTER_1"}})", P)));
  texts = effect_texts(finish("c1", common::ok_outcome({{"jobs", 3}}, 120)));
  EXPECT_THAT(
      texts,
      ElementsAre(
          entry_emit("c1"),
          send(fmt::format(
              R"("function_result","problem_id":"{}","call_id":"c1","status":"ok","result":{{"jobs":3}},"duration_ms":120)",
              P))));

  // An action waits for the user, then for the service's go-ahead.
  texts = effect_texts(call("a1", "printer.clear"));
  EXPECT_THAT(texts, ElementsAre(entry_emit("a1")));
  // Approval alone does not run the action: the effects hold call_approved but no RunCall. That
  // one comes with the service's call_proceed below.
  texts = effect_texts(take_call_decision(state_, *core_, "a1", true, false));
  EXPECT_THAT(
      texts,
      ElementsAre(
          entry_emit("a1"),
          send(fmt::format(
              R"("call_approved","problem_id":"{}","call_id":"a1","auto":false,"always_allow":false)", P))));
  texts = effect_texts(proceed("a1"));
  EXPECT_THAT(texts, ElementsAre(entry_emit("a1"), fmt::format("RunCall {} a1 printer.clear {{}}", P)));
  // 12 is the undo id. It is kept on the call's line for the user and is not part of the
  // function_result sent to the service.
  texts = effect_texts(finish("a1", common::ok_outcome({{"cleared", 3}}, 800), 12));
  EXPECT_THAT(
      texts,
      ElementsAre(
          entry_emit("a1"),
          send(fmt::format(
              R"("function_result","problem_id":"{}","call_id":"a1","status":"ok","result":{{"cleared":3}},"duration_ms":800)",
              P))));
  EXPECT_EQ(call_line("a1")->undo_id, 12);

  // The final update ends it; the record keeps every line and the closing one.
  texts = effect_texts(update(ProblemStatus::fixed, "Stuck printer", "I cleared three jobs."));
  EXPECT_THAT(
      texts,
      ElementsAre(fmt::format(
          R"(Emit {{"kind":"problem","problem":{{"problem_id":"{}","status":"fixed","title":"Stuck printer","summary":"I cleared three jobs.","ended":true}}}})",
          P)));
  const auto record = conversation_record(state_, kStartMs + 1000);
  ASSERT_TRUE(record.has_value());
  std::vector<std::string> ids;
  // In the record the ids carry the prefix "1/", so m1 becomes 1/m1, and the closing line is added
  // at the end as 1/end.
  for (const auto& entry : record->entries) ids.push_back(std::string(entry_id(entry)));
  EXPECT_THAT(ids, ElementsAre("1/u_1", "1/m1", "1/c1", "1/a1", "1/end"));
  EXPECT_EQ(record->title, "Stuck printer");
  EXPECT_EQ(record->status, ProblemStatus::fixed);
  ASSERT_TRUE(store_save_conversation(core_->store, *record).has_value());
  auto kept = store_read_conversation(core_->store, test_id(1));
  ASSERT_TRUE(kept.has_value() && kept->has_value());
  // Saving and reading back must lose nothing, so the entries are compared as a whole.
  EXPECT_EQ((*kept)->entries, record->entries);
  // Nothing of an ended problem is taken any more.
  EXPECT_THAT(text("m2", "late", true), IsEmpty());
}

TEST_F(SessionRoadsTest, StopDuringADiskRepair) {
  go_online();
  open_problem("My USB drive is broken");
  acknowledge();
  // With the group on auto, r1 needs no decision from the user and call_proceed can follow the
  // call directly.
  ASSERT_TRUE(set_permission_mode(core_->store, PermissionGroup::system, PermissionMode::auto_).has_value());
  (void)call("r1", "system.disk_repair", {{"disk", 2}});
  (void)proceed("r1");
  // Read before the Stop, because messages that come later raise last_seq, while seen_seq has to
  // stay at what the app had seen when Stop was pressed.
  const std::int64_t seen = state_.problem->last_seq;
  auto texts = effect_texts(request_stop(state_));
  EXPECT_THAT(texts,
              ElementsAre(entry_emit("stop_1"), problem_emit(),
                          send(fmt::format(R"("stop_turn","problem_id":"{}","seen_seq":{})", P, seen))));
  EXPECT_EQ(std::get<Entry::Stop>(find_entry(state_.problem->entries, "stop_1")->value).text,
            "Stopping after this step\u2026 Keep the drive plugged in.");
  // The service goes on talking until it has the Stop: only last_seq moves.
  EXPECT_THAT(text("m1", "Repairing...", false), IsEmpty());
  // The service's answer matches the Stop, but r1 is still running, so nothing is shown yet. The
  // Stop is settled only when the step has reported as well.
  EXPECT_THAT(handle(ServerMessage{ServerMessage::TurnStopped{P, next_seq(), seen}}), IsEmpty());
  // The repair reports that it goes on in the background.
  texts = effect_texts(finish("r1", common::ok_outcome({{"result", "still_running"}}, 4000), 3));
  // Just the last two are compared: the Stop line in its final state, then the problem.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[2], entry_emit("stop_1"));
  EXPECT_EQ(texts[3], problem_emit());
  const auto& stop = std::get<Entry::Stop>(find_entry(state_.problem->entries, "stop_1")->value);
  EXPECT_EQ(stop.state, StopState::stopped);
  // The outcome is ok, yet its result says still_running, so the text names the step and repeats
  // the warning about the drive instead of only saying that it stopped.
  EXPECT_EQ(stop.text,
            "Stopped. Type below to carry on, or start a new problem.\n\u201cTitle system.disk_repair\u201d "
            "is still running. "
            "Keep the drive plugged in until Mendly says it's done. Type below to ask how it's going.");
  // The undo id given to finish turns up in the Stop line, so a change made by the stopped step
  // can still be taken back.
  EXPECT_EQ(stop.changes.at(0).undo_id, 3);
  EXPECT_FALSE(state_.problem->stopping);
  // After a Stop an action of an auto group asks first.
  (void)call("r2", "system.disk_repair", {{"disk", 2}});
  // Same function and same stored mode as r1, which ran without asking. The difference is the Stop
  // in between.
  EXPECT_EQ(call_line("r2")->phase, CallPhase::awaiting_approval);
}

TEST_F(SessionRoadsTest, ReconnectingWithAHeldStart) {
  go_online();
  open_problem("Wi-Fi keeps dropping");
  (void)post_user_message(state_, "since yesterday", {}, *core_);
  // The connection drops before the start was written: no resume, and nothing to send again.
  (void)on_connection_change(state_, ConnectionState{ConnectionState::Connecting{}});
  // held_start is not marked as sent, so the service cannot know the problem and there is nothing
  // to resume.
  EXPECT_FALSE(hello().resume.has_value());
  auto texts =
      effect_texts(handle(server(ServerMessage::HelloOk{.server_version = "1.0",
                                                        .user = {.email = "ana@example.test"},
                                                        .catalog_version = std::string("7"),
                                                        .features = std::vector<std::string>{"stop_turn"}})));
  // start_problem is not among them: it is still waiting to be written for the first time, and an
  // extra Send would start the problem twice.
  EXPECT_EQ(texts.size(), 2u) << "connection and session only";
  // The loop writes it on the new socket; that socket drops too before the service answered.
  state_.held_start->sent = true;
  (void)on_connection_change(state_, ConnectionState{ConnectionState::Connecting{}});
  // Now the service may have the start although no answer came, so the hello asks to resume. The
  // seq is 0 because no message of the problem has arrived.
  EXPECT_EQ(hello().resume, (ResumeInfo{P, 0}));
  texts =
      effect_texts(handle(server(ServerMessage::HelloOk{.server_version = "1.0",
                                                        .user = {.email = "ana@example.test"},
                                                        .catalog_version = std::string("7"),
                                                        .features = std::vector<std::string>{"stop_turn"}})));
  // This hello names no resumed problem, which means the start was lost on the way, so it is sent
  // once more as the third effect.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_THAT(texts[2],
              ::testing::StartsWith(fmt::format(R"(Send {{"type":"start_problem","problem_id":"{}",)", P)));
  // The mark is taken back until the loop has written the start again; otherwise another drop at
  // this point would ask to resume a problem that never went out.
  EXPECT_FALSE(state_.held_start->sent);
  // Once the service takes the problem, the held message follows, once.
  state_.held_start->sent = true;
  texts = effect_texts(handle(ServerMessage{ServerMessage::ProblemStarted{P, 1}}));
  EXPECT_THAT(
      texts,
      ElementsAre(problem_emit(),
                  send(fmt::format(R"("user_message","problem_id":"{}","text":"since yesterday")", P))));
  // The only effect is the problem itself. The held message left with the first answer and must
  // not go out again.
  EXPECT_THAT(handle(ServerMessage{ServerMessage::ProblemStarted{P, 2}}).size(), 1u);
}

TEST_F(SessionRoadsTest, ReconnectingToAResumedProblem) {
  go_online();
  open_problem();
  acknowledge();
  (void)text("m1", "Looking", true);
  (void)on_connection_change(state_, ConnectionState{ConnectionState::Offline{}});
  // The start was answered with seq 1 and the text had seq 2, so the service is asked to go on
  // after 2.
  EXPECT_EQ(hello().resume, (ResumeInfo{P, 2}));
  const auto texts =
      effect_texts(handle(server(ServerMessage::HelloOk{.server_version = "1.0",
                                                        .user = {.email = "ana@example.test"},
                                                        .resumed_problem_id = P,
                                                        .features = std::vector<std::string>{"stop_turn"}})));
  // The service names the problem as resumed, so no start follows the connection and the session.
  EXPECT_EQ(texts.size(), 2u);
  // The service sends again from above last_seq; what was seen already is dropped.
  EXPECT_THAT(handle(ServerMessage{ServerMessage::AssistantText{P, 2, "m1", "Looking", true}}), IsEmpty());
  // 3 is above last_seq 2, so this one is new and makes its line.
  EXPECT_EQ(
      effect_texts(handle(ServerMessage{ServerMessage::AssistantText{P, 3, "m2", "Found it", true}})).size(),
      1u);
}

}  // namespace
}  // namespace mendly::app::core::testing
