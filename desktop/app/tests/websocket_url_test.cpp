// The socket address made from the service's base URL.
#include <gtest/gtest.h>

#include <string_view>

#include "mendly/app/core/connection/websocket_url.h"

namespace mendly::app::core {
namespace {

// Each row pairs a base with the exact address expected from it. A base made only of slashes
// strips down to nothing, so it gives the same "/ws" as an empty one: no scheme or host is filled
// in and no error is reported.
TEST(WebsocketUrl, SchemeTurnedTrailingSlashesDroppedSlashWsAppended) {
  struct Case {
    std::string_view note;
    std::string_view base;
    std::string_view want;
  };
  const Case cases[] = {
      {"https becomes wss", "https://api.mendly.example", "wss://api.mendly.example/ws"},
      {"a final slash makes no difference", "https://api.mendly.example/", "wss://api.mendly.example/ws"},
      {"every final slash goes", "https://api.mendly.example///", "wss://api.mendly.example/ws"},
      {"http becomes ws, port kept", "http://127.0.0.1:47600", "ws://127.0.0.1:47600/ws"},
      {"a path stays", "https://mendly.example/service/", "wss://mendly.example/service/ws"},
      {"only the lower-case prefix is turned", "HTTPS://mendly.example", "HTTPS://mendly.example/ws"},
      {"another scheme stays", "wss://mendly.example", "wss://mendly.example/ws"},
      {"nothing at all", "", "/ws"},
      {"slashes only", "///", "/ws"},
  };
  for (const auto& c : cases) {
    // The row's note goes into the failure output, since one expectation serves the whole table.
    SCOPED_TRACE(c.note);
    EXPECT_EQ(websocket_url(c.base), c.want);
  }
}

}  // namespace
}  // namespace mendly::app::core
