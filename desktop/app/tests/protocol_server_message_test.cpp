/*
 * Checks parse_server_frame, which turns the text of one frame into a ServerMessage or an error.
 * One table gives accepted frames with the value each must produce, and a second gives refused
 * frames with their exact error text, so a change of wording fails here as much as a change of
 * rule. Errors in the tag or the JSON itself carry a line and column, while errors in the members
 * of a known message carry none. The last test feeds nesting far past the depth limit and expects
 * an ordinary error back.
 */
#include <gtest/gtest.h>

#include <string>

#include "mendly/app/core/protocol/server_message.h"

namespace mendly::app::core {
namespace {

// Gives a valid JSON array nested the given number of levels: 2 gives [[]]. The round brackets
// matter, since braces would make a string of two characters instead of a repeated one.
std::string nested_arrays(int levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// An accepted text gives "(read)", which is no error text in the table below, so a frame that
// should have been refused shows up as a plain mismatch.
std::string error_of(std::string_view text) {
  auto parsed = parse_server_frame(text);
  return parsed ? std::string("(read)") : parsed.error().to_text();
}

// Object members may come in whatever order, the tag included. In the array form the tag stands
// first and the fields follow by position, with null holding the place of an absent optional one.
TEST(ServerMessage, ReadsTheTagAnywhereAndBothForms) {
  using M = ServerMessage;
  struct Case {
    const char* note;
    std::string text;
    ServerMessage want;
  };
  // Unknown members are skipped, even when they come twice. For params the later "b" wins, giving
  // {"a":2,"b":3}; the comparison is of JSON objects, so it does not depend on the order in which
  // the keys were sent. The 126 nested arrays stand inside the message object, which makes 127
  // levels, the deepest nesting accepted here.
  const Case cases[] = {
      {"tag last", R"({"seq": 3, "type": "problem_started", "problem_id": "p1"})",
       M{M::ProblemStarted{"p1", 3}}},
      {"extra member twice is skipped",
       R"({"type":"problem_started","extra":[{"a":[1]}],"problem_id":"p1","seq":-1,"extra":{}})",
       M{M::ProblemStarted{"p1", -1}}},
      {"array form", R"(["call_proceed", "p1", 4, "c1"])", M{M::CallProceed{"p1", 4, "c1"}}},
      {"array form, optional null", R"(["error", "bad_message", "oops", null, true])",
       M{M::Error{ErrorCode::bad_message, "oops", std::nullopt, true}}},
      {"optional null",
       R"({"type":"error","code":"bad_message","message":"m","problem_id":null,"fatal":false})",
       M{M::Error{ErrorCode::bad_message, "m", std::nullopt, false}}},
      {"params sorted, later key wins",
       R"({"type":"function_call","problem_id":"p","seq":1,"call_id":"c","function":"f","params":{"b":1,"a":2,"b":3},"approval":{"required":true,"x":1}})",
       M{M::FunctionCall{"p", 1, "c", "f", nlohmann::json{{"a", 2}, {"b", 3}}, std::nullopt,
                         Approval{true}}}},
      {"word as a one-member object",
       R"({"type":"problem_update","problem_id":"p","seq":2,"status":{"fixed":{}}})",
       M{M::ProblemUpdate{"p", 2, ProblemStatus::fixed, std::nullopt, std::nullopt}}},
      {"hello_ok, null features, user with extra member",
       R"({"type":"hello_ok","protocol":1,"server_version":"s","user":{"email":"a@b","name":"x"},"features":null})",
       M{M::HelloOk{1, "s", {"a@b"}, {}, {}, {}, std::nullopt}}},
      {"control request with the least",
       R"({"type":"control_request","problem_id":"p","request_id":"r","op":"begin"})",
       M{M::ControlRequest{"p", "r", ControlOp::begin, {}, {}, {}, {}, {}}}},
      {"126 levels in a skipped member",
       R"({"type":"problem_started","problem_id":"p","seq":1,"x":)" + nested_arrays(126) + "}",
       M{M::ProblemStarted{"p", 1}}},
      {"a line feed after the message",
       "{\"type\":\"turn_stopped\",\"problem_id\":\"p\",\"seq\":1,\"seen_seq\":0}\n",
       M{M::TurnStopped{"p", 1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    auto parsed = parse_server_frame(c.text);
    // Stops the whole test at a refused frame, because the next line reads the parsed value and
    // there would be none.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().to_text();
    EXPECT_EQ(*parsed, c.want);
  }
}

TEST(ServerMessage, RefusesWithTheExactText) {
  // An object left open just before the value of seq. Each case that uses it adds the value and
  // the closing brace, so only the number differs.
  const std::string started = R"({"type":"problem_started","problem_id":"p1","seq":)";
  struct Case {
    std::string text;
    std::string want;
  };
  // 9223372036854775808 is one above the largest i64 and is still reported as an integer;
  // 18446744073709551616 is 2^64, too large for 64 bits, and is reported as a floating point
  // number. Array lengths leave out the tag, so a call_proceed with two fields has length 2. A
  // known member given twice is refused even if the first was null. In the last case the text
  // before the arrays is 30 characters long, so column 157 is the 127th bracket, which would open
  // level 128.
  const Case cases[] = {
      {started + R"("3"})", R"(invalid type: string "3", expected i64)"},
      {started + "3.0}", "invalid type: floating point `3.0`, expected i64"},
      {started + "9223372036854775808}", "invalid value: integer `9223372036854775808`, expected i64"},
      {started + "18446744073709551616}",
       "invalid type: floating point `18446744073709551616.0`, expected i64"},
      {R"({"type":"error","code":"bad_message","message":"m"})", "missing field `fatal`"},
      {R"({"type":"error","code":"nope","message":"m","fatal":true})",
       "unknown variant `nope`, expected one of `unauthorized`, `bad_message`, `unsupported_protocol`, "
       "`app_too_old`, "
       "`rate_limited`, `problem_not_found`, `server_error`"},
      {R"({"type":"call_blocked","problem_id":"p","seq":1,"call_id":"c","reason":"x"})",
       "unknown variant `x`, expected `not_allowed` or `server_error`"},
      {R"({"type":"control_request","problem_id":"p","request_id":"r","op":"scroll"})",
       "unknown variant `scroll`, expected one of `begin`, `screenshot`, `action`, `end`"},
      {R"({"type":"problem_update","problem_id":"p","seq":1,"status":{"fixed":{"a":1}}})",
       "invalid type: map, expected unit"},
      {R"({"type":"problem_update","problem_id":"p","seq":1,"status":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"problem_update","problem_id":"p","seq":1,"status":3})",
       "invalid type: integer `3`, expected string or map"},
      {R"({"type":"error","problem_id":null,"problem_id":"p","code":"bad_message","message":"m","fatal":true})",
       "duplicate field `problem_id`"},
      {R"({"type":"Hello_OK"})",
       "unknown variant `Hello_OK`, expected one of `hello_ok`, `error`, `problem_started`, "
       "`assistant_text`, "
       "`function_call`, `call_proceed`, `call_blocked`, `problem_update`, `turn_stopped`, `control_request` "
       "at line 1 "
       "column 18"},
      {R"({"type": "turn_stopped", "type": "turn_stopped", "problem_id": "p1", "seq": 1, "seen_seq": 1})",
       "duplicate field `type` at line 1 column 31"},
      {R"({"type": 5})", "invalid type: integer `5`, expected variant identifier at line 1 column 10"},
      {R"({"seq": 1})", "missing field `type` at line 1 column 10"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"("hello")",
       R"(invalid type: string "hello", expected internally tagged enum ServerMessage at line 1 column 7)"},
      {R"(["call_proceed", "p1", 4])",
       "invalid length 2, expected struct variant ServerMessage::CallProceed with 3 elements"},
      {R"(["call_proceed", "p1", 4, "c1", 5])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["error", "bad_message", "oops"])",
       "invalid length 3, expected struct variant ServerMessage::Error with 4 elements"},
      {R"({"type":"function_call","problem_id":"p","seq":1,"call_id":"c","function":"f","params":[],"approval":{"required":true}})",
       "invalid type: sequence, expected a map"},
      {R"({"type":"function_call","problem_id":"p","seq":1,"call_id":"c","function":"f","params":null,"approval":{"required":true}})",
       "invalid type: null, expected a map"},
      {R"({"type":"function_call","problem_id":"p","seq":1,"call_id":"c","function":"f","params":{},"approval":{"required":"yes"}})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"({"type":"hello_ok","protocol":1,"server_version":"s","user":{}})", "missing field `email`"},
      {R"({"type":"hello_ok","protocol":1,"server_version":"s","user":{"email":"a","email":"b"}})",
       "duplicate field `email`"},
      {R"({"type":"hello_ok","protocol":1,"server_version":"s","user":{"email":"a"},"features":["stop_turn",1]})",
       "invalid type: integer `1`, expected a string"},
      {started + "1} x", "trailing characters at line 1 column 54"},
      {R"({"type":"problem_started","x":)" + nested_arrays(127) + "}",
       "recursion limit exceeded at line 1 column 157"},
  };
  for (const auto& c : cases) {
    // The last text holds 254 brackets, so the trace shows only its first 120 characters; substr
    // takes a shorter text whole.
    SCOPED_TRACE(c.text.substr(0, 120));
    EXPECT_EQ(error_of(c.text), c.want);
  }
}

// A frame from the network must not run the stack out, wherever the nesting stands.
TEST(ServerMessage, DeepNestingFailsBeforeTheStackDoes) {
  const std::string deep = nested_arrays(100'000);
  // The depth has to be limited in a member that is skipped, in params that are kept, and in
  // params of the array form. None of the three texts is a complete message, yet the depth error
  // must come first.
  for (const std::string& text : {R"({"type":"problem_started","x":)" + deep + "}",
                                  R"({"type":"function_call","params":{"a":)" + deep + "}}",
                                  R"(["function_call","p",1,"c","f",{"a":)" + deep + "}]"}) {
    const auto error = error_of(text);
    // Only the start is compared, because the text before the nesting has a different length in
    // each case and the column moves with it.
    EXPECT_TRUE(error.starts_with("recursion limit exceeded at line 1 column ")) << error;
  }
}

}  // namespace
}  // namespace mendly::app::core
