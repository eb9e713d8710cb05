// Problems and conversations: opening, ending, continuing and loading them, the kept form of
// their lines, the earlier turns, and the record the store keeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mendly/app/core/conversations.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"
#include "session_fixture.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Builds a line straight from its parts, without the session numbering it, so a test chooses the
// id itself.
Entry user(std::string id, std::string text) {
  return Entry{Entry::User{.id = std::move(id), .text = std::move(text)}};
}
// `done` is true unless a test wants a reply that is still streaming.
Entry assistant(std::string id, std::string text, bool done = true) {
  return Entry{Entry::Assistant{.id = std::move(id), .text = std::move(text), .done = done}};
}
// Function "f" and title "T" are fixed because the expected JSON in the archive test spells them
// out; what varies between cases is the kind and the phase.
Entry call_entry(std::string id, common::FunctionKind kind, CallPhase phase) {
  return Entry{
      CallEntry{.id = std::move(id), .function = "f", .title = "T", .function_kind = kind, .phase = phase}};
}

class SessionLifecycleTest : public SessionTest {
 protected:
  std::vector<std::string> sent_types(const SessionEffects& effects) {
    std::vector<std::string> types;
    for (const auto& text : effect_texts(effects)) types.push_back(text.substr(0, text.find(',')));
    return types;
  }
};

// Ending must come before opening: the service and the windows hear about the old problem's end
// first, then the new conversation, problem, first line and start follow in that order.
TEST_F(SessionLifecycleTest, StartingAProblemEndsTheOpenOneFirstAndAlwaysBeginsANewConversation) {
  go_online();
  const std::string first = open_problem("one");
  acknowledge();
  const auto opened = begin_problem(state_, "two", ProblemSource::chip, {}, device(), *core_);
  const auto texts = effect_texts(opened.effects);
  // ASSERT, because the lines below index into the list and would read past its end if effects
  // were missing.
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[0],
            fmt::format(R"(Send {{"type":"end_problem","problem_id":"{}","reason":"new_problem"}})", first));
  EXPECT_EQ(texts[1],
            fmt::format(
                R"(Emit {{"kind":"problem","problem":{{"problem_id":"{}","status":"ended","ended":true}}}})",
                first));
  EXPECT_THAT(texts[2], ::testing::StartsWith(fmt::format(
                            R"(Emit {{"kind":"conversation","conversation":{{"id":"{}")", test_id(3))));
  EXPECT_THAT(texts[3], ::testing::StartsWith(R"(Emit {"kind":"problem")"));
  EXPECT_THAT(texts[4], ::testing::StartsWith(R"(Emit {"kind":"entry")"));
  EXPECT_THAT(texts[5], ::testing::StartsWith(R"(Send {"type":"start_problem")"));
  // The first problem used ids 1 and 2. The second takes 3 for its conversation and then 4 for
  // itself, which also proves that a new conversation was made.
  EXPECT_EQ(opened.problem_id, test_id(4));
  EXPECT_EQ(state_.conversation->id, test_id(3));
}

// The rule in the table: end_problem goes out once the start has been written, whether or not it
// was acknowledged. A problem whose start is still held, or one that is only local, ends without
// telling the service.
TEST_F(SessionLifecycleTest, WhenEndingAProblemSendsEndProblem) {
  struct Case {
    const char* note;
    // Brings state_ to the point where the problem is ended. It runs inside the loop and not while
    // the table is built, so the cases do not disturb each other.
    std::function<void()> arrange;
    bool sends;
  };
  const Case cases[] = {
      {"acknowledged",
       [&] {
         open_problem();
         acknowledge();
       },
       true},
      {"start written, not acknowledged",
       [&] {
         open_problem();
         // Set by hand to reach the moment between writing the start and its acknowledgement. The
         // service may already know the problem then, so the end must still be sent.
         state_.held_start->sent = true;
       },
       true},
      {"start never left the app", [&] { open_problem(); }, false},
      {"local rescue", [&] { (void)begin_rescue(state_, "Network Rescue", *core_); }, false},
  };
  go_online();
  // The cases share one state. Each leaves an ended problem behind, and the next one opens over
  // it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    c.arrange();
    // Where the start is still held, a further message joins it, so the check below covers waiting
    // messages as well as the start itself.
    if (state_.held_start) (void)post_user_message(state_, "held", {}, *core_);
    const auto texts = effect_texts(finish_problem(state_, EndReason::user_closed));
    const std::string end = fmt::format(
        R"(Send {{"type":"end_problem","problem_id":"{}","reason":"user_closed"}})", problem_id());
    // Counts exact matches instead of looking at a position, so a duplicate end_problem fails as
    // surely as a missing one.
    EXPECT_EQ(std::ranges::count(texts, end), c.sends ? 1 : 0);
    EXPECT_EQ(texts.back(), problem_emit());
    EXPECT_FALSE(state_.held_start.has_value()) << "held messages are dropped";
    EXPECT_TRUE(state_.problem->ended);
    EXPECT_EQ(state_.problem->status, ProblemStatus::ended);
    // Ending twice has to be harmless: the second call returns no effects, so neither the service
    // nor the windows hear of the end again.
    EXPECT_THAT(finish_problem(state_, EndReason::user_closed), IsEmpty()) << "ended already";
  }
  // The next problem after an ended one sends no end_problem.
  EXPECT_THAT(effect_texts(begin_problem(state_, "next", ProblemSource::bar, {}, device(), *core_).effects),
              ::testing::Not(::testing::Contains(::testing::HasSubstr("end_problem"))));
}

// No finish_problem is needed here: the not_fixed update already ends the problem, which is what
// lets continue_conversation accept it.
TEST_F(SessionLifecycleTest, ContinuingAConversationKeepsTheOldLinesAsEarlierLines) {
  go_online();
  open_problem("Printer jammed");
  acknowledge();
  (void)text("m1", "Let me look.", true);
  (void)call("c1", "printer.clear");  // waits for approval when the problem ends
  (void)update(ProblemStatus::not_fixed, std::nullopt, "  Could not fix it. ");

  const auto texts = effect_texts(continue_conversation(state_, "Try again", {}, device(), *core_));
  ASSERT_EQ(texts.size(), 4u);
  const ConversationView& conversation = *state_.conversation;
  // Counts the problems that have moved into the earlier lines. The one just started is not among
  // them, so the value is 1 and not 2.
  EXPECT_EQ(conversation.problems, 1u);
  EXPECT_EQ(conversation.title, "Printer jammed");
  std::vector<std::string> ids;
  for (const auto& entry : conversation.earlier) ids.push_back(std::string(entry_id(entry)));
  // Each id gets the number of its problem in front, so "u_1" of the first problem becomes "1/u_1"
  // and cannot clash with the new problem's own "u_1". "1/end" is the closing line made from the
  // summary.
  EXPECT_THAT(ids, ElementsAre("1/u_1", "1/m1", "1/c1", "1/end"));
  // The summary arrives with spaces around it and is kept trimmed.
  EXPECT_EQ(entry_json(conversation.earlier[3]),
            R"({"kind":"assistant","id":"1/end","text":"Could not fix it.","done":true})");
  // The new problem numbers its lines from 1 again and tells the windows in this order.
  EXPECT_EQ(line("u_1"), R"({"kind":"user","id":"u_1","text":"Try again"})");
  EXPECT_THAT(texts[0], ::testing::StartsWith(R"(Emit {"kind":"conversation")"));
  EXPECT_EQ(texts[1], problem_emit());
  EXPECT_EQ(texts[2], entry_emit("u_1"));
  // The earlier turns go with the start: the service listed "conversation".
  EXPECT_EQ(state_.held_start->start.earlier,
            (std::vector<EarlierTurn>{{EarlierRole::user, "Printer jammed"},
                                      {EarlierRole::assistant, "Let me look."},
                                      {EarlierRole::assistant, "Could not fix it."}}));
  // continue_conversation takes no source argument; the new problem's start carries `bar`.
  EXPECT_EQ(state_.held_start->start.source, ProblemSource::bar);
}

// Each refusal returns no effects at all. The first two cases lack an ended problem, the third has
// only white space, and the last shows that an attachment makes up for blank text.
TEST_F(SessionLifecycleTest, ContinuingNeedsWordsOrAnAttachmentAndAnEndedProblem) {
  go_online();
  EXPECT_THAT(continue_conversation(state_, "text", {}, device(), *core_), IsEmpty()) << "no problem";
  open_problem();
  EXPECT_THAT(continue_conversation(state_, "text", {}, device(), *core_), IsEmpty()) << "not ended";
  (void)finish_problem(state_, EndReason::user_closed);
  EXPECT_THAT(continue_conversation(state_, " \n ", {}, device(), *core_), IsEmpty()) << "blank";
  EXPECT_FALSE(continue_conversation(state_, " ",
                                     {Attachment{.kind = AttachmentKind::error_text, .text = "x"}}, device(),
                                     *core_)
                   .empty());
}

// The count: 25 pairs give 50 turns and "start" makes 51, so the limit of 40 drops the oldest 11,
// which are q0 to a4 and q5. The first turn left is a5.
TEST_F(SessionLifecycleTest, OnlyTheLast40EarlierTurnsAndOnlyWhenTheServiceTakesThem) {
  go_online();
  open_problem("start");
  (void)finish_problem(state_, EndReason::user_closed);
  for (int i = 0; i < 25; ++i) {
    state_.conversation->earlier.push_back(user("u", fmt::format("q{}", i)));
    state_.conversation->earlier.push_back(assistant("a", fmt::format("a{}", i)));
  }
  // This call and the blank user line below are not turns. If either were counted, the first turn
  // kept would no longer be a5.
  state_.conversation->earlier.push_back(call_entry("c", common::FunctionKind::check, CallPhase::ok));
  state_.conversation->earlier.push_back(user("u", "   "));
  (void)continue_conversation(state_, "next", {}, device(), *core_);
  const auto& earlier = *state_.held_start->start.earlier;
  ASSERT_EQ(earlier.size(), 40u);
  EXPECT_EQ(earlier.front(), (EarlierTurn{EarlierRole::assistant, "a5"}));
  // The pairs were put into `earlier` by hand before continuing. Continuing then appends the ended
  // problem's own line behind them.
  EXPECT_EQ(earlier.back(), (EarlierTurn{EarlierRole::user, "start"}))
      << "the first problem's line comes last";

  // Turns: users' texts through the filter, both cut to 2000 characters.
  std::vector<Entry> lines{user("u", " my name is ana "), assistant("a", std::string(2500, 'x'))};
  // Called directly on two lines. The user's text is trimmed and its name replaced by an alias,
  // and 2500 characters of the assistant's text become 2000.
  const auto turns = earlier_turns(lines, *core_);
  EXPECT_EQ(turns, (std::vector<EarlierTurn>{{EarlierRole::user, "my name is USER_1"},
                                             {EarlierRole::assistant, std::string(2000, 'x')}}));

  state_.earlier_turns_supported = false;
  (void)finish_problem(state_, EndReason::user_closed);
  (void)continue_conversation(state_, "again", {}, device(), *core_);
  // Without the feature the field is absent, not an empty list, so nothing about earlier turns is
  // sent to a service that did not list it.
  EXPECT_FALSE(state_.held_start->start.earlier.has_value());
}

// An ended problem gets its trimmed summary as a last line, unless there are no lines, the summary
// is blank or missing, the last line already says the same, or a stopped action ends the list and
// the summary only repeats that it stopped.
TEST_F(SessionLifecycleTest, TheClosingLine) {
  struct Case {
    const char* note;
    std::vector<Entry> entries;
    std::optional<std::string> summary;
    ProblemStatus status;
    // Whether one more line than `entries` is expected.
    bool closes;
  };
  // The cases with "stopped" differ in one point each. "STOPPED by you" adds nothing after a
  // stopped action, whatever its letter case; the same kind of summary is kept when the status is
  // fixed, or when the stopped call was a check and not an action.
  const Case cases[] = {
      {"after an action that ended ok",
       {call_entry("c", common::FunctionKind::action, CallPhase::ok)},
       " Fixed it. ",
       ProblemStatus::fixed,
       true},
      {"the last line says it already",
       {assistant("a", " Fixed it.")},
       "Fixed it.  ",
       ProblemStatus::fixed,
       false},
      {"a stopped action and a summary that says stopped",
       {call_entry("c", common::FunctionKind::action, CallPhase::stopped)},
       "STOPPED by you",
       ProblemStatus::ended,
       false},
      {"a stopped action, but fixed",
       {call_entry("c", common::FunctionKind::action, CallPhase::stopped)},
       "Stopped early",
       ProblemStatus::fixed,
       true},
      {"a stopped check",
       {call_entry("c", common::FunctionKind::check, CallPhase::stopped)},
       "stopped",
       ProblemStatus::ended,
       true},
      {"a blank summary", {assistant("a", "x")}, " \t", ProblemStatus::ended, false},
      {"no summary", {assistant("a", "x")}, std::nullopt, ProblemStatus::ended, false},
      {"no lines", {}, "Done", ProblemStatus::ended, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const ProblemState problem{
        .problem_id = "p", .status = c.status, .summary = c.summary, .entries = c.entries, .ended = true};
    const auto lines = stored_entries(problem);
    // ASSERT keeps lines.back() below from being read on an empty list.
    ASSERT_EQ(lines.size(), c.entries.size() + (c.closes ? 1 : 0));
    if (c.closes) {
      EXPECT_EQ(lines.back(), assistant("end", std::string(base::text::trim_text(*c.summary))));
    }
  }
  // The summary differs from the last line, so it would be added if the problem had ended; `ended`
  // alone holds it back.
  const ProblemState open{
      .problem_id = "p", .summary = "x", .entries = {assistant("a", "y")}, .ended = false};
  EXPECT_EQ(stored_entries(open).size(), 1u) << "an open problem has no closing line";
}

// Needs no fixture, since archive_entry works on the entry and a problem number alone. A kept line
// must never look unfinished: streaming text becomes done, a waiting or running call becomes a
// timeout, and a stopping stop or a working control becomes stopped. States that are already final
// stay as they are.
TEST(SessionArchive, TheKeptFormOfEachLine) {
  struct Case {
    const char* note;
    Entry entry;
    const char* kept;
  };
  Entry call_with_error = call_entry("c", common::FunctionKind::action, CallPhase::running);
  // An error the call already has must survive; "no_answer" is filled in only where there is none,
  // as in the waiting case.
  std::get<CallEntry>(call_with_error.value).error = ErrorInfo{"x", "y"};
  // In the two control cases the permissions are dropped when the working state is turned into
  // stopped, but stay with a control that is done.
  const Case cases[] = {
      {"user", user("u_1", "hi"), R"({"kind":"user","id":"2/u_1","text":"hi"})"},
      {"assistant still streaming", assistant("m", "hi", false),
       R"({"kind":"assistant","id":"2/m","text":"hi","done":true})"},
      {"a call waiting", call_entry("c", common::FunctionKind::action, CallPhase::awaiting_approval),
       R"({"kind":"call","id":"2/c","function":"f","title":"T","summary":"","function_kind":"action","risk":"none","needs_admin":false,"params":{},"phase":"timeout","error":{"code":"no_answer","message":"No answer in time."}})"},
      {"a running call keeps its error", call_with_error,
       R"({"kind":"call","id":"2/c","function":"f","title":"T","summary":"","function_kind":"action","risk":"none","needs_admin":false,"params":{},"phase":"timeout","error":{"code":"x","message":"y"}})"},
      {"a finished call", call_entry("c", common::FunctionKind::check, CallPhase::denied),
       R"({"kind":"call","id":"2/c","function":"f","title":"T","summary":"","function_kind":"check","risk":"none","needs_admin":false,"params":{},"phase":"denied"})"},
      {"stopping",
       Entry{Entry::Stop{.id = "stop_1", .state = StopState::stopping, .text = "s", .done = true}},
       R"({"kind":"stop","id":"2/stop_1","state":"stopped","text":"s","done":true})"},
      {"superseded",
       Entry{Entry::Stop{.id = "stop_1", .state = StopState::superseded, .text = "", .done = true}},
       R"({"kind":"stop","id":"2/stop_1","state":"superseded","text":"","done":true})"},
      {"control working",
       Entry{Entry::Control{.id = "control_1",
                            .state = ControlState::working,
                            .permissions = Permissions{true, false},
                            .text = "w",
                            .done = true}},
       R"({"kind":"control","id":"2/control_1","state":"stopped","text":"w","done":true})"},
      {"control done keeps its permissions",
       Entry{Entry::Control{.id = "control_1",
                            .state = ControlState::done,
                            .permissions = Permissions{true, true},
                            .text = "d",
                            .done = true}},
       R"({"kind":"control","id":"2/control_1","state":"done","permissions":{"screen":true,"accessibility":true},"text":"d","done":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // The 2 is the problem's number in its conversation and becomes the "2/" in front of each id.
    EXPECT_EQ(entry_json(archive_entry(c.entry, 2)), c.kept);
  }
}

// Follows the record from nothing to store, through a rescue without lines, to a real problem
// whose title comes first from the user's words and then from the service.
TEST_F(SessionLifecycleTest, TheStoredRecordAndTheTitleRule) {
  EXPECT_FALSE(conversation_record(state_, kStartMs).has_value()) << "no conversation";
  // A rescue that showed nothing yet is not stored.
  (void)begin_rescue(state_, "Network Rescue", *core_);
  EXPECT_FALSE(conversation_record(state_, kStartMs).has_value());

  go_online();
  const std::string id = open_problem(std::string(3, ' ') + std::string(70, 'w'));
  acknowledge();
  auto record = conversation_record(state_, kStartMs + 9);
  ASSERT_TRUE(record.has_value());
  // The fallback title is the user's first text, trimmed and then cut to 60 characters: three
  // spaces and 70 letters give 60 letters. The line itself, checked below, keeps all 70.
  EXPECT_EQ(record->title, std::string(60, 'w'));
  EXPECT_EQ(record->last_problem_id, id);
  // Here the problem in progress counts too, unlike `problems` in the conversation, which counts
  // the earlier ones.
  EXPECT_EQ(record->problems, 1u);
  EXPECT_EQ(record->status, ProblemStatus::diagnosing);
  EXPECT_EQ(record->started_at, kStartMs);
  // The update time is the argument passed in, while the start time was taken from the fixture's
  // clock when the conversation was opened.
  EXPECT_EQ(record->updated_at, kStartMs + 9);
  EXPECT_EQ(entry_json(record->entries[0]),
            fmt::format(R"({{"kind":"user","id":"1/u_1","text":"{}"}})", std::string(70, 'w')));
  // The prefix goes on the copies in the record. If the state's ids changed too, later messages
  // naming "u_1" would no longer find the line.
  EXPECT_EQ(line("u_1").find("1/"), std::string::npos) << "the state keeps its own ids";

  (void)update(ProblemStatus::fixing, "Title from the service");
  EXPECT_EQ(conversation_record(state_, 0)->title, "Title from the service");
  state_.conversation->title = "";
  // Only an absent title falls back to the user's words, so an empty one is stored as it is.
  EXPECT_EQ(conversation_record(state_, 0)->title, "") << "an empty title counts as present";
}

TEST_F(SessionLifecycleTest, AStoredConversationComesBackAsEarlierLinesOfAnEndedProblem) {
  go_online();
  const std::string first = open_problem("Wi-Fi drops");
  acknowledge();
  (void)update(ProblemStatus::fixed, "Wi-Fi", "Done.");
  auto record = conversation_record(state_, kStartMs + 5);
  ASSERT_TRUE(record.has_value());
  ASSERT_TRUE(store_save_conversation(core_->store, *record).has_value());
  auto read = store_read_conversation(core_->store, record->id);
  // Two layers: the outer value says the read worked, the inner one that a conversation with this
  // id was found. Both are needed before **read below.
  ASSERT_TRUE(read.has_value() && read->has_value());

  // Opens another conversation in between, so the checks after loading cannot pass on what was
  // left from the first one.
  open_problem("something else");
  acknowledge();
  const auto texts = effect_texts(load_conversation(state_, **read, *core_));
  ASSERT_EQ(texts.size(), 4u) << "the end of the open problem, then the conversation and the problem";
  EXPECT_THAT(texts[0], ::testing::HasSubstr("end_problem"));
  EXPECT_THAT(texts[2], ::testing::StartsWith(R"(Emit {"kind":"conversation")"));
  // The status is the one from the record, "fixed", and not the general "ended"; the problem also
  // keeps its first id, so nothing new had to be made.
  EXPECT_EQ(
      texts[3],
      fmt::format(
          R"(Emit {{"kind":"problem","problem":{{"problem_id":"{}","status":"fixed","title":"Wi-Fi","ended":true}}}})",
          first));
  // The stored ids already carry their "1/" and are taken over as they are, without a second
  // prefix.
  EXPECT_EQ(state_.conversation->earlier, record->entries);
  EXPECT_EQ(state_.conversation->problems, 1u);
  EXPECT_TRUE(state_.problem->entries.empty());
  EXPECT_FALSE(state_.held_start.has_value());
  // Saving it again keeps the same lines: the loaded problem adds nothing.
  EXPECT_EQ(conversation_record(state_, 0)->entries, record->entries);
  // The loaded problem has no lines of its own, so it is not counted again. Otherwise each load
  // and save would raise the number by one.
  EXPECT_EQ(conversation_record(state_, 0)->problems, 1u);

  // Continuing it makes the loaded lines earlier lines of a new problem in the same conversation.
  (void)continue_conversation(state_, "It drops again", {}, device(), *core_);
  EXPECT_EQ(state_.conversation->id, record->id);
  EXPECT_EQ(state_.conversation->problems, 1u);
  // The new problem has a line, so the record counts it and gives 2, while the conversation still
  // counts only the one earlier problem.
  EXPECT_EQ(conversation_record(state_, 0)->problems, 2u);

  // A record without a last problem gets a new id for its ended problem.
  record->last_problem_id.reset();
  (void)load_conversation(state_, *record, *core_);
  // ids_made_ holds the number of the newest id, so this shows the id was made during the load.
  EXPECT_EQ(state_.problem->problem_id, test_id(ids_made_));
}

// Three reasons to send nothing are checked: the call belongs to an earlier problem, the problem
// has ended, or it is local and the service does not know it.
TEST_F(SessionLifecycleTest, AUserEventAboutACallOfAnEarlierProblemIsNotSent) {
  go_online();
  open_problem();
  acknowledge();
  (void)call("c1", "disk.check");
  (void)finish_problem(state_, EndReason::user_closed);
  (void)continue_conversation(state_, "next", {}, device(), *core_);
  acknowledge();
  // The "1/" in front marks the call as one of an earlier problem, whose ids mean nothing in the
  // problem the service now has open.
  EXPECT_THAT(note_user_event(state_, UserEventKind::undo, "1/c1"), IsEmpty());
  // The same id without a prefix is sent, although the new problem has no line "c1" yet: the call
  // is not looked up first.
  EXPECT_THAT(
      effect_texts(note_user_event(state_, UserEventKind::opened_settings, "c1")),
      ElementsAre(fmt::format(
          R"(Send {{"type":"user_event","problem_id":"{}","event":"opened_settings","call_id":"c1"}})",
          problem_id())));
  (void)finish_problem(state_, EndReason::user_closed);
  // No call is named here, so it is the ended problem that holds the event back and not the call's
  // id.
  EXPECT_THAT(note_user_event(state_, UserEventKind::undo, std::nullopt), IsEmpty()) << "ended";
  (void)begin_rescue(state_, "Network Rescue", *core_);
  EXPECT_THAT(note_user_event(state_, UserEventKind::undo, std::nullopt), IsEmpty()) << "local";
}

// Ids have to be made before anything is changed. If the open problem were ended first, a failed
// id would leave the user with neither the old problem nor a new one.
TEST_F(SessionLifecycleTest, WithoutARandomIdNothingOpensAndNothingChanges) {
  go_online();
  const std::string id = open_problem();
  acknowledge();
  ids_fail_ = true;
  const std::string error =
      R"(Emit {"kind":"error","code":"no_random_id","message":"Mendly could not make an id for a new problem, so nothing was started.","fatal":false})";
  // Catches the log records while it is in scope; the check near the end needs at least one, so
  // the failure is logged as well as shown.
  base::log::CaptureSink log;

  const auto opened = begin_problem(state_, "another", ProblemSource::bar, {}, device(), *core_);
  EXPECT_FALSE(opened.problem_id.has_value());
  EXPECT_THAT(effect_texts(opened.effects), ElementsAre(error));
  EXPECT_FALSE(begin_rescue(state_, "Network Rescue", *core_).problem_id.has_value());
  EXPECT_EQ(problem_id(), id);
  EXPECT_FALSE(state_.problem->ended) << "the open problem was not ended";
  // The conversation must stay as well, not just the problem: test_id(1) is the one made when the
  // first problem was opened.
  EXPECT_EQ(state_.conversation->id, test_id(1));

  (void)finish_problem(state_, EndReason::user_closed);
  EXPECT_THAT(effect_texts(continue_conversation(state_, "more", {}, device(), *core_)), ElementsAre(error));
  EXPECT_EQ(problem_id(), id);
  // Has no last_problem_id, so loading it would need a new id and must fail like the others.
  StoredConversation record{.id = "kept", .status = ProblemStatus::fixed};
  EXPECT_THAT(effect_texts(load_conversation(state_, record, *core_)), ElementsAre(error));
  EXPECT_EQ(state_.conversation->id, test_id(1));
  // A record that names its problem needs no new id.
  record.last_problem_id = "p-kept";
  // Succeeds while ids still fail. There are two effects and not four, because the problem in the
  // state had ended and needs no end of its own.
  EXPECT_EQ(effect_texts(load_conversation(state_, record, *core_)).size(), 2u);
  EXPECT_FALSE(log.records().empty());

  // An empty id counts as none.
  ids_fail_ = false;
  // Reports success but gives an empty string, so checking the result for an error is not enough;
  // the id itself must be looked at too.
  state_.new_id = []() -> base::Result<std::string> { return std::string(); };
  EXPECT_FALSE(begin_problem(state_, "x", ProblemSource::bar, {}, device(), *core_).problem_id.has_value());
}

}  // namespace
}  // namespace mendly::app::core::testing
