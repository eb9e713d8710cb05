// The WebSocket session against a Beast client of the test's own: the upgrade rules, the hello,
// seq and resume, pings, replacement, bad messages, and scenarios' steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "mendly/base/json_reader.h"
#include "mendly/base/log.h"
#include "tests/api_fixture.h"
#include "tests/ws_client.h"

namespace mendly::devservice::testing {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Plays the program's side of the WebSocket session and compares what arrives with the service's
// own status and record. SetUp signs one user in on one device; greet() opens a connection, sends
// the hello with that token and returns the first answer, and read() takes the messages after it
// in order. Scripted tests call choose() before greet(), as their scripts begin by awaiting a
// connection, and then wait_for_end() to learn how the script came out. Connections made by
// greet() share one device, so a later one replaces an earlier one that is still open.
class WsTest : public ApiTest {
 protected:
  void SetUp() override {
    // The base has to be set up first, as the sign-in on the next line already talks to the
    // service.
    ApiTest::SetUp();
    token_ = sign_in_by_email("ana@example.com", device_);
    ASSERT_FALSE(token_.empty());
  }

  // A complete hello that the service accepts. Members of `extra` replace those of the same name
  // or are added, so {"protocol": 2} changes that one value and leaves the rest good. The token is
  // read at each call, so a test that renews token_ changes its later hellos.
  json hello(json extra = json::object()) const {
    json message{{"app_version", "0.4.4"},
                 {"catalog_version", "2026.1"},
                 {"device_id", device_.id()},
                 {"locale", "en"},
                 {"os_version", "10.0.22631"},
                 {"platform", "windows"},
                 {"protocol", 1},
                 {"token", token_},
                 {"type", "hello"}};
    message.update(extra);
    return message;
  }

  // Upgrades without saying hello. On failure it records the error and returns null, as a function
  // with a result cannot use ASSERT.
  std::unique_ptr<WsClient> open() {
    auto client = WsClient::connect(WsConnect{.port = service_->port()});
    EXPECT_TRUE(client.has_value()) << client.error();
    return client ? std::move(*client) : nullptr;
  }

  // Gives JSON null when nothing comes in time or the connection has ended, and a discarded value
  // when the text is not JSON. Neither is an object, which is why loops in the tests run on while
  // is_object() holds.
  static json read(WsClient& client, std::chrono::milliseconds timeout = 3000ms) {
    const auto text = client.next(timeout);
    if (!text) return nullptr;
    return json::parse(*text, nullptr, false);
  }

  // Opens a connection and says hello; the service's first answer.
  std::pair<std::unique_ptr<WsClient>, json> greet(json extra = json::object()) {
    auto client = open();
    if (!client) return {nullptr, nullptr};
    client->send(hello(std::move(extra)).dump());
    json answer = read(*client);
    // The client goes back to the caller together with the answer, as the connection lives only as
    // long as the client does.
    return {std::move(client), std::move(answer)};
  }

  // Wraps the steps into a scenario named "test". A scenario that is refused comes back as a text
  // with the reason, which the ASSERT prints; it ends this helper only, not the test.
  void choose(const json& steps) {
    const auto failure = service_->ws_choose_scenario(json{{"name", "test"}, {"steps", steps}});
    ASSERT_FALSE(failure.has_value()) << *failure;
  }

  // Polls for about 3 s (300 times 10 ms). If the scenario still runs then, the last status is
  // returned as it is, and the caller's check of the state fails with the details at hand.
  json wait_for_end() {
    for (int i = 0; i < 300; ++i) {
      json status = service_->ws_status();
      if (status["state"] != "running") return status;
      std::this_thread::sleep_for(10ms);
    }
    return service_->ws_status();
  }

  TestDevice device_{"0d6c5c8e-3b7e-4a65-9a1f-6f7d2f2f0a11", 3};
  std::string token_;
};

TEST_F(WsTest, UpgradeRefusals) {
  struct Case {
    const char* note;
    // Fields that a row leaves out keep their defaults, which connect without trouble elsewhere,
    // so each row departs from a good upgrade in one point.
    WsConnect how;
    std::string want;
  };
  const std::uint16_t port = service_->port();
  // An empty user agent makes the client leave the header out. The token in the header and in the
  // query is a good one, so those two refusals are about where it travels, not about its value.
  const Case cases[] = {
      {"no user agent", {.port = port, .user_agent = ""}, "status 400"},
      {"a browser's user agent", {.port = port, .user_agent = "Mozilla/5.0"}, "status 400"},
      {"a token in a header",
       {.port = port, .headers = {{"Authorization", "Bearer " + token_}}},
       "status 400"},
      {"a token in the query", {.port = port, .target = "/ws?token=" + token_}, "status 400"},
      {"another path", {.port = port, .target = "/socket"}, "status 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto client = WsClient::connect(c.how);
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error(), c.want);
  }
  const auto recorded = service_->requests();
  ASSERT_FALSE(recorded.empty());
  // The last row's target: a refused upgrade is recorded too.
  EXPECT_EQ(recorded.back().target, "/socket") << "upgrades are recorded like any request";
}

TEST_F(WsTest, ForcedStatusesAndStallsOnTheUpgrade) {
  // The upgrade is a GET, so the rules made for plain requests fit it with method GET and path
  // /ws.
  service_->force_next(ForcedAnswer{
      .method = "GET", .path = "/ws", .status = 503, .content_type = "", .body = "", .times = 1});
  const auto forced = WsClient::connect(WsConnect{.port = service_->port()});
  ASSERT_FALSE(forced.has_value());
  EXPECT_EQ(forced.error(), "status 503");

  // The service waits 2000 ms and the client only 200 ms, so the client is the one to give up.
  service_->stall_next(Stall{.method = "GET", .path = "/ws", .delay = 2000ms, .times = 1});
  const auto stalled = WsClient::connect(WsConnect{.port = service_->port(), .timeout = 200ms});
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error(), "timed out");

  EXPECT_TRUE(WsClient::connect(WsConnect{.port = service_->port()}).has_value()) << "both were used up";
}

TEST_F(WsTest, HelloRules) {
  TestDevice other{"9a1f6f7d-0000-4a65-9a1f-6f7d2f2f0a12", 4};
  // A good token, but of another user on another device. The row that uses it keeps this fixture's
  // device_id, so only the mismatch can be the cause.
  const std::string other_token = sign_in_by_email("bo@example.com", other);
  struct Case {
    const char* note;
    json extra;
    bool accepted;
  };
  // Resuming an unknown problem is no error: the hello is accepted and only the resumed_problem_id
  // is missing. A protocol given as the text "1" is refused and not turned into a number.
  const Case cases[] = {
      {"a good hello", json::object(), true},
      {"a hello that resumes nothing known",
       {{"resume", {{"last_seq", 3}, {"problem_id", "p-unknown"}}}},
       true},
      {"protocol 2", {{"protocol", 2}}, false},
      {"platform macos", {{"platform", "macos"}}, false},
      {"another device's token", {{"token", other_token}}, false},
      {"a token never issued", {{"token", "not-a-token"}}, false},
      {"protocol as a text", {{"protocol", "1"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    auto [client, answer] = greet(c.extra);
    ASSERT_TRUE(client);
    if (c.accepted) {
      EXPECT_EQ(answer["type"], "hello_ok");
      EXPECT_EQ(answer["protocol"], 1);
      EXPECT_EQ(answer["user"], json({{"email", "ana@example.com"}}));
      EXPECT_EQ(answer["features"], json({"stop_turn", "conversation"}));
      EXPECT_TRUE(answer["server_version"].is_string());
      EXPECT_TRUE(answer["catalog_version"].is_string());
      EXPECT_FALSE(answer.contains("resumed_problem_id"));
    } else {
      // The whole object is compared, so each refusal reads the same and tells the client nothing
      // about which rule it broke.
      EXPECT_EQ(answer, json({{"code", "unauthorized"},
                              {"fatal", true},
                              {"message", "Please sign in again."},
                              {"type", "error"}}));
      EXPECT_TRUE(client->wait_closed());
    }
  }

  // The first frame must be the hello.
  auto client = open();
  client->send(json{{"problem_id", "p1"}, {"text", "hi"}, {"type", "user_message"}}.dump());
  // A well-formed message does not help here; without a hello before it, it is treated like a
  // refused hello.
  EXPECT_EQ(read(*client)["code"], "unauthorized");

  // An expired token is refused; a refresh gives one that works.
  clock_->advance(24h * 8);
  // The token from SetUp has run out after eight days on the test's clock. No time passes in
  // reality.
  EXPECT_EQ(greet().second["code"], "unauthorized");
  // Seven rows, the first frame that was no hello and the expired token make nine, so refused
  // first frames count as hellos as well.
  EXPECT_GE(service_->ws_status()["hellos"].get<int>(), 9);
}

// The record of received messages keeps no token of a refused hello, cuts a refused frame, and
// keeps only its last 1,000 entries, as the HTTP request log does.
TEST_F(WsTest, TheRecordKeepsNoRefusedTokenAndStaysBounded) {
  const std::string wrong_token = "never-issued-token-0123456789";
  EXPECT_EQ(greet({{"token", wrong_token}}).second["code"], "unauthorized");
  // An os_version of 300 KiB makes the frame far larger than what the record keeps of a refused
  // one.
  EXPECT_EQ(greet({{"os_version", std::string(300 * 1024, 'x')}, {"token", wrong_token}}).second["code"],
            "unauthorized");
  const json refused = service_->ws_messages()["messages"];
  ASSERT_EQ(refused.size(), 2U);
  EXPECT_EQ(refused[0]["refused"], true);
  EXPECT_EQ(refused[0]["message"]["type"], "hello");
  EXPECT_EQ(refused[0]["message"]["device_id"], device_.id());
  // Even the entry that was cut must still show its type.
  EXPECT_EQ(refused[1]["message"]["type"], "hello");
  // The limit of 66,560 bytes is for the whole entry, that is the kept part of the frame together
  // with the fields around it.
  EXPECT_LE(refused[1].dump().size(), 65 * 1024U) << "a refused frame is cut";
  // Searches the complete text of the record, so the token may not turn up in any field, nor in
  // the remains of the cut frame.
  EXPECT_EQ(refused.dump().find(wrong_token), std::string::npos);

  auto [client, ok] = greet();
  ASSERT_EQ(ok["type"], "hello_ok");
  // The record sees 1,008 messages in all: two refused hellos, the good one and 1,005 notes.
  // Keeping 1,000 drops the three hellos and notes 0 to 4, which leaves note 5 as the oldest.
  const int sent = 1005;
  for (int i = 0; i < sent; ++i) {
    client->send(
        json{{"problem_id", "p1"}, {"text", "note " + std::to_string(i)}, {"type", "user_message"}}.dump());
  }
  const std::string last = "note " + std::to_string(sent - 1);
  json kept;
  // send() returns once the bytes are written, not once the service has taken them in, so the test
  // polls for the last note, for about 5 s at most.
  for (int i = 0; i < 500; ++i) {
    kept = service_->ws_messages()["messages"];
    // value() with a default, because the newest entry may for a moment be a hello, which has no
    // text.
    if (!kept.empty() && kept.back()["message"].value("text", "") == last) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(kept.size(), 1000U);
  EXPECT_EQ(kept.back()["message"]["text"], last);
  EXPECT_EQ(kept.front()["message"]["text"], "note 5") << "the oldest go first";
}

TEST_F(WsTest, BadMessagesAreAnsweredAndTheConnectionGoesOn) {
  auto [client, ok] = greet();
  ASSERT_EQ(ok["type"], "hello_ok");
  // One kind of mistake each: no object, no JSON, a key given twice, a type that only the service
  // sends, a stop_turn with nothing but its problem, text after the object, and null in place of a
  // text.
  const std::string bad[] = {
      "[\"hello\"]",
      "not json",
      R"({"type":"start_problem","type":"start_problem"})",
      R"({"type":"problem_started"})",
      R"({"type":"stop_turn","problem_id":"p1"})",
      R"({"type":"user_message","problem_id":"p1","text":"a"} x)",
      R"({"type":"user_message","problem_id":"p1","text":null})",
  };
  // The same connection takes all of them, so each answer after the first also shows that the
  // message before it did not end the session.
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    client->send(text);
    const json answer = read(*client);
    EXPECT_EQ(answer["code"], "bad_message");
    EXPECT_EQ(answer["fatal"], false);
  }
  EXPECT_FALSE(client->closed());
}

// Beast checks the UTF-8 of text frames itself and fails the connection with close code 1007.
// A bad frame ends its own connection and nothing else, also when it arrives while the service
// is closing that connection (Beast 1.81 can then leave the read and the close waiting on each
// other until the service gives the close up).
TEST_F(WsTest, InvalidUtf8EndsOnlyItsConnection) {
  struct Case {
    const char* note;
    bool greeted;
    std::vector<std::string> frames;  // raw, as the program's socket would put them on the wire
  };
  // Left open inside the text value; the frames below add the bad bytes and, where needed, the
  // closing quote and brace.
  const std::string message = R"({"type":"user_message","problem_id":"p1","text":")";
  // FF never occurs in UTF-8, C3 starts a sequence of two bytes whose second is missing, and ED A0
  // 80 would be a surrogate. The fragment row sends opcode 1 without the final bit and then opcode
  // 0 with it, so the bad bytes come only after a good first part. The ping row has the bad frame
  // follow directly on a control frame.
  const Case cases[] = {
      {"a bad byte in the first frame", false, {client_frame(1, true, message + "\xff\"}")}},
      {"a bad byte after the hello", true, {client_frame(1, true, message + "\xff\"}")}},
      {"a sequence cut off at the end", true, {client_frame(1, true, message + "\"}\xc3")}},
      {"a surrogate in the last fragment",
       true,
       {client_frame(1, false, message), client_frame(0, true, "\xed\xa0\x80\"}")}},
      {"a bad byte behind a ping", true, {client_frame(9, true, ""), client_frame(1, true, "\xff")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    std::unique_ptr<WsClient> client;
    if (c.greeted) {
      auto [greeted, ok] = greet();
      ASSERT_EQ(ok["type"], "hello_ok");
      // Moved out of the inner scope; otherwise the connection would end before the frames are
      // sent.
      client = std::move(greeted);
    } else {
      client = open();
    }
    // Raw, so that the bytes go out as they are and the service is the first to check them.
    for (const auto& frame : c.frames) client->send_raw(frame);
    ASSERT_TRUE(client->wait_closed());
    EXPECT_EQ(client->close_code(), 1007);
  }

  // The bad frame grows by 1,000 bytes a round, from 1 byte to 19,001, so its last byte reaches
  // the service at different moments of the close.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto [old, ok] = greet();
    ASSERT_EQ(ok["type"], "hello_ok");
    auto replacing = open();
    // This hello makes the service close the old connection of the same device. Its answer is read
    // only at the end of the round, so that the bad frame goes out while that close may be under
    // way.
    replacing->send(hello().dump());
    old->send_raw(client_frame(1, true, std::string(static_cast<std::size_t>(round) * 1000, 'a') + "\xff"));
    // Longer than the usual 3 s, to leave the service time to give up a close that hangs.
    EXPECT_TRUE(old->wait_closed(5000ms)) << "the close was given up in time";
    EXPECT_EQ(read(*replacing)["type"], "hello_ok");
  }
  auto [after, ok] = greet();
  EXPECT_EQ(ok["type"], "hello_ok") << "the service still answers";
}

TEST_F(WsTest, WithoutScenarioAProblemGetsAShortAnswerWithRisingSeq) {
  auto [client, ok] = greet();
  client->send(json{{"device", {{"platform", "windows"}}},
                    {"problem_id", "p1"},
                    {"text", "help"},
                    {"type", "start_problem"}}
                   .dump());
  std::int64_t last = 0;
  std::vector<std::string> types;
  for (int i = 0; i < 3; ++i) {
    const json message = read(*client);
    types.push_back(message.value("type", ""));
    EXPECT_EQ(message["problem_id"], "p1");
    // Numbers start at 1. `last` follows what really arrived, so a single gap is reported once:
    // after 1, 3, 4 only the 3 fails.
    EXPECT_EQ(message["seq"], last + 1);
    last = message.value("seq", std::int64_t{0});
  }
  EXPECT_THAT(types, ::testing::ElementsAre("problem_started", "assistant_text", "problem_update"));
}

TEST_F(WsTest, ScenarioStepsTemplatesAndCaptures) {
  // Steps run in order, and each must hold before the next begins. A capture stores a value of the
  // message under a name for ${name} in later steps, and also for the same step: the result of c1
  // fills "alias" from the first printer, and its own condition on /result/default uses it, so
  // captures have to be taken before conditions are checked. The sent messages have no problem_id
  // or seq, as the service puts both in.
  choose(json::array({
      {{"step", "await_connection"}, {"where", {{{"pointer", "/locale"}, {"equals", "en"}}}}},
      {{"step", "expect"},
       {"type", "start_problem"},
       {"where",
        {{{"pointer", "/text"}, {"contains", "printer"}}, {{"pointer", "/source"}, {"absent", true}}}},
       {"capture", {{"problem", "/problem_id"}}}},
      {{"step", "send"}, {"message", {{"type", "problem_started"}}}},
      {{"step", "send"},
       {"message",
        {{"approval", {{"required", false}}},
         {"call_id", "c1"},
         {"function", "printer.list"},
         {"params", json::object()},
         {"type", "function_call"},
         {"why", "for ${problem}"}}}},
      {{"step", "expect"},
       {"type", "function_result"},
       {"where",
        {{{"pointer", "/status"}, {"one_of", {"ok", "error"}}},
         {{"pointer", "/duration_ms"}, {"at_most", 100}},
         {{"pointer", "/result/default"}, {"equals", "${alias}"}}}},
       {"capture", {{"alias", "/result/printers/0/name"}}}},
      {{"step", "expect_none"}, {"for_ms", 100}},
      {{"step", "send"},
       {"message",
        {{"call_id", "c2"},
         {"function", "printer.queue"},
         {"params", {{"printer", "${alias}"}}},
         {"approval", {{"required", false}}},
         {"type", "function_call"}}}},
      {{"step", "expect"},
       {"type", "function_result"},
       {"text", R"({"type":"function_result","problem_id":"p7","call_id":"c2","status":"denied"})"}},
  }));
  auto [client, ok] = greet();
  ASSERT_EQ(ok["type"], "hello_ok");
  client->send(json{{"device", {{"platform", "windows"}}},
                    {"problem_id", "p7"},
                    {"text", "my printer"},
                    {"type", "start_problem"}}
                   .dump());
  // The script gave only the type; p7 comes from the client's start_problem and 1 is the first
  // number of that problem.
  EXPECT_EQ(read(*client), json({{"problem_id", "p7"}, {"seq", 1}, {"type", "problem_started"}}));
  const json call = read(*client);
  EXPECT_EQ(call["seq"], 2);
  EXPECT_EQ(call["why"], "for p7");
  // Fits the step's conditions: the status is one of the two, 4 ms is below 100, and the default
  // names the first printer, which is the captured alias.
  client->send(json{{"call_id", "c1"},
                    {"duration_ms", 4},
                    {"problem_id", "p7"},
                    {"result", {{"default", "Printer 1"}, {"printers", {{{"name", "Printer 1"}}}}}},
                    {"status", "ok"},
                    {"type", "function_result"}}
                   .dump());
  // Arrives only after the 100 ms of expect_none, during which the client must send nothing, or
  // the scenario fails.
  const json second = read(*client);
  EXPECT_EQ(second["params"], json({{"printer", "Printer 1"}}));
  EXPECT_EQ(second["seq"], 3);
  // Written out and not dumped: the step compares the text itself, and dump() would sort the keys
  // and put call_id first.
  client->send(R"({"type":"function_result","problem_id":"p7","call_id":"c2","status":"denied"})");
  const json status = wait_for_end();
  EXPECT_EQ(status["state"], "passed") << status.dump();
  EXPECT_EQ(status["name"], "test");

  const json recorded = service_->ws_messages()["messages"];
  // The record holds the client's messages only: the hello, the start and two results.
  ASSERT_EQ(recorded.size(), 4U);
  EXPECT_EQ(recorded[0]["message"]["type"], "hello");
  EXPECT_EQ(recorded[3]["connection"], 1);
}

TEST_F(WsTest, ScenarioFailuresNameTheStepAndWhatCame) {
  struct Case {
    const char* note;
    json step;
    std::string sent;  // after the hello; empty: nothing
    std::string failure_part;
  };
  const std::string user_message = R"({"type":"user_message","problem_id":"p1","text":"hi there"})";
  // The row with a different text has the same members and values as the message sent, only in
  // another order, and must fail: "text" compares characters, not content. In the last row "{}" is
  // JSON but no message of the program, which the failure has to say.
  const Case cases[] = {
      {"another type",
       {{"step", "expect"}, {"type", "stop_turn"}},
       user_message,
       "expected stop_turn, received"},
      {"nothing in time",
       {{"step", "expect"}, {"type", "stop_turn"}, {"within_ms", 100}},
       "",
       "received nothing within 100 ms"},
      {"a predicate that does not hold",
       {{"step", "expect"},
        {"type", "user_message"},
        {"where", {{{"pointer", "/text"}, {"not_contains", "there"}}}}},
       user_message,
       "/text does not contain \"there\""},
      {"a different text",
       {{"step", "expect"},
        {"type", "user_message"},
        {"text", R"({"problem_id":"p1","text":"hi there","type":"user_message"})"}},
       user_message,
       "expected the text"},
      {"a message where none may come",
       {{"step", "expect_none"}, {"for_ms", 300}},
       user_message,
       "expected no client message"},
      {"a bad message", {{"step", "expect_none"}, {"for_ms", 300}}, "{}", "not one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // The step under test always comes second, after await_connection, and steps count from 1.
    // That is why each row expects a failure at step 2.
    choose(json::array({{{"step", "await_connection"}}, c.step}));
    auto [client, ok] = greet();
    ASSERT_EQ(ok["type"], "hello_ok");
    // The row with nothing to send has to run into its limit of 100 ms.
    if (!c.sent.empty()) client->send(c.sent);
    const json status = wait_for_end();
    EXPECT_EQ(status["state"], "failed");
    EXPECT_EQ(status["step"], 2);
    EXPECT_THAT(status["failure"].get<std::string>(), ::testing::HasSubstr(c.failure_part));
    EXPECT_THAT(status["failure"].get<std::string>(), ::testing::StartsWith("step 2 ("));
  }
}

TEST_F(WsTest, ResumeResendsWhatTheProgramMissed) {
  struct Case {
    const char* note;
    // The mode given to the await_connection step: it decides what the service does with the
    // client's wish to resume.
    std::string resume;
    bool resumed;
    bool not_found_error;
  };
  const Case cases[] = {
      {"resumed", "resume", true, false},
      {"forgotten", "forget", false, false},
      {"not found", "not_found", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // The service numbers its three messages 1 to 3 and then drops the connection. The client
    // claims to have seen only 1, so resuming must bring 2 and 3 again. The last step gives its
    // own seq of 1, which is sent as given and not replaced by the next number.
    choose(json::array({
        {{"step", "await_connection"}},
        {{"step", "expect"}, {"type", "start_problem"}},
        {{"step", "send"}, {"message", {{"type", "problem_started"}}}},
        {{"step", "send"},
         {"message", {{"delta", "a"}, {"done", false}, {"message_id", "m"}, {"type", "assistant_text"}}}},
        {{"step", "send"},
         {"message", {{"delta", "b"}, {"done", true}, {"message_id", "m"}, {"type", "assistant_text"}}}},
        {{"step", "drop_tcp"}},
        {{"step", "await_connection"},
         {"resume", c.resume},
         {"where",
          {{{"pointer", "/resume/last_seq"}, {"equals", 1}},
           {{"pointer", "/resume/problem_id"}, {"equals", "p1"}}}}},
        {{"step", "send"}, {"message", {{"seq", 1}, {"type", "problem_started"}}}},
    }));
    auto [first, ok] = greet();
    first->send(
        json{{"device", json::object()}, {"problem_id", "p1"}, {"text", "x"}, {"type", "start_problem"}}
            .dump());
    // Only the first message is read. Whether the other two still got through does not matter, as
    // the next hello asks for everything after 1.
    ASSERT_EQ(read(*first)["seq"], 1);
    EXPECT_TRUE(first->wait_closed()) << "dropped after the last two, which the program may have missed";

    // The same values as in the script's conditions; any others would fail the scenario.
    auto [second, again] = greet({{"resume", {{"last_seq", 1}, {"problem_id", "p1"}}}});
    ASSERT_EQ(again["type"], "hello_ok");
    EXPECT_EQ(again.contains("resumed_problem_id"), c.resumed);
    if (c.resumed) {
      EXPECT_EQ(again["resumed_problem_id"], "p1");
      // The missed messages come in their old order with their old numbers, ahead of anything new.
      EXPECT_EQ(read(*second)["seq"], 2);
      EXPECT_EQ(read(*second)["seq"], 3);
    }
    if (c.not_found_error) {
      // Not fatal, so the connection stays open and the script's last message still arrives.
      EXPECT_EQ(read(*second), json({{"code", "problem_not_found"},
                                     {"fatal", false},
                                     {"message", "That problem is not known here."},
                                     {"problem_id", "p1"},
                                     {"type", "error"}}));
    }
    // For a forgotten problem this is the first message after the hello, which shows that nothing
    // was sent again and no error was raised.
    const json old = read(*second);
    ASSERT_TRUE(old.is_object()) << service_->ws_status().dump();
    EXPECT_EQ(old["seq"], 1) << "one at or below last_seq, for the program to ignore";
    EXPECT_EQ(wait_for_end()["state"], "passed") << service_->ws_status().dump();
  }
}

TEST_F(WsTest, PingsFollowTheSettableInterval) {
  ASSERT_EQ(post("/__test/ws/settings", {{"ping_interval_ms", 50}}).status, 204);
  auto [pinged, ok] = greet();
  // The client sees pings only while its io_context runs, so it has to be pumped. In 400 ms about
  // eight pings are due; asking for two leaves room for a slow machine.
  pinged->pump(400ms);
  EXPECT_GE(pinged->pings(), 2);

  // An interval of 0 turns pings off, while the negative one further down is refused.
  ASSERT_EQ(post("/__test/ws/settings", {{"ping_interval_ms", 0}}).status, 204);
  auto [quiet, ok2] = greet();
  // The count is compared with itself over time and not with 0.
  const int before = quiet->pings();
  quiet->pump(300ms);
  EXPECT_EQ(quiet->pings(), before);
  EXPECT_EQ(post("/__test/ws/settings", {{"ping_interval_ms", -1}}).status, 400);

  // A scenario's own interval holds while it runs, over the service's none.
  const auto failure = service_->ws_choose_scenario(
      json{{"name", "pinged"},
           {"ping_interval_ms", 50},
           {"steps", {{{"step", "await_connection"}}, {{"step", "sleep"}, {"ms", 600}}}}});
  ASSERT_FALSE(failure.has_value()) << *failure;
  auto [scripted, ok3] = greet();
  // Stays within the 600 ms of the sleep step, so the scenario is still running and its interval
  // is the one in force.
  scripted->pump(400ms);
  EXPECT_GE(scripted->pings(), 2);
}

// The token step: every token ends, the next hello is refused for it, and one with a token got
// afresh is answered.
TEST_F(WsTest, ExpiredTokensAreRefusedUntilTheProgramHasANewOne) {
  // The first token is kept as "first" and then ended along with all others. The stale hello gets
  // no connection, so an expect step matches it as a plain message; the await_connection after it
  // passes only for a hello whose token is a different one.
  choose(json::array({
      {{"step", "await_connection"}, {"capture", {{"first", "/token"}}}},
      {{"step", "expire_tokens"}},
      {{"step", "drop_tcp"}},
      {{"step", "expect"}, {"type", "hello"}, {"where", {{{"pointer", "/token"}, {"equals", "${first}"}}}}},
      {{"step", "await_connection"}, {"where", {{{"pointer", "/token"}, {"not_contains", "${first}"}}}}},
  }));
  auto [first, ok] = greet();
  ASSERT_EQ(ok["type"], "hello_ok");
  EXPECT_TRUE(first->wait_closed());
  // hello() still sends the old token_, which is what the script's fourth step waits for.
  auto [stale, refused] = greet();
  EXPECT_EQ(refused["code"], "unauthorized");
  // A refused hello does not end the scenario; it goes on waiting for a good one.
  EXPECT_EQ(service_->ws_status()["state"], "running");
  // Replaces the fixture's token, which the next greet() then sends.
  token_ = sign_in_by_email("ana@example.com", device_);
  auto [fresh, ok2] = greet();
  EXPECT_EQ(ok2["type"], "hello_ok");
  const json status = wait_for_end();
  EXPECT_EQ(status["state"], "passed") << status.dump();
}

TEST_F(WsTest, AConnectionWithoutAFirstFrameIsClosedInTime) {
  ASSERT_EQ(post("/__test/ws/settings", {{"first_frame_ms", 150}}).status, 204);
  // Opened after the setting is changed, and it never sends anything, so the 150 ms limit applies
  // to it.
  auto silent = open();
  auto [greeted, ok] = greet();
  ASSERT_EQ(ok["type"], "hello_ok");
  ASSERT_TRUE(silent->wait_closed(2000ms));
  EXPECT_EQ(silent->close_code(), 1008) << "policy violation";
  // Twice the limit passes on the greeted connection without closing it.
  greeted->pump(300ms);
  EXPECT_FALSE(greeted->closed()) << "the limit is for the first frame only";
  // Only the greeted connection said hello; running out of time is not counted as one.
  EXPECT_EQ(service_->ws_status()["hellos"], 1) << "no hello was refused";
  // Unlike the ping interval, this limit cannot be turned off with 0.
  EXPECT_EQ(post("/__test/ws/settings", {{"first_frame_ms", 0}}).status, 400);
}

TEST_F(WsTest, NewConnectionOfADeviceReplacesItsOldOne) {
  auto [first, ok] = greet();
  // The same device_id as the first, which is what makes it a replacement.
  auto [second, ok2] = greet();
  EXPECT_TRUE(first->wait_closed());
  EXPECT_TRUE(first->closed_cleanly()) << "with a close frame";
  EXPECT_FALSE(second->closed());
  // The first is closed by now, so this counts the connections made and not those still open.
  EXPECT_EQ(service_->ws_status()["connections"], 2);
}

TEST_F(WsTest, RawFramesAreWhatTheyClaim) {
  struct Case {
    const char* kind;
    // Whether the strict JSON reader takes the text. It judges the form only, so an array and an
    // unknown type pass, although neither is a message the program could use.
    bool strict_reader_reads;
  };
  // The two depth rows mark the border of the reader: nesting of 127 levels is read, 128 is not.
  const Case cases[] = {
      {"malformed", false}, {"array", true},      {"depth_127", true},    {"depth_128", false},
      {"trailing", false},  {"duplicate", false}, {"unknown_type", true},
  };
  json steps = json::array({{{"step", "await_connection"}}});
  // Steps and checks come from one table, so the frames arrive in the order in which they are read
  // below.
  for (const auto& c : cases) steps.push_back({{"step", "raw"}, {"kind", c.kind}});
  choose(steps);
  auto [client, ok] = greet();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Takes the text itself and not read(), as the parser behind read() lets a repeated key pass
    // and would hide what the row tests.
    const auto text = client->next();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(base::json::parse_strict(*text).has_value(), c.strict_reader_reads);
  }
}

// A shipped scenario against a client that answers as the program would, aliases in place of the
// printer's name: it passes, and the same answers with the real name fail it. A failed run ends
// the problem as a service that gives up would: a line in plain words, then the problem ended
// (never turn_stopped, which answers only a Stop), and nothing after them. Where the scenario
// knows what its failure means to the user (the fix not in this program's catalog yet, a queue
// with nothing stuck) the line says that and names no step; the log keeps the step either way.
TEST_F(WsTest, TheStuckPrinterScenarioPlaysThrough) {
  // With approved, the client sends call_approved for c3 and gives the result once call_proceed
  // arrives; with unknown, it answers c3 at once with an error.
  enum class Fix { approved, unknown };
  struct Case {
    const char* note;
    std::string printer;  // as the results name it
    bool stuck;           // the queue holds the stuck job
    Fix fix;              // the program's answer to printer.cancel_jobs
    std::string state;
    std::string words;    // in the failed run's line
    // Expected in the log even where the user's line names no step; 0 in the row that passes,
    // which has no failure to log.
    int logged_step;
  };
  const Case cases[] = {
      {"names as aliases", "PRINTER_1", true, Fix::approved, "passed", "", 0},
      {"a real name in a result", "Office Printer", true, Fix::approved, "failed",
       "Sorry, I had to stop here: the result of printer.list was not what I expected (step 6 of the scenario "
       "stuck_printer).",
       6},
      {"the fix not in the program's catalog", "PRINTER_1", true, Fix::unknown, "failed",
       "This fix comes with an update that Mendly has downloaded: quit Mendly from its tray and start it "
       "again, then describe the problem again.",
       11},
      {"nothing stuck in the queue", "PRINTER_1", false, Fix::approved, "failed",
       "The queue of PRINTER_1 is empty: no print job is stuck there, so there is nothing to fix.", 8},
  };
  // Has to be in place before the scenarios run. It is cleared for each row, so that a warning of
  // an earlier row cannot satisfy a later one.
  base::log::CaptureSink capture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    capture.clear();
    ASSERT_FALSE(service_->ws_choose_scenario(std::string_view{"stuck_printer"}).has_value());
    auto [client, ok] = greet();
    ASSERT_EQ(ok["type"], "hello_ok");
    client->send(json{{"device", {{"platform", "windows"}}},
                      {"problem_id", "p1"},
                      {"text", "my printer is stuck"},
                      {"type", "start_problem"}}
                     .dump());
    // Sends a successful result for the given call, with the fields the program puts around it.
    const auto result = [&](std::string_view call, json value) {
      client->send(json{{"call_id", call},
                        {"duration_ms", 3},
                        {"problem_id", "p1"},
                        {"result", std::move(value)},
                        {"status", "ok"},
                        {"type", "function_result"}}
                       .dump());
    };
    std::vector<json> received;
    // The first read waits the usual 3 s, later ones 500 ms. The loop ends on silence, so anything
    // sent after the end of the problem would land in `received` and upset the checks on the last
    // two messages.
    for (json message = read(*client); message.is_object(); message = read(*client, 500ms)) {
      received.push_back(message);
      // The result of c3 must wait for call_proceed, which follows the approval; the call alone
      // only asks for it.
      if (message["type"] == "call_proceed") result("c3", {{"cancelled", 1}, {"printer", c.printer}});
      if (message["type"] != "function_call") continue;
      if (message["call_id"] == "c1") {
        result("c1", {{"printers",
                       {{{"display_name", c.printer}, {"is_default", true}, {"name", c.printer}},
                        {{"display_name", "PRINTER_2"}, {"is_default", false}, {"name", "PRINTER_2"}}}}});
      }
      if (message["call_id"] == "c2") {
        EXPECT_EQ(message["params"]["printer"], c.printer) << "the captured value goes back";
        // Either one job that has been waiting for 185 minutes or an empty queue, which stops the
        // scenario at step 8.
        result("c2", {{"jobs", c.stuck ? json{{{"printer", c.printer}, {"state", "pending"}, {"waiting_min", 185}}}
                                       : json::array()}});
      }
      if (message["call_id"] == "c3" && c.fix == Fix::approved) {
        client->send(
            json{{"auto", false}, {"call_id", "c3"}, {"problem_id", "p1"}, {"type", "call_approved"}}.dump());
      }
      if (message["call_id"] == "c3" && c.fix == Fix::unknown) {
        // What the program answers for a function its catalog does not hold.
        client->send(json{{"call_id", "c3"},
                          {"error",
                           {{"code", "unknown_function"},
                            {"message", "This version of the app does not know that function."}}},
                          {"problem_id", "p1"},
                          {"status", "error"},
                          {"type", "function_result"}}
                         .dump());
      }
      // Queue contents once more, now empty, which lets the run that passes end as "fixed".
      if (message["call_id"] == "c4") result("c4", {{"jobs", json::array()}});
    }
    const json status = wait_for_end();
    EXPECT_EQ(status["state"], c.state) << status.dump();
    // Guards the index below: with fewer than two messages size() - 2 would wrap around or miss
    // the vector.
    ASSERT_GE(received.size(), 2U);
    const json& last = received.back();
    const json& before_last = received[received.size() - 2];
    if (c.state == "passed") {
      EXPECT_EQ(last["type"], "problem_update");
      EXPECT_EQ(last["status"], "fixed");
      continue;
    }
    EXPECT_EQ(before_last["type"], "assistant_text");
    const std::string said = before_last["delta"].get<std::string>();
    EXPECT_THAT(said, ::testing::HasSubstr(c.words));
    // The user's line may contain the word "step" exactly when it is the general one that starts
    // with "Sorry"; the two lines with words of their own must not.
    EXPECT_EQ(said.find("step") != std::string::npos, c.words.starts_with("Sorry")) << "names a step: " << said;
    EXPECT_EQ(before_last["done"], true);
    EXPECT_EQ(last["type"], "problem_update");
    EXPECT_EQ(last["status"], "ended");
    EXPECT_EQ(last["problem_id"], "p1");
    EXPECT_GT(last["seq"], before_last["seq"]);
    for (const json& message : received) EXPECT_NE(message["type"], "turn_stopped");
    // The blank after the number matters: without it, a search for step 1 would also find step 11.
    const std::string step = fmt::format("scenario stuck_printer failed: step {} ", c.logged_step);
    const auto records = capture.records();
    EXPECT_TRUE(std::ranges::any_of(records, [&](const base::log::Record& record) {
      return record.level == base::log::Level::warn && record.target == "mendly_devservice::ws" &&
             record.message.find(step) != std::string::npos;
    })) << "the failure is logged with its step";
  }
}

// As mendly-devservice runs beside the program: a problem's words pick a scenario, which joins
// the connection already greeted; other problems get the short answer.
class WsByWordsTest : public WsTest {
 protected:
  // The switch is one of the options the service is started with, so a class of its own carries it
  // and the tests above keep the plain short answers.
  void configure(DevServiceOptions& options) override { options.scenarios_by_words = true; }
};

TEST_F(WsByWordsTest, AProblemsWordsPickItsScenario) {
  auto [client, ok] = greet();
  ASSERT_EQ(ok["type"], "hello_ok");
  // No scenario was chosen beforehand; the words about slow Wi-Fi pick weak_wifi once the problem
  // starts.
  client->send(json{{"device", {{"platform", "windows"}}},
                    {"problem_id", "p1"},
                    {"text", "The Wi-Fi is so slow"},
                    {"type", "start_problem"}}
                   .dump());
  EXPECT_EQ(read(*client)["type"], "problem_started");
  EXPECT_EQ(read(*client)["type"], "assistant_text");
  const json call = read(*client);
  EXPECT_EQ(call["function"], "network.wifi_details");
  EXPECT_EQ(call["problem_id"], "p1");
  const json status = service_->ws_status();
  EXPECT_EQ(status["name"], "weak_wifi");
  EXPECT_EQ(status["state"], "running");
  // The hello and the start had already happened when the scenario joined, so their steps count as
  // done and the script now waits at a later one.
  EXPECT_EQ(status["step"], 6) << "past the hello and the start";

  // Ends the problem while the script waits for the result of its call, which it can no longer
  // get.
  client->send(json{{"problem_id", "p1"}, {"reason", "new_problem"}, {"type", "end_problem"}}.dump());
  EXPECT_EQ(wait_for_end()["state"], "failed") << "the scenario waited for the call's result";
  // The same connection goes on with a new problem, whose words fit no scenario.
  client->send(json{{"device", {{"platform", "windows"}}},
                    {"problem_id", "p2"},
                    {"text", "hello there"},
                    {"type", "start_problem"}}
                   .dump());
  std::vector<std::string> types;
  for (json message = read(*client); message.is_object(); message = read(*client, 300ms)) {
    types.push_back(message.value("type", ""));
    if (message["type"] == "problem_update") break;
  }
  // Anything still unread from p1 would show up first. Exactly these three therefore also means
  // that the failed scenario sent no closing lines for a problem the program had ended itself.
  EXPECT_THAT(types, ::testing::ElementsAre("problem_started", "assistant_text", "problem_update"));
}

TEST_F(WsTest, HooksOverHttp) {
  // Names that lead out of the scenarios' folder or match no scenario are refused when chosen.
  EXPECT_EQ(post("/__test/ws/scenario", {{"name", "../secret"}}).status, 400);
  EXPECT_EQ(post("/__test/ws/scenario", {{"name", "no_such_scenario"}}).status, 400);
  // An unknown kind of step is also found when the scenario is chosen, not when the step's turn
  // comes.
  EXPECT_EQ(post("/__test/ws/scenario", {{"scenario", {{"name", "x"}, {"steps", {{{"step", "fly"}}}}}}})
                .body["error"],
            "bad_scenario");
  // Its single step is done with the first accepted hello, so this scenario passes as soon as
  // greet() returns or shortly after.
  ASSERT_EQ(post("/__test/ws/scenario",
                 {{"scenario", {{"name", "inline"}, {"steps", {{{"step", "await_connection"}}}}}}})
                .status,
            204);
  // A good message but nobody to send it to, hence 409 and not 400.
  EXPECT_EQ(post("/__test/ws/send", {{"type", "problem_started"}}).status, 409) << "no connection yet";
  auto [client, ok] = greet();
  EXPECT_EQ(wait_for_end()["name"], "inline");
  ASSERT_EQ(post("/__test/ws/send", {{"problem_id", "p9"}, {"type", "problem_started"}}).status, 204);
  // The hook's message got its seq from the service, like a message from a script.
  EXPECT_EQ(read(*client), json({{"problem_id", "p9"}, {"seq", 1}, {"type", "problem_started"}}));
  const Answer status = get("/__test/ws/status");
  EXPECT_EQ(status.body["state"], "passed");
  EXPECT_EQ(status.body["hellos"], 1);
  // The client's hello alone; the message sent by the hook is not in this record.
  EXPECT_EQ(get("/__test/ws/messages").body["messages"].size(), 1U);
  EXPECT_EQ(post("/__test/ws/send", {{"type", 5}}).status, 400) << "a type is a text";
  // Only the type is checked. A problem_id that is a number passes and reaches the client
  // unchanged.
  EXPECT_EQ(post("/__test/ws/send", {{"problem_id", 7}, {"type", "problem_started"}}).status, 204);
  EXPECT_EQ(read(*client)["problem_id"], 7) << "sent as given";
  EXPECT_FALSE(service_->ws_send(json::array({"problem_started"}))) << "a message is an object";
  EXPECT_EQ(post("/__test/ws/drop", json::object()).status, 204);
  EXPECT_TRUE(client->wait_closed());
  // A drop cuts the connection without a close frame, unlike the replacement of an old connection.
  EXPECT_FALSE(client->closed_cleanly());
}

}  // namespace
}  // namespace mendly::devservice::testing
