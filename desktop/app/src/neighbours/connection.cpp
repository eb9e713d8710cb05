/*
 * Steers an agent client through its signals: a running client is woken by raising a counter, one
 * that is not running has its stop flag cleared, and stopping sets that flag.
 */
#include "mendly/app/neighbours/connection.h"

#include "mendly/app/core/tls/crypto_provider.h"

namespace mendly::app::core {

void start_connection(AgentClient& client) {
  install_crypto_provider_once();
  if (client.running().load()) {
    client.wake_signal().modify([](std::uint32_t& wakes) { ++wakes; });
    return;
  }
  client.stop_signal().set(false);
}

void stop_connection(AgentClient& client) { client.stop_signal().set(true); }

}  // namespace mendly::app::core
