// A message whose send fails: it is kept and goes out first after the next answered hello,
// unless the sign-in it was made under has ended; a start_problem goes again through the
// session's held start instead. The loop runs on the real runtime and session with an in-memory
// socket, since no real peer can be made to break exactly at one chosen frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>

#include <mutex>

#include "agent_fixture.h"
#include "mendly/app/core/auth/auth_client.h"
#include "mendly/app/core/runtime_asio.h"
#include "src/core/connection/connection_loop.h"

namespace mendly::app::core::testing {
namespace {

namespace asio = boost::asio;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The service's side of the in-memory socket: it answers each hello, keeps what it gets, and
// breaks the socket on the next `breaks` sends of a message of `break_type`.
struct FakeService {
  // Guards the fields below, which the socket uses on the runtime and the test reads from its own
  // thread. The tests set them without the lock only before start().
  std::mutex mutex;
  std::vector<std::string> received;
  // While this is true, each connect() fails as a refused connection, so the loop keeps trying
  // without getting a link.
  bool refuse = false;
  std::string break_type;
  int breaks = 0;
  // Turns refuse on under the same lock as the break, so that no reconnect can slip in between the
  // two.
  bool refuse_after_break = false;

  // Under the lock.
  bool breaks_on(const std::string& text) {
    // Each hit uses up one break. With breaks at 1, the first matching message fails and the same
    // message passes when it is sent again.
    if (breaks == 0 || nlohmann::json::parse(text)["type"] != break_type) return false;
    --breaks;
    if (refuse_after_break) refuse = true;
    return true;
  }
  bool refusing() {
    std::lock_guard lock(mutex);
    return refuse;
  }

  // Lists what arrived over all connections, in order. A message whose send broke is missing,
  // because send_text returns before it stores the text.
  std::vector<std::string> types() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& text : received) out.push_back(nlohmann::json::parse(text)["type"]);
    return out;
  }
};

// The connector makes a new socket for each try. The broken flag and the inbox belong to one
// socket, while the shared FakeService outlives them and carries the record across reconnects.
class FakeSocket final : public SocketConnection {
 public:
  FakeSocket(asio::any_io_executor executor, std::shared_ptr<FakeService> service)
      : service_(std::move(service)), timer_(std::move(executor)) {}

  asio::awaitable<std::expected<void, ConnectFailure>> connect() override {
    std::lock_guard lock(service_->mutex);
    if (service_->refuse) {
      co_return std::unexpected(connect_failure_of(asio::error::connection_refused, "Connection refused"));
    }
    co_return std::expected<void, ConnectFailure>{};
  }

  asio::awaitable<std::optional<std::string>> send_text(std::string_view text) override {
    if (broken_) co_return "Broken pipe";
    const std::string sent(text);
    {
      std::lock_guard lock(service_->mutex);
      if (service_->breaks_on(sent)) {
        // The flag stays set for the life of this socket. Cancelling the timer wakes a waiting
        // read(), which then reports the failure from its side too.
        broken_ = true;
        timer_.cancel();
        co_return "Broken pipe";
      }
      service_->received.push_back(sent);
    }
    // The answer goes into this socket's inbox, and the cancelled timer makes a waiting read()
    // look there. Other messages are stored without a reply.
    if (nlohmann::json::parse(sent)["type"] == "hello") {
      inbox_.push_back(
          R"({"type":"hello_ok","protocol":1,"server_version":"1.0",)"
          R"("user":{"email":"ana@example.test"},"catalog_version":"7","features":["stop_turn"]})");
      timer_.cancel();
    }
    co_return std::nullopt;
  }

  asio::awaitable<SocketFrame> read() override {
    // Each wake-up goes round the loop and checks the state again. The break is looked at first,
    // so answers still in the inbox are lost once the socket is broken.
    for (;;) {
      if (broken_)
        co_return SocketFrame{
            .kind = SocketFrame::Kind::failed, .text = "Connection reset by peer", .error = {}};
      if (!inbox_.empty()) {
        std::string text = std::move(inbox_.front());
        inbox_.pop_front();
        co_return SocketFrame{.kind = SocketFrame::Kind::text, .text = std::move(text), .error = {}};
      }
      // The timer never runs out by itself; it serves as a signal, and cancel() is what wakes the
      // reader.
      timer_.expires_at(asio::steady_timer::time_point::max());
      boost::system::error_code cancelled;
      // redirect_error puts the cancellation into a variable. Without it, co_await would throw on
      // every wake-up.
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    }
  }

  asio::awaitable<void> close() override { co_return; }
  void abort() noexcept override {
    broken_ = true;
    timer_.cancel();
  }
  // The callback is dropped, since this socket has no control frames to report.
  void on_control(std::function<void()>) override {}

 private:
  std::shared_ptr<FakeService> service_;
  asio::steady_timer timer_;
  std::deque<std::string> inbox_;
  bool broken_ = false;
};

class ConnectionOutboxTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    // Signed in, with a token that stays good: the loop asks no service for it.
    ASSERT_TRUE(core_->auth
                    ->save_stored_auth(
                        auth::StoredAuth{.device_id = "5b0f6a4e-3c1d-4e2f-9a8b-7c6d5e4f3a2b",
                                         .secret_key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                                         .session = auth::Session{.email = "ana@example.test",
                                                                  .token = "tok",
                                                                  .expires_at = "2099-01-01T00:00:00Z"}})
                    .has_value());
    // Nothing is contacted at this address, because start() supplies its own connector. The short
    // retry delays bring the second hello soon after a break.
    make_client(ConnectionConfig{.ws_url = "ws://127.0.0.1:1/ws",
                                 .app_version = "0.4.4",
                                 .app_data_dir = std::nullopt,
                                 .hello_timeout = std::chrono::seconds{2},
                                 .first_retry_delay = std::chrono::milliseconds{10},
                                 .max_retry_delay = std::chrono::milliseconds{50},
                                 .silence_timeout = std::chrono::seconds{5},
                                 .socket_tls = std::nullopt});
  }
  // The task runs on the runtime and uses the client, so it must have ended before the base class
  // takes its parts down. EXPECT_TRUE lets that clean-up run even if the wait fails.
  void TearDown() override {
    client_->stop_signal().set(true);
    EXPECT_TRUE(wait_until([&] { return !client_->running().load(); }));
    AgentTest::TearDown();
  }

  // The connection task with the in-memory socket, as start_connection would start it.
  void start() {
    // Set before the task exists, so that it counts as running from the start; TearDown waits for
    // the flag to fall again.
    client_->running() = true;
    // The lambda holds its own shared pointers to the client and the service, so both stay alive
    // for as long as the task needs them.
    ASSERT_TRUE(runtime_->handle().spawn([client = client_, service = service_] {
      SocketConnector connector =
          [service](asio::any_io_executor executor, SocketRequest,
                    std::shared_ptr<asio::ssl::context>) -> std::shared_ptr<SocketConnection> {
        return std::make_shared<FakeSocket>(std::move(executor), service);
      };
      asio::co_spawn(*runtime_io_context(client->runtime()), connection_task(client, std::move(connector)),
                     asio::detached);
    }));
  }
  // Stamps the message with the sign-in current at this moment, which decides later whether a kept
  // message may still go out.
  void queue(ClientMessage message) {
    client_->outbox().send(std::move(message), client_->outbox().sign_in());
  }
  [[nodiscard]] static ClientMessage result_of(std::string call_id) {
    return ClientMessage{ClientMessage::FunctionResult{.problem_id = "p1",
                                                       .call_id = std::move(call_id),
                                                       .status = ResultStatus::ok,
                                                       .result = nlohmann::json::object(),
                                                       .error = std::nullopt,
                                                       .duration_ms = 3}};
  }
  [[nodiscard]] static ClientMessage undo_event() {
    return ClientMessage{
        ClientMessage::UserEvent{.problem_id = "p1", .event = UserEventKind::undo, .call_id = std::nullopt}};
  }

  std::shared_ptr<FakeService> service_ = std::make_shared<FakeService>();
};

// The order is hello, broken result, second hello, the result again, then the event. That makes
// four stored messages, since the broken send is not stored.
TEST_F(ConnectionOutboxTest, AResultWhoseSendFailedGoesFirstAfterTheNextHello) {
  service_->break_type = "function_result";
  service_->breaks = 1;
  start();
  // Waiting for the first hello makes sure that the break hits an open connection and not the time
  // before it.
  ASSERT_TRUE(wait_until([&] { return service_->types().size() == 1; }));
  queue(result_of("c1"));
  queue(undo_event());
  ASSERT_TRUE(wait_until([&] { return service_->types().size() == 4; }));
  EXPECT_THAT(service_->types(), ElementsAre("hello", "hello", "function_result", "user_event"));
  std::lock_guard lock(service_->mutex);
  EXPECT_THAT(service_->received[2], HasSubstr(R"("call_id":"c1")"));
}

TEST_F(ConnectionOutboxTest, AKeptMessageOfASignInThatEndedIsDropped) {
  service_->break_type = "function_result";
  service_->breaks = 1;
  service_->refuse_after_break = true;  // no connection until the test allows one again
  start();
  ASSERT_TRUE(wait_until([&] { return service_->types().size() == 1; }));
  queue(result_of("c1"));
  // refuse turns true in the very send that breaks, so from here on the result has failed once and
  // no new link can take it.
  ASSERT_TRUE(wait_until([&] { return service_->refusing(); }));
  (void)client_->outbox().end_sign_in();  // signed out and in again meanwhile
  // This event carries the stamp of the new sign-in, unlike the result queued before
  // end_sign_in().
  queue(undo_event());
  {
    std::lock_guard lock(service_->mutex);
    service_->refuse = false;
  }
  ASSERT_TRUE(wait_until([&] { return service_->types().size() == 3; }));
  // Gives a result that was wrongly kept the time to arrive; without the pause the list could be
  // read too early to show it.
  std::this_thread::sleep_for(std::chrono::milliseconds{100});
  EXPECT_THAT(service_->types(), ElementsAre("hello", "hello", "user_event"));
}

// A start could come back in two ways, as a kept message or as the session's held start. If both
// were used, the service would get it twice.
TEST_F(ConnectionOutboxTest, AStartWhoseSendFailedGoesAgainThroughTheHeldStartOnly) {
  service_->break_type = "start_problem";
  service_->breaks = 1;
  start();
  ASSERT_TRUE(wait_until([&] { return service_->types().size() == 1; }));
  const auto problem = client_->start_new_problem("My printer is stuck", ProblemSource::bar, {});
  ASSERT_TRUE(problem.has_value());
  ASSERT_TRUE(wait_until([&] { return service_->types().size() == 3; }));
  // A second copy of the start would come after the third message, so the list is read only after
  // a pause.
  std::this_thread::sleep_for(std::chrono::milliseconds{100});
  EXPECT_THAT(service_->types(), ElementsAre("hello", "hello", "start_problem"));
  std::lock_guard lock(service_->mutex);
  // The second hello asks to resume the problem whose start was marked sent; the service knew
  // nothing of it, so the start went out again, once.
  EXPECT_THAT(service_->received[1], HasSubstr(*problem));
  EXPECT_THAT(service_->received[2], HasSubstr(*problem));
}

}  // namespace
}  // namespace mendly::app::core::testing
