// What each server message does to the session in each state, with the exact effects; the hello
// and its resume; connection changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "mendly/base/log.h"
#include "session_fixture.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Feeds server messages to a session put into a known state and compares the full list of effects,
// in order, as text; an empty list means that the message changed nothing the windows or the
// service should hear of. This helper and the three after it build the expected JSON. The large
// table takes one message per case, and the tests after it cover hello_ok, changes of the
// connection and the hello the app sends. Messages of a problem are ordered by seq, and several
// cases raise last_seq without any effect.
std::string call_json(std::string_view id, std::string_view function, std::string_view kind,
                      std::string_view risk, std::string_view group, std::string_view tail) {
  return fmt::format(
      R"({{"kind":"call","id":"{}","function":"{}","title":"Title {}","summary":"Summary {}","function_kind":"{}",)"
      R"("risk":"{}","needs_admin":false{},"params":{{}},{}}})",
      id, function, function, function, kind, risk,
      group.empty() ? "" : fmt::format(R"(,"permission_group":"{}")", group), tail);
}

// entry is a complete JSON object, unlike the members text that the next two helpers take.
std::string entry_of(std::string_view entry) {
  return fmt::format(R"(Emit {{"kind":"entry","problem_id":"{}","entry":{}}})", P, entry);
}

// members goes in behind the problem id without braces of its own. A title or summary that is not
// set has to be left out of it, not written as null.
std::string problem_of(std::string_view members) {
  return fmt::format(R"(Emit {{"kind":"problem","problem":{{"problem_id":"{}",{}}}}})", P, members);
}

// members starts with "ok" and holds what differs between replies: a text if the request was fine,
// a kind and an error if it was refused.
std::string reply_of(std::string_view request, std::string_view members) {
  return fmt::format(R"(Send {{"type":"control_reply","problem_id":"{}","request_id":"{}",{}}})", P, request,
                     members);
}

class SessionServerMessagesTest : public SessionTest {
 protected:
  // Online, a problem opened and acknowledged with seq 1.
  void open() {
    go_online();
    open_problem("Printer");
    acknowledge();
  }
  // The problem is at seq 1 when Stop is pressed, so the Stop has seen_seq 1 and its line is
  // called stop_1. The assertion makes sure there was something to stop; otherwise the cases would
  // test a plain open problem.
  void open_with_stop() {
    open();
    ASSERT_FALSE(request_stop(state_).empty());
  }
  // The call takes seq 2, so the cases that build on this send their message with seq 3.
  void open_with_call(std::string_view function) {
    open();
    (void)call("c1", function);
  }
  // Gives each case a new state and starts the ids over, so the problem opened next has the same
  // id as before. The core and its store are not renewed: a permission mode set by one case is
  // still there for the next ones.
  void reset() {
    state_ = new_session_state(*core_);
    // The counter is read when an id is made, not when the function is set, so putting it to zero
    // afterwards is early enough.
    state_.new_id = [this]() -> base::Result<std::string> { return test_id(++ids_made_); };
    ids_made_ = 0;
  }
};

TEST_F(SessionServerMessagesTest, EachMessageInEachState) {
  using Arrange = std::function<void()>;
  using Make = std::function<ServerMessage()>;
  // arrange and message are functions, so nothing happens while the table is built; both run
  // later, one case at a time, after the reset.
  struct Case {
    const char* note;
    Arrange arrange;
    Make message;
    std::vector<std::string> want;
    std::int64_t last_seq;  // afterwards; -1: not checked
  };
  // These helpers return functions that outlive their arguments, so the arguments are captured by
  // copy. A reference would be dangling by the time the loop calls them.
  const auto started = [](std::string id, std::int64_t seq) {
    return [=] { return ServerMessage{ServerMessage::ProblemStarted{id, seq}}; };
  };
  const auto text_message = [](std::int64_t seq, std::string id, std::string delta, bool done) {
    return [=] { return ServerMessage{ServerMessage::AssistantText{P, seq, id, delta, done}}; };
  };
  const auto update_message = [](std::int64_t seq, ProblemStatus status, std::optional<std::string> title,
                                 std::optional<std::string> summary) {
    return [=] { return ServerMessage{ServerMessage::ProblemUpdate{P, seq, status, title, summary}}; };
  };
  // The message is "Said." each time, so the expected texts show where the service's own words are
  // passed on and where the app puts its own.
  const auto error = [](ErrorCode code, std::optional<std::string> problem, bool fatal) {
    return [=] { return ServerMessage{ServerMessage::Error{code, "Said.", problem, fatal}}; };
  };
  const auto control = [](std::string problem, ControlOp op) {
    return [=] {
      return ServerMessage{
          ServerMessage::ControlRequest{.problem_id = problem, .request_id = "r1", .op = op}};
    };
  };
  // How a printer.clear call looks once it has been given up while waiting for approval: the phase
  // is timeout and the error says that no answer came.
  const std::string ask_timeout = call_json("c1", "printer.clear", "action", "low", "printer",
                                            R"("undo":{"strategy":"snapshot","note":"N"},"phase":"timeout",)"
                                            R"("error":{"code":"no_answer","message":"No answer in time."})");
  // The closing state when the service does not have the problem. No title is in it, because the
  // cases that use it never set one.
  const std::string lost =
      R"("status":"ended","summary":"The connection was lost for too long. Please describe the problem again.","ended":true)";
  const Case cases[] = {
      {"problem_started above last_seq",
       [&] { open(); },
       started(P, 2),
       {problem_of(R"("status":"diagnosing","ended":false)")},
       2},
      {"problem_started at last_seq", [&] { open(); }, started(P, 1), {}, 1},
      {"problem_started of another problem", [&] { open(); }, started("other", 9), {}, 1},
      {"problem_started while no problem", [&] { go_online(); }, started(P, 1), {}, -1},
      {"problem_started of an ended problem",
       [&] {
         // 2 is above last_seq 1 and would count in an open problem. In an ended one the message
         // is dropped before last_seq moves, so 1 is expected.
         open();
         (void)finish_problem(state_, EndReason::user_closed);
       },
       started(P, 2),
       {},
       1},
      {"assistant_text makes a line",
       [&] { open(); },
       text_message(2, "m1", "Hi", false),
       {entry_of(R"({"kind":"assistant","id":"m1","text":"Hi","done":false})")},
       2},
      {"assistant_text grows the line and carries the whole text",
       [&] {
         // Both pieces have the id m1, so "lo" is added to "Hel". The effect carries the full
         // "Hello" rather than the new piece, and done comes from the later message.
         open();
         (void)handle(ServerMessage{ServerMessage::AssistantText{P, 2, "m1", "Hel", false}});
       },
       text_message(3, "m1", "lo", true),
       {entry_of(R"({"kind":"assistant","id":"m1","text":"Hello","done":true})")},
       3},
      {"assistant_text with a repeated seq",
       [&] {
         // Seq 2 is used up here, so the case's message with 2 counts as a repeat and its "b" must
         // not be added to the line.
         open();
         (void)handle(ServerMessage{ServerMessage::AssistantText{P, 2, "m1", "a", false}});
       },
       text_message(2, "m1", "b", false),
       {},
       2},
      {"assistant_text whose id is a call's gets a line of its own",
       [&] { open_with_call("disk.check"); },
       text_message(3, "c1", "x", true),
       {entry_of(R"({"kind":"assistant","id":"c1","text":"x","done":true})")},
       3},
      {"assistant_text expires a call waiting for approval first",
       [&] { open_with_call("printer.clear"); },
       text_message(3, "m1", "Hi", true),
       {entry_of(ask_timeout), entry_of(R"({"kind":"assistant","id":"m1","text":"Hi","done":true})")},
       3},
      {"assistant_text behind an unanswered Stop only raises last_seq",
       [&] { open_with_stop(); },
       text_message(2, "m1", "Hi", false),
       {},
       2},
      {"function_call behind an unanswered Stop",
       [&] { open_with_stop(); },
       [] {
         // Behind the Stop the call neither gets a line nor runs, although a check would otherwise
         // run at once. last_seq still rises to 2, so the message counts as seen.
         return ServerMessage{ServerMessage::FunctionCall{
             .problem_id = P, .seq = 2, .call_id = "c1", .function = "disk.check"}};
       },
       {},
       2},
      {"call_proceed of an approved call runs it",
       [&] {
         open();
         // Has to come before the call, because the mode is looked up when the call arrives. On
         // auto the call is approved without the user, which is what lets the call_proceed below
         // run it.
         ASSERT_TRUE(
             set_permission_mode(core_->store, PermissionGroup::network, PermissionMode::auto_).has_value());
         (void)call("c1", "network.renew", {{"adapter", "wifi"}});
       },
       [] {
         return ServerMessage{ServerMessage::CallProceed{P, 3, "c1"}};
       },
       {entry_of(
            R"({"kind":"call","id":"c1","function":"network.renew","title":"Title network.renew",)"
            R"("summary":"Summary network.renew","function_kind":"action","risk":"medium","needs_admin":false,)"
            R"("permission_group":"network","params":{"adapter":"wifi"},"phase":"running"})"),
        fmt::format(R"(RunCall {} c1 network.renew {{"adapter":"wifi"}})", P)},
       3},
      {"call_proceed of a call waiting for approval",
       [&] { open_with_call("printer.clear"); },
       [] {
         // The printer group is still on ask, and the service's go-ahead does not stand in for the
         // user's: no RunCall, only last_seq moves.
         return ServerMessage{ServerMessage::CallProceed{P, 3, "c1"}};
       },
       {},
       3},
      {"call_proceed of an unknown call",
       [&] { open(); },
       [] {
         // No line has the id c9. There is nothing to run or show, but the message still counts as
         // seen.
         return ServerMessage{ServerMessage::CallProceed{P, 2, "c9"}};
       },
       {},
       2},
      {"call_blocked blocks whatever the phase",
       [&] { open_with_call("disk.check"); },
       [] {
         // disk.check belongs to no permission group and has already started, so this block
         // reaches a running call, not a waiting one. The line changes to blocked all the same.
         return ServerMessage{ServerMessage::CallBlocked{P, 3, "c1", BlockedReason::not_allowed}};
       },
       {entry_of(call_json("c1", "disk.check", "check", "none", "",
                           R"("phase":"blocked","blocked_reason":"not_allowed")"))},
       3},
      {"call_blocked of an unknown call",
       [&] { open(); },
       [] {
         return ServerMessage{ServerMessage::CallBlocked{P, 2, "c9", BlockedReason::server_error}};
       },
       {},
       2},
      {"problem_update keeps an absent summary",
       [&] {
         // This update takes seq 2 and sets both texts. The next one brings a title but no
         // summary, so T2 replaces T while S stays.
         open();
         (void)update(ProblemStatus::fixing, "T", "S");
       },
       update_message(3, ProblemStatus::verifying, "T2", std::nullopt),
       {problem_of(R"("status":"verifying","title":"T2","summary":"S","ended":false)")},
       3},
      {"problem_update final ends the problem and expires waiting calls",
       [&] { open_with_call("printer.clear"); },
       update_message(3, ProblemStatus::fixed, "Done", std::nullopt),
       {entry_of(ask_timeout), problem_of(R"("status":"fixed","title":"Done","ended":true)")},
       3},
      {"problem_update not final behind an unanswered Stop",
       [&] { open_with_stop(); },
       update_message(2, ProblemStatus::fixing, "T", std::nullopt),
       {},
       2},
      {"problem_update final behind an unanswered Stop gives the Stop up",
       [&] { open_with_stop(); },
       update_message(2, ProblemStatus::not_fixed, std::nullopt, std::nullopt),
       {entry_of(R"({"kind":"stop","id":"stop_1","state":"superseded","text":"","done":true})"),
        problem_of(R"("status":"not_fixed","ended":true)")},
       2},
      {"turn_stopped answers the Stop",
       [&] { open_with_stop(); },
       [] {
         // Seq 2, and the service had seen up to 1. That equals the Stop's seen_seq, so this is
         // its answer, and the problem goes on to wait for the user.
         return ServerMessage{ServerMessage::TurnStopped{P, 2, 1}};
       },
       {problem_of(R"("status":"waiting_for_user","ended":false)")},
       2},
      {"turn_stopped that saw more than the Stop",
       [&] { open_with_stop(); },
       [] {
         // Here the service says it had seen up to 2, but the Stop was sent at 1, so this is not
         // taken as its answer. last_seq rises, and the Stop stays open.
         return ServerMessage{ServerMessage::TurnStopped{P, 2, 2}};
       },
       {},
       2},
      {"turn_stopped without a Stop",
       [&] { open(); },
       [] {
         // The numbers are those of the matching case, but with no Stop pending there is nothing
         // to settle and the status stays as it is.
         return ServerMessage{ServerMessage::TurnStopped{P, 2, 1}};
       },
       {},
       2},
      {"error unauthorized, fatal",
       [&] { open(); },
       error(ErrorCode::unauthorized, std::nullopt, true),
       {R"(Emit {"kind":"error","code":"unauthorized","message":"Said.","fatal":true})", "CloseConnection"},
       1},
      {"error unauthorized, not fatal",
       [&] { open(); },
       error(ErrorCode::unauthorized, std::nullopt, false),
       {R"(Emit {"kind":"error","code":"unauthorized","message":"Said.","fatal":false})"},
       1},
      {"error app_too_old blocks",
       [&] { open(); },
       error(ErrorCode::app_too_old, std::nullopt, true),
       {R"(Emit {"kind":"error","code":"app_too_old","message":"Said.","fatal":true})",
        R"(Emit {"kind":"connection","connection":{"state":"blocked","code":"app_too_old","message":"Said."}})",
        "BlockConnection"},
       1},
      {"error unsupported_protocol blocks",
       [&] { open(); },
       error(ErrorCode::unsupported_protocol, std::nullopt, false),
       {R"(Emit {"kind":"error","code":"unsupported_protocol","message":"Said.","fatal":false})",
        R"(Emit {"kind":"connection","connection":{"state":"blocked","code":"unsupported_protocol","message":"Said."}})",
        "BlockConnection"},
       1},
      {"error problem_not_found ends the problem",
       [&] { open(); },
       error(ErrorCode::problem_not_found, P, false),
       {fmt::format(
            R"(Emit {{"kind":"error","code":"problem_not_found","message":"Said.","problem_id":"{}","fatal":false}})",
            P),
        problem_of(lost)},
       1},
      {"error problem_not_found of another problem",
       [&] { open(); },
       error(ErrorCode::problem_not_found, "other", false),
       {R"(Emit {"kind":"error","code":"problem_not_found","message":"Said.","problem_id":"other","fatal":false})"},
       1},
      {"error problem_not_found while its start is held",
       [&] {
         // The start has not been answered yet, so it is no surprise that the service does not
         // know the problem. The error is swallowed whole, without even an Emit, and the problem
         // stays open.
         go_online();
         open_problem();
       },
       error(ErrorCode::problem_not_found, P, false),
       {},
       0},
      {"error bad_message about the held start ends the problem",
       [&] {
         // Same state as in the case before, but bad_message means that the start itself was
         // turned down. Waiting for an answer would never end, so the error is shown and the
         // problem closes.
         go_online();
         open_problem();
       },
       error(ErrorCode::bad_message, P, false),
       {fmt::format(
            R"(Emit {{"kind":"error","code":"bad_message","message":"Said.","problem_id":"{}","fatal":false}})",
            P),
        problem_of(lost)},
       0},
      {"error bad_message about anything else",
       [&] { open(); },
       error(ErrorCode::bad_message, P, false),
       {fmt::format(
           R"(Emit {{"kind":"error","code":"bad_message","message":"Said.","problem_id":"{}","fatal":false}})",
           P)},
       1},
      {"error rate_limited",
       [&] { open(); },
       error(ErrorCode::rate_limited, std::nullopt, false),
       {R"(Emit {"kind":"error","code":"rate_limited","message":"Said.","fatal":false})"},
       1},
      {"error server_error",
       [&] { open(); },
       error(ErrorCode::server_error, P, true),
       {fmt::format(
           R"(Emit {{"kind":"error","code":"server_error","message":"Said.","problem_id":"{}","fatal":true}})",
           P)},
       1},
      {"control_request for a problem that is not open",
       [&] { open(); },
       control("other", ControlOp::screenshot),
       {R"(Send {"type":"control_reply","problem_id":"other","request_id":"r1","ok":false,"kind":"refused","error":"That problem is not open in the app."})"},
       1},
      {"control_request end for a problem that is not open",
       [&] { open(); },
       control("other", ControlOp::end),
       {R"(Send {"type":"control_reply","problem_id":"other","request_id":"r1","ok":true,"text":"OK"})"},
       1},
      {"control_request in an ended problem",
       [&] {
         // An ended problem is still in the state, yet the request gets the same refusal as one
         // for an unknown problem.
         open();
         (void)finish_problem(state_, EndReason::user_closed);
       },
       control(P, ControlOp::begin),
       {reply_of("r1", R"("ok":false,"kind":"refused","error":"That problem is not open in the app.")")},
       1},
      {"control_request on a PC without screen control",
       [&] {
         open();
         // Changed on the state and not on the core, so the reset before the next case undoes it.
         state_.control_supported = false;
       },
       control(P, ControlOp::begin),
       {reply_of("r1", R"("ok":false,"kind":"unavailable","error":"This app cannot use the mouse.")")},
       1},
      {"control_request end on a PC without screen control",
       [&] {
         open();
         // end succeeds even here: with no control session running, what it asks for is already
         // the case. Only begin is turned down as unavailable.
         state_.control_supported = false;
       },
       control(P, ControlOp::end),
       {reply_of("r1", R"("ok":true,"text":"OK")")},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Has to come first, since the case before may have left an ended problem, a pending Stop or a
    // changed flag.
    reset();
    c.arrange();
    // The message is made only after arrange has run, and the whole list is compared, so an extra
    // effect fails the case as much as a missing one.
    EXPECT_THAT(effect_texts(handle(c.message())), ElementsAreArray(c.want));
    // Without a problem there is no last_seq to read, as in the case that only goes online.
    if (c.last_seq >= 0 && state_.problem) {
      EXPECT_EQ(state_.problem->last_seq, c.last_seq);
    }
  }
}

TEST_F(SessionServerMessagesTest, HelloOkOrdersItsEffects) {
  open();
  // Puts a held start back beside a problem that was already acknowledged, marked as written but
  // not answered. With resumed_problem_id empty below, this is the sign that the service never got
  // it.
  state_.held_start =
      HeldStart{.start = {.problem_id = P, .text = "Printer"}, .problem_id = P, .held = {}, .sent = true};
  // Pending at the same time, yet the expected effects have no stop_turn: the start goes out again
  // and the Stop is not sent for a problem the service does not have.
  state_.pending_stop = PendingStop{.entry_id = "stop_1", .seen_seq = 1};
  (void)on_connection_change(state_, ConnectionState{ConnectionState::Connecting{}});
  // Begins only now, so the record compared at the end comes from the hello and not from the steps
  // before it.
  base::log::CaptureSink log;
  const auto effects =
      handle(server(ServerMessage::HelloOk{.server_version = "2.0",
                                           .user = {.email = "ana@example.test"},
                                           .catalog_version = std::string("8"),
                                           .resumed_problem_id = std::nullopt,
                                           .features = std::vector<std::string>{"stop_turn"}}));
  // The windows first learn that the app is online and who is signed in, then the catalog download
  // starts because 8 is not the loaded version, and the start goes out last. Its device fields are
  // empty since the HeldStart above sets none.
  EXPECT_THAT(
      effect_texts(effects),
      ElementsAre(
          R"(Emit {"kind":"connection","connection":{"state":"online"}})",
          R"(Emit {"kind":"session","session":{"email":"ana@example.test","server_version":"2.0","can_stop":true}})",
          "UpdateCatalog 8",
          fmt::format(
              R"(Send {{"type":"start_problem","problem_id":"{}","text":"Printer","device":{{"platform":"windows","os_version":"","model":"","app_version":"","catalog_version":""}}}})",
              P)));
  // Sent again is not yet written: the mark stays off until the loop has put the start on the new
  // connection.
  EXPECT_FALSE(state_.held_start->sent);
  // The features list names stop_turn and nothing else, so this one is off.
  EXPECT_FALSE(state_.earlier_turns_supported);
  EXPECT_THAT(log.records(),
              ElementsAre(base::log::Record{base::log::Level::info, "mendly_desktop_lib::core::session",
                                            "the server never got the problem's start; sending it again"}));
}

TEST_F(SessionServerMessagesTest, HelloOkAndTheWaitingStop) {
  // Version 7 is the one already loaded, so no UpdateCatalog gets between the effects under test.
  const auto hello = [](std::vector<std::string> features, std::optional<std::string> resumed) {
    return server(ServerMessage::HelloOk{.server_version = "1.0",
                                         .user = {.email = "ana@example.test"},
                                         .catalog_version = std::string("7"),
                                         .resumed_problem_id = resumed,
                                         .features = features});
  };
  const std::string stop_again =
      fmt::format(R"(Send {{"type":"stop_turn","problem_id":"{}","seen_seq":1}})", P);
  const std::string session_line =
      R"(Emit {"kind":"session","session":{"email":"ana@example.test","server_version":"1.0","can_stop":true}})";

  // Resumed, still offering Stop: stop_turn goes out again with the same seen_seq.
  open_with_stop();
  // The session is online already, so the hello makes no connection effect, only the session line
  // and the repeated stop_turn.
  EXPECT_THAT(effect_texts(handle(hello({"stop_turn"}, P))), ElementsAre(session_line, stop_again));

  // Not resumed: nothing is resent for the Stop.
  reset();
  open_with_stop();
  // The service does not have the problem any more, so a stop_turn would have no turn to stop. No
  // start is held either, which leaves the session line alone.
  EXPECT_THAT(effect_texts(handle(hello({"stop_turn"}, std::nullopt))), ElementsAre(session_line));

  // No longer offering Stop: given up, the line superseded, then the problem.
  reset();
  open_with_stop();
  // Started behind the arranging steps, so the warning below can only come from the hello.
  base::log::CaptureSink log;
  EXPECT_THAT(
      effect_texts(handle(hello({}, P))),
      ElementsAre(
          R"(Emit {"kind":"session","session":{"email":"ana@example.test","server_version":"1.0","can_stop":false}})",
          entry_of(R"({"kind":"stop","id":"stop_1","state":"superseded","text":"","done":true})"),
          problem_of(R"("status":"waiting_for_user","ended":false)")));
  // Must be gone along with its line; as long as it is pending, messages such as assistant_text
  // are dropped.
  EXPECT_FALSE(state_.pending_stop.has_value());
  EXPECT_THAT(log.records(),
              ElementsAre(base::log::Record{base::log::Level::warn, "mendly_desktop_lib::core::session",
                                            "the server does not take Stop any more; the stop is given up"}));

  // Stop pressed while the start is written but not answered: the stop_turn is held, and a
  // resumed hello holds it once, not twice.
  reset();
  go_online();
  open_problem();
  state_.held_start->sent = true;
  // With the start unanswered, the stop_turn may not overtake it, so it is put in the list that
  // goes out after the service has taken the problem.
  ASSERT_FALSE(request_stop(state_).empty());
  // seen_seq is 0 because no message of this problem has arrived yet.
  const ClientMessage stop{ClientMessage::StopTurn{.problem_id = P, .seen_seq = 0}};
  ASSERT_THAT(state_.held_start->held, ElementsAre(stop));
  EXPECT_THAT(effect_texts(handle(hello({"stop_turn"}, P))), ElementsAre(session_line));
  EXPECT_THAT(state_.held_start->held, ElementsAre(stop));
  // Emptied by hand to show the other half of the rule: the hello adds the stop_turn if it is
  // missing from the list, just as it added no second one above.
  state_.held_start->held.clear();
  (void)handle(hello({"stop_turn"}, P));
  EXPECT_THAT(state_.held_start->held, ElementsAre(stop));
}

TEST_F(SessionServerMessagesTest, HelloOkStartsACatalogDownloadOnlyForAnotherVersion) {
  struct Case {
    const char* note;
    bool catalog_loaded;
    std::optional<std::string> offered;
    bool downloads;
  };
  const Case cases[] = {
      {"the loaded version", true, "7", false},
      {"another version", true, "8", true},
      {"no version named", true, std::nullopt, false},
      {"none loaded, a version named", false, "7", true},
      {"none loaded, \"none\" named", false, "none", false},
  };
  // Put aside once, because cases without a catalog clear it in the core. It is const, so
  // assigning it back makes a copy and it is still there for the next case.
  const auto catalog = std::move(core_->catalog);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    reset();
    if (c.catalog_loaded) {
      core_->catalog = catalog;
    } else {
      core_->catalog.reset();
    }
    const auto texts = effect_texts(handle(server(ServerMessage::HelloOk{.server_version = "1",
                                                                         .user = {.email = "e"},
                                                                         .catalog_version = c.offered,
                                                                         .features = std::nullopt})));
    // Looks for one exact text, for example "UpdateCatalog 8", among the effects and ignores the
    // others. If no version is offered, it looks for the name with nothing behind it and expects
    // none.
    EXPECT_EQ(std::ranges::count(texts, "UpdateCatalog " + c.offered.value_or("")), c.downloads ? 1 : 0);
  }
}

TEST_F(SessionServerMessagesTest, AConnectionChangeToTheSameStateSaysNothing) {
  // Only the number of attempts varies, so the checks below show that a change in this one member
  // makes a different state.
  const auto trouble = [](std::uint32_t attempts) {
    return ConnectionState{ConnectionState::Connecting{ConnectionTrouble{.kind = TroubleKind::dropped,
                                                                         .reason = "R",
                                                                         .attempts = attempts,
                                                                         .next_try_in_ms = 1000,
                                                                         .next_try_at_ms = 5}}};
  };
  // A new session starts offline, so being told so again is no news.
  EXPECT_THAT(on_connection_change(state_, ConnectionState{ConnectionState::Offline{}}), IsEmpty());
  EXPECT_EQ(effect_texts(on_connection_change(state_, trouble(1))).size(), 1u);
  EXPECT_THAT(on_connection_change(state_, trouble(1)), IsEmpty());
  // The kind, the reason and the times are as before, but the second attempt has to reach the
  // windows.
  EXPECT_EQ(effect_texts(on_connection_change(state_, trouble(2))).size(), 1u);
}

TEST_F(SessionServerMessagesTest, LeavingOnlineEndsAnActiveControlSession) {
  open();
  (void)handle(ServerMessage{
      ServerMessage::ControlRequest{.problem_id = P, .request_id = "r1", .op = ControlOp::begin}});
  // EndControl comes before the line that says so, and both follow the connection change, which
  // explains them. The control session ends here because its requests come over the connection
  // that was lost.
  EXPECT_THAT(
      effect_texts(on_connection_change(state_, ConnectionState{ConnectionState::Connecting{}})),
      ElementsAre(
          R"(Emit {"kind":"connection","connection":{"state":"connecting"}})", "EndControl #1",
          entry_of(
              R"({"kind":"control","id":"control_1","state":"stopped","text":"Mendly stopped using the mouse.","done":true})")));
  // The problem, the held start and the Stop survive.
  EXPECT_TRUE(state_.problem.has_value());
  EXPECT_FALSE(state_.problem->ended);
}

TEST_F(SessionServerMessagesTest, HelloCarriesResumeOnlyForAProblemTheServiceMayHave) {
  // Version and locale are longer than a hello carries. The app version is cut to 32 characters,
  // ending in "suf", and the locale to 16, ending in the hyphen after "private".
  const HelloValues values{.token = "tok",
                           .device_id = "dev",
                           .app_version = "0.4.4-with-a-very-long-build-suffix-here",
                           .os_version = "10.0.22631.4317",
                           .catalog_version = "7",
                           .locale = "pt-BR-x-private-use-tag"};
  ClientMessage::Hello hello = build_hello(state_, values);
  EXPECT_EQ(hello.app_version, "0.4.4-with-a-very-long-build-suf");
  EXPECT_EQ(hello.locale, "pt-BR-x-private-");
  EXPECT_EQ(hello.platform, common::Platform::windows);
  EXPECT_FALSE(hello.resume.has_value()) << "no problem";

  go_online();
  open_problem();
  EXPECT_FALSE(build_hello(state_, values).resume.has_value()) << "its start never left the app";
  state_.held_start->sent = true;
  // Written but not answered: the service may have the problem, so the resume is sent with 0, as
  // nothing was received yet.
  EXPECT_EQ(build_hello(state_, values).resume, (ResumeInfo{P, 0}));
  acknowledge();
  // The acknowledgement had seq 1, and the resume follows last_seq.
  EXPECT_EQ(build_hello(state_, values).resume, (ResumeInfo{P, 1}));
  (void)finish_problem(state_, EndReason::user_closed);
  EXPECT_FALSE(build_hello(state_, values).resume.has_value()) << "ended";
  (void)begin_rescue(state_, "Network Rescue", *core_);
  // A rescue is a problem too and it is open, but the service has no part in it, so there is
  // nothing it could resume.
  EXPECT_FALSE(build_hello(state_, values).resume.has_value()) << "local";
}

}  // namespace
}  // namespace mendly::app::core::testing
