#include "mendly/app/core/connection/websocket_url.h"

namespace mendly::app::core {

std::string websocket_url(std::string_view server_url) {
  while (server_url.ends_with('/')) server_url.remove_suffix(1);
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

}  // namespace mendly::app::core
