#include "mendly/app/neighbours/connection.h"

#include <openssl/ssl.h>

#include <mutex>

#include "mendly/app/core/conversations.h"
#include "mendly/app/core/core.h"
#include "mendly/base/log.h"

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

std::shared_ptr<AgentClient> new_agent_client(std::shared_ptr<Core> core, EventSink sink, ConnectionConfig config) {
  const std::int64_t now = core->store.lock().now_ms();
  if (auto expired = store_expire_conversations(core->store, now - kConversationKeepMs); !expired) {
    base::log::warn("mendly_desktop_lib::core::connection", "could not forget old conversations: {}",
                    expired.error().text());
  }
  return std::make_shared<AgentClient>(std::move(core), std::move(sink), std::move(config));
}

void start_connection(AgentClient& client) {
  install_crypto_provider();
  client.stop_.store(false);
  client.start_requests_.fetch_add(1);
}

void stop_connection(AgentClient& client) { client.stop_.store(true); }

}  // namespace mendly::app::core
