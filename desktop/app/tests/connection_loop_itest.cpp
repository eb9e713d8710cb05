// The connection task and loop against devservice: sign-in states, back-off, the waits and their
// wake-ups, the hello's time limits, silence and pings, the outbox after a reconnect, renewal
// after a close request, a blocked app, stops at every step, and crashes of the loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "connection_fixture.h"

namespace mendly::app::core::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

// Tests compare this object as a whole, so a report that also carries a trouble or a code does not
// equal it.
json only_state(std::string_view state) {
  return json{{"state", state}};
}

// Level and target must match exactly, the message only in its beginning. A caller can therefore
// leave out a tail that varies, as in "token refresh failed: ", where the reason after the colon
// is left open.
bool logged(const base::log::CaptureSink& log, base::log::Level level, std::string_view target,
            std::string_view start) {
  for (const auto& record : log.records()) {
    if (record.level == level && record.target == target && record.message.starts_with(start)) return true;
  }
  return false;
}

class ConnectionLoopTest : public ConnectionTest {
 protected:
  // The start-up's limits in hundredths, but two seconds for each hello: a loaded machine must
  // not miss the answer of a loopback service.
  void SetUp() override {
    // The base set-up runs first and the configuration chosen here then replaces its own. A test
    // that needs other limits calls use_config again before it starts the connection.
    ConnectionTest::SetUp();
    use_config(steady_config(ws_url()));
  }
  // Devservice pings once a minute: a silence limit of five seconds keeps a quiet link.
  [[nodiscard]] static ConnectionConfig steady_config(std::string url) {
    // The retry delays stay as short as fast_config made them. A test that has to act during a
    // wait lengthens them itself.
    auto config = fast_config(std::move(url));
    config.hello_timeout = std::chrono::seconds{2};
    config.silence_timeout = std::chrono::seconds{5};
    return config;
  }
  // The service hands back a text when it does not accept the scenario. ASSERT_FALSE leaves only
  // this helper: the test is marked as failed but runs on after the call.
  void play(const json& scenario) {
    const auto failure = service_->ws_choose_scenario(scenario);
    ASSERT_FALSE(failure.has_value()) << *failure;
  }
  [[nodiscard]] int hellos() const { return service_->ws_status().value("hellos", 0); }
  [[nodiscard]] int connections() const { return service_->ws_status().value("connections", 0); }
};

TEST_F(ConnectionLoopTest, WithNobodySignedInItSaysConnectingOnceThenSignedOutAndOpensNoSocket) {
  start_connection(*client_);
  ASSERT_TRUE(wait_for_state("signed_out"));
  // The list of states is compared in full, so the task must have ended first; a state reported
  // late would otherwise escape the comparison.
  ASSERT_TRUE(wait_until([&] { return !client_->running().load(); }));
  EXPECT_THAT(events_.states(), ElementsAre(only_state("connecting"), only_state("signed_out")));
  // Asked of the service and not of the client: a count of zero there shows that the task ended
  // without reaching out at all.
  EXPECT_EQ(connections(), 0);
}

TEST_F(ConnectionLoopTest, ARefusedPortIsTriedAgainAfterDoublingWaitsUpToTheCap) {
  sign_in();
  auto config = fast_config("ws://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/ws");
  use_config(config);
  start_connection(*client_);
  // Eight tries are enough to see the wait grow, reach the cap and stay there for two more tries.
  ASSERT_TRUE(wait_until([&] { return retry_troubles().size() >= 8; }));

  const auto troubles = retry_troubles();
  // Doubling from 10 ms gives 160 ms at the fifth try. The sixth would be 320 ms and is held at
  // 300, as are the seventh and eighth.
  const std::uint64_t waits[] = {10, 20, 40, 80, 160, 300, 300, 300};
  for (std::uint32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(troubles[i]["kind"], "refused");
    EXPECT_EQ(troubles[i]["reason"], "The server refused the connection.");
    EXPECT_EQ(troubles[i]["attempts"], i + 1);
    EXPECT_EQ(troubles[i]["next_try_in_ms"], waits[i]);
    // Each time counts from kStartMs and not from the sum of the waits before it: the third is
    // kStartMs + 40, not kStartMs + 70. The clock behind the reports must therefore stand still
    // while the real waits pass.
    EXPECT_EQ(troubles[i]["next_try_at_ms"].get<std::int64_t>(),
              kStartMs + static_cast<std::int64_t>(waits[i]));
  }
  // Each attempt starts by showing the last trouble without its next try.
  const auto states = events_.states();
  // One failed try leaves three reports: plain connecting, the trouble with its next try at index
  // 1, and at index 2 the same trouble once the second try begins.
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states[0], only_state("connecting"));
  EXPECT_EQ(states[2]["trouble"]["attempts"], 1);
  EXPECT_FALSE(states[2]["trouble"].contains("next_try_in_ms"));
  // The line joins the reason, the system's own text in brackets, the number of the try and the
  // wait, with 10 ms written as 0.01s.
  EXPECT_TRUE(
      logged(log_, base::log::Level::warn, kConnectionLogTarget,
             "The server refused the connection. (Connection refused); try 1 failed, trying again in 0.01s"));
}

TEST_F(ConnectionLoopTest, AWakeUpCutsALongWaitButNotTheWaitAfterTheTryItStarted) {
  sign_in();
  auto config = fast_config("ws://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/ws");
  config.first_retry_delay = config.max_retry_delay = std::chrono::seconds{30};
  use_config(config);
  start_connection(*client_);
  // The first trouble announces its wait, so the call that follows meets a task that already
  // exists and wakes it instead of starting one.
  ASSERT_TRUE(wait_until([&] { return retry_troubles().size() == 1; }));

  start_connection(*client_);  // the command connect while the task waits
  // Ten seconds is well below the 30 s wait, so a second trouble within that time can only come
  // from the wake-up.
  ASSERT_TRUE(wait_until([&] { return retry_troubles().size() == 2; }, std::chrono::seconds{10}));
  // The wake-up came before that try began: the wait after it runs its 30 s.
  std::this_thread::sleep_for(std::chrono::milliseconds{300});
  // A wake-up that was still pending would end the second wait at once and bring a third trouble
  // within these 300 ms.
  EXPECT_EQ(retry_troubles().size(), 2u);
  EXPECT_EQ(retry_troubles()[1]["next_try_in_ms"], 30'000);
}

// The service takes the hello and stays silent, so the limit runs out in the wait for the answer
// and not in the connect step.
TEST_F(ConnectionLoopTest, AHelloWithoutAnswerEndsAfterTheHelloTimeout) {
  sign_in();
  play(json{{"name", "unanswered"},
            {"steps", json::array({json{{"step", "await_connection"}, {"answer", "none"}}})}});
  auto config = fast_config(ws_url());
  // Long enough for the connect step, which has the same limit, on a loaded machine.
  config.hello_timeout = std::chrono::milliseconds{1500};
  use_config(config);
  start_connection(*client_);
  ASSERT_TRUE(wait_until([&] { return !retry_troubles().empty(); }));
  EXPECT_EQ(retry_troubles()[0]["kind"], "timeout");
  EXPECT_EQ(retry_troubles()[0]["detail"], "no answer to hello within 1.5s");
  // The hello did reach the service. Together with the words "to hello" in the detail, this tells
  // the case apart from a connect step that timed out.
  EXPECT_EQ(hellos(), 1);
}

// The peer never answers the opening request, so no hello is ever sent and the connect step itself
// meets the limit. The second half stops the task inside that same step.
TEST_F(ConnectionLoopTest, TheConnectStepHasTheHelloTimeoutAndAStopEndsItWithoutATry) {
  sign_in();
  SilentListener silent;
  auto config = fast_config("ws://127.0.0.1:" + std::to_string(silent.port()) + "/ws");
  config.hello_timeout = std::chrono::milliseconds{200};
  use_config(config);
  start_connection(*client_);
  ASSERT_TRUE(wait_until([&] { return !retry_troubles().empty(); }));
  EXPECT_EQ(retry_troubles()[0]["kind"], "timeout");
  EXPECT_EQ(retry_troubles()[0]["detail"], "no answer within 0.2s");
  disconnect(*client_);
  // The first task has to be gone before the configuration changes; otherwise the next start would
  // only wake it instead of beginning a new run.
  ASSERT_TRUE(wait_until([&] { return !client_->running().load(); }));

  // Stopped in the middle of the connect step: offline, no trouble, no further try.
  config.hello_timeout = std::chrono::seconds{20};
  // With a limit of 20 s, a task that ends within the five seconds allowed below was ended by the
  // stop and not by the timeout.
  use_config(config);
  events_.clear();
  start_connection(*client_);
  // The first state is reported before the connect step. The pause after it gives the task time to
  // get into that step, so that the stop lands there.
  ASSERT_TRUE(wait_until([&] { return events_.states().size() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds{200});
  disconnect(*client_);
  ASSERT_TRUE(wait_until([&] { return !client_->running().load(); }, std::chrono::seconds{5}));
  EXPECT_EQ(events_.last_state(), only_state("offline"));
  EXPECT_TRUE(retry_troubles().empty());
}

TEST_F(ConnectionLoopTest, SilenceDropsAnAnsweredConnectionAndPingsKeepIt) {
  sign_in();
  auto config = fast_config(ws_url());
  config.hello_timeout = std::chrono::seconds{2};
  config.silence_timeout = std::chrono::milliseconds{300};
  use_config(config);
  // An interval of 0 leaves the first connection without pings. The scenario can reach its second
  // await_connection only when the client gives up the quiet link by itself and connects again.
  play(json{{"name", "quiet"},
            {"ping_interval_ms", 0},
            {"steps", json::array({json{{"step", "await_connection"}},
                                   json{{"step", "await_connection"}, {"within_ms", 20000}}})}});
  start_connection(*client_);
  ASSERT_EQ(scenario_end("quiet"), "passed") << scenario_step();
  const auto troubles = retry_troubles();
  ASSERT_FALSE(troubles.empty());
  // Only the first trouble is checked, since the second connection is just as quiet and may be
  // dropped in its turn.
  EXPECT_EQ(troubles[0]["kind"], "dropped");
  EXPECT_EQ(troubles[0]["detail"], "nothing from the server for 0.3s");
  disconnect(*client_);
  ASSERT_TRUE(wait_until([&] { return !client_->running().load(); }));

  // A ping every 100 ms: nothing else comes, and the link holds well past the silence limit.
  events_.clear();
  use_config(config);
  // The 1500 ms are five times the silence limit of 300 ms. A link dropped in that time would come
  // back with a new hello, and expect_none would fail the scenario.
  play(json{{"name", "pinged"},
            {"ping_interval_ms", 100},
            {"steps", json::array({json{{"step", "await_connection"}},
                                   json{{"step", "expect_none"}, {"type", "hello"}, {"for_ms", 1500}}})}});
  start_connection(*client_);
  ASSERT_EQ(scenario_end("pinged"), "passed") << scenario_step();
  EXPECT_EQ(events_.last_state(), only_state("online"));
  EXPECT_TRUE(retry_troubles().empty());
}

TEST_F(ConnectionLoopTest, AStartThatEndedBeforeItLeftIsDroppedAndTheNextGoesOut) {
  sign_in();
  // Offline: two problems in a row, the first replaced before the program ever connected.
  (void)client_->start_new_problem("My printer is stuck", ProblemSource::bar, {});
  // The second problem takes the place of the first while no link exists, so this id is the only
  // one the service should ever see in a start.
  const auto second = client_->start_new_problem("Wi-Fi is slow", ProblemSource::bar, {});
  ASSERT_TRUE(second.has_value());
  start_connection(*client_);
  ASSERT_TRUE(wait_until([&] { return ws_messages_of("start_problem").size() == 1; }));
  // One message alone would not show which start went out; the id shows that it was the second.
  EXPECT_EQ(ws_messages_of("start_problem")[0]["problem_id"], *second);
  EXPECT_TRUE(logged(log_, base::log::Level::info, kSessionLogTarget,
                     "not sending the start of a problem that ended before it left the app"));
}

TEST_F(ConnectionLoopTest, WhatWasQueuedWhileOfflineGoesOutInOrderAfterTheNextHello) {
  sign_in();
  auto config = steady_config(ws_url());
  config.hello_timeout = std::chrono::seconds{2};
  // The wait of one second is the window in which the test queues its two messages while no
  // connection is up.
  config.first_retry_delay = config.max_retry_delay = std::chrono::seconds{1};
  use_config(config);
  // The scenario does most of the checking. It keeps the problem's id from the start as
  // ${problem}, requires the second hello to ask for that problem under /resume, and then expects
  // the message before the event. The drop comes after problem_started, so the start itself is no
  // longer pending.
  play(json::parse(R"({"name": "queued", "steps": [
    {"step": "await_connection"},
    {"step": "expect", "type": "start_problem", "capture": {"problem": "/problem_id"}},
    {"step": "send", "message": {"type": "problem_started"}},
    {"step": "drop_tcp"},
    {"step": "await_connection", "within_ms": 20000, "where": [{"pointer": "/resume/problem_id", "equals": "${problem}"}]},
    {"step": "expect", "type": "user_message", "where": [{"pointer": "/text", "equals": "It is the kitchen printer"}]},
    {"step": "expect", "type": "user_event", "where": [{"pointer": "/event", "equals": "undo"}]}
  ]})"));
  start_connection(*client_);
  (void)client_->start_new_problem("My printer is stuck", ProblemSource::bar, {});
  ASSERT_TRUE(wait_until([&] { return !retry_troubles().empty(); }));  // dropped: waiting a second
  // Both calls come after the drop was reported and before the next try, so neither message can
  // travel on the first connection.
  client_->send_user_message("It is the kitchen printer", {});
  client_->send_user_event(UserEventKind::undo, std::nullopt);
  EXPECT_EQ(scenario_end("queued"), "passed") << scenario_step();
}

// The first refusal leads to a renewal and a second hello. That one is refused too, with no
// answered hello in between, so the client signs out instead of renewing again.
TEST_F(ConnectionLoopTest, ACloseRequestRenewsOnceAndASecondBeforeAnAnsweredHelloSignsOut) {
  sign_in();
  play(json::parse(R"({"name": "closed twice", "steps": [
    {"step": "await_connection", "answer": "unauthorized"},
    {"step": "await_connection", "answer": "unauthorized"}
  ]})"));
  start_connection(*client_);
  ASSERT_TRUE(wait_for_state("signed_out"));
  // One renewal against two hellos: the second refusal did not ask for another token.
  EXPECT_EQ(refresh_requests(), 1u);
  EXPECT_EQ(hellos(), 2);
  EXPECT_TRUE(retry_troubles().empty()) << "a renewal starts the next try at once";
  // This warning belongs to a renewal that failed. Without it, the sign-out can be put down to the
  // second refusal.
  EXPECT_FALSE(logged(log_, base::log::Level::warn, kConnectionLogTarget, "token refresh failed"));
}

// An answered hello gives the right to renew back. Here the order is refusal, first renewal,
// answered hello, a fatal unauthorized error on the open link, second renewal, and another
// answered hello.
TEST_F(ConnectionLoopTest, AfterAnAnsweredHelloTheNextCloseRequestRenewsAgain) {
  sign_in();
  play(json::parse(R"({"name": "closed again", "steps": [
    {"step": "await_connection", "answer": "unauthorized"},
    {"step": "await_connection"},
    {"step": "send", "message": {"type": "error", "code": "unauthorized", "message": "Sign in again.", "fatal": true}},
    {"step": "await_connection"}
  ]})"));
  start_connection(*client_);
  ASSERT_EQ(scenario_end("closed again"), "passed") << scenario_step();
  ASSERT_TRUE(wait_for_state("online"));
  // One renewal for the refused hello and one for the error sent later. Neither counts as a failed
  // try, so no trouble with a wait appears.
  EXPECT_EQ(refresh_requests(), 2u);
  EXPECT_TRUE(retry_troubles().empty());
}

TEST_F(ConnectionLoopTest, ARenewalRefusedForNowIsRetriedAndOneRefusedForGoodSignsOut) {
  set_ui_language(UiLanguage::en);
  struct Case {
    const char* note;
    std::uint16_t status;
    bool retried;
  };
  // With 503 and 429 the sign-in is kept and the renewal is tried again after a wait; with 401 the
  // client signs out.
  const Case cases[] = {
      {"the service is busy", 503, true}, {"too many requests", 429, true}, {"refused", 401, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Each round signs in under an address built from its status, so that no round works with the
    // sign-in of another.
    sign_in(fmt::format("ana+{}@example.test", c.status));
    use_config(steady_config(ws_url()));
    // The checks read the first trouble and search the whole log, so records of an earlier round
    // would answer for this one.
    events_.clear();
    log_.clear();
    // The forced answer is given once. The next renewal gets the service's normal answer, which is
    // how the retried cases come online in the end.
    service_->force_next(devservice::ForcedAnswer{.method = "POST",
                                                  .path = "/api/auth/refresh",
                                                  .status = c.status,
                                                  .body = R"({"error":"nope","message":"Not now."})",
                                                  .times = 1});
    // The second step is for the retried cases. After a 401 the client sends no second hello, so
    // that round never asks how the scenario ended.
    play(json::parse(R"({"name": "renewal", "steps": [
      {"step": "await_connection", "answer": "unauthorized"},
      {"step": "await_connection", "within_ms": 20000}
    ]})"));
    start_connection(*client_);
    if (c.retried) {
      ASSERT_TRUE(wait_until([&] { return !retry_troubles().empty(); }));
      EXPECT_EQ(retry_troubles()[0]["kind"], "token");
      // The detail is the "message" field of the forced body, passed on as it stands.
      EXPECT_EQ(retry_troubles()[0]["detail"], "Not now.");
      ASSERT_TRUE(wait_for_state("online"));
    } else {
      ASSERT_TRUE(wait_for_state("signed_out"));
      EXPECT_TRUE(logged(log_, base::log::Level::warn, kConnectionLogTarget, "token refresh failed: "));
      EXPECT_TRUE(retry_troubles().empty());
    }
    disconnect(*client_);
    ASSERT_TRUE(wait_until([&] { return !client_->running().load(); }));
  }
}

TEST_F(ConnectionLoopTest, ABlockedAppStaysBlockedUntilTheConnectionIsStartedAgain) {
  sign_in();
  play(json::parse(R"({"name": "blocked", "steps": [
    {"step": "await_connection", "answer": "app_too_old"},
    {"step": "await_connection", "within_ms": 20000}
  ]})"));
  start_connection(*client_);
  // Both conditions are awaited together. While the task still ran, the later start would only
  // wake it and not begin a new run. The test for a present state has to stand before the
  // dereference.
  ASSERT_TRUE(wait_until([&] {
    return !client_->running().load() && events_.last_state() &&
           (*events_.last_state())["state"] == "blocked";
  }));
  // This pause is many times the first retry delay of 10 ms, so a try made without being asked
  // would show up as a second hello.
  std::this_thread::sleep_for(std::chrono::milliseconds{200});
  EXPECT_EQ((*events_.last_state())["state"], "blocked");
  EXPECT_EQ((*events_.last_state())["code"], "app_too_old");
  EXPECT_EQ(hellos(), 1);

  // Starting again is what lifts the block: the new task sends a second hello, which the scenario
  // answers normally.
  start_connection(*client_);
  ASSERT_TRUE(wait_for_state("online"));
  EXPECT_EQ(hellos(), 2);
}

TEST_F(ConnectionLoopTest, PlainWsToAnotherComputerIsRefusedBeforeAnythingIsSent) {
  sign_in();
  use_config(fast_config("ws://mendly.example/ws"));
  start_connection(*client_);
  ASSERT_TRUE(wait_until([&] { return !retry_troubles().empty(); }));
  // "rejected" marks an address the client itself turns down, while "refused" is what a closed
  // port gives. It is still reported like a failed try, with a next one to follow.
  EXPECT_EQ(retry_troubles()[0]["kind"], "rejected");
  EXPECT_EQ(retry_troubles()[0]["detail"], "plain ws:// is used only for this PC's own loopback address");
}

TEST_F(ConnectionLoopTest, TheTokenTravelsInTheHelloAloneAndIsNeverLogged) {
  sign_in();
  const std::string token = stored_token();
  // An empty token would be found in every log record, so the search below would fail for a
  // misleading reason.
  ASSERT_FALSE(token.empty());
  start_connection(*client_);
  ASSERT_TRUE(wait_for_state("online"));

  const auto hello = ws_messages_of("hello");
  ASSERT_EQ(hello.size(), 1u);
  // EXPECT_TRUE prints only the expression when it fails, whereas EXPECT_EQ would write the token
  // into the test's output.
  EXPECT_TRUE(hello[0]["token"] == token);
  EXPECT_EQ(hello[0]["protocol"], 1);
  EXPECT_EQ(hello[0]["platform"], "windows");
  EXPECT_EQ(hello[0]["locale"], "en");
  // Records of all targets and levels are searched, and a failure names the target only, not the
  // message that holds the token.
  for (const auto& record : log_.records()) {
    EXPECT_TRUE(record.message.find(token) == std::string::npos) << record.target;
  }
}

TEST_F(ConnectionLoopTest, TheOpeningRequestCarriesTheUserAgentAndNoToken) {
  sign_in();
  const std::string token = stored_token();
  // This peer keeps the raw head of the opening request, so the test can look at the exact header
  // lines.
  UpgradeRecorder peer;
  use_config(fast_config("ws://127.0.0.1:" + std::to_string(peer.port()) + "/ws"));
  start_connection(*client_);
  const auto head = peer.head();
  ASSERT_TRUE(head.has_value());
  EXPECT_TRUE(head->starts_with("GET /ws HTTP/1.1\r\n"));
  EXPECT_THAT(*head, HasSubstr("\r\nUser-Agent: mendly-desktop/0.4.4\r\n"));
  EXPECT_THAT(*head, HasSubstr(fmt::format("\r\nHost: 127.0.0.1:{}\r\n", peer.port())));
  EXPECT_THAT(*head, HasSubstr("\r\nUpgrade: websocket\r\n"));
  EXPECT_THAT(*head, HasSubstr("\r\nSec-WebSocket-Version: 13\r\n"));
  EXPECT_THAT(*head, HasSubstr("\r\nSec-WebSocket-Key: "));
  // The search covers the whole head, so the token may stand neither in the request line nor in
  // any header.
  EXPECT_TRUE(head->find(token) == std::string::npos);
}

TEST_F(ConnectionLoopTest, TwoStartsAtOnceMakeOneTask) {
  sign_in();
  // The two calls race on different threads. Whichever comes second must find the task already
  // claimed.
  std::jthread other([&] { start_connection(*client_); });
  start_connection(*client_);
  other.join();
  ASSERT_TRUE(wait_for_state("online"));
  // A second task would need a moment to connect, so its hello gets 200 ms to appear before the
  // count is read.
  std::this_thread::sleep_for(std::chrono::milliseconds{200});
  EXPECT_EQ(hellos(), 1);
  // The warning would mean that a second task had come as far as the loop; the surplus start has
  // to be turned away before that.
  EXPECT_FALSE(logged(log_, base::log::Level::warn, kConnectionLogTarget, "a connection loop still runs"));
}

// The last of disconnect and connect wins, however the stopping task is caught.
TEST_F(ConnectionLoopTest, AConnectRightAfterADisconnectEndsConnected) {
  sign_in();
  start_connection(*client_);
  ASSERT_TRUE(wait_for_state("online"));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    disconnect(*client_);
    // Rounds 1 and 3 pause for 5 and 15 ms and the even rounds not at all, so the connect meets
    // the stopping task at different points.
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds{5 * round});
    start_connection(*client_);
    // Right after the two calls the last state may still be the "online" of the old link. The
    // pause lets the disconnect take effect, so that the check sees the outcome.
    std::this_thread::sleep_for(std::chrono::milliseconds{300});
    ASSERT_TRUE(wait_for_state("online"));
    EXPECT_TRUE(client_->running().load());
  }
  disconnect(*client_);
  ASSERT_TRUE(wait_until([&] { return !client_->running().load(); }));
  EXPECT_EQ(events_.last_state(), only_state("offline"));
  // A connect after the task has ended starts a new one.
  start_connection(*client_);
  ASSERT_TRUE(wait_for_state("online"));
}

TEST_F(ConnectionLoopTest, ADisconnectWhileWaitingEndsOfflineAndAConnectWhileConnectedSkipsTheNextWait) {
  sign_in();
  auto config = steady_config(ws_url());
  config.hello_timeout = std::chrono::seconds{2};
  config.first_retry_delay = config.max_retry_delay = std::chrono::seconds{30};
  use_config(config);
  play(json::parse(R"({"name": "dropped", "steps": [
    {"step": "await_connection"}, {"step": "drop_tcp"}, {"step": "await_connection", "within_ms": 20000}
  ]})"));
  start_connection(*client_);  // online, then dropped: the next try waits 30 s ...
  ASSERT_TRUE(wait_until([&] { return retry_troubles().size() == 1; }));
  start_connection(*client_);  // ... unless connect is pressed
  // The scenario allows 20 s for the second connection, less than the 30 s wait, so it passes only
  // if the connect cut that wait short.
  ASSERT_EQ(scenario_end("dropped"), "passed") << scenario_step();
  ASSERT_TRUE(wait_for_state("online"));

  // A connect while connected changes nothing that shows, but the wait after the next break
  // is skipped.
  const auto shown = events_.states().size();
  start_connection(*client_);
  std::this_thread::sleep_for(std::chrono::milliseconds{100});
  EXPECT_EQ(events_.states().size(), shown);
  service_->ws_drop();
  ASSERT_TRUE(wait_until([&] { return retry_troubles().size() == 2; }));
  // Online again within ten seconds, although the announced wait is 30 s: the connect made while
  // the link was up was remembered until this break.
  ASSERT_TRUE(wait_for_state("online", std::chrono::seconds{10}));

  // The break after that waits its 30 s, and a disconnect ends the wait: offline, no trouble.
  service_->ws_drop();
  ASSERT_TRUE(wait_until([&] { return retry_troubles().size() == 3; }));
  // The remembered connect was used up by the break before. If it still counted, the client would
  // be online again by now instead of connecting.
  std::this_thread::sleep_for(std::chrono::milliseconds{300});
  EXPECT_EQ((*events_.last_state())["state"], "connecting");
  disconnect(*client_);
  ASSERT_TRUE(wait_until([&] { return !client_->running().load(); }, std::chrono::seconds{5}));
  EXPECT_EQ(events_.last_state(), only_state("offline"));
}

TEST_F(ConnectionLoopTest, ALoopThatCrashesIsRunAgainAndTheFifthCrashInARowGivesUp) {
  sign_in();
  // The window link fails at the first report of each run (the one without a next try).
  std::atomic<int> crashes_left{1};
  // The hook stands in for a window that has gone away: what it throws comes out of the loop's own
  // report and ends that run.
  events_.fail_with([&](const json& event) {
    if (event["kind"] != "connection") return;
    const auto& state = event["connection"];
    if (state["state"] != "connecting") return;
    // Reports that announce a next try pass through. They include the report of the crash itself,
    // which the test has to receive.
    if (state.contains("trouble") && state["trouble"].contains("next_try_in_ms")) return;
    // fetch_sub returns the value before the subtraction: with 1 left, the first report throws and
    // the next one gets 0 and passes. The counter is atomic because the test thread sets it while
    // the hook is called from the connection's side.
    if (crashes_left.fetch_sub(1) > 0) throw std::runtime_error("the window went away");
  });
  start_connection(*client_);
  ASSERT_TRUE(wait_for_state("online"));
  EXPECT_TRUE(logged(log_, base::log::Level::error, kConnectionLogTarget,
                     "the connection loop crashed (1 in a row): the window went away"));
  ASSERT_FALSE(retry_troubles().empty());
  EXPECT_EQ(retry_troubles()[0]["kind"], "crashed");
  EXPECT_EQ(retry_troubles()[0]["reason"], "Something went wrong inside the app's connection.");
  EXPECT_EQ(retry_troubles()[0]["attempts"], 1);
  // The first wait after a crash is the same 10 ms as after a first failed connection.
  EXPECT_EQ(retry_troubles()[0]["next_try_in_ms"], 10);
  disconnect(*client_);
  ASSERT_TRUE(wait_until([&] { return !client_->running().load(); }));

  // Always failing: 10, 20, 40, 80 ms between the runs, then offline with the last crash.
  events_.clear();
  // Far more than the five runs that are made, so every run fails at its first report.
  crashes_left = 1'000;
  start_connection(*client_);
  // No disconnect is sent here; the task has to end by itself.
  ASSERT_TRUE(wait_until([&] { return !client_->running().load(); }));
  const auto troubles = retry_troubles();
  // Five crashes have only four waits between them, since the fifth is followed by no further run.
  ASSERT_EQ(troubles.size(), 4u);
  for (std::uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(troubles[i]["attempts"], i + 1);
    // The shift doubles the delay each time: 10, 20, 40 and 80 ms for i from 0 to 3.
    EXPECT_EQ(troubles[i]["next_try_in_ms"], 10u << i);
  }
  const auto last = events_.last_state();
  ASSERT_TRUE(last.has_value());
  // The whole object is compared, so the final trouble may carry no next try; its count of 5
  // includes the crash that had no wait.
  EXPECT_EQ(*last, (json{{"state", "offline"},
                         {"trouble",
                          {{"kind", "crashed"},
                           {"reason", "Something went wrong inside the app's connection."},
                           {"detail", "the window went away"},
                           {"attempts", 5}}}}));
}

}  // namespace
}  // namespace mendly::app::core::testing
