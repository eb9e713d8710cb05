// Network Rescue: whole rescues through the real session with built-in network tools answering
// each scenario (no service, no network), and the answers the rescue gives to the messages the
// session cannot produce.
#include "mendly/app/core/connection/rescue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "agent_fixture.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

using nlohmann::json;

// Runs the network rescue in two ways: through a real client session with scripted tools, and by
// calling its step functions directly on a state. In a scenario the rescue asks for one call after
// another, the scripted tools or the simulated user answer, and each answer decides the next call
// until a summary ends the problem. The direct tests cover exact message contents, the reading of
// results by JSON type, and messages a session would not send. Throughout, sequence numbers and
// call ids go up in step with the messages, and nothing about a running rescue may reach the
// service.
functions::ToolResult ok(json result) {
  return result;
}
// Stands for a tool that ran into an error, as opposed to one that answered with bad news; the
// rescue has to cope with both.
functions::ToolResult failed() {
  return std::unexpected(functions::make_tool_error("os_error", "The adapter does not answer."));
}

// What the user does with a call that waits for them: approve or decline a change, or answer
// the router restart steps.
struct UserTurn {
  // Used when the call waits for approval. For a call that waits for an answer this is ignored and
  // the answer below is sent.
  bool approve = true;
  json answer;  // for ui.show_steps
};

// One whole rescue as data: what the tools and the user say, and which calls, status and summary
// must come of it.
struct Scenario {
  const char* note;
  // One function can serve two steps. The rescue pings the router first and the internet second,
  // both through network.ping, so a list of reachable true and then false means that the router
  // answers and the provider does not.
  std::map<std::string, std::vector<functions::ToolResult>> tools;  // answers per function, in order
  // One turn is used for each call that waits, in the order the calls appear. With a failing
  // status check, for example, the first turn approves the new address and the second answers the
  // restart steps.
  std::vector<UserTurn> user;
  std::vector<std::string> calls;  // "r_N function", in order
  ProblemStatus status;
  // Refers to the interface text without copying it, so that text has to outlive the scenario.
  std::string_view summary;
};

// Adds to the client fixture a view of the rescue's calls and a simulated user who reacts to
// whichever call is waiting.
class NetworkRescue : public AgentTest {
 protected:
  // The calls of the current problem as "call_id function".
  std::vector<std::string> calls() {
    // Copies the ids and names into new strings, so the result stays valid after the session has
    // moved on.
    return client_->with_session([](SessionState& s) {
      std::vector<std::string> out;
      if (!s.problem) return out;
      for (const auto& entry : s.problem->entries) {
        if (const auto* call = std::get_if<CallEntry>(&entry.value))
          out.push_back(call->id + " " + call->function);
      }
      return out;
    });
  }

  // The call waiting for the user, if any: (call id, function, phase).
  std::optional<std::pair<std::string, CallPhase>> waiting_call() {
    // The return type is spelled out because the branches return nullopt and a pair, from which a
    // lambda cannot deduce one type.
    return client_->with_session([](SessionState& s) -> std::optional<std::pair<std::string, CallPhase>> {
      if (!s.problem) return std::nullopt;
      for (const auto& entry : s.problem->entries) {
        const auto* call = std::get_if<CallEntry>(&entry.value);
        if (call != nullptr &&
            (call->phase == CallPhase::awaiting_approval || call->phase == CallPhase::awaiting_answer)) {
          // The phase goes along with the id because it decides which kind of reply the call
          // accepts.
          return std::pair{call->id, call->phase};
        }
      }
      return std::nullopt;
    });
  }

  bool problem_ended() {
    // Also false while there is no problem yet, so a wait that starts early goes on instead of
    // taking this for the end.
    return client_->with_session([](SessionState& s) { return s.problem && s.problem->ended; });
  }

  // Plays the user's side until the rescue has ended; false when it stopped short.
  bool play(const std::vector<UserTurn>& user) {
    // Works on a copy, since each turn is removed once it is used and the scenario has to stay as
    // it is.
    std::deque<UserTurn> turns(user.begin(), user.end());
    while (true) {
      std::optional<std::pair<std::string, CallPhase>> waiting;
      // The condition stores the waiting call as a side effect, so after the wait the variable
      // holds what the last poll saw. When the rescue has ended, the second half is skipped and
      // the variable may be empty.
      if (!wait_until([&] { return problem_ended() || (waiting = waiting_call()).has_value(); }))
        return false;
      // Has to come before any use of the waiting call, which may be empty once the problem has
      // ended.
      if (problem_ended()) return true;
      if (turns.empty()) {
        // More calls for the user than planned is a failure in its own right. Without this check
        // the loop would read from an empty queue.
        ADD_FAILURE() << "the rescue waits for the user beyond the scenario: " << waiting->first;
        return false;
      }
      // Copied rather than referenced, because the next line removes the element from the queue.
      const UserTurn turn = turns.front();
      turns.pop_front();
      // A reply has to take the call out of its waiting phase before the next poll; otherwise the
      // same call would be seen again and use up the turn meant for a later one.
      if (waiting->second == CallPhase::awaiting_answer) {
        client_->submit_call_answer(waiting->first, turn.answer);
      } else {
        client_->record_call_decision(waiting->first, turn.approve, false);
      }
    }
  }
};

TEST_F(NetworkRescue, ScenariosRunToTheirSummaryWithoutTheService) {
  // Expected summaries come from the table of interface texts, so rewording one of them does not
  // break the scenarios.
  const UiTexts& t = ui_texts();
  // Neither this answer nor the three after it has a self_assigned member, and each carries an
  // ordinary address, so none of them leads to a request for a new address.
  const json wifi_offline = {{"online", false}, {"connection", "wifi"}, {"ip", "192.168.1.20"}};
  const json wifi_online = {{"online", true}, {"connection", "wifi"}, {"ip", "192.168.1.20"}};
  const json cable_online = {{"online", true}, {"connection", "ethernet"}, {"ip", "192.168.1.20"}};
  const json cable_offline = {{"online", false}, {"connection", "ethernet"}, {"ip", "192.168.1.20"}};
  // The longest scenario shows how answers lead to steps. Offline with Wi-Fi off leads to a power
  // cycle, a self-assigned address to a renewal, and a failed DNS test to a flush. The fourth
  // status is offline again and the router is silent, so the restart steps follow. Although the
  // user answers done, no fifth status check is made and the problem ends as not fixed. Its four
  // turns are three approvals and one answer.
  const Scenario scenarios[] = {
      {"a working connection over Wi-Fi",
       {{"network.status", {ok(wifi_online)}},
        {"network.wifi_details", {ok({{"wifi_on", true}})}},
        {"network.dns_test", {ok({{"ok", true}})}}},
       {},
       {"r_1 network.status", "r_2 network.wifi_details", "r_3 network.dns_test"},
       ProblemStatus::fixed,
       t.rescue_fixed},
      {"Wi-Fi switched off, turned off and on again with the user's approval",
       {{"network.status", {ok(wifi_offline), ok(wifi_online)}},
        {"network.wifi_details", {ok({{"wifi_on", false}})}},
        {"network.dns_test", {ok({{"ok", true}})}}},
       {{.approve = true}},
       {"r_1 network.status", "r_2 network.wifi_details", "r_3 network.wifi_power_cycle",
        "r_4 network.status", "r_5 network.dns_test"},
       ProblemStatus::fixed,
       t.rescue_fixed},
      {"the user refuses the Wi-Fi power cycle",
       {{"network.status", {ok(wifi_offline)}}, {"network.wifi_details", {ok({{"wifi_on", false}})}}},
       {{.approve = false}},
       {"r_1 network.status", "r_2 network.wifi_details", "r_3 network.wifi_power_cycle"},
       ProblemStatus::not_fixed,
       t.rescue_wifi_still_off},
      {"the status check keeps failing; the restart steps are answered without done",
       {{"network.status", {failed(), failed()}}, {"network.ping", {ok({{"reachable", false}})}}},
       {{.approve = true}, {.answer = {{"done", false}}}},
       {"r_1 network.status", "r_2 network.renew_address", "r_3 network.status", "r_4 network.ping",
        "r_5 ui.show_steps"},
       ProblemStatus::not_fixed,
       t.rescue_router_silent},
      {"after the fourth status check a reset ends the rescue",
       {{"network.status",
         {ok(wifi_offline),
          ok({{"online", false}, {"connection", "wifi"}, {"ip", "169.254.3.3"}, {"self_assigned", true}}),
          ok(cable_online), ok(cable_offline)}},
        {"network.wifi_details", {ok({{"wifi_on", false}})}},
        {"network.dns_test", {ok({{"ok", false}})}},
        {"network.ping", {ok({{"reachable", false}})}}},
       {{.approve = true}, {.approve = true}, {.approve = true}, {.answer = {{"done", true}}}},
       {"r_1 network.status", "r_2 network.wifi_details", "r_3 network.wifi_power_cycle",
        "r_4 network.status", "r_5 network.renew_address", "r_6 network.status", "r_7 network.dns_test",
        "r_8 network.flush_dns", "r_9 network.status", "r_10 network.ping", "r_11 ui.show_steps"},
       ProblemStatus::not_fixed,
       t.rescue_nothing_wrong},
      {"names cannot be looked up, even after the flush",
       {{"network.status", {ok(cable_online), ok(cable_online)}},
        {"network.dns_test", {ok({{"ok", false}}), failed()}}},
       {{.approve = true}},
       {"r_1 network.status", "r_2 network.dns_test", "r_3 network.flush_dns", "r_4 network.status",
        "r_5 network.dns_test"},
       ProblemStatus::not_fixed,
       t.rescue_dns_down},
      {"the router answers but the internet does not",
       {{"network.status", {ok(cable_offline)}},
        {"network.ping", {ok({{"reachable", true}}), ok({{"reachable", false}})}}},
       {},
       {"r_1 network.status", "r_2 network.ping", "r_3 network.ping"},
       ProblemStatus::not_fixed,
       t.rescue_provider_down},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.note);
    // A new client for each scenario keeps the problem, scripts and stored conversation of the one
    // before out of this run.
    make_client();
    // Every network tool answers from the scenario; a change that is not listed simply works.
    for (const char* function :
         {"network.status", "network.wifi_details", "network.wifi_power_cycle", "network.renew_address",
          "network.ping", "network.dns_test", "network.flush_dns"}) {
      // A function the scenario leaves out gets an empty list of answers. The restart steps are
      // not scripted here, because the simulated user answers them.
      const auto listed = s.tools.find(function);
      (void)script(function, listed == s.tools.end() ? std::vector<functions::ToolResult>{} : listed->second);
    }
    const auto problem = client_->start_rescue();
    ASSERT_TRUE(problem.has_value());
    // Stops when the rescue got stuck, since the checks below assume a problem that has ended.
    ASSERT_TRUE(play(s.user));

    // Compares the whole list in order, so a skipped step, an extra one and a repeated one all
    // fail.
    EXPECT_THAT(calls(), ElementsAreArray(s.calls));
    const Snapshot snapshot = client_->session_snapshot();
    ASSERT_TRUE(snapshot.problem.has_value());
    EXPECT_EQ(snapshot.problem->summary.problem_id, *problem);
    EXPECT_EQ(snapshot.problem->summary.status, s.status);
    EXPECT_EQ(snapshot.problem->summary.title, std::string(t.rescue_title));
    EXPECT_EQ(snapshot.problem->summary.summary, std::string(s.summary));
    EXPECT_TRUE(snapshot.problem->summary.local);
    // The introduction must be the first entry, ahead of any call.
    EXPECT_THAT(entry_json(snapshot.problem->entries.front()), HasSubstr(t.rescue_intro));

    // Kept on the device with its summary (written once the batch that ended it is applied);
    // nothing went to the service.
    std::optional<StoredConversation> kept;
    // The file is written after the session has changed, so the test polls until the stored status
    // matches. The last version read stays in the variable for the checks below.
    EXPECT_TRUE(wait_until([&] {
      kept = stored(snapshot.conversation->id);
      return kept && kept->status == s.status;
    }));
    // A wait that ran out leaves this empty or outdated; the check guards the dereferences that
    // follow.
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->status, s.status);
    EXPECT_EQ(kept->last_problem_id, *problem);
    EXPECT_THAT(entry_json(kept->entries.back()), HasSubstr(s.summary));
    EXPECT_THAT(take_sent(), IsEmpty());
  }
}

// Calls the step functions on a bare state without a client, so each message can be compared in
// full, including its numbers and texts.
TEST_F(NetworkRescue, TheStepsCarryTheirParametersReasonsAndApproval) {
  RescueState state = new_rescue_state("p");
  const auto first = first_rescue_step(state);
  // The opening is exactly four messages with the numbers 1 to 4: start, status with title,
  // introduction and first call.
  ASSERT_THAT(first, SizeIs(4));
  EXPECT_EQ(first[0], (ServerMessage{ServerMessage::ProblemStarted{.problem_id = "p", .seq = 1}}));
  EXPECT_EQ(
      first[1],
      (ServerMessage{ServerMessage::ProblemUpdate{
          .problem_id = "p", .seq = 2, .status = ProblemStatus::diagnosing, .title = "Network Rescue"}}));
  // The message id is built from the sequence number: message 3 becomes rm_3.
  EXPECT_EQ(
      first[2],
      (ServerMessage{ServerMessage::AssistantText{
          .problem_id = "p",
          .seq = 3,
          .message_id = "rm_3",
          .delta = "Network Rescue runs on your PC without the AI. I'll check the connection step by step "
                   "and ask before changing anything. It uses no fix.",
          .done = true}}));
  // Calls have a count of their own. This is message 4 but call r_1, and the next call is message
  // 5 and r_2. Reading the status changes nothing, so no approval is needed.
  EXPECT_EQ(first[3], (ServerMessage{ServerMessage::FunctionCall{.problem_id = "p",
                                                                 .seq = 4,
                                                                 .call_id = "r_1",
                                                                 .function = "network.status",
                                                                 .params = json::object(),
                                                                 .why = "Checking the connection.",
                                                                 .approval = {.required = false}}}));

  // A router that does not answer, then its restart steps.
  state.pending_call.reset();
  // Sets by hand what earlier checks would have found: offline, with a usable address and a router
  // that stays silent. Restarting the router is then the one step offered.
  state.online = Reading::no;
  state.has_address = true;
  state.router_answers = Reading::no;
  const auto restart = next_rescue_step(state);
  ASSERT_THAT(restart, SizeIs(1));
  // The user does the work here and the app changes nothing, so the call needs an answer but no
  // approval.
  EXPECT_EQ(restart[0],
            (ServerMessage{ServerMessage::FunctionCall{
                .problem_id = "p",
                .seq = 5,
                .call_id = "r_2",
                .function = "ui.show_steps",
                .params = json{{"title", "Restart your router"},
                               {"steps",
                                {"Unplug the router's power cable and wait 10 seconds.",
                                 "Plug it back in and wait until its lights settle (about a minute).",
                                 "Check that the cable from the wall or modem is firmly in."}}},
                .why = "The router does not answer. A restart fixes that most of the time.",
                .approval = {.required = false}}}));

  // Starts the choice afresh: the router has not been asked, no step counts as tried, and the
  // address is self-assigned. That asks for a new address before any ping, even though has_address
  // is still true.
  state.router_answers = Reading::unknown;
  state.tried.clear();
  state.self_assigned = true;
  const auto renew = next_rescue_step(state);
  // Both at() and std::get throw on an empty list or another kind of message, so a wrong step ends
  // the test with an error instead of reading invalid memory.
  const auto& call = std::get<ServerMessage::FunctionCall>(renew.at(0).value);
  EXPECT_EQ(call.function, "network.renew_address");
  EXPECT_EQ(call.why, "The router gave this PC no address. Asking for a new one.");
  // Renewing the address changes the PC, so this call must wait for the user.
  EXPECT_TRUE(call.approval.required);

  // In German, with the texts of the language in use.
  set_ui_language(UiLanguage::de);
  RescueState german = new_rescue_state("q");
  const auto intro = first_rescue_step(german);
  // The expected text is read after the switch to German, which shows that the rescue looks its
  // texts up when it runs.
  EXPECT_EQ(std::get<ServerMessage::AssistantText>(intro[2].value).delta, ui_texts().rescue_intro);
  EXPECT_EQ(std::get<ServerMessage::ProblemUpdate>(intro[1].value).title,
            std::string(ui_texts().rescue_title));
  // The language is shared by the whole program, and the literals compared earlier in this test
  // are English, so it has to be put back.
  set_ui_language(UiLanguage::en);
}

// What the real session never sends for the rescue problem goes straight to the rescue.
TEST_F(NetworkRescue, MessagesTheSessionCannotProduceAreAnsweredDirectly) {
  RescueState state = new_rescue_state("p");
  (void)first_rescue_step(state);
  // Keeps a copy with r_1 pending, against which the state is compared after a message that must
  // have no effect.
  const RescueState waiting = state;

  // A result for a call that is not the pending one: nothing, nothing changes.
  EXPECT_THAT(answer_rescue_message(
                  state, ClientMessage{ClientMessage::FunctionResult{.problem_id = "p",
                                                                     .call_id = "r_9",
                                                                     .status = ResultStatus::ok,
                                                                     .result = json{{"online", true}}}}),
              IsEmpty());
  // Comparing the whole state also covers the message counter, which is why the next reply below
  // still gets number 5.
  EXPECT_EQ(state, waiting);

  // An approval of any call is confirmed with the next seq.
  EXPECT_THAT(
      answer_rescue_message(state,
                            ClientMessage{ClientMessage::CallApproved{.problem_id = "p", .call_id = "x"}}),
      ElementsAre(ServerMessage{ServerMessage::CallProceed{.problem_id = "p", .seq = 5, .call_id = "x"}}));

  // The user ends the problem: no answer, and nothing is answered any more.
  EXPECT_THAT(answer_rescue_message(state, ClientMessage{ClientMessage::EndProblem{.problem_id = "p"}}),
              IsEmpty());
  // From here on even a result for r_1, the call the rescue was waiting for, gets no reply.
  EXPECT_TRUE(state.finished);
  EXPECT_THAT(
      answer_rescue_message(state, ClientMessage{ClientMessage::FunctionResult{
                                       .problem_id = "p", .call_id = "r_1", .status = ResultStatus::ok}}),
      IsEmpty());

  // Nothing pending at all: a result is dropped too.
  RescueState idle = new_rescue_state("p");
  EXPECT_THAT(
      answer_rescue_message(idle, ClientMessage{ClientMessage::FunctionResult{
                                      .problem_id = "p", .call_id = "r_1", .status = ResultStatus::ok}}),
      IsEmpty());
  // This state never took its first step, so it must still equal a new one: a dropped result
  // leaves no trace.
  EXPECT_EQ(idle, new_rescue_state("p"));
}

TEST_F(NetworkRescue, ResultsAreReadByTheirJsonTypes) {
  struct Case {
    const char* note;
    RescueStep step;
    bool ok;
    std::optional<json> result;
    Reading online, wifi_on, router, names;
    bool wifi_relevant, has_address, self_assigned;
  };
  using R = Reading;
  // After the result come the four expected readings, online, Wi-Fi, router and names, then the
  // three flags. In the first case the text "true" is not a JSON true and counts as offline, and
  // the number 7 is no address, so has_address drops to false. In the last case the failed call
  // outweighs the ok inside its result.
  const Case cases[] = {
      {"status: online only as JSON true", RescueStep::status_check, true,
       json{{"online", "true"}, {"connection", "none"}, {"ip", 7}}, R::no, R::unknown, R::unknown, R::unknown,
       true, false, false},
      {"status: everything there", RescueStep::status_check, true,
       json{{"online", true}, {"connection", "wifi"}, {"ip", "10.0.0.2"}, {"self_assigned", true}}, R::yes,
       R::unknown, R::unknown, R::unknown, true, true, true},
      {"status failed: offline, the rest kept", RescueStep::status_check, false, std::nullopt, R::no,
       R::unknown, R::unknown, R::unknown, true, true, false},
      {"Wi-Fi: a missing member counts as on", RescueStep::wifi_check, true, json::object(), R::unknown,
       R::yes, R::unknown, R::unknown, true, true, false},
      {"Wi-Fi: a text is not a boolean", RescueStep::wifi_check, true, json{{"wifi_on", "false"}}, R::unknown,
       R::yes, R::unknown, R::unknown, true, true, false},
      {"Wi-Fi: false is off", RescueStep::wifi_check, true, json{{"wifi_on", false}}, R::unknown, R::no,
       R::unknown, R::unknown, true, true, false},
      {"router ping without a result", RescueStep::router_ping, true, std::nullopt, R::unknown, R::unknown,
       R::no, R::unknown, true, true, false},
      {"an internet that answers means online", RescueStep::internet_ping, true, json{{"reachable", true}},
       R::yes, R::unknown, R::unknown, R::unknown, true, true, false},
      {"a failed DNS test", RescueStep::dns_test, false, json{{"ok", true}}, R::unknown, R::unknown,
       R::unknown, R::no, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    RescueState state = new_rescue_state("p");
    // Both flags start as true, so a case that expects true shows that the step left them alone or
    // confirmed them, and one that expects false shows that the step cleared them.
    state.wifi_relevant = true;
    state.has_address = true;
    // A missing result is passed as a null pointer, which the reader must accept even when the
    // call itself is reported as ok.
    read_network_check(state, c.step, c.ok, c.result ? &*c.result : nullptr);
    EXPECT_EQ(state.online, c.online);
    EXPECT_EQ(state.wifi_on, c.wifi_on);
    EXPECT_EQ(state.router_answers, c.router);
    EXPECT_EQ(state.names_resolve, c.names);
    EXPECT_EQ(state.wifi_relevant, c.wifi_relevant);
    EXPECT_EQ(state.has_address, c.has_address);
    EXPECT_EQ(state.self_assigned, c.self_assigned);
  }
}

// A new rescue drops the old one: the old problem's messages are no longer answered here.
TEST_F(NetworkRescue, ANewRescueEmptiesTheSlot) {
  auto status = script("network.status");
  // Takes the gate before the rescue starts, so the status check blocks inside the tool and the
  // first rescue cannot move on by itself.
  std::unique_lock held(gate_);
  // Must be set before the first rescue starts; a call that had already begun would not stop at
  // the gate.
  status->during = [this] { std::lock_guard wait(gate_); };
  const auto first = client_->start_rescue();
  // Starts while the first rescue is still waiting for its status and must get an id of its own.
  const auto second = client_->start_rescue();
  ASSERT_TRUE(first && second);
  ASSERT_NE(*first, *second);
  SessionEffects batch;
  batch.push_back(send(ClientMessage{ClientMessage::UserMessage{.problem_id = *first, .text = "old"}}));
  batch.push_back(send(ClientMessage{ClientMessage::UserMessage{.problem_id = *second, .text = "new"}}));
  (void)apply_effects(*client_, std::move(batch));
  // The message for the old problem goes to the service like any other, while the one for the new
  // problem is kept back and handled on the device.
  EXPECT_THAT(take_sent(), ElementsAre(fmt::format(
                               R"({{"type":"user_message","problem_id":"{}","text":"old"}})", *first)));
  // Lets the blocked status checks finish before the fixture is taken down. If an assertion ends
  // the test early, the lock's destructor opens the gate instead.
  held.unlock();
}

}  // namespace
}  // namespace mendly::app::core::testing
