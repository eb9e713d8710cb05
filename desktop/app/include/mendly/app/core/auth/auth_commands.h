#pragma once
// The bodies of the sign-in and account commands. Each answers the command's JSON answer as
// compact text, or the text of its failure (an AuthError's message in the current UI language,
// or a store error's text). The command surface registers them and hands them their states.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/app/core/auth/auth_client.h"
#include "mendly/app/core/auth/browser_sign_in.h"
#include "mendly/app/core/store.h"
#include "mendly/app/core/web_url.h"
#include "mendly/app/core/windows/device_facts.h"

namespace mendly::app::core::auth {

// What the commands need of the service connection and the problem session.
class SessionControl {
 public:
  virtual ~SessionControl() = default;
  virtual void start_connection() = 0;
  virtual void stop_connection() = 0;
  // Ends an open problem with the reason user_closed; nothing when none is open.
  virtual void end_current_problem() = 0;
  // Drops the current problem and conversation held in memory.
  virtual void clear_session_state() = 0;
};

// Compact JSON text, or the failure text.
using CommandAnswer = std::expected<std::string, std::string>;

[[nodiscard]] CommandAnswer auth_state(AuthClient& client);
[[nodiscard]] CommandAnswer auth_request_code(AuthClient& client, std::string_view email);
[[nodiscard]] CommandAnswer auth_verify_code(AuthClient& client, SessionControl& session,
                                             const DeviceFacts& device, std::string_view email,
                                             std::string_view code);
[[nodiscard]] CommandAnswer auth_oauth_continue(AuthClient& client, SessionControl& session,
                                                const std::optional<std::string>& email,
                                                const std::optional<std::string>& email_code);

// Start a browser sign-in (or the linking of a provider) and open its page.
[[nodiscard]] CommandAnswer auth_oauth_start(const std::shared_ptr<AuthClient>& client,
                                             std::shared_ptr<SignInNotifier> notifier, UrlOpener& opener,
                                             const DeviceFacts& device, std::string_view provider);
[[nodiscard]] CommandAnswer identity_add(const std::shared_ptr<AuthClient>& client,
                                         std::shared_ptr<SignInNotifier> notifier, UrlOpener& opener,
                                         const DeviceFacts& device, std::string_view provider);

// Cancels the pending browser sign-in, if any: its waiter ends without an event. The command
// has no failure of its own and answers null.
void auth_oauth_cancel(AuthClient& client);
// Opens the pending sign-in's page again, for a browser tab the user closed. Fails with
// no_sign_in_waiting when no page is known yet, with browser_not_opened (the cause only in the
// log) when the page cannot be opened.
[[nodiscard]] CommandAnswer auth_oauth_reopen(AuthClient& client, UrlOpener& opener);

[[nodiscard]] CommandAnswer auth_sign_out(AuthClient& client, SessionControl& session);
[[nodiscard]] CommandAnswer auth_delete_account(AuthClient& client, SessionControl& session, Store& store);

[[nodiscard]] CommandAnswer auth_providers(AuthClient& client);
[[nodiscard]] CommandAnswer identities_list(AuthClient& client);
[[nodiscard]] CommandAnswer identity_remove(AuthClient& client, std::string_view id);

}  // namespace mendly::app::core::auth
