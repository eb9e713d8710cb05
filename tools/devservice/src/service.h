#pragma once
// The service behind the socket: routes each request to the test hooks or the account API, after
// applying what the hooks ask for (record it, stall it, force its answer). Safe to call from the
// io thread and from a test's threads at once: one lock covers all state, and no I/O happens
// under it.
#include <chrono>
#include <memory>
#include <mutex>

#include "accounts.h"
#include "http_message.h"
#include "mendly/base/time.h"
#include "offers.h"
#include "test_hooks.h"
#include "ws_hub.h"

namespace mendly::devservice {

struct Reply {
  HttpResponse response;
  std::chrono::milliseconds delay{0};  // how long to hold the answer back
  bool upgrade = false;                // take the stream over as a WebSocket (GET /ws) instead
};

class Service {
 public:
  Service(AccountSettings settings, std::shared_ptr<base::Clock> clock)
      : clock_(std::move(clock)), accounts_(std::move(settings)) {}

  [[nodiscard]] Reply dispatch(const HttpRequest& request);

  // The WebSocket side, whose hooks live below /__test/ws/.
  void attach(std::shared_ptr<WsHub> hub) { ws_ = std::move(hub); }
  // For the hello check: the account's address when the token is good for that device.
  [[nodiscard]] std::optional<std::string> session_email(std::string_view token, std::string_view device_id);
  void expire_tokens();

  // The in-process side of the hooks.
  [[nodiscard]] std::optional<SentEmailCode> last_email_code(std::optional<std::string_view> email) const;
  void force(ForcedAnswer answer);
  void stall(Stall stall);
  [[nodiscard]] std::vector<ReceivedRequest> requests() const;
  void clear_requests();
  void set_token_lifetime(std::chrono::milliseconds lifetime);
  void offer_catalog(std::optional<CatalogOffering> offering);
  [[nodiscard]] std::optional<std::string> offered_catalog_version() const;
  void offer_ui_package(std::optional<UiPackageOffering> offering);
  void offer_update(std::optional<UpdateOffering> offering);

 private:
  [[nodiscard]] HttpResponse hook(const HttpRequest& request, std::string_view hook_path);
  [[nodiscard]] HttpResponse apply_settings(std::string_view body);
  [[nodiscard]] HttpResponse provider_authorize(const HttpRequest& request);
  [[nodiscard]] std::int64_t now_ms() const;

  mutable std::mutex mutex_;
  std::shared_ptr<base::Clock> clock_;
  AccountService accounts_;
  TestHooks hooks_;
  Offers offers_;
  std::shared_ptr<WsHub> ws_;  // set once before serving
};

}  // namespace mendly::devservice
