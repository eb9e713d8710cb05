/*
 * Carries out the user's account actions: signing in by e-mail code or browser, signing out,
 * deleting the account and managing linked identities. Each action that returns an answer gives
 * JSON text on success, "null" when there is nothing to report, and a message for the user on
 * failure. The client does the requests and the storing; the session control is told to start its
 * connection only after a sign-in has succeeded, and to stop it before a sign-out or deletion
 * begins.
 */
#include "mendly/app/core/auth/auth_commands.h"

#include "mendly/app/core/auth/account.h"
#include "mendly/app/core/auth/complete_sign_in.h"
#include "mendly/app/core/auth/sign_in_pages.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/base/json_writer.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"

namespace mendly::app::core::auth {
namespace {

constexpr std::string_view kCommandLogTarget = "mendly_desktop_lib";
const std::string kNull = "null";

// Only the localized text leaves a command; the error's kind and code are not passed on.
std::unexpected<std::string> failure_auth_commands(const AuthError& error) {
  return std::unexpected(error.localized_message());
}

// Gives an empty string for a body that is not an object or whose "error" is not a string, so the
// result can be compared without further checks.
std::string top_level_error_auth_commands(const ApiAnswer& answer) {
  if (!answer.body.is_object()) return {};
  const auto it = answer.body.find("error");
  return it != answer.body.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// The cause goes to the log only; the user gets a fixed text without it.
std::unexpected<std::string> browser_not_opened(const std::string& cause) {
  base::log::warn(kCommandLogTarget, "could not open the browser for sign-in: {}", cause);
  return std::unexpected(std::string{ui_texts().browser_not_opened});
}

// Shared by signing in and by linking an identity, which differ only in the purpose passed on.
CommandAnswer start_and_open(const std::shared_ptr<AuthClient>& client,
                             std::shared_ptr<SignInNotifier> notifier, UrlOpener& opener,
                             const DeviceFacts& device, std::string_view provider, SignInPurpose purpose) {
  auto started = start_oauth_sign_in(client, std::move(notifier), device, provider, purpose);
  if (!started) return failure_auth_commands(started.error());
  // Success without a started attempt: there is no page to open, so the browser is left alone.
  if (!*started) return kNull;
  // Without a browser page the user could not finish the attempt, so it is withdrawn. Cancelling
  // by id spares a newer attempt that may have taken the slot meanwhile.
  if (auto opened = open_sign_in_page(opener, (*started)->page); !opened) {
    (void)client->cancel_pending_attempt((*started)->attempt_id);
    return browser_not_opened(opened.error());
  }
  return kNull;
}

}  // namespace

CommandAnswer auth_state(AuthClient& client) {
  auto state = client.read_auth_state();
  if (!state) return failure_auth_commands(state.error());
  return write_auth_state(*state);
}

CommandAnswer auth_request_code(AuthClient& client, std::string_view email) {
  auto answer = client.transport().send(api_request(
      "/auth/request-code", nlohmann::json{{"email", std::string{base::text::trim_text(email)}}}));
  if (!answer) return failure_auth_commands(answer.error());
  // Accepts any status that is_success_status() does, as the answer's body is not used;
  // auth_verify_code() needs the body and insists on 200.
  if (!is_success_status(answer->status)) return failure_auth_commands(api_error_text(*answer));
  return kNull;
}

CommandAnswer auth_verify_code(AuthClient& client, SessionControl& session, const DeviceFacts& device,
                               std::string_view email, std::string_view code) {
  // The identity must exist before the request, because the service is told its device id and
  // public key. It stays stored if the sign-in then fails, and the next try uses it again.
  auto identity = client.ensure_device_identity();
  if (!identity) return failure_auth_commands(identity.error());
  nlohmann::json body;
  {
    auto key = device_signing_key(*identity);
    if (!key) return failure_auth_commands(key.error());
    body = nlohmann::json{{"code", std::string{base::text::trim_text(code)}},
                          {"device", sign_in_device_fields(identity->device_id, key->public_key(), device)},
                          {"email", std::string{base::text::trim_text(email)}}};
  }  // only the public half was needed; the key copy is wiped here
  auto answer = client.transport().send(api_request("/auth/verify-code", std::move(body)));
  if (!answer) return failure_auth_commands(answer.error());
  // A wrong code is an expected outcome, so it comes back as a successful answer with "ok" false,
  // which the caller can tell from a real failure. A 401 with another error text falls through to
  // the failure below.
  if (answer->status == 401 && top_level_error_auth_commands(*answer) == "code_invalid") {
    return base::json::write_compact(nlohmann::json{{"error", "code_invalid"}, {"ok", false}});
  }
  if (answer->status != 200) return failure_auth_commands(api_error_text(*answer));
  auto signed_in = parse_sign_in_answer(client, *identity, answer->body);
  if (!signed_in) return failure_auth_commands(signed_in.error());
  base::log::info(kLogTarget, "signed in with an e-mail code");
  // Comes after parse_sign_in_answer() has stored the session, so the connection can find a token
  // when it starts.
  session.start_connection();
  return base::json::write_compact(
      nlohmann::json{{"device_id", signed_in->device_id}, {"email", signed_in->email}, {"ok", true}});
}

CommandAnswer auth_oauth_continue(AuthClient& client, SessionControl& session,
                                  const std::optional<std::string>& email,
                                  const std::optional<std::string>& email_code) {
  // Continues an attempt whose code was kept earlier, now with the e-mail or e-mail code added.
  // The id travels with the code, so the step applies to that attempt and not to whichever one is
  // waiting by then.
  const auto kept = client.pending_kept_code();
  if (!kept) return failure_auth_commands(sign_in_not_waiting_error());
  SignInStepResult result = complete_sign_in(client, kept->attempt_id, kept->code,
                                             RedeemExtras{.email = email, .email_code = email_code});
  if (std::holds_alternative<step::Ended>(result)) return failure_auth_commands(sign_in_not_waiting_error());
  // The attempt is still waiting after this error, so the user can be shown the message and try
  // again.
  if (const auto* waiting = std::get_if<step::Waiting>(&result)) return failure_auth_commands(waiting->error);
  // The other two alternatives have returned above; std::get would throw if the result still held
  // one of them.
  const SignInOutcome& outcome = std::get<step::Done>(result).outcome;
  // Any outcome is written for the caller, but one that is not signed in starts no connection.
  if (is_signed_in(outcome)) session.start_connection();
  return write_sign_in_outcome(outcome);
}

CommandAnswer auth_oauth_start(const std::shared_ptr<AuthClient>& client,
                               std::shared_ptr<SignInNotifier> notifier, UrlOpener& opener,
                               const DeviceFacts& device, std::string_view provider) {
  return start_and_open(client, std::move(notifier), opener, device, provider, SignInPurpose::sign_in);
}

CommandAnswer identity_add(const std::shared_ptr<AuthClient>& client,
                           std::shared_ptr<SignInNotifier> notifier, UrlOpener& opener,
                           const DeviceFacts& device, std::string_view provider) {
  return start_and_open(client, std::move(notifier), opener, device, provider, SignInPurpose::link_identity);
}

// Cancels whichever attempt is waiting, without an id; with none waiting it does nothing.
void auth_oauth_cancel(AuthClient& client) {
  client.cancel_pending_sign_in();
}

CommandAnswer auth_oauth_reopen(AuthClient& client, UrlOpener& opener) {
  // The slot's lock is held only for the copy; the browser is opened after it is released.
  const auto page = client.pending_sign_in_url();
  if (!page) return std::unexpected(std::string{ui_texts().no_sign_in_waiting});
  // A failure here leaves the attempt waiting, unlike in start_and_open(), so reopening can be
  // tried again.
  if (auto opened = open_sign_in_page(opener, *page); !opened) return browser_not_opened(opened.error());
  return kNull;
}

CommandAnswer auth_sign_out(AuthClient& client, SessionControl& session) {
  session.end_current_problem();
  // Stopped before the sign-out, so the connection is not left running on a session that is being
  // ended.
  session.stop_connection();
  if (auto done = sign_out(client); !done) return failure_auth_commands(done.error());
  return kNull;
}

CommandAnswer auth_delete_account(AuthClient& client, SessionControl& session, Store& store) {
  session.end_current_problem();
  session.stop_connection();
  auto deleted = delete_account(client);
  // Two kinds of failure are told apart. If the account still exists, the command stops here and
  // the local history is kept; if it is gone and only a later step failed, the clean-up below must
  // still run.
  if (!deleted && !deleted.error().account_deleted) return failure_auth_commands(deleted.error().error);
  // The service has deleted the account: its history goes from this PC even when the
  // credential store could not be written, and only then is that failure reported.
  session.clear_session_state();
  auto wiped = store_wipe_history(store);
  if (!deleted) {
    // Only one error can be returned, and the failed deletion step takes precedence, so a failed
    // wipe is logged or it would go unnoticed.
    if (!wiped)
      base::log::warn(kLogTarget, "could not wipe the history of a deleted account: {}",
                      wiped.error().text());
    return failure_auth_commands(deleted.error().error);
  }
  // The deletion itself went through, but history is still on this PC, so the command does not
  // report success.
  if (!wiped) return std::unexpected(wiped.error().text());
  return kNull;
}

CommandAnswer auth_providers(AuthClient& client) {
  auto providers = list_providers(client);
  if (!providers) return failure_auth_commands(providers.error());
  // Parentheses matter: with braces, nlohmann::json would read the value as a one-element list and
  // wrap it in another array.
  return base::json::write_compact(nlohmann::json(*providers));
}

CommandAnswer identities_list(AuthClient& client) {
  auto identities = list_identities(client);
  if (!identities) return failure_auth_commands(identities.error());
  return base::json::write_compact(*identities);
}

CommandAnswer identity_remove(AuthClient& client, std::string_view id) {
  if (auto removed = remove_identity(client, id); !removed) return failure_auth_commands(removed.error());
  return kNull;
}

}  // namespace mendly::app::core::auth
