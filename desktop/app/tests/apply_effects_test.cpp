// Applying a batch of session effects: which batches write the conversation, what the batch
// tells the connection loop, the rescue's messages kept on the device, control jobs and their
// cancelling, catalog updates, and the server's text frames.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "mendly/app/core/catalog_updates.h"
#include "mendly/app/core/redact/alias_table.h"
#include "mendly/base/log.h"
#include "presence_probe.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

// Drives a client through three entries and checks what comes out: hand-built batches go to
// apply_effects or changes_conversation, typed messages to dispatch_server_message and raw JSON to
// handle_server_text. Results are read from the returned EffectResult, the conversation table, the
// frames from take_sent and the captured log. Tests that count writes first open an acknowledged
// problem, then call count_writes, so the setup's own saves stay out of the count. Control jobs,
// rescue checks and catalog updates run outside the test's thread, so those tests poll with
// wait_until before they look.
SessionEffect emit_of(CoreEvent event) {
  return emit(std::move(event));
}

// The fixed problem id "p" is enough, since changes_conversation is handed just the batch and has
// no client to look the problem up in.
SessionEffect entry_effect(Entry entry) {
  return emit(CoreEvent{CoreEvent::EntryChanged{.problem_id = "p", .entry = std::move(entry)}});
}

class ApplyEffects : public AgentTest {
 protected:
  // Counts every write of a conversation row from now on.
  void count_writes() {
    // The triggers sit in the database itself, so a save is counted whichever code path makes it.
    // Call this once per test, as a second CREATE TABLE on the same store would fail. Each row
    // inserted or updated adds one row to writes.
    ASSERT_TRUE(core_->store.lock()
                    .connection()
                    .execute("CREATE TABLE writes(at INTEGER);"
                             "CREATE TRIGGER inserted AFTER INSERT ON conversations BEGIN INSERT INTO writes "
                             "VALUES (1); END;"
                             "CREATE TRIGGER updated AFTER UPDATE ON conversations BEGIN INSERT INTO writes "
                             "VALUES (1); END;")
                    .has_value());
  }
  std::int64_t writes() {
    // The lock is declared before the statement, so the statement is destroyed first and the
    // connection is not used after the lock is gone.
    auto held = core_->store.lock();
    auto rows = held.connection().prepare("SELECT count(*) FROM writes");
    EXPECT_TRUE(rows.has_value());
    // No real count is -1, so a failed query also fails the caller's comparison instead of passing
    // for zero writes.
    if (!rows || *rows->step() != sqlite::StepResult::row) return -1;
    return *rows->column_int64(0);
  }

  // An open problem the service knows, its conversation kept once.
  void open_acknowledged_problem() {
    // The order matters: hello brings the client online, then the problem is started and
    // acknowledged. Afterwards the conversation's row exists, so later saves are updates, and
    // emptying the sent frames lets a test see just its own.
    say_hello();
    (void)client_->start_new_problem("Printer", ProblemSource::bar, {});
    service_acknowledges();
    (void)take_sent();
  }
};

TEST_F(ApplyEffects, WhichBatchesChangeTheConversation) {
  struct Case {
    const char* note;
    SessionEffect effect;
    bool changes;
  };
  // The two assistant rows carry the rule that is easiest to break: the same kind of entry counts
  // as a change when done is true and not while it is still streaming. Connection, session and
  // error events are shown to the user but are not part of the conversation.
  const Case cases[] = {
      {"the problem", emit_of(CoreEvent{CoreEvent::Problem{ProblemSummary{.problem_id = "p"}}}), true},
      {"the conversation", emit_of(CoreEvent{CoreEvent::Conversation{ConversationView{.id = "c"}}}), true},
      {"a user line", entry_effect(Entry{Entry::User{.id = "u_1", .text = "hi"}}), true},
      {"assistant text still streaming",
       entry_effect(Entry{Entry::Assistant{.id = "m", .text = "Le", .done = false}}), false},
      {"assistant text done", entry_effect(Entry{Entry::Assistant{.id = "m", .text = "Let", .done = true}}),
       true},
      {"a call line", entry_effect(Entry{CallEntry{.id = "c1", .function = "disk.check"}}), true},
      {"the connection",
       emit_of(CoreEvent{CoreEvent::Connection{ConnectionState{ConnectionState::Online{}}}}), false},
      {"the session", emit_of(CoreEvent{CoreEvent::Session{SessionInfo{.email = "a@b.c"}}}), false},
      {"an error", emit_of(CoreEvent{CoreEvent::Error{.code = "server_error", .message = "x"}}), false},
      {"no event at all", SessionEffect{SessionEffect::CloseConnection{}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    SessionEffects batch;
    // One effect per batch, so the verdict can come from nothing else.
    batch.push_back(c.effect);
    EXPECT_EQ(changes_conversation(batch), c.changes);
  }
}

TEST_F(ApplyEffects, StreamingTextWritesNothingUntilItIsDone) {
  open_acknowledged_problem();
  count_writes();
  const std::string problem = current_problem_id();
  // The sequence number is asked for anew on each call, so every delta arrives as the next one the
  // client expects. The message id stays m1, which makes the deltas add up to one entry.
  const auto text = [&](std::string delta, bool done) {
    (void)client_->dispatch_server_message(
        ServerMessage{ServerMessage::AssistantText{.problem_id = problem,
                                                   .seq = current_next_seq(),
                                                   .message_id = "m1",
                                                   .delta = std::move(delta),
                                                   .done = done}});
  };
  text("Let me ", false);
  text("look", false);
  // Both deltas are in memory by now, but neither has touched the row.
  EXPECT_EQ(writes(), 0);
  text(".", true);
  // The closing delta saves the text gathered so far in one write: "Let me ", "look" and "."
  // become "Let me look."
  EXPECT_EQ(writes(), 1);
  // Read back from the store and not from the session, so this checks what would survive a
  // restart. The kept entry's id is "1/m1", not the bare "m1" the service sent.
  const auto kept = stored(client_->with_session([](SessionState& s) { return s.conversation->id; }));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(entry_json(kept->entries.back()),
            R"({"kind":"assistant","id":"1/m1","text":"Let me look.","done":true})");
}

TEST_F(ApplyEffects, ConnectionSessionAndErrorEventsWriteNothing) {
  // An open conversation is needed first; without one there would be nothing to save and the zero
  // below would prove little.
  open_acknowledged_problem();
  count_writes();
  (void)client_->report_connection_state(ConnectionState{ConnectionState::Connecting{}});
  say_hello();
  (void)client_->dispatch_server_message(
      ServerMessage{ServerMessage::Error{.code = ErrorCode::rate_limited, .message = "Slow down."}});
  // Shows that the error did reach the user interface, so the absence of writes is not due to a
  // dropped message.
  EXPECT_THAT(sink_.of_kind("error"), SizeIs(1));
  EXPECT_EQ(writes(), 0);
}

TEST_F(ApplyEffects, TheLastCloseOrBlockOfABatchDecides) {
  struct Case {
    const char* note;
    std::vector<SessionEffect> effects;
    EffectResult result;
  };
  const SessionEffect close{SessionEffect::CloseConnection{}};
  const SessionEffect block{SessionEffect::BlockConnection{}};
  const SessionEffect event = emit_of(CoreEvent{CoreEvent::Error{.code = "server_error", .message = "x"}});
  // Neither result outranks the other: close then block gives block, and block then close gives
  // close. An ordinary event in between, as in the third case, does not reset what was decided
  // before it.
  const Case cases[] = {
      {"nothing", {event}, EffectResult::none},
      {"close", {event, close}, EffectResult::close},
      {"close, then block", {close, event, block}, EffectResult::block},
      {"block, then close", {block, close}, EffectResult::close},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // apply_effects takes the batch over, so it is given a copy of the constant case.
    EXPECT_EQ(apply_effects(*client_, SessionEffects(c.effects)), c.result);
  }
}

TEST_F(ApplyEffects, AFailedWriteIsLoggedAndTheBatchGoesOn) {
  open_acknowledged_problem();
  // RAISE(ABORT) makes SQLite refuse the update with the text 'disk full', which comes back in the
  // log line below. It fires on UPDATE, and the row already exists, so the next save runs into it.
  ASSERT_TRUE(core_->store.lock()
                  .connection()
                  .execute("CREATE TRIGGER full BEFORE UPDATE ON conversations BEGIN SELECT RAISE(ABORT, "
                           "'disk full'); END;")
                  .has_value());
  // Capturing starts after the setup, so the exact comparison of records sees just what this batch
  // logs.
  base::log::CaptureSink log;
  SessionEffects batch;
  // A Problem event counts as a change of the conversation, so this batch attempts a save. The
  // close behind it must still come through as the result, though that save fails.
  batch.push_back(emit_of(CoreEvent{CoreEvent::Problem{ProblemSummary{.problem_id = current_problem_id()}}}));
  batch.push_back(SessionEffect{SessionEffect::CloseConnection{}});
  EXPECT_EQ(apply_effects(*client_, std::move(batch)), EffectResult::close);
  EXPECT_THAT(log.records(),
              ElementsAre(base::log::Record{
                  base::log::Level::warn, "mendly_desktop_lib::core::connection",
                  "could not keep the conversation on the device: database error: disk full"}));
}

TEST_F(ApplyEffects, TheRescuesMessagesStayOnTheDeviceButHelloAlwaysGoesOut) {
  // The first check never ends here, so the rescue waits for it.
  auto status = script("network.status");
  // The gate is taken before the rescue starts. The check's hook then blocks on it in another
  // thread, which keeps the rescue open for as long as this test needs.
  std::unique_lock held(gate_);
  status->during = [this] { std::lock_guard wait(gate_); };
  const auto rescue = client_->start_rescue();
  ASSERT_TRUE(rescue.has_value());
  // Waiting until the check is running makes sure the rescue is truly under way before messages
  // are sent on its behalf.
  ASSERT_TRUE(wait_until([&] { return call_phase("r_1") == CallPhase::running; }));

  // One message of each kind that belongs to the problem, all with the rescue's id. Hello carries
  // no problem id, so the rule that holds these back does not apply to it.
  const std::vector<ClientMessage> local = {
      ClientMessage{ClientMessage::UserMessage{.problem_id = *rescue, .text = "hello?"}},
      ClientMessage{
          ClientMessage::FunctionResult{.problem_id = *rescue, .call_id = "r_7", .status = ResultStatus::ok}},
      ClientMessage{ClientMessage::UserEvent{.problem_id = *rescue, .event = UserEventKind::steps_done}},
      ClientMessage{ClientMessage::StopTurn{.problem_id = *rescue, .seen_seq = 4}},
      ClientMessage{ClientMessage::ControlReply{.problem_id = *rescue, .request_id = "q", .ok = true}},
  };
  for (const auto& message : local) {
    SessionEffects batch;
    batch.push_back(send(message));
    (void)apply_effects(*client_, std::move(batch));
  }
  SessionEffects hello;
  hello.push_back(send(ClientMessage{ClientMessage::Hello{.token = "t", .device_id = "d"}}));
  (void)apply_effects(*client_, std::move(hello));
  const auto sent = take_sent();
  // Six messages went in, five for the rescue and the hello; a single frame may come out.
  ASSERT_THAT(sent, SizeIs(1));
  EXPECT_THAT(sent[0], StartsWith(R"({"type":"hello")"));

  // end_problem ends the rescue: from then on the problem's messages go out as any other.
  SessionEffects end;
  // The end_problem message itself is still held back, as the empty list shows. What it changes is
  // the treatment of the messages after it, even for the same problem id.
  end.push_back(send(
      ClientMessage{ClientMessage::EndProblem{.problem_id = *rescue, .reason = EndReason::user_closed}}));
  (void)apply_effects(*client_, std::move(end));
  EXPECT_THAT(take_sent(), IsEmpty());
  SessionEffects after;
  after.push_back(send(ClientMessage{ClientMessage::UserMessage{.problem_id = *rescue, .text = "anyone?"}}));
  (void)apply_effects(*client_, std::move(after));
  EXPECT_THAT(take_sent(), ElementsAre(fmt::format(
                               R"({{"type":"user_message","problem_id":"{}","text":"anyone?"}})", *rescue)));
  // Lets the blocked check finish. If an ASSERT returns early, the lock's destructor does the
  // same.
  held.unlock();
}

TEST_F(ApplyEffects, EndingControlOnlyEverRaisesTheCancelCounter) {
  client_->control().cancel_counter->store(5);
  struct Case {
    std::uint64_t number;
    std::uint64_t counter_after;
  };
  // The counter is not reset between rounds, so the order counts: 3 and 5 leave it at 5, then 9
  // raises it to 9. Lowering it could bring back jobs that were already cancelled.
  for (const auto& c : {Case{3, 5}, Case{5, 5}, Case{9, 9}}) {
    SCOPED_TRACE(c.number);
    // Set up again in each round, because ending control clears the flag and closes the presence.
    // Both must happen even when the number is too low to move the counter.
    CONTROL_ACTIVE = true;
    ASSERT_TRUE(show_presence(core_->runner.ports, *client_->control().presence));
    SessionEffects batch;
    batch.push_back(SessionEffect{SessionEffect::EndControl{c.number}});
    (void)apply_effects(*client_, std::move(batch));
    EXPECT_EQ(client_->control().cancel_counter->load(), c.counter_after);
    EXPECT_FALSE(CONTROL_ACTIVE);
    EXPECT_TRUE(presence_closed(core_->runner.ports));
  }
}

// What the control worker was handed.
class RecordingActions final : public ControlActions {
 public:
  // Called by the control worker. The ids and the counter go back unchanged, so the result can be
  // matched to its job.
  ControlResult run_control_action(ControlWorkerState&, const ControlWork& job) override {
    {
      // The worker adds to jobs while the test reads it, so both sides take this lock. The inner
      // block releases it before the result is built.
      std::lock_guard lock(mutex);
      jobs.push_back(job_text(job.job));
    }
    return ControlResult{.outcome = ControlOutcomeValue{ControlOutcomeValue::Text{"OK"}},
                         .problem_id = job.problem_id,
                         .request_id = job.request_id,
                         .counter = job.counter};
  }
  // Returns a copy made under the lock, so the caller can compare it while the worker goes on.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return jobs;
  }
  std::mutex mutex;
  std::vector<std::string> jobs;
};

// The service knows private names only by their tokens: the Begin's label and a typed text get
// the names back; every other action goes as the service sent it.
TEST_F(ApplyEffects, BeginAndTypeJobsShowTheRealNamesAndOtherJobsGoAsTheyAre) {
  // The recorder has to be in actions_ before make_client, so that the new client is built with
  // it.
  auto recording = std::make_shared<RecordingActions>();
  actions_ = recording;
  make_client();
  // Asking for the alias also creates it. Without this entry WIFI_1 would stand for nothing and
  // could not be turned back into "Home Net".
  ASSERT_EQ(redact::alias_for(core_->store, redact::AliasKind::wifi, "Home Net"), "WIFI_1");
  SessionEffects batch;
  batch.push_back(SessionEffect{
      SessionEffect::RunControl{.problem_id = "p",
                                .request_id = "r1",
                                .job = ControlJob{ControlJob::Begin{.text = "Joining WIFI_1 now"}},
                                .counter = 1}});
  // The space after the token has to survive: "WIFI_1 " becomes "Home Net ", since typed text must
  // arrive exactly as meant.
  batch.push_back(SessionEffect{SessionEffect::RunControl{
      .problem_id = "p",
      .request_id = "r2",
      .job = ControlJob{ControlJob::Action{.name = "type", .input = nlohmann::json{{"text", "WIFI_1 "}}}},
      .counter = 1}});
  // Same input as a typed text, but the action is named key, so the token stays.
  batch.push_back(SessionEffect{SessionEffect::RunControl{
      .problem_id = "p",
      .request_id = "r3",
      .job = ControlJob{ControlJob::Action{.name = "key", .input = nlohmann::json{{"text", "WIFI_1"}}}},
      .counter = 1}});
  // A text that is not a string is passed on as it is: 7 stays the number 7 and the job still
  // runs.
  batch.push_back(SessionEffect{SessionEffect::RunControl{
      .problem_id = "p",
      .request_id = "r4",
      .job = ControlJob{ControlJob::Action{.name = "type", .input = nlohmann::json{{"text", 7}}}},
      .counter = 1}});
  (void)apply_effects(*client_, std::move(batch));
  ASSERT_TRUE(wait_until([&] { return recording->seen().size() == 4; }));
  EXPECT_THAT(recording->seen(),
              ElementsAre("Begin(Joining Home Net now|-)", R"(Action(type {"text":"Home Net "}))",
                          R"(Action(key {"text":"WIFI_1"}))", R"(Action(type {"text":7}))"));
}

TEST_F(ApplyEffects, ACatalogUpdateStartsOnlyWithAnAppDataFolder) {
  base::log::CaptureSink log;
  // Update state outlives a single client, so it is reset here and again at the end to keep tests
  // from affecting one another.
  reset_catalog_updates_for_tests();
  // No address to ask: the attempt fails before anything is sent, and says so.
  core_->server_url.clear();
  // The attempt is recognised by its failure line for catalog 9. The reason after the colon is
  // left open, as just the fact of trying matters.
  const auto offered = [&] {
    for (const auto& record : log.records()) {
      if (record.target == kCatalogUpdatesLog &&
          record.message.starts_with("catalog 9 could not be downloaded: "))
        return true;
    }
    return false;
  };
  SessionEffects update;
  update.push_back(SessionEffect{SessionEffect::UpdateCatalog{"9"}});
  (void)apply_effects(*client_, SessionEffects(update));
  // Tasks run in order: once this one has run, a task started before it would have too.
  std::atomic<bool> after{false};
  ASSERT_TRUE(runtime_->handle().spawn([&] { after = true; }));
  ASSERT_TRUE(wait_until([&] { return after.load(); }));
  EXPECT_FALSE(offered());

  // The same update goes to a new client that differs in having a folder, so the log line that now
  // appears is due to the folder alone.
  make_client(ConnectionConfig{.app_data_dir = dir_.path()});
  (void)apply_effects(*client_, std::move(update));
  EXPECT_TRUE(wait_until(offered));
  reset_catalog_updates_for_tests();
}

TEST_F(ApplyEffects, ATextFrameHoldsOneMessageAndNothingButSpaceAfterIt) {
  base::log::CaptureSink log;
  const std::string hello_ok =
      R"({"type":"hello_ok","protocol":1,"server_version":"1.0","user":{"email":"a@b.c"}})";
  // The hello_ok in front is complete and valid, yet the stray x spoils the whole frame: the state
  // stays Offline and one warning is logged. The connection itself is kept, as the result is none.
  EXPECT_EQ(client_->handle_server_text(hello_ok + " x"), EffectResult::none);
  EXPECT_TRUE(std::holds_alternative<ConnectionState::Offline>(client_->connection_state().value));
  ASSERT_THAT(log.records(), SizeIs(1));
  EXPECT_EQ(log.records()[0].level, base::log::Level::warn);
  EXPECT_THAT(log.records()[0].message,
              StartsWith("ignoring a server message the app does not understand: "));

  // The same message followed by space, tab, carriage return and line feed is accepted and brings
  // the client Online.
  EXPECT_EQ(client_->handle_server_text(hello_ok + " \t\r\n"), EffectResult::none);
  EXPECT_TRUE(std::holds_alternative<ConnectionState::Online>(client_->connection_state().value));

  const std::string blocked =
      R"({"type":"error","code":"app_too_old","message":"Update Mendly.","fatal":true})";
  // A fatal app_too_old error asks the connection loop to block, not merely to close.
  EXPECT_EQ(client_->handle_server_text(blocked), EffectResult::block);
}

}  // namespace
}  // namespace mendly::app::core::testing
