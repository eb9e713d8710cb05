#pragma once
// The service behind the socket: routes each request to the test hooks or the account API, after
// applying what the hooks ask for (record it, stall it, force its answer). Safe to call from the
// io thread and from a test's threads at once: one lock covers all state, and no I/O happens
// under it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "accounts.h"
#include "http_message.h"
#include "mendly/base/expected.h"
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

  // From now on the accounts and devices live in `file` too: what it holds is taken in now (a
  // missing file is an empty service), and every change is written back, atomically and for
  // this user only, so that a restarted service still knows its devices. Error code
  // "accounts_file" when the file cannot be read or is not an accounts file.
  [[nodiscard]] base::Result<void> keep_accounts_in(std::filesystem::path file);

  // The WebSocket side, whose hooks live below /__test/ws/.
  void attach(std::shared_ptr<WsHub> hub) { ws_ = std::move(hub); }
  // For the hello check: the account's address when the token is good for that device.
  [[nodiscard]] std::optional<std::string> session_email(std::string_view token, std::string_view device_id);
  void expire_tokens();

  // The in-process side of the hooks.
  [[nodiscard]] std::optional<SentEmailCode> last_email_code(std::optional<std::string_view> email) const;
  void force(ForcedAnswer answer);
  void stall(Stall stall);
  void shape_downloads(DownloadShape shape);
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
  [[nodiscard]] Reply answer(const HttpRequest& request);
  // Writes the accounts file when the accounts changed since it was last written; never under
  // `mutex_`, so that no request waits on the disk.
  void save_accounts();

  mutable std::mutex mutex_;
  std::shared_ptr<base::Clock> clock_;
  AccountService accounts_;
  TestHooks hooks_;
  Offers offers_;
  std::shared_ptr<WsHub> ws_;  // set once before serving
  std::optional<std::filesystem::path> accounts_file_;  // set once before serving
  std::string saved_accounts_;  // the text last handed to the writer, under mutex_
  std::uint64_t accounts_version_ = 0;  // under mutex_
  std::mutex file_mutex_;               // one writer at a time, the newest text last
  std::uint64_t written_version_ = 0;   // under file_mutex_
};

}  // namespace mendly::devservice
