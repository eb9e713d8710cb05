/*
 * Builds the sign-in errors and turns them into a short code for programs and a text for the user.
 * Each factory fills only the fields its kind needs, and the two readers choose by kind which of
 * those fields to use.
 */
#include "mendly/app/core/auth/auth_error.h"

#include <utility>

#include "mendly/app/core/ui_texts.h"

namespace mendly::app::core::auth {

AuthError AuthError::keychain(std::string detail) {
  return AuthError{.kind = Kind::keychain, .detail = std::move(detail)};
}

AuthError AuthError::network(std::string_view reason) {
  return AuthError{.kind = Kind::network, .detail = std::string{reason}};
}

// Code and message come from the caller as they are; the message is later shown unchanged, without
// translation.
AuthError AuthError::server(std::string code, std::string message, std::uint16_t status) {
  return AuthError{
      .kind = Kind::server, .code = std::move(code), .message = std::move(message), .status = status};
}

AuthError AuthError::signed_out() {
  return AuthError{.kind = Kind::signed_out};
}

AuthError AuthError::crypto(std::string detail) {
  return AuthError{.kind = Kind::crypto, .detail = std::move(detail)};
}

AuthError AuthError::listener() {
  return AuthError{.kind = Kind::listener};
}

std::string AuthError::error_code() const {
  switch (kind) {
    case Kind::keychain:
      return "keychain";
    case Kind::network:
      return "network";
    case Kind::server:
      // The service's own code wins: "code_invalid" stays "code_invalid", while an empty code
      // becomes "server".
      return code.empty() ? std::string{"server"} : code;
    case Kind::signed_out:
      return "signed_out";
    case Kind::crypto:
      return "crypto";
    case Kind::listener:
      return "listener";
  }
  return "server";
}

std::string AuthError::localized_message() const {
  const UiTexts& texts = ui_texts();
  switch (kind) {
    case Kind::keychain:
      return fill_text(texts.keychain_error, {detail});
    case Kind::network: {
      std::string reason = detail;
      // The known reasons are fixed markers, translated only here when the text is built; any
      // other detail is shown as it stands.
      if (detail == kReasonTimedOut)
        reason = std::string{texts.reason_timed_out};
      else if (detail == kReasonNoConnection)
        reason = std::string{texts.reason_no_connection};
      else if (detail == kReasonRequestFailed)
        reason = std::string{texts.reason_request_failed};
      return fill_text(texts.server_unreachable, {reason});
    }
    case Kind::server:
      return message;
    case Kind::signed_out:
      return std::string{texts.sign_in_again};
    case Kind::crypto:
      return fill_text(texts.device_key_broken, {detail});
    case Kind::listener:
      return std::string{texts.browser_not_ready};
  }
  // Reached only if kind holds none of the listed values; running off the end without a return
  // would be undefined behaviour.
  return message;
}

}  // namespace mendly::app::core::auth
