// The session state's shared rules and the records the windows see: the problem summary, the
// problem view and the snapshot in their key order, the held start, the entry counters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "session_fixture.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The whole text is compared, so a changed key order fails as surely as a wrong value. The cases
// fix three rules: title and summary are left out when unset, ended is written even when false,
// and local and stopping appear only when true.
TEST(SessionRecords, ProblemSummaryKeysInOrderWithFlagsOnlyWhenTrue) {
  struct Case {
    const char* note;
    ProblemSummary summary;
    const char* json;
  };
  const Case cases[] = {
      {"plain",
       {.problem_id = "p", .status = ProblemStatus::diagnosing},
       R"({"problem_id":"p","status":"diagnosing","ended":false})"},
      {"every member",
       {.problem_id = "p",
        .status = ProblemStatus::fixed,
        .title = "T",
        .summary = "S",
        .ended = true,
        .local = true,
        .stopping = true},
       R"({"problem_id":"p","status":"fixed","title":"T","summary":"S","ended":true,"local":true,"stopping":true})"},
      {"summary without title",
       {.problem_id = "p", .status = ProblemStatus::waiting_for_user, .summary = "S", .stopping = true},
       R"({"problem_id":"p","status":"waiting_for_user","summary":"S","ended":false,"stopping":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    std::string out;
    write_problem_summary(out, c.summary);
    EXPECT_EQ(out, c.json);
  }
}

// The view is not the summary's text with more keys at the end: last_seq and entries sit between
// ended and the two optional flags, so a change to the summary's key order has to be made here as
// well.
TEST(SessionRecords, ProblemViewPutsLastSeqAndEntriesBeforeTheFlags) {
  ProblemView view{.summary = {.problem_id = "p",
                               .status = ProblemStatus::fixing,
                               .title = "T",
                               .ended = false,
                               .local = true,
                               .stopping = true},
                   .last_seq = 7,
                   .entries = {Entry{Entry::Assistant{.id = "m1", .text = "Hi", .done = true}}}};
  std::string out;
  write_problem_view(out, view);
  EXPECT_EQ(
      out,
      R"({"problem_id":"p","status":"fixing","title":"T","ended":false,"last_seq":7,)"
      R"("entries":[{"kind":"assistant","id":"m1","text":"Hi","done":true}],"local":true,"stopping":true})");
  // With both flags off their keys vanish, but an empty entry list is still written as []. The
  // string is cleared first so that only the second call's output is compared.
  view.summary.local = false;
  view.summary.stopping = false;
  view.entries.clear();
  out.clear();
  write_problem_view(out, view);
  EXPECT_EQ(out,
            R"({"problem_id":"p","status":"fixing","title":"T","ended":false,"last_seq":7,"entries":[]})");
}

class SessionStateTest : public SessionTest {};

// The connection is the one part present before going online: session, problem and conversation
// are left out altogether instead of being written as null.
TEST_F(SessionStateTest, ANewClientHasOnlyItsConnectionInTheSnapshot) {
  const SessionState fresh = new_session_state(*core_);
  EXPECT_EQ(write_snapshot(build_snapshot(fresh)), R"({"connection":{"state":"offline"}})");
  // These are read before any go_online call, so control support cannot depend on a session here,
  // while support for earlier turns starts out false.
  EXPECT_TRUE(fresh.control_supported) << "the laptop runs build 22631";
  EXPECT_FALSE(fresh.earlier_turns_supported);
  EXPECT_EQ(fresh.control_counter, 0u);
}

TEST_F(SessionStateTest, SnapshotCopiesTheStateWithoutTheTurnStart) {
  go_online();
  const std::string id = open_problem("Printer");
  // A value other than zero is set so that a snapshot writing it would differ from the expected
  // text. The field belongs to the core's own bookkeeping and must not reach the windows.
  state_.problem->turn_start = 1;
  const Snapshot snapshot = build_snapshot(state_);
  // In the format string doubled braces stand for literal ones, and the three single pairs take
  // the problem id, the conversation id and the start time in that order. The conversation has an
  // id of its own, apart from the problem's.
  EXPECT_EQ(write_snapshot(snapshot),
            fmt::format(R"({{"connection":{{"state":"online"}},)"
                        R"("session":{{"email":"ana@example.test","server_version":"1.0","can_stop":true}},)"
                        R"("problem":{{"problem_id":"{}","status":"diagnosing","ended":false,"last_seq":0,)"
                        R"("entries":[{{"kind":"user","id":"u_1","text":"Printer"}}]}},)"
                        R"("conversation":{{"id":"{}","earlier":[],"problems":0,"started_at":{}}}}})",
                        id, test_id(1), kStartMs));
}

TEST_F(SessionStateTest, HeldMessagesWaitForTheFirstAcceptedMessageAndGoOutInOrder) {
  go_online();
  // There is no acknowledge() here, so the problem's start is still held and what the user does
  // next has to queue behind it.
  const std::string id = open_problem();
  auto first = post_user_message(state_, "one", {}, *core_);
  auto second = note_user_event(state_, UserEventKind::steps_done, std::nullopt);
  // The line is shown at once although nothing is sent yet. It is u_2 because the opening text
  // already took u_1.
  EXPECT_THAT(effect_texts(first), ElementsAre(entry_emit("u_2")));
  EXPECT_THAT(second, IsEmpty());
  ASSERT_TRUE(state_.held_start.has_value());
  // Both the message and the event are queued, though the event produced no effect of its own.
  EXPECT_EQ(state_.held_start->held.size(), 2u);

  // seq 0 is never taken, so it releases nothing.
  EXPECT_THAT(handle(ServerMessage{ServerMessage::ProblemStarted{id, 0}}), IsEmpty());
  EXPECT_TRUE(state_.held_start.has_value());

  // Sequence 1 is above the last one taken, 0, so this message is accepted and lets the queue go:
  // first the problem's change for the windows, then the queued messages in the order they were
  // made.
  const auto released = handle(ServerMessage{ServerMessage::ProblemStarted{id, 1}});
  EXPECT_THAT(
      effect_texts(released),
      ElementsAre(problem_emit(),
                  fmt::format(R"(Send {{"type":"user_message","problem_id":"{}","text":"one"}})", id),
                  fmt::format(R"(Send {{"type":"user_event","problem_id":"{}","event":"steps_done"}})", id)));
  EXPECT_FALSE(state_.held_start.has_value());
  // Afterwards messages go out at once.
  EXPECT_THAT(effect_texts(note_user_event(state_, UserEventKind::undo, "c1")),
              ElementsAre(fmt::format(
                  R"(Send {{"type":"user_event","problem_id":"{}","event":"undo","call_id":"c1"}})", id)));
}

// Two messages of the same type for the same problem still count as different when one field
// differs: seen_seq 3 against 4 is no match, so a check for duplicates cannot swallow a newer
// Stop.
TEST_F(SessionStateTest, HeldListContainsComparesEveryField) {
  const ClientMessage stop{ClientMessage::StopTurn{.problem_id = "p", .seen_seq = 3}};
  const std::vector<ClientMessage> held{
      ClientMessage{ClientMessage::UserMessage{.problem_id = "p", .text = "x"}}, stop};
  EXPECT_TRUE(held_list_contains(held, stop));
  EXPECT_FALSE(
      held_list_contains(held, ClientMessage{ClientMessage::StopTurn{.problem_id = "p", .seen_seq = 4}}));
  EXPECT_FALSE(held_list_contains({}, stop));
}

TEST_F(SessionStateTest, EveryProblemNumbersItsEntriesFromOneWhileTheControlCounterGoesOn) {
  go_online();
  open_problem();
  acknowledge();
  (void)post_user_message(state_, "two", {}, *core_);
  // Set by hand to a value that a reset would visibly change, since the next problem must carry it
  // on.
  state_.control_counter = 5;
  // The opening text counts as the first entry and "two" as the second.
  EXPECT_EQ(state_.user_entry_counter, 2u);
  open_problem("again");
  EXPECT_EQ(state_.user_entry_counter, 1u);
  EXPECT_EQ(state_.stop_entry_counter, 0u);
  EXPECT_EQ(state_.control_entry_counter, 0u);
  EXPECT_EQ(state_.control_counter, 5u);
  // The id u_1 is used again, so entry ids are unique only within one problem and have to be read
  // together with the problem id.
  EXPECT_EQ(line("u_1"), R"({"kind":"user","id":"u_1","text":"again"})");
}

TEST_F(SessionStateTest, EndPendingStopClearsStoppingAndTellsTheWindows) {
  go_online();
  open_problem();
  // The pending Stop and the problem's stopping flag are separate fields, and ending the Stop has
  // to clear both. Leaving the flag set would keep the windows showing a Stop that is over.
  state_.pending_stop = PendingStop{.entry_id = "stop_1"};
  state_.problem->stopping = true;
  const auto effects = end_pending_stop(state_);
  EXPECT_FALSE(state_.pending_stop.has_value());
  EXPECT_FALSE(state_.problem->stopping);
  EXPECT_THAT(effect_texts(effects), ElementsAre(problem_emit()));
  // With no problem there is nothing to tell the windows, but the pending Stop must still be
  // cleared and the missing problem must not be touched.
  state_.problem.reset();
  state_.pending_stop = PendingStop{.entry_id = "stop_1"};
  EXPECT_THAT(end_pending_stop(state_), IsEmpty());
  EXPECT_FALSE(state_.pending_stop.has_value());
}

TEST_F(SessionStateTest, CoreEventsAreWrittenKindFirst) {
  struct Case {
    const char* note;
    CoreEvent event;
    const char* json;
  };
  // An error leaves problem_id out when it has none but writes fatal even when false, and a
  // conversation writes earlier as [] when it is empty.
  const Case cases[] = {
      {"connection",
       CoreEvent{CoreEvent::Connection{ConnectionState{ConnectionState::Blocked{"app_too_old", "Old."}}}},
       R"({"kind":"connection","connection":{"state":"blocked","code":"app_too_old","message":"Old."}})"},
      {"session",
       CoreEvent{CoreEvent::Session{SessionInfo{.email = "a@b", .server_version = "2", .can_stop = false}}},
       R"({"kind":"session","session":{"email":"a@b","server_version":"2","can_stop":false}})"},
      {"problem",
       CoreEvent{CoreEvent::Problem{
           ProblemSummary{.problem_id = "p", .status = ProblemStatus::ended, .ended = true}}},
       R"({"kind":"problem","problem":{"problem_id":"p","status":"ended","ended":true}})"},
      {"entry",
       CoreEvent{
           CoreEvent::EntryChanged{.problem_id = "p", .entry = Entry{Entry::User{.id = "u_1", .text = "t"}}}},
       R"({"kind":"entry","problem_id":"p","entry":{"kind":"user","id":"u_1","text":"t"}})"},
      {"conversation",
       CoreEvent{CoreEvent::Conversation{
           ConversationView{.id = "c", .title = "T", .problems = 2, .started_at = 5}}},
       R"({"kind":"conversation","conversation":{"id":"c","title":"T","earlier":[],"problems":2,"started_at":5}})"},
      {"error without problem", CoreEvent{CoreEvent::Error{.code = "rate_limited", .message = "Slow down."}},
       R"({"kind":"error","code":"rate_limited","message":"Slow down.","fatal":false})"},
      {"error with problem",
       CoreEvent{CoreEvent::Error{.code = "x", .message = "m", .problem_id = "p", .fatal = true}},
       R"({"kind":"error","code":"x","message":"m","problem_id":"p","fatal":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(write_core_event(c.event), c.json);
    // Each note has to begin with its event's kind, because the note doubles as the expected
    // value: for "error without problem" the kind "error" has five letters, so the first five
    // letters of the note are compared.
    EXPECT_EQ(core_event_kind(c.event), std::string_view(c.note).substr(0, core_event_kind(c.event).size()));
  }
}

}  // namespace
}  // namespace mendly::app::core::testing
