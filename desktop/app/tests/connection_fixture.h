#pragma once
// The connection against devservice in-process: an AgentClient on the program's real runtime,
// session, privacy filter and store, signed in through devservice's account API over the real
// libcurl transport, with every limit of the connection in milliseconds. The event sink records
// what the main window would get and can be told to fail (a crash inside the loop).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_fixture.h"
#include "auth_fixture.h"
#include "mendly/app/core/auth/auth_client.h"
#include "mendly/app/core/auth/auth_commands.h"
#include "mendly/app/core/auth/credential_store.h"
#include "mendly/app/core/auth/service_transport.h"
#include "mendly/app/core/connection/connection.h"
#include "mendly/base/log.h"
#include "mendly/devservice/devservice.h"
#include "mendly/platform/unique_handle.h"
#include "src/core/connection/connection_rules.h"
#include "wait_until.h"
#include "quick_control.h"

namespace mendly::app::core::testing {

// A loopback port that nobody listens on: bound, then let go.
inline std::uint16_t closed_loopback_port() {
  platform::UniqueFd socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  return ntohs(address.sin_port);
}

// A loopback listener that never accepts: the kernel completes the TCP handshake into its
// backlog and the peer then hears nothing, as from a service that hangs. Written by hand: no
// packaged server stays silent after accepting a connection.
class SilentListener {
 public:
  SilentListener() {
    socket_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(socket_.get(), 8), 0);
    EXPECT_EQ(::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] int fd() const { return socket_.get(); }

 private:
  platform::UniqueFd socket_;
  std::uint16_t port_ = 0;
};

// Takes one connection on loopback and keeps the head of the request that arrives on it, then
// stays silent. Written by hand: devservice does not show the headers of the socket's upgrade.
class UpgradeRecorder {
 public:
  UpgradeRecorder() {
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  [[nodiscard]] std::uint16_t port() const { return listener_.port(); }
  // The request's head up to its blank line; none when nothing came within the wait limit.
  [[nodiscard]] std::optional<std::string> head() {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, kThreadWaitLimit, [&] { return done_; })) return std::nullopt;
    return head_;
  }

 private:
  void serve(const std::stop_token& stop) {
    pollfd waiting{listener_fd(), POLLIN, 0};
    while (!stop.stop_requested() && ::poll(&waiting, 1, 20) <= 0) {}
    if (stop.stop_requested()) return;
    accepted_.reset(::accept4(listener_fd(), nullptr, nullptr, SOCK_CLOEXEC));
    std::string bytes;
    char chunk[4096];
    while (accepted_ && !stop.stop_requested() && bytes.find("\r\n\r\n") == std::string::npos &&
           bytes.size() < 65536) {
      pollfd readable{accepted_.get(), POLLIN, 0};
      if (::poll(&readable, 1, 20) <= 0) continue;
      const ssize_t n = ::read(accepted_.get(), chunk, sizeof chunk);
      if (n <= 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
    }
    std::lock_guard lock(mutex_);
    head_ = bytes.substr(0, bytes.find("\r\n\r\n") + 2);
    done_ = true;
    arrived_.notify_all();
  }
  [[nodiscard]] int listener_fd() const { return listener_.fd(); }

  SilentListener listener_;
  platform::UniqueFd accepted_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string head_;
  bool done_ = false;
  std::jthread thread_;
};

// Connection states as the main window got them, in order.
class ConnectionEvents {
 public:
  // Records every event; `fail` (when set) may throw from inside the sink, as a broken window
  // link would.
  EventSink sink() {
    return std::make_shared<const std::function<void(const CoreEvent&)>>([this](const CoreEvent& event) {
      const std::string text = write_core_event(event);
      std::function<void(const nlohmann::json&)> fail;
      {
        std::lock_guard lock(mutex_);
        events_.push_back(text);
        fail = fail_;
      }
      if (fail) fail(nlohmann::json::parse(text));
    });
  }
  void fail_with(std::function<void(const nlohmann::json&)> fail) {
    std::lock_guard lock(mutex_);
    fail_ = std::move(fail);
  }
  // The "connection" members of the connection events.
  [[nodiscard]] std::vector<nlohmann::json> states() const {
    std::vector<nlohmann::json> out;
    std::lock_guard lock(mutex_);
    for (const auto& text : events_) {
      auto event = nlohmann::json::parse(text);
      if (event["kind"] == "connection") out.push_back(event["connection"]);
    }
    return out;
  }
  [[nodiscard]] std::vector<std::string> of_kind(std::string_view kind) const {
    std::vector<std::string> out;
    std::lock_guard lock(mutex_);
    for (const auto& text : events_) {
      if (nlohmann::json::parse(text)["kind"] == kind) out.push_back(text);
    }
    return out;
  }
  [[nodiscard]] std::optional<nlohmann::json> last_state() const {
    auto all = states();
    if (all.empty()) return std::nullopt;
    return all.back();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::function<void(const nlohmann::json&)> fail_;
};

class ConnectionTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    set_ui_language(UiLanguage::en);
    auto started = devservice::DevService::start(service_options());
    ASSERT_TRUE(started.has_value()) << started.error().message;
    service_ = std::move(*started);
    // The sign-in talks to devservice on the same clock, so tokens and refreshes agree.
    core_->auth = std::make_shared<auth::AuthClient>(
        std::make_unique<auth::SystemCredentialStore>(windows_.credentials),
        auth::new_http_transport(service_->base_url()), clock_);
    connect_to(ws_url());
  }

  void TearDown() override {
    if (client_) {
      disconnect(*client_);
      EXPECT_TRUE(wait_until([&] { return !client_->running().load(); }))
          << "the connection task did not end";
    }
    AgentTest::TearDown();
  }

  virtual devservice::DevServiceOptions service_options() {
    return devservice::DevServiceOptions{.clock = clock_};
  }
  [[nodiscard]] virtual std::string ws_url() const {
    return "ws://127.0.0.1:" + std::to_string(service_->port()) + "/ws";
  }

  // The limits of the start-up settings, a hundredth of them: 100 ms for the hello, waits of
  // 10 ms doubling to 300 ms, 900 ms of silence.
  [[nodiscard]] static ConnectionConfig fast_config(std::string url) {
    return ConnectionConfig{.ws_url = std::move(url),
                            .app_version = "0.4.4",
                            .app_data_dir = std::nullopt,
                            .hello_timeout = std::chrono::milliseconds{100},
                            .first_retry_delay = std::chrono::milliseconds{10},
                            .max_retry_delay = std::chrono::milliseconds{300},
                            .silence_timeout = std::chrono::milliseconds{900},
                            .socket_tls = std::nullopt};
  }

  // A new client with these settings (the old one, never started, is dropped).
  void use_config(ConnectionConfig config) {
    if (client_) client_->shut_down();
    if (!actions_) actions_ = quick_control_actions(core_->runner.ports);
    client_ = new_agent_client(shared_core_, events_.sink(), std::move(config), runtime_->handle(), actions_);
    client_->with_session([this](SessionState& state) {
      state.new_id = [this]() -> base::Result<std::string> { return test_id(++client_ids_); };
    });
  }
  void connect_to(std::string url) { use_config(fast_config(std::move(url))); }

  void sign_in(std::string_view email = "ana@example.test") {
    ASSERT_EQ(auth::auth_request_code(*core_->auth, email), "null");
    const auto code = service_->last_email_code(email);
    ASSERT_TRUE(code.has_value());
    const auto answer = auth::auth_verify_code(*core_->auth, session_control_, DeviceFacts{}, email, *code);
    ASSERT_TRUE(answer.has_value()) << answer.error();
  }

  // The stored session token (a test keeps it to look for it; it never prints it).
  [[nodiscard]] std::string stored_token() {
    auto stored = core_->auth->load_stored_auth();
    if (!stored || !*stored || !(*stored)->session) return {};
    return (*stored)->session->token;
  }

  [[nodiscard]] bool wait_for_state(std::string_view state,
                                    std::chrono::milliseconds limit = kThreadWaitLimit) {
    return wait_until(
        [&] {
          const auto last = events_.last_state();
          return last && (*last)["state"] == state;
        },
        limit);
  }
  // How the scenario of that name ended ("passed", "failed"), once its connection came and it
  // ran to its end; "running" or "none" when that did not happen within the wait limit.
  [[nodiscard]] std::string scenario_end(std::string_view name) {
    std::string state = "none";
    (void)wait_until([&] {
      const nlohmann::json status = service_->ws_status();
      if (status["name"] != name) return false;
      state = status["state"].get<std::string>();
      return state == "passed" || state == "failed";
    });
    return state;
  }
  // The step a scenario stopped at, for a failure message (never the messages themselves: a
  // hello carries the token).
  [[nodiscard]] std::string scenario_step() const { return service_->ws_status()["step"].dump(); }
  [[nodiscard]] std::vector<nlohmann::json> ws_messages_of(std::string_view type) const {
    std::vector<nlohmann::json> out;
    const nlohmann::json all = service_->ws_messages();
    for (const auto& entry : all["messages"]) {
      if (entry["message"].value("type", std::string()) == type) out.push_back(entry["message"]);
    }
    return out;
  }
  [[nodiscard]] std::vector<std::string> ws_message_types() const {
    std::vector<std::string> out;
    const nlohmann::json all = service_->ws_messages();
    for (const auto& entry : all["messages"]) out.push_back(entry["message"].value("type", std::string()));
    return out;
  }
  // The troubles of the connecting reports made before each wait.
  [[nodiscard]] std::vector<nlohmann::json> retry_troubles() const {
    std::vector<nlohmann::json> out;
    for (const auto& state : events_.states()) {
      if (state["state"] == "connecting" && state.contains("trouble") &&
          state["trouble"].contains("next_try_in_ms")) {
        out.push_back(state["trouble"]);
      }
    }
    return out;
  }
  [[nodiscard]] std::size_t refresh_requests() const {
    std::size_t count = 0;
    for (const auto& request : service_->requests()) count += request.target == "/api/auth/refresh" ? 1 : 0;
    return count;
  }

  std::unique_ptr<devservice::DevService> service_;
  ConnectionEvents events_;
  auth::testing::RecordingSession session_control_;
  base::log::CaptureSink log_;
};

}  // namespace mendly::app::core::testing
