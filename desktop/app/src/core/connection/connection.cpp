#include "mendly/app/core/connection/connection.h"

#include <boost/asio/co_spawn.hpp>

#include "connection_loop.h"
#include "mendly/app/core/runtime_asio.h"
#include "mendly/app/core/tls/crypto_provider.h"
#include "mendly/base/log.h"

namespace mendly::app::core {
namespace {

namespace asio = boost::asio;

void spawn_connection_task(AgentClient& client) {
  const bool queued = client.runtime().spawn([client = client.shared_from_this()]() mutable {
    asio::io_context* io = runtime_io_context(client->runtime());
    if (io == nullptr) {
      client->running().store(false);
      return;
    }
    auto task = connection_task(client);
    asio::co_spawn(*io, std::move(task), [client = std::move(client)](std::exception_ptr crash) {
      // The task guards its loop; what escapes is a failure of its own reports. The flag must not
      // stay set, or no connection could ever start again.
      if (!crash) return;
      base::log::error(kConnectionLogTarget, "the connection task ended by a failure: {}", panic_text(crash));
      client->running().store(false);
    });
  });
  if (!queued) client.running().store(false);
}

}  // namespace

void start_connection(AgentClient& client) {
  install_crypto_provider_once();
  // A start cancels a disconnect that a running task has not finished carrying out, and is
  // counted (the wake-up) before the flag is looked at, so that a task that ends meanwhile sees
  // it when it clears the flag.
  if (client.stop_signal().get()) client.stop_signal().set(false);
  client.wake_signal().modify([](std::uint32_t& wakes) { ++wakes; });
  if (client.running().exchange(true, std::memory_order_acq_rel)) return;
  client.stop_signal().set(false);
  spawn_connection_task(client);
}

void disconnect(AgentClient& client) {
  client.stop_signal().set(true);
}

void end_connection_task(AgentClient& client, const TaskSignals& signals, LoopEnd end) {
  // The exchange reads the flag a concurrent start_connection wrote, so its stop and wake-up
  // changes, made before that write, are seen below.
  (void)client.running().exchange(false, std::memory_order_acq_rel);
  if (end == LoopEnd::other_loop || end == LoopEnd::program_ending || client.stop_signal().get()) return;
  // Stopped, and the stop is gone: a connect came after the disconnect. Otherwise a connect
  // that the loop has not acted on (it came while the run was ending).
  if (end == LoopEnd::stopped || signals.wake_changed()) start_connection(client);
}

}  // namespace mendly::app::core
