#pragma once
// Stand-in for the service connection's task until it is built: start and stop on AgentClient's
// own signals, with no connection task yet. The connection issue replaces this file.
#include "mendly/app/core/connection/agent_client.h"
#include "mendly/app/core/connection/websocket_url.h"

namespace mendly::app::core {

// The stop signal set false; when a task runs already, the wake-up signal raised by one. No task
// is started yet.
void start_connection(AgentClient& client);
// The stop signal set true.
void stop_connection(AgentClient& client);

}  // namespace mendly::app::core
