#pragma once
// The pieces of a browser sign-in that do not depend on the listener's life: the proof key and
// state, the check of the provider's page before it is opened, the reading of the browser's
// return into an outcome, and the small page the browser shows at the end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mendly/app/core/auth/auth_error.h"
#include "mendly/app/core/web_url.h"

namespace mendly::app::core::auth {

// The hosts whose sign-in pages may be opened; the service hands out pages on these only.
inline constexpr std::string_view kAppleSignInHost = "appleid.apple.com";
inline constexpr std::string_view kGoogleSignInHost = "accounts.google.com";
inline constexpr std::string_view kMicrosoftSignInHost = "login.microsoftonline.com";

// Values of the "code", "state" and "error" members longer than this are skipped.
inline constexpr std::size_t kMaxCallbackValueBytes = 256;

namespace callback {
struct Code {
  std::string code;
  friend bool operator==(const Code&, const Code&) = default;
};
struct Error {
  std::string error;
  friend bool operator==(const Error&, const Error&) = default;
};
struct Nothing {
  friend bool operator==(const Nothing&, const Nothing&) = default;
};
}  // namespace callback

using CallbackOutcome = std::variant<callback::Code, callback::Error, callback::Nothing>;

struct CallbackReply {
  std::uint16_t status = 404;  // 200, 400 or 404
  std::string page;
  CallbackOutcome outcome = callback::Nothing{};
};

// n random bytes in URL-safe Base64 without padding (43 characters for 32).
[[nodiscard]] AuthResult<std::string> random_url_token(std::size_t count);

// The S256 challenge of a verifier: SHA-256 of its text in URL-safe Base64 without padding.
[[nodiscard]] std::string code_challenge(std::string_view verifier);

// The parsed page when the text is an https page of one of the three sign-in hosts, without a
// port, a user name or a password.
[[nodiscard]] std::optional<WebUrl> is_sign_in_page(std::string_view text);

// Checks the page and opens it through `opener`; the error is a text for the log.
[[nodiscard]] std::expected<void, std::string> open_sign_in_page(UrlOpener& opener, std::string_view text);

// Reads the browser's request (its bytes as received) against the attempt's state.
[[nodiscard]] CallbackReply sign_in_result_page(std::string_view request, std::string_view expected_state);

// The one-line HTML page in the current UI language.
[[nodiscard]] std::string result_page_html(std::string_view title, std::string_view text);

// "Sign-in with Google didn't work. ..." in the current UI language.
[[nodiscard]] std::string provider_sign_in_failed_text(std::string_view provider);

// Server "no_sign_in", 409, "No sign-in is waiting. Start again.".
[[nodiscard]] AuthError sign_in_not_waiting_error();

}  // namespace mendly::app::core::auth
