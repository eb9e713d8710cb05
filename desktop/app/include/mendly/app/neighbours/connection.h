#pragma once
// Stand-in for the service connection's task until it is built: the TLS set-up, the socket
// address, and start and stop on AgentClient's own signals, with no connection task yet. The
// connection issue replaces this file.
#include <string>
#include <string_view>

#include "mendly/app/core/connection/agent_client.h"

namespace mendly::app::core {

// Sets up OpenSSL once for the whole process; later calls, from any thread, do nothing.
void install_crypto_provider();

// "https://" becomes "wss://", "http://" becomes "ws://", trailing "/" removed, "/ws" appended.
[[nodiscard]] std::string websocket_url(std::string_view server_url);

// The stop signal set false; when a task runs already, the wake-up signal raised by one. No task
// is started yet.
void start_connection(AgentClient& client);
// The stop signal set true.
void stop_connection(AgentClient& client);

}  // namespace mendly::app::core
