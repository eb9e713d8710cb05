// The browser sign-in's loopback listener at the byte level: heads split across reads, heads
// that never end, silent clients, and requests that are not the return.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <future>
#include <thread>

#include "mendly/app/core/ui_texts.h"
#include "src/core/auth/callback_listener.h"

namespace mendly::app::core::auth {
namespace {
using namespace std::chrono_literals;

// Plays the browser against a real CallbackListener on a loopback port. The fixture opens the
// listener and runs its wait on a second thread, while the test thread connects raw sockets and
// chooses which bytes go out and when. The outcome of the wait comes back through a future, so a
// test can ask both whether it is still running and how it ended. Each test must call start_wait
// before it expects an answer, and may collect the result once.
constexpr std::string_view kState = "state-of-this-attempt";

// A plain blocking client socket, so the test decides every byte and every pause.
class RawClient {
 public:
  // Keeps the outcome of the connect instead of failing the test, because a refused connection is
  // exactly what some tests expect.
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Bounds each read at 10 s, so a listener that never closes the connection cannot hang the
    // test.
    timeval timeout{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  // MSG_NOSIGNAL matters here: writing to a connection the listener has already closed would
  // otherwise raise SIGPIPE and end the whole test program.
  void send(std::string_view bytes) {
    // The listener may close while a large request is still being sent; that is the point.
    (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Everything until the listener closes the connection.
  [[nodiscard]] std::string read_all() {
    std::string out;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero is an orderly close; a negative value covers a reset as well as the receive timeout.
      // An empty result therefore says that nothing arrived, not why.
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language(UiLanguage::en);
    auto opened = CallbackListener::open();
    ASSERT_TRUE(opened.has_value()) << opened.error();
    listener_ = std::move(*opened);
    ASSERT_NE(listener_->port(), 0);
    auto [sender, receiver] = make_cancel_signal();
    sender_.emplace(std::move(sender));
    receiver_.emplace(std::move(receiver));
  }
  // The order matters: joining first would block until the wait reached its own 20 s limit.
  void TearDown() override {
    sender_.reset();  // ends a wait that is still running
    if (waiter_.joinable()) waiter_.join();
  }

  void start_wait(std::chrono::milliseconds read_limit = 5s) {
    std::promise<WaitEnd> promise;
    waiting_ = promise.get_future();
    // The lambda owns the promise and must be mutable, since set_value changes it. The receiver
    // and the listener are used through this, so they have to outlive the thread.
    waiter_ = std::jthread([this, read_limit, promise = std::move(promise)]() mutable {
      promise.set_value(listener_->wait(std::string{kState}, 20s, read_limit, *receiver_));
    });
  }
  // Gives the wait 10 s to finish, half its own limit, so a wait that ends only by timing out is
  // reported. A future yields its value once, so neither this nor still_waiting may be called
  // afterwards.
  [[nodiscard]] WaitEnd result() {
    EXPECT_EQ(waiting_.wait_for(10s), std::future_status::ready);
    return waiting_.get();
  }
  [[nodiscard]] bool still_waiting() { return waiting_.wait_for(50ms) == std::future_status::timeout; }

  [[nodiscard]] static std::string callback_request(std::string_view code) {
    return fmt::format("GET /callback?code={}&state={} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", code, kState);
  }

  std::unique_ptr<CallbackListener> listener_;
  std::optional<CancelSender> sender_;
  std::optional<CancelReceiver> receiver_;
  std::future<WaitEnd> waiting_;
  // Declared last and so destroyed first: the thread is joined before the listener and the
  // receiver it uses go away.
  std::jthread waiter_;
};

TEST_F(ListenerTest, ReturnWithTheRightStateGetsThePageAndEndsTheWait) {
  start_wait();
  RawClient client{listener_->port()};
  ASSERT_TRUE(client.connected());
  client.send(callback_request("abc"));
  const std::string response = client.read_all();
  EXPECT_THAT(response,
              ::testing::StartsWith("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"));
  EXPECT_THAT(response, ::testing::HasSubstr("\r\nConnection: close\r\n\r\n<!doctype html>"));
  EXPECT_THAT(response, ::testing::HasSubstr("<h1>You're signed in</h1>"));
  EXPECT_EQ(result(), (WaitEnd{callback::Code{"abc"}}));
  // The port refuses connections once the wait has ended.
  EXPECT_FALSE(RawClient{listener_->port()}.connected());
}

TEST_F(ListenerTest, HeadSplitInsideTheFinalLineEndIsOneRequest) {
  start_wait();
  RawClient client{listener_->port()};
  const std::string request = callback_request("split");
  // Holds back only the last line feed. A parser that looked for the blank line within a single
  // read would miss it when that byte arrives alone.
  client.send(request.substr(0, request.size() - 1));  // up to "\r\n\r"
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(still_waiting());
  client.send(request.substr(request.size() - 1));
  EXPECT_THAT(client.read_all(), ::testing::StartsWith("HTTP/1.1 200 OK"));
  EXPECT_EQ(result(), (WaitEnd{callback::Code{"split"}}));
}

TEST_F(ListenerTest, OverlongHeadIsDroppedWithoutAnAnswerAndTheWaitGoesOn) {
  start_wait();
  {
    RawClient flood{listener_->port()};
    // The text before the filler is 20 characters long, so 9000 bytes go out without a single line
    // end.
    flood.send("GET /callback?state=" + std::string(9000 - 20, 'x'));
    EXPECT_EQ(flood.read_all(), "");
  }
  EXPECT_TRUE(still_waiting());
  RawClient client{listener_->port()};
  client.send(callback_request("after"));
  EXPECT_THAT(client.read_all(), ::testing::StartsWith("HTTP/1.1 200 OK"));
  EXPECT_EQ(result(), (WaitEnd{callback::Code{"after"}}));
}

TEST_F(ListenerTest, SilentClientIsClosedAtTheReadLimitWhileOthersAreServed) {
  start_wait(300ms);
  RawClient silent{listener_->port()};
  ASSERT_TRUE(silent.connected());
  // Another connection is answered at once, whatever the silent one does.
  RawClient favicon{listener_->port()};
  favicon.send("GET /favicon.ico HTTP/1.1\r\n\r\n");
  EXPECT_THAT(favicon.read_all(), ::testing::StartsWith("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_TRUE(still_waiting());
  // The clock starts after the other request has been served, so only the rest of the silent
  // client's 300 ms should remain.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(silent.read_all(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s) << "at the read limit, not at the wait's 20 s";

  // A return with a foreign state is answered with 400 but does not end the wait; the next
  // request, with the right state, still does.
  RawClient wrong_state{listener_->port()};
  wrong_state.send("GET /callback?code=x&state=other HTTP/1.1\r\n\r\n");
  EXPECT_THAT(wrong_state.read_all(), ::testing::StartsWith("HTTP/1.1 400 Bad Request\r\n"));
  RawClient cancelled{listener_->port()};
  // An error under the right state is a valid return too: it gets a page and ends the wait with
  // the error's text instead of a code.
  cancelled.send(fmt::format("GET /callback?state={}&error=cancelled HTTP/1.1\r\n\r\n", kState));
  EXPECT_THAT(cancelled.read_all(), ::testing::HasSubstr("Sign-in was cancelled"));
  EXPECT_EQ(result(), (WaitEnd{callback::Error{"cancelled"}}));
}

TEST_F(ListenerTest, CancelEndsTheWaitAndClosesThePort) {
  start_wait();
  EXPECT_TRUE(still_waiting());
  sender_->cancel();
  EXPECT_TRUE(std::holds_alternative<wait_end::Cancelled>(result()));
  // Ending by cancel has to close the port just as a successful return does, or a late browser
  // could still connect.
  EXPECT_FALSE(RawClient{listener_->port()}.connected());
}

}  // namespace
}  // namespace mendly::app::core::auth
