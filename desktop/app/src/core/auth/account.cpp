/*
 * Ends sessions, deletes the account and manages the ways to sign in, through the client's
 * transport and its stored sign-in data. Signing out and deleting both cancel a pending sign-in
 * first, then talk to the service, then save the stored data again without its session. They
 * differ on failure: signing out goes on locally when the service cannot be reached, while
 * deletion stops and reports whether the account was already gone. Removing an identity accepts
 * several spellings of a UUID and sends one normal form.
 */
#include "mendly/app/core/auth/account.h"

#include <fmt/format.h>

#include "mendly/app/core/ui_texts.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"

namespace mendly::app::core::auth {

AuthResult<void> sign_out(AuthClient& client) {
  // Done first, so that a browser sign-in still under way is not left to finish after the session
  // has been removed.
  client.cancel_pending_sign_in();
  MENDLY_TRY(const auto loaded, client.load_stored_auth());
  if (!loaded) return {};
  if (loaded->session) {
    // The stored token as it is: an expired one still names the session to end.
    auto answer = client.transport().send(ApiRequest{.path = "/auth/logout",
                                                     .token = loaded->session->token,
                                                     .body = std::nullopt,
                                                     .method = ApiMethod::post});
    // Only logged: the local session is removed even when the server cannot be reached. The status
    // of an answer that does arrive is not looked at.
    if (!answer)
      base::log::warn(kLogTarget, "sign-out on the server failed: {}", answer.error().localized_message());
  }
  // The device id and secret key are kept; only the session goes.
  return client.save_stored_auth(
      StoredAuth{.device_id = loaded->device_id, .secret_key = loaded->secret_key, .session = std::nullopt});
}

// The flag in DeletionFailure tells the caller which side of the deletion failed: false while the
// account still stands as far as this program knows, true once the service has confirmed the
// deletion and only the local clean-up failed.
std::expected<void, DeletionFailure> delete_account(AuthClient& client) {
  const auto before = [](AuthError error) {
    return std::unexpected(DeletionFailure{std::move(error), false});
  };
  client.cancel_pending_sign_in();
  auto token = client.valid_session_token();
  if (!token) return before(std::move(token).error());
  // Success with an empty token means nobody is signed in, which is an error here, since there is
  // no account to name.
  if (!*token) return before(AuthError::signed_out());
  auto answer = client.transport().send(ApiRequest{
      .path = "/me", .token = std::move(**token), .body = std::nullopt, .method = ApiMethod::delete_});
  if (!answer) return before(std::move(answer).error());
  if (!is_success_status(answer->status)) return before(api_error_text(*answer));

  // From here the account is gone on the service; a local failure must not leave it in use.
  const auto after = [&](AuthError error) {
    client.forget_session_in_memory();
    return std::unexpected(DeletionFailure{std::move(error), true});
  };
  auto loaded = client.load_stored_auth();
  if (!loaded) return after(std::move(loaded).error());
  if (!*loaded) return {};
  auto saved = client.save_stored_auth(StoredAuth{
      .device_id = (*loaded)->device_id, .secret_key = (*loaded)->secret_key, .session = std::nullopt});
  if (!saved) return after(std::move(saved).error());
  return {};
}

AuthResult<std::vector<std::string>> list_providers(AuthClient& client) {
  MENDLY_TRY(
      const auto answer,
      client.transport().send(ApiRequest{
          .path = "/auth/providers", .token = std::nullopt, .body = std::nullopt, .method = ApiMethod::get}));
  if (!is_success_status(answer.status)) return std::unexpected(api_error_text(answer));
  std::vector<std::string> providers;
  // An answer of an unexpected shape gives an empty list, not an error; only a failed request or
  // status is one.
  if (!answer.body.is_object()) return providers;
  const auto it = answer.body.find("providers");
  if (it == answer.body.end() || !it->is_array()) return providers;
  for (const auto& element : *it) {
    if (!element.is_string()) continue;
    const auto& name = element.get_ref<const std::string&>();
    // Names outside these three are dropped. The service's order is kept.
    if (name == "apple" || name == "google" || name == "microsoft") providers.push_back(name);
  }
  return providers;
}

AuthResult<nlohmann::json> list_identities(AuthClient& client) {
  MENDLY_TRY(auto answer, client.signed_in_request(ApiMethod::get, "/me/identities"));
  if (!is_success_status(answer.status)) return std::unexpected(api_error_text(answer));
  return std::move(answer.body);
}

AuthResult<void> remove_identity(AuthClient& client, std::string_view id) {
  // Parsed before it becomes part of the path, so only hex digits and hyphens can reach it. Text
  // that is no UUID is refused without a request, with the same kind of error a server answer
  // gives.
  const auto uuid = parse_identity_id(base::text::trim_text(id));
  if (!uuid)
    return std::unexpected(
        AuthError::server("bad_identity", std::string{ui_texts().sign_in_way_unknown}, 400));
  MENDLY_TRY(const auto answer, client.signed_in_request(ApiMethod::delete_, "/me/identities/" + *uuid));
  if (!is_success_status(answer.status)) return std::unexpected(api_error_text(answer));
  return {};
}

// Accepts four spellings of a UUID: 36 characters with hyphens, 32 bare hex digits, the hyphenated
// form in braces (38) and the same after "urn:uuid:" (9 + 36 = 45). The last two are cut down to
// 36 and then checked like the first. The result is lowercase with hyphens.
std::optional<std::string> parse_identity_id(std::string_view text) {
  if (text.size() == 45 && base::text::equals_ignore_ascii_case(text.substr(0, 9), "urn:uuid:")) {
    text.remove_prefix(9);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  std::string hex;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
      // Refuses both a missing hyphen at one of the four places and a hyphen anywhere else.
      if (hyphen_place != (text[i] == '-')) return std::nullopt;
      if (!hyphen_place) hex.push_back(text[i]);
    }
  } else if (text.size() == 32) {
    hex = std::string{text};
  } else {
    return std::nullopt;
  }
  for (char& c : hex) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return std::nullopt;
    c = base::text::ascii_to_lower(c);
  }
  // Both paths arrive here with exactly 32 digits, regrouped as 8-4-4-4-12.
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                     hex.substr(16, 4), hex.substr(20));
}

}  // namespace mendly::app::core::auth
