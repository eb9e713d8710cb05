#pragma once
// The connection task: the one long-lived task on the program's runtime that keeps the signed-in
// program connected to the service (the loop of connection_loop.cpp inside a crash guard).
//
// What callers rely on:
// - start_connection never waits. With no task running it starts one (the running flag taken by
//   an atomic exchange, so two calls at once start one task); with one running it raises the
//   wake-up signal, which cuts a wait between tries short. It also clears a stop that the
//   running task has not finished carrying out, and a task that ends while such a start is
//   pending starts again, so the last of connect and disconnect always wins.
// - disconnect sets the stop signal; the task finishes with offline and ends.
// - start_connection sets the TLS provider up first (the process's one guard).
#include "mendly/app/core/connection/agent_client.h"

namespace mendly::app::core {

void start_connection(AgentClient& client);
void disconnect(AgentClient& client);

}  // namespace mendly::app::core
