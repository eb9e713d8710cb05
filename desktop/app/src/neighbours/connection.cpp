#include "mendly/app/neighbours/connection.h"

#include <openssl/ssl.h>

#include <mutex>

namespace mendly::app::core {

void install_crypto_provider() {
  static std::once_flag once;
  std::call_once(once, [] { (void)OPENSSL_init_ssl(0, nullptr); });
}

std::string websocket_url(std::string_view server_url) {
  while (!server_url.empty() && server_url.back() == '/') server_url.remove_suffix(1);
  std::string url;
  if (server_url.starts_with("https://")) {
    url = "wss://" + std::string(server_url.substr(8));
  } else if (server_url.starts_with("http://")) {
    url = "ws://" + std::string(server_url.substr(7));
  } else {
    url = std::string(server_url);
  }
  return url + "/ws";
}

void start_connection(AgentClient& client) {
  install_crypto_provider();
  if (client.running().load()) {
    client.wake_signal().modify([](std::uint32_t& wakes) { ++wakes; });
    return;
  }
  client.stop_signal().set(false);
}

void stop_connection(AgentClient& client) { client.stop_signal().set(true); }

}  // namespace mendly::app::core
