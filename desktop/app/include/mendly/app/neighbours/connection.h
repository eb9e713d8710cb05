#pragma once
// Stand-in for the service connection until it is built: the TLS set-up, the socket address, the
// connection's settings and the second shared state, AgentClient, which so far holds Core and the
// event sink but runs no connection task. The connection issue replaces this file.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "mendly/app/core/session/core_event.h"

namespace mendly::app::core {
struct Core;
}

namespace mendly::app::core {

// Sets up OpenSSL once for the whole process; later calls, from any thread, do nothing.
void install_crypto_provider();

// "https://" becomes "wss://", "http://" becomes "ws://", trailing "/" removed, "/ws" appended.
[[nodiscard]] std::string websocket_url(std::string_view server_url);

struct ConnectionConfig {
  std::string socket_url;
  std::string version;
  std::filesystem::path data_dir;
  std::chrono::milliseconds hello_timeout{10'000};
  std::chrono::milliseconds first_retry{1'000};
  std::chrono::milliseconds max_retry{30'000};
  std::chrono::milliseconds silence_limit{90'000};
};

// Where the session's events go: forward_core_event with the application's handle.
using EventSink = std::shared_ptr<const std::function<void(const CoreEvent&)>>;

class AgentClient {
 public:
  AgentClient(std::shared_ptr<Core> core, EventSink sink, ConnectionConfig config)
      : core_(std::move(core)), sink_(std::move(sink)), config_(std::move(config)) {}

  [[nodiscard]] Core& core() const { return *core_; }
  [[nodiscard]] const EventSink& sink() const { return sink_; }
  [[nodiscard]] const ConnectionConfig& config() const { return config_; }
  // How many times start_connection() was asked for; the connection task does not exist yet.
  [[nodiscard]] std::uint64_t start_requests() const { return start_requests_.load(); }
  [[nodiscard]] bool stop_requested() const { return stop_.load(); }

 private:
  friend void start_connection(AgentClient& client);
  friend void stop_connection(AgentClient& client);

  std::shared_ptr<Core> core_;
  EventSink sink_;
  ConnectionConfig config_;
  std::atomic<std::uint64_t> start_requests_{0};
  std::atomic<bool> stop_{false};
};

// Forgets conversations not saved for 90 days (a failure is logged) and gives the client.
[[nodiscard]] std::shared_ptr<AgentClient> new_agent_client(std::shared_ptr<Core> core, EventSink sink,
                                                            ConnectionConfig config);

void start_connection(AgentClient& client);
void stop_connection(AgentClient& client);

}  // namespace mendly::app::core
