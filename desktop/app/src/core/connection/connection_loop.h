#pragma once
// The connection task's coroutines, on the runtime's task thread: the crash guard, the loop and
// the waits they share. Private to the connection; connection.h is what the program calls.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>

#include "connection_rules.h"
#include "mendly/app/core/connection/agent_client.h"
#include "socket_connection.h"
#include "waker.h"

namespace mendly::app::core {

// The task's receivers of the stop and wake-up signals: the version each has seen, and a watch
// that pokes the task's waker at every change.
class TaskSignals {
 public:
  TaskSignals(AgentClient& client, std::shared_ptr<Waker> waker);

  [[nodiscard]] bool stop_value() const { return stop_.get(); }
  [[nodiscard]] bool stop_changed() const { return stop_.changes() != stop_seen_; }
  void mark_stop_seen() { stop_seen_ = stop_.changes(); }
  [[nodiscard]] bool wake_changed() const { return wake_.changes() != wake_seen_; }
  void mark_wake_seen() { wake_seen_ = wake_.changes(); }

  [[nodiscard]] Waker& waker() { return *waker_; }
  // Where a wait looks first: a different branch each time, so that none has priority.
  [[nodiscard]] std::size_t random_start(std::size_t branches) { return random_() % branches; }

 private:
  LatestValue<bool>& stop_;
  LatestValue<std::uint32_t>& wake_;
  std::shared_ptr<Waker> waker_;
  std::uint64_t stop_seen_;
  std::uint64_t wake_seen_;
  std::minstd_rand random_;
  LatestValue<bool>::Watch stop_watch_;
  LatestValue<std::uint32_t>::Watch wake_watch_;
};

// How a run of the loop ended, for the task's decision to start again.
enum class LoopEnd {
  stopped,         // the stop signal (the final state offline)
  signed_out,      // nobody is signed in any more
  blocked,         // the service blocked the program
  other_loop,      // another run holds the outbox
  gave_up,         // five crashes in a row (the task only)
  program_ending,  // the runtime takes no more work
};

// True when the delay passes, a wake-up arrives or the stop signal changes to false; false when
// it changes to true.
[[nodiscard]] boost::asio::awaitable<bool> wait_wake_or_timer(std::chrono::nanoseconds delay,
                                                              TaskSignals& signals);

// Logs the failure, reports connecting with the trouble and its next try, and waits; false
// when the stop signal was set.
[[nodiscard]] boost::asio::awaitable<bool> enter_retry_wait(TroubleCause cause, RetryState& retry,
                                                            AgentClient& client, TaskSignals& signals);

// Makes each attempt's socket: new_socket_connection, or an in-memory one in tests.
using SocketConnector = std::function<std::shared_ptr<SocketConnection>(
    boost::asio::any_io_executor, SocketRequest, std::shared_ptr<boost::asio::ssl::context>)>;

[[nodiscard]] boost::asio::awaitable<LoopEnd> connection_loop(std::optional<ConnectionTrouble> carried,
                                                              std::shared_ptr<AgentClient> client,
                                                              TaskSignals& signals,
                                                              const SocketConnector& connector);

// The end of a task: the running flag cleared, and a new task started when a start came that
// this one did not act on (see connection.h).
void end_connection_task(AgentClient& client, const TaskSignals& signals, LoopEnd end);

// The task body: the loop in its crash guard, then the end of the task.
[[nodiscard]] boost::asio::awaitable<void> connection_task(std::shared_ptr<AgentClient> client,
                                                           SocketConnector connector = new_socket_connection);

}  // namespace mendly::app::core
