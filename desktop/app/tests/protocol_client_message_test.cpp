/*
 * Pins the exact JSON text of client messages and connection states, and the rounding rules behind
 * a retry time. Messages are built as plain values, passed through write_client_message and
 * compared as whole strings, so a changed key order, an extra null or a different escape fails as
 * surely as a wrong value. Troubles come from connection_trouble with a manual clock, then go
 * inside an Offline state to the two JSON forms and the equality check. The tests share no state,
 * and each one that needs a clock makes its own.
 */
#include <gtest/gtest.h>

#include <string>

#include "mendly/app/core/protocol/client_message.h"
#include "mendly/app/core/protocol/connection_state.h"

namespace mendly::app::core {
namespace {

using M = ClientMessage;

// A written hello carries the token; only its masked form may reach a failure message.
std::string masked(std::string text, const std::string& token) {
  // The search resumes at the start of the inserted stars, not after them, so the loop ends only
  // if the token is not empty and cannot be found again from there. The token used below has no
  // star in it.
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at))
    text.replace(at, token.size(), "***");
  return text;
}

// Leaves chip, memory_gb, last_scan and the like unset, so their keys must be missing from the
// written device.
DeviceInfo device() {
  return DeviceInfo{.os_version = "10.0", .model = "PC", .app_version = "0.4.4", .catalog_version = "none"};
}

TEST(ClientMessage, GoldenTexts) {
  // The written form of device(), spliced into the first case; the two must change together. The
  // platform is not set in device(), yet the text must contain it.
  const std::string dev =
      R"({"platform":"windows","os_version":"10.0","model":"PC","app_version":"0.4.4","catalog_version":"none"})";
  const std::pair<ClientMessage, std::string> cases[] = {
      {M{M::StartProblem{.problem_id = "p", .text = "t", .device = device()}},
       R"({"type":"start_problem","problem_id":"p","text":"t","device":)" + dev + "}"},
      {M{M::StartProblem{
           .problem_id = "p",
           .text = "\"\\\n é",
           .source = ProblemSource::quick_bar,
           .attachments =
               std::vector<Attachment>{{AttachmentKind::screenshot, AttachmentMime::image_png, "QUJD", {}},
                                       {AttachmentKind::error_text, {}, {}, "x"}},
           .device = DeviceInfo{.os_version = "10",
                                .model = "M",
                                .chip = "c",
                                .memory_gb = 16,
                                .app_version = "a",
                                .catalog_version = "v",
                                .last_scan = nlohmann::json{{"b", 1}, {"a", {{"d", 1}, {"c", 2}}}}},
           .earlier = std::vector<EarlierTurn>{{EarlierRole::assistant, "hi"}}}},
       R"({"type":"start_problem","problem_id":"p","text":"\"\\\n é","source":"quick_bar","attachments":[{"kind":"screenshot","mime":"image/png","data_base64":"QUJD"},{"kind":"error_text","text":"x"}],"device":{"platform":"windows","os_version":"10","model":"M","chip":"c","memory_gb":16,"app_version":"a","catalog_version":"v","last_scan":{"a":{"c":2,"d":1},"b":1}},"earlier":[{"role":"assistant","text":"hi"}]})"},
      {M{M::UserMessage{"p", "t", std::vector<Attachment>{}}},
       R"({"type":"user_message","problem_id":"p","text":"t","attachments":[]})"},
      {M{M::UserMessage{"p", "t", std::nullopt}}, R"({"type":"user_message","problem_id":"p","text":"t"})"},
      {M{M::CallApproved{"p", "c", true, std::nullopt}},
       R"({"type":"call_approved","problem_id":"p","call_id":"c","auto":true})"},
      {M{M::CallApproved{"p", "c", false, true}},
       R"({"type":"call_approved","problem_id":"p","call_id":"c","auto":false,"always_allow":true})"},
      {M{M::FunctionResult{"p", "c", ResultStatus::denied, {}, {}, {}}},
       R"({"type":"function_result","problem_id":"p","call_id":"c","status":"denied"})"},
      {M{M::FunctionResult{"p", "c", ResultStatus::ok, nlohmann::json{{"b", 1}, {"a", 2}}, {}, 12}},
       R"({"type":"function_result","problem_id":"p","call_id":"c","status":"ok","result":{"a":2,"b":1},"duration_ms":12})"},
      {M{M::FunctionResult{"p", "c", ResultStatus::error, {}, ErrorInfo{"x", "y\x01"}, {}}},
       R"({"type":"function_result","problem_id":"p","call_id":"c","status":"error","error":{"code":"x","message":"y\u0001"}})"},
      {M{M::UserEvent{"p", UserEventKind::steps_done, std::nullopt}},
       R"({"type":"user_event","problem_id":"p","event":"steps_done"})"},
      {M{M::UserEvent{"p", UserEventKind::undo, "c"}},
       R"({"type":"user_event","problem_id":"p","event":"undo","call_id":"c"})"},
      {M{M::EndProblem{"p", EndReason::app_quit}},
       R"({"type":"end_problem","problem_id":"p","reason":"app_quit"})"},
      {M{M::StopTurn{"p", -3}}, R"({"type":"stop_turn","problem_id":"p","seen_seq":-3})"},
      {M{M::ControlReply{
           "p", "r", false, {}, {}, ControlFailure::failed, "The screenshot is too big to send.", 5}},
       R"({"type":"control_reply","problem_id":"p","request_id":"r","ok":false,"kind":"failed","error":"The screenshot is too big to send.","duration_ms":5})"},
      {M{M::ControlReply{"p", "r", true, {}, ControlImage{"iV", 2, 3}, {}, {}, {}}},
       R"({"type":"control_reply","problem_id":"p","request_id":"r","ok":true,"image":{"png":"iV","width":2,"height":3}})"},
  };
  // No case here holds a token, so the texts can be compared and printed unmasked.
  for (const auto& [message, want] : cases) EXPECT_EQ(write_client_message(message), want);
}

TEST(ClientMessage, HelloWithAndWithoutResume) {
  const std::string token = "secret-token-1";
  M::Hello hello{.token = token,
                 .device_id = "d",
                 .app_version = "0.4.4",
                 .os_version = "10",
                 .catalog_version = "7",
                 .locale = "de"};
  // The stars also prove that the token was written in its place: a hello without it would have
  // nothing to mask and would not match.
  EXPECT_EQ(
      masked(write_client_message(M{hello}), token),
      R"({"type":"hello","protocol":1,"token":"***","device_id":"d","app_version":"0.4.4","platform":"windows","os_version":"10","catalog_version":"7","locale":"de"})");
  // The same hello is reused, so the second text shows both that a cleared locale drops its key
  // and that resume is written as a nested object at the end.
  hello.locale.reset();
  hello.resume = ResumeInfo{"p", 9};
  EXPECT_EQ(
      masked(write_client_message(M{hello}), token),
      R"({"type":"hello","protocol":1,"token":"***","device_id":"d","app_version":"0.4.4","platform":"windows","os_version":"10","catalog_version":"7","resume":{"problem_id":"p","last_seq":9}})");
}

TEST(ConnectionTrouble, DelayArithmeticAndTheClock) {
  using namespace std::chrono;
  // The extra 999 microseconds must be cut off, not rounded up: with a delay of 1500 ms the next
  // try is at 1'700'000'001'623.
  base::ManualClock clock(base::WallTime{milliseconds{1'700'000'000'123} + microseconds{999}});
  auto t = connection_trouble(clock, TroubleKind::timeout, std::nullopt, 3, milliseconds{1500});
  EXPECT_EQ(t.reason, "The server did not answer in time.");
  EXPECT_EQ(t.next_try_in_ms, 1500u);
  EXPECT_EQ(t.next_try_at_ms, 1'700'000'000'123 + 1500);
  // Clock and delay are each cut to whole milliseconds before they are added. The delay of 999'999
  // ns becomes 0, so the time stays at ...123; adding first would carry the two fractions over to
  // ...124.
  t = connection_trouble(clock, TroubleKind::dropped, "eof", 1, nanoseconds{999'999});
  EXPECT_EQ(t.next_try_in_ms, 0u);
  EXPECT_EQ(t.next_try_at_ms, 1'700'000'000'123);
  // A clock before the epoch counts as 0: the 4 s delay gives 4000, not -5000 + 4000 = -1000.
  clock.set_wall(base::WallTime{milliseconds{-5000}});
  t = connection_trouble(clock, TroubleKind::crashed, std::nullopt, 2, seconds{4});
  EXPECT_EQ(t.next_try_at_ms, 4000);
  // Without a delay there is no next try, so both fields stay empty rather than 0.
  t = connection_trouble(clock, TroubleKind::token, std::nullopt, 5, std::nullopt);
  EXPECT_FALSE(t.next_try_in_ms.has_value());
  EXPECT_FALSE(t.next_try_at_ms.has_value());
}

TEST(ConnectionState, JsonFormsAndEquality) {
  base::ManualClock clock;
  const ConnectionState bare{ConnectionState::Connecting{}};
  const ConnectionState troubled{ConnectionState::Offline{
      connection_trouble(clock, TroubleKind::refused, std::nullopt, 2, std::nullopt)}};
  // Empty strings are values, not absent fields, so both keys must still appear in the text.
  const ConnectionState blocked{ConnectionState::Blocked{"", ""}};
  const std::pair<ConnectionState, std::string> cases[] = {
      {bare, R"({"state":"connecting"})"},
      {troubled,
       R"({"state":"offline","trouble":{"kind":"refused","reason":"The server refused the connection.","attempts":2}})"},
      {blocked, R"({"state":"blocked","code":"","message":""})"},
  };
  for (const auto& [state, want] : cases) {
    // A fresh string for each state keeps one state's text out of the next comparison.
    std::string out;
    write_connection_state(out, state);
    EXPECT_EQ(out, want);
  }
  // The default manual clock stands at 1'700'000'000'000 ms, as the expected next_try_at_ms of
  // 1700000001000 after a one second delay shows.
  auto delayed = connection_trouble(clock, TroubleKind::refused, "x", 2, std::chrono::seconds{1});
  // This form is a JSON value whose dump sorts the keys, so "attempts" comes first here, while
  // write_connection_state puts "kind" first. The expected texts of the two forms are not
  // interchangeable.
  EXPECT_EQ(
      connection_state_json(ConnectionState{ConnectionState::Offline{delayed}}).dump(),
      R"({"state":"offline","trouble":{"attempts":2,"detail":"x","kind":"refused","next_try_at_ms":1700000001000,"next_try_in_ms":1000,"reason":"The server refused the connection."}})");
  EXPECT_TRUE(connection_state_eq(troubled, troubled));
  // The same kind of state is not enough: the trouble inside is compared too, and a default one
  // differs from a refused one.
  EXPECT_FALSE(connection_state_eq(troubled, ConnectionState{ConnectionState::Offline{}}));
  auto later = delayed;
  // Reading the optional is valid because delayed was made with a delay. A difference of one
  // millisecond must already make the states unequal.
  later.next_try_at_ms = *later.next_try_at_ms + 1;
  EXPECT_FALSE(connection_state_eq(ConnectionState{ConnectionState::Offline{delayed}},
                                   ConnectionState{ConnectionState::Offline{later}}));
  // The messages are equal here, so the code alone has to tell the two apart.
  EXPECT_FALSE(connection_state_eq(blocked, ConnectionState{ConnectionState::Blocked{"a", ""}}));
  EXPECT_TRUE(connection_state_eq(ConnectionState{ConnectionState::Online{}},
                                  ConnectionState{ConnectionState::Online{}}));
}

}  // namespace
}  // namespace mendly::app::core
