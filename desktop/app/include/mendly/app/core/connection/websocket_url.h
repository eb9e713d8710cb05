#pragma once
// The service's socket address, made once at start-up from its base URL (server_url).
#include <string>
#include <string_view>

namespace mendly::app::core {

// Every "/" at the end removed, "https://" turned into "wss://" or "http://" into "ws://" (the
// prefix exactly, in lower case; anything else stays), then "/ws" appended.
[[nodiscard]] std::string websocket_url(std::string_view server_url);

}  // namespace mendly::app::core
