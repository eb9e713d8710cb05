// AgentClient's entry points: what each answers, what reaches the outbox and the main window,
// the kept conversations, the sign-in the queued messages belong to, and its construction.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "agent_fixture.h"
#include "mendly/app/core/auth/auth_commands.h"
#include "mendly/app/core/connection/agent_session_control.h"
#include "mendly/app/core/connection/connection.h"
#include "mendly/app/core/redact/alias_table.h"
#include "mendly/base/log.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

class AgentClientEntryPoints : public AgentTest {};

TEST_F(AgentClientEntryPoints, StartingAProblemOrARescueAnswersItsId) {
  const auto problem = client_->start_new_problem("My printer is stuck", ProblemSource::bar, {});
  // The conversation took the first id, the problem the second.
  EXPECT_EQ(problem, test_id(2));
  // Taking the start also removes it from the outbox, so the empty result at the end speaks for
  // the rescue alone.
  const auto sent = take_sent();
  ASSERT_THAT(sent, SizeIs(1));
  // StartsWith pins type and problem_id as the first two fields; the version and the model may
  // stand anywhere after them.
  EXPECT_THAT(sent[0], AllOf(StartsWith(R"({"type":"start_problem","problem_id":")" + test_id(2)),
                             HasSubstr(R"("app_version":"0.4.4")"),
                             HasSubstr(R"("model":"Northwind Aero 14 Gen 3")")));

  // Test ids are numbered in the order they are drawn. The third is drawn between the problem's id
  // and the rescue's, so a change in how many ids a start uses shows up here.
  const auto rescue = client_->start_rescue();
  EXPECT_EQ(rescue, test_id(4));
  EXPECT_EQ(current_problem_id(), test_id(4));
  // Nothing of the rescue leaves the device (and the earlier problem's start never left it, so
  // it ends without a word to the service).
  EXPECT_THAT(take_sent(), IsEmpty());
}

TEST_F(AgentClientEntryPoints, AMessageJoinsTheRunningProblemOrStartsTheNextOneOfTheConversation) {
  say_hello();
  const auto first = client_->start_new_problem("Printer", ProblemSource::bar, {});
  ASSERT_TRUE(first.has_value());
  service_acknowledges();
  (void)take_sent();

  client_->send_user_message("It blinks orange", {});
  // The start was taken out above, so this list holds the message alone. The whole text is
  // compared: a message to a running problem carries its id and the text, without the device block
  // that a start has.
  EXPECT_THAT(take_sent(),
              ElementsAre(fmt::format(
                  R"({{"type":"user_message","problem_id":"{}","text":"It blinks orange"}})", *first)));

  (void)client_->dispatch_server_message(
      ServerMessage{ServerMessage::ProblemUpdate{.problem_id = *first,
                                                 .seq = current_next_seq(),
                                                 .status = ProblemStatus::fixed,
                                                 .summary = "Cleared."}});
  // Read after the problem was reported fixed. The next message has to start a new problem, with a
  // new id, inside this same conversation.
  const std::string conversation = client_->with_session([](SessionState& s) { return s.conversation->id; });
  client_->send_user_message("And the scanner?", {});
  const auto sent = take_sent();
  ASSERT_THAT(sent, SizeIs(1));
  EXPECT_THAT(sent[0],
              AllOf(StartsWith(R"({"type":"start_problem")"), HasSubstr(R"("text":"And the scanner?")"),
                    HasSubstr(R"("device":{"platform":"windows")")));
  EXPECT_NE(current_problem_id(), *first);
  EXPECT_EQ(client_->with_session([](SessionState& s) { return s.conversation->id; }), conversation);
}

TEST_F(AgentClientEntryPoints, AConversationTheStoreLacksIsNoLongerKeptAndChangesNothing) {
  (void)client_->start_new_problem("Printer", ProblemSource::bar, {});
  // A refused open has to leave the session as it was, which is checked by comparing the written
  // snapshot before and after.
  const std::string before = write_snapshot(client_->session_snapshot());
  // The start has sent events of its own; without this the check for no events at the end would
  // count them.
  sink_.clear();
  struct Case {
    UiLanguage language;
    const char* text;
  };
  for (const auto& c : {Case{UiLanguage::en, "That conversation is no longer kept."},
                        Case{UiLanguage::de, "Diese Unterhaltung ist nicht mehr gespeichert."}}) {
    set_ui_language(c.language);
    EXPECT_EQ(client_->open_conversation("no-such-id"), std::unexpected(std::string(c.text)));
  }
  // The language is set outside the client, so it is put back before the snapshot is written again
  // and for whatever test runs next.
  set_ui_language(UiLanguage::en);
  EXPECT_EQ(write_snapshot(client_->session_snapshot()), before);
  EXPECT_THAT(sink_.events(), IsEmpty());
}

TEST_F(AgentClientEntryPoints, AKeptConversationOpensAndTheListIsTheNewest200) {
  // One row more than the limit: updated_at runs from 1000 for c000 to 1200 for c200, so c200
  // comes first and c000 is the one that falls off the end.
  for (int i = 0; i < 201; ++i) {
    StoredConversation row{.id = fmt::format("c{:03}", i),
                           .started_at = i,
                           .updated_at = 1000 + i,
                           .entries = {Entry{Entry::User{.id = "u_1", .text = "hello"}}}};
    ASSERT_TRUE(store_save_conversation(core_->store, row).has_value());
  }
  const auto listed = client_->list_conversations(kConversationListLimit);
  ASSERT_TRUE(listed.has_value());
  ASSERT_THAT(*listed, SizeIs(200));
  EXPECT_EQ(listed->front().id, "c200");
  EXPECT_EQ(listed->back().id, "c001");

  ASSERT_TRUE(client_->open_conversation("c007").has_value());
  EXPECT_EQ(client_->with_session([](SessionState& s) { return s.conversation->id; }), "c007");
  // Opening a kept conversation tells the window about it in exactly one event.
  EXPECT_THAT(sink_.of_kind("conversation"), SizeIs(1));
}

TEST_F(AgentClientEntryPoints, StoreFailuresOfTheConversationCommandsAreTheirErrorText) {
  // With the table gone, SQLite refuses the statements that name it, which brings all three
  // commands to their error path without a fake store. The lock is a temporary and is released
  // before the client asks for the store.
  ASSERT_TRUE(core_->store.lock().connection().execute("DROP TABLE conversations").has_value());
  const auto listed = client_->list_conversations(kConversationListLimit);
  ASSERT_FALSE(listed.has_value());
  // Only the prefix is compared, since the rest is the database's own wording.
  EXPECT_THAT(listed.error(), StartsWith("database error: "));
  EXPECT_THAT(client_->open_conversation("c1").error(), StartsWith("database error: "));
  EXPECT_THAT(client_->delete_conversation("c1").error(), StartsWith("database error: "));
}

TEST_F(AgentClientEntryPoints, TheSameConnectionStateTwiceIsOneEvent) {
  const ConnectionState connecting{ConnectionState::Connecting{}};
  // The answer is none both times, although the first call sends an event and the second does not;
  // only the sink tells the two apart.
  EXPECT_EQ(client_->report_connection_state(connecting), EffectResult::none);
  EXPECT_EQ(client_->report_connection_state(connecting), EffectResult::none);
  EXPECT_THAT(sink_.of_kind("connection"),
              ElementsAre(R"({"kind":"connection","connection":{"state":"connecting"}})"));
  EXPECT_TRUE(std::holds_alternative<ConnectionState::Connecting>(client_->connection_state().value));
}

TEST_F(AgentClientEntryPoints, AControlResultAfterTheClientIsGoneIsDropped) {
  // A share of the callback itself, so that it can still be called after the client is destroyed.
  const std::shared_ptr<const ControlResultCallback> callback = client_->control().callback;
  const std::weak_ptr<AgentClient> watched = client_;
  client_.reset();
  // client_ has to be the last owner. If the callback held the client strongly, it would outlive
  // the reset and the call below would reach a living client.
  ASSERT_TRUE(watched.expired()) << "the callback must hold the client weakly";
  sink_.clear();
  (*callback)(ControlResult{.outcome = ControlOutcomeValue{ControlOutcomeValue::Text{"OK"}},
                            .problem_id = "p",
                            .request_id = "r",
                            .counter = 1});
  EXPECT_THAT(sink_.events(), IsEmpty());
}

TEST_F(AgentClientEntryPoints, ClearingTheSessionLeavesNothingOpenAndSaysNothing) {
  (void)client_->start_new_problem("Printer", ProblemSource::bar, {});
  sink_.clear();
  client_->clear_session_state();
  // The clearing shows only in the snapshot: problem and conversation are both gone, and no event
  // reports it.
  const Snapshot snapshot = client_->session_snapshot();
  EXPECT_FALSE(snapshot.problem.has_value());
  EXPECT_FALSE(snapshot.conversation.has_value());
  EXPECT_THAT(sink_.events(), IsEmpty());
}

TEST_F(AgentClientEntryPoints, EventsAndTheSnapshotShowTheRealNamesWhileTheSessionKeepsItsTokens) {
  // The alias has to exist before the service's text arrives, because the token can only be turned
  // back into a name the store knows. It is the first of its kind here, hence the number 1.
  ASSERT_EQ(redact::alias_for(core_->store, redact::AliasKind::wifi, "Home Net"), "WIFI_1");
  say_hello();
  (void)client_->start_new_problem("Wi-Fi", ProblemSource::bar, {});
  service_acknowledges();
  sink_.clear();
  (void)client_->dispatch_server_message(
      ServerMessage{ServerMessage::AssistantText{.problem_id = current_problem_id(),
                                                 .seq = current_next_seq(),
                                                 .message_id = "m1",
                                                 .delta = "Joined WIFI_1 now",
                                                 .done = true}});
  // The service's text comes in with WIFI_1. Event and snapshot read Home Net, while the entry in
  // the session still reads WIFI_1, so the name is put in on the way out and not when the text is
  // taken in.
  ASSERT_THAT(sink_.of_kind("entry"), SizeIs(1));
  EXPECT_THAT(sink_.of_kind("entry")[0], HasSubstr("Joined Home Net now"));
  EXPECT_THAT(write_snapshot(client_->session_snapshot()), HasSubstr("Joined Home Net now"));
  EXPECT_THAT(client_->with_session([](SessionState& s) { return entry_json(s.problem->entries.back()); }),
              HasSubstr("Joined WIFI_1 now"));
}

TEST_F(AgentClientEntryPoints, ConstructionForgetsConversationsOlderThan90Days) {
  // The rows are dated against kStartMs, so the client's clock has to show that time while it is
  // constructed.
  const std::int64_t now = kStartMs;
  // The limit itself is kept: a conversation exactly kConversationKeepMs old stays, and one a
  // millisecond older is forgotten.
  for (const auto& [id, updated] :
       {std::pair{"old", now - kConversationKeepMs - 1}, std::pair{"edge", now - kConversationKeepMs},
        std::pair{"new", now - 1}}) {
    ASSERT_TRUE(store_save_conversation(core_->store,
                                        StoredConversation{.id = id,
                                                           .started_at = updated,
                                                           .updated_at = updated,
                                                           .entries = {Entry{Entry::User{.id = "u_1"}}}})
                    .has_value());
  }
  // Old conversations are forgotten during construction, so a new client is made now that the rows
  // are in the store.
  make_client();
  EXPECT_FALSE(stored("old").has_value());
  EXPECT_TRUE(stored("edge").has_value());
  EXPECT_TRUE(stored("new").has_value());

  // Second half: when the forgetting fails, the client is still constructed and the failure is
  // only a warning.
  ASSERT_TRUE(core_->store.lock().connection().execute("DROP TABLE conversations").has_value());
  // Starts capturing just before the construction, so the single record expected below is the one
  // it wrote.
  base::log::CaptureSink log;
  make_client();
  ASSERT_THAT(log.records(), SizeIs(1));
  EXPECT_EQ(log.records()[0].level, base::log::Level::warn);
  EXPECT_EQ(log.records()[0].target, "mendly_desktop_lib::core::connection");
  EXPECT_THAT(log.records()[0].message, StartsWith("could not forget old conversations: database error: "));
}

// The open conversation deleted from the history stays open, but no later batch writes it back.
TEST_F(AgentClientEntryPoints, ADeletedConversationIsNotWrittenBack) {
  say_hello();
  const auto problem = client_->start_new_problem("Printer", ProblemSource::bar, {});
  service_acknowledges();
  const std::string deleted = client_->with_session([](SessionState& s) { return s.conversation->id; });
  // The row must be there before the deletion, or its absence afterwards would prove nothing.
  ASSERT_TRUE(stored(deleted).has_value());

  ASSERT_TRUE(client_->delete_conversation(deleted).has_value());
  EXPECT_FALSE(stored(deleted).has_value());
  EXPECT_TRUE(client_->session_snapshot().conversation.has_value()) << "the open conversation stays open";

  // More of the same conversation: a message, the problem's end, the next problem in it.
  client_->send_user_message("Still stuck", {});
  (void)client_->dispatch_server_message(ServerMessage{ServerMessage::ProblemUpdate{
      .problem_id = *problem, .seq = current_next_seq(), .status = ProblemStatus::not_fixed}});
  client_->send_user_message("Another thing", {});
  // One check after all three steps is enough: a write by any of them would have put the row back,
  // and nothing here deletes it again.
  EXPECT_FALSE(stored(deleted).has_value());

  // A problem that starts a conversation of its own is kept as usual.
  (void)client_->start_new_problem("Wi-Fi", ProblemSource::bar, {});
  // start_new_problem opens a conversation of its own, while send_user_message went on in the
  // deleted one, so this id is a new one and its record is written.
  const std::string fresh = client_->with_session([](SessionState& s) { return s.conversation->id; });
  EXPECT_NE(fresh, deleted);
  EXPECT_TRUE(stored(fresh).has_value());
}

// Many batches on many threads: every write keeps a record at least as new as the one before,
// never an older one written late (here the lines only grow, so a write with fewer lines than
// the one before it is an older record). The service's texts need no store inside the session
// step, so batches overtake each other while earlier ones wait for the store.
TEST_F(AgentClientEntryPoints, NoOlderRecordReplacesANewerOne) {
  say_hello();
  (void)client_->start_new_problem("Printer", ProblemSource::bar, {});
  service_acknowledges();
  const std::string id = client_->with_session([](SessionState& s) { return s.conversation->id; });
  const std::string problem = current_problem_id();
  // The trigger notes the number of entries at each update of a conversation, in the order the
  // database carries them out. It fires on updates only, so a save has to update the existing row
  // in place; deleting and inserting it again would leave the table empty.
  ASSERT_TRUE(core_->store.lock()
                  .connection()
                  .execute("CREATE TABLE writes(lines INTEGER);"
                           "CREATE TRIGGER count_lines AFTER UPDATE ON conversations BEGIN "
                           "INSERT INTO writes VALUES (json_array_length(NEW.entries)); END;")
                  .has_value());
  // Shared by all threads; the atomic increment gives each message a number of its own, though the
  // messages may reach the client in another order.
  std::atomic<std::int64_t> seq{current_next_seq()};
  std::vector<std::thread> threads;
  // 4 threads with 50 messages each use 200 numbers. How many are taken depends on how the threads
  // interleave, so the checks below are about order and the final record, not about a count.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Taken only when its seq is the highest so far; the others change nothing.
        (void)client_->dispatch_server_message(
            ServerMessage{ServerMessage::AssistantText{.problem_id = problem,
                                                       .seq = seq++,
                                                       .message_id = fmt::format("m{}_{}", t, i),
                                                       .delta = "x",
                                                       .done = true}});
      }
    });
  }
  // The comparison with the session at the end needs all dispatch calls to have returned.
  for (auto& thread : threads) thread.join();

  std::vector<std::int64_t> lines;
  {
    // The block limits how long the store is held, since stored() below has to read from it again.
    auto held = core_->store.lock();
    // Rows are only added to this table, so rowid order is the order of the writes.
    auto rows = held.connection().prepare("SELECT lines FROM writes ORDER BY rowid");
    ASSERT_TRUE(rows.has_value());
    while (*rows->step() == sqlite::StepResult::row) lines.push_back(*rows->column_int64(0));
  }
  // An empty list would count as sorted, so a trigger that did not fire has to fail here.
  ASSERT_FALSE(lines.empty());
  // Equal neighbours pass: 3, 4, 4, 7 is in order, while 3, 5, 4 means a shorter, older record
  // came last.
  EXPECT_TRUE(std::ranges::is_sorted(lines)) << "an older record was written after a newer one";
  const auto kept = stored(id);
  const auto expected = client_->with_session([](SessionState& s) { return conversation_record(s, 0); });
  ASSERT_TRUE(kept.has_value() && expected.has_value());
  // Sorted writes alone would also be seen if the newest record had not been written, so the row
  // kept must hold the same entries as the session.
  EXPECT_EQ(kept->entries, expected->entries);
}

// Signed out while offline: what the old account queued never goes out under the next one.
TEST_F(AgentClientEntryPoints, ASignOutDropsWhatTheOldAccountQueued) {
  // Offline, nobody reads the outbox: the start waits there.
  const auto problem = client_->start_new_problem("Printer", ProblemSource::bar, {});
  ASSERT_EQ(client_->outbox().queued(), 1u);
  // A batch made before the sign-out ends and applied after it.
  const std::uint64_t old_sign_in = client_->outbox().sign_in();

  AgentSessionControl control(client_);
  // The sign-out works on the client through control: afterwards the stop signal is up, the outbox
  // is empty and the running problem has ended.
  ASSERT_TRUE(auth::auth_sign_out(*core_->auth, control).has_value());
  EXPECT_TRUE(client_->stop_signal().get());
  EXPECT_EQ(client_->outbox().queued(), 0u);
  // The problem is closed but still in the snapshot, unlike after clear_session_state, which
  // removes it.
  EXPECT_TRUE(client_->session_snapshot().problem->summary.ended);

  SessionEffects late;
  late.push_back(send(ClientMessage{ClientMessage::UserMessage{.problem_id = *problem, .text = "late"}}));
  (void)client_->apply(std::move(late), old_sign_in);
  // The batch came with the sign-in number read before the sign-out. That number is no longer the
  // current one, so its message is dropped instead of waiting for the next account.
  EXPECT_EQ(client_->outbox().queued(), 0u);

  // The next account's messages go out.
  control.start_connection();
  // Starting the connection takes back the stop signal that the sign-out raised.
  EXPECT_FALSE(client_->stop_signal().get());
  // Nobody is signed in here: the connection task ends at once and lets the outbox go.
  ASSERT_TRUE(wait_until([&] { return !client_->running().load(); }));
  (void)client_->start_new_problem("Wi-Fi", ProblemSource::bar, {});
  const auto sent = take_sent();
  // Exactly one message: neither the old account's start nor the late text comes out with it.
  ASSERT_THAT(sent, SizeIs(1));
  EXPECT_THAT(sent[0], HasSubstr(R"("text":"Wi-Fi")"));
}

TEST_F(AgentClientEntryPoints, TheSignInSessionControlEndsAndClearsThroughTheClient) {
  AgentSessionControl control(client_);
  say_hello();
  const auto problem = client_->start_new_problem("Printer", ProblemSource::bar, {});
  service_acknowledges();
  (void)take_sent();
  control.end_current_problem();
  // The service has acknowledged this problem, so its end is reported, with the reason
  // user_closed. In the rescue test above, a problem whose start had not left the device ends
  // without a message.
  EXPECT_THAT(take_sent(),
              ElementsAre(fmt::format(R"({{"type":"end_problem","problem_id":"{}","reason":"user_closed"}})",
                                      *problem)));
  control.clear_session_state();
  EXPECT_FALSE(client_->session_snapshot().problem.has_value());
  // Stopping is visible as the raised stop signal; it is a step of its own, after the session has
  // been cleared.
  control.stop_connection();
  EXPECT_TRUE(client_->stop_signal().get());
}

}  // namespace
}  // namespace mendly::app::core::testing
