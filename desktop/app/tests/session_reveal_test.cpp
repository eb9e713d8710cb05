// The windows get the names themselves back: alias tokens in the copies of events and snapshots
// are revealed from a real alias table, while the session keeps its tokens.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mendly/app/core/redact/alias_table.h"
#include "mendly/app/core/session/reveal.h"
#include "session_fixture.h"

namespace mendly::app::core::testing {
namespace {

using common::AliasKind;

// Fills a real alias table with four names and checks which texts get them back in place of their
// tokens. The same lookup is tried at three levels: a plain text, one entry, and whole snapshots
// and events. Reveal functions return changed copies, so the tests also compare the session state
// afterwards to see that it still holds tokens. The last test takes the table away and expects the
// tokens themselves instead of a failure.
class SessionRevealTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // Tokens are numbered by kind in the order the names come in, so the order of these calls
    // fixes the numbers: the HP is PRINTER_1 and the Canon PRINTER_2. The HP alone gets a display
    // name, which is why PRINTER_1 reads "Office printer" and PRINTER_2 its plain name.
    ASSERT_EQ(redact::alias_for(core_->store, AliasKind::wifi, "Home Net"), "WIFI_1");
    ASSERT_EQ(redact::set_alias_shown(core_->store, "HP_LaserJet_400", "Office printer"), "PRINTER_1");
    ASSERT_EQ(redact::alias_for(core_->store, AliasKind::printer, "Canon_MX"), "PRINTER_2");
    ASSERT_EQ(redact::alias_for(core_->store, AliasKind::user, "ana"), "USER_1");
  }
  // complete tells whether the text is at its end. If it is not, a token in the last position is
  // left alone, because more digits could still follow.
  std::string reveal(std::string_view text, bool complete = true) {
    return reveal_text(core_->store, text, complete);
  }
};

TEST_F(SessionRevealTest, Texts) {
  struct Case {
    const char* text;
    bool complete;
    const char* shown;
  };
  const Case cases[] = {
      {"Joined WIFI_1", false, "Joined WIFI_1"},  // may be the front of WIFI_12
      {"Joined WIFI_1 now", false, "Joined Home Net now"},
      {"Joined WIFI_1", true, "Joined Home Net"},
      {"PRINTER_1 and PRINTER_2", true, "Office printer and Canon_MX"},  // the display name, else the name
      {"USER_99 and USER_1", true, "USER_99 and ana"},                   // no row: stays
      {"no tokens", true, "no tokens"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reveal(c.text, c.complete), c.shown);
  }
}

TEST_F(SessionRevealTest, EntriesRevealOnlyTheirShownTexts) {
  // A token stands in each place a call can carry one. Title, why and the string values in params
  // are revealed at whatever depth they sit, while the params key WIFI_1, the number 3, the result
  // and the error stay as they were.
  const Entry call{CallEntry{.id = "c1",
                             .function = "printer.queue",
                             .title = "Queue of PRINTER_1",
                             .params = {{"printer", "PRINTER_1"}, {"WIFI_1", {{"nets", {"WIFI_1", 3}}}}},
                             .why = "PRINTER_1 is stuck",
                             .phase = CallPhase::ok,
                             .result = nlohmann::json{{"name", "PRINTER_1"}},
                             .error = ErrorInfo{"x", "PRINTER_1"}}};
  EXPECT_EQ(
      entry_json(reveal_entry(core_->store, call)),
      R"({"kind":"call","id":"c1","function":"printer.queue","title":"Queue of PRINTER_1","summary":"","function_kind":"check",)"
      R"("risk":"none","needs_admin":false,"params":{"WIFI_1":{"nets":["Home Net",3]},"printer":"Office printer"},)"
      R"("why":"Office printer is stuck","phase":"ok","result":{"name":"PRINTER_1"},"error":{"code":"x","message":"PRINTER_1"}})");
  // The entry's done flag plays the part of complete: the same text keeps its last token while the
  // line is still growing and loses it once the line is done.
  const Entry streaming{Entry::Assistant{.id = "m", .text = "On WIFI_1", .done = false}};
  EXPECT_EQ(std::get<Entry::Assistant>(reveal_entry(core_->store, streaming).value).text, "On WIFI_1");
  const Entry done{Entry::Assistant{.id = "m", .text = "On WIFI_1", .done = true}};
  EXPECT_EQ(std::get<Entry::Assistant>(reveal_entry(core_->store, done).value).text, "On Home Net");
  const Entry control{
      Entry::Control{.id = "k", .state = ControlState::working, .text = "Opening WIFI_1", .done = true}};
  EXPECT_EQ(std::get<Entry::Control>(reveal_entry(core_->store, control).value).text, "Opening Home Net");
  // User and Stop lines come back equal to what went in, tokens included.
  const Entry user{Entry::User{.id = "u_1", .text = "USER_1 typed this"}};
  EXPECT_EQ(reveal_entry(core_->store, user), user);
  const Entry stop{Entry::Stop{.id = "s", .state = StopState::stopped, .text = "PRINTER_1", .done = true}};
  EXPECT_EQ(reveal_entry(core_->store, stop), stop);
}

TEST_F(SessionRevealTest, EventsAndTheSnapshotAreRevealedWhileTheStateKeepsItsTokens) {
  go_online();
  open_problem();
  acknowledge();
  (void)update(ProblemStatus::fixing, "PRINTER_1 is stuck", "Clearing WIFI_1");
  (void)text("m1", "Your printer PRINTER_2", true);
  // Set straight in the state, so that the title and an earlier line have tokens to reveal too.
  state_.conversation->title = "About PRINTER_1";
  state_.conversation->earlier.push_back(
      Entry{Entry::Assistant{.id = "1/m", .text = "WIFI_1", .done = true}});

  const Snapshot shown = reveal_snapshot(build_snapshot(state_), *core_);
  EXPECT_EQ(shown.problem->summary.title, "Office printer is stuck");
  EXPECT_EQ(shown.problem->summary.summary, "Clearing Home Net");
  EXPECT_EQ(std::get<Entry::Assistant>(shown.problem->entries.back().value).text, "Your printer Canon_MX");
  EXPECT_EQ(shown.conversation->title, "About Office printer");
  EXPECT_EQ(std::get<Entry::Assistant>(shown.conversation->earlier.back().value).text, "Home Net");

  const CoreEvent problem =
      reveal_event(CoreEvent{CoreEvent::Problem{problem_summary(*state_.problem)}}, *core_);
  // A window may learn of the problem from either, so both must show the same words.
  EXPECT_EQ(std::get<CoreEvent::Problem>(problem.value).problem, shown.problem->summary)
      << "the same as the snapshot";
  const CoreEvent conversation =
      reveal_event(CoreEvent{CoreEvent::Conversation{*state_.conversation}}, *core_);
  EXPECT_EQ(std::get<CoreEvent::Conversation>(conversation.value).conversation, *shown.conversation);
  // Error events are passed on as they are, even with a token in the message.
  const CoreEvent error{CoreEvent::Error{.code = "x", .message = "WIFI_1"}};
  EXPECT_EQ(write_core_event(reveal_event(error, *core_)), write_core_event(error));

  // Only the copies were changed above; the state must still read in tokens.
  EXPECT_EQ(state_.problem->title, "PRINTER_1 is stuck");
  EXPECT_EQ(std::get<Entry::Assistant>(state_.problem->entries.back().value).text, "Your printer PRINTER_2");
  EXPECT_EQ(state_.conversation->title, "About PRINTER_1");
}

TEST_F(SessionRevealTest, WhenTheStoreCannotBeReadTheTokensGoOutAsTheyAre) {
  go_online();
  open_problem();
  acknowledge();
  (void)update(ProblemStatus::fixing, "PRINTER_1");
  // Every lookup fails from here on. The text functions have no error to return, so the fallback
  // is the text with its tokens.
  ASSERT_TRUE(core_->store.lock().connection().execute("DROP TABLE aliases").has_value());
  EXPECT_EQ(reveal("On WIFI_1"), "On WIFI_1");
  const Snapshot shown = reveal_snapshot(build_snapshot(state_), *core_);
  EXPECT_EQ(shown.problem->summary.title, "PRINTER_1");
}

}  // namespace
}  // namespace mendly::app::core::testing
