#pragma once
// A browser for tests of the browser sign-in. Given the provider page that devservice handed out
// (https on appleid.apple.com, accounts.google.com or login.microsoftonline.com), it plays the
// user at that provider against devservice's stand-in for the provider, and follows the
// provider's redirect to the desktop program's loopback callback, as a real browser would.
// Nothing ever goes to the provider's host: only loopback is reached.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/base/expected.h"

namespace mendly::devservice {

// Who signs in at the provider.
struct ProviderAccount {
  std::string subject = "provider-user-1";
  std::optional<std::string> email;  // none: the provider shares no address
  bool private_relay = false;
};

// What the browser saw at the end.
struct BrowserVisit {
  std::string callback_url;  // where the provider sent it: http://127.0.0.1:<port>/callback?...
  std::uint16_t status = 0;  // the loopback listener's answer
  std::string page;
};

class FakeBrowser {
 public:
  // The devservice the provider pages belong to, e.g. DevService::base_url().
  explicit FakeBrowser(std::string service_base_url) : service_(std::move(service_base_url)) {}

  // The callback address the provider sends the browser to, without going there.
  // Error codes: "not_a_provider_page" (not https, another host, a port or user name, no state),
  // "provider_refused" (devservice did not redirect; the message carries its answer), and the
  // client's errors of loopback_client.h.
  [[nodiscard]] base::Result<std::string> provider_redirect(std::string_view provider_url,
                                                            const ProviderAccount& account) const;
  // The same, for a user who ends at the provider with `error` (for example "access_denied").
  [[nodiscard]] base::Result<std::string> provider_error_redirect(std::string_view provider_url,
                                                                  std::string_view error) const;

  // Signs in at the provider and opens the callback address.
  [[nodiscard]] base::Result<BrowserVisit> sign_in(std::string_view provider_url,
                                                   const ProviderAccount& account) const;
  // Ends at the provider with `error` and opens the callback address.
  [[nodiscard]] base::Result<BrowserVisit> refuse(std::string_view provider_url,
                                                  std::string_view error) const;

 private:
  [[nodiscard]] base::Result<std::string> visit_provider(std::string_view provider_url,
                                                         std::string_view extra) const;
  [[nodiscard]] static base::Result<BrowserVisit> open_callback(std::string callback_url);

  std::string service_;
};

}  // namespace mendly::devservice
