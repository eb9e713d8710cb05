#pragma once
// AuthError: the one error of every sign-in and account step. Its code is stable English
// snake_case; its message is made in the current UI language each time it is asked for, so a
// stored error follows a later change of language.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace mendly::app::core::auth {

inline constexpr std::string_view kLogTarget = "mendly_desktop_lib::core::auth";

// The reason phrases a Network error carries, kept in English; the message shows the
// localized counterpart.
inline constexpr std::string_view kReasonTimedOut = "timed out";
inline constexpr std::string_view kReasonNoConnection = "no connection";
inline constexpr std::string_view kReasonRequestFailed = "request failed";

struct AuthError {
  enum class Kind { keychain, network, server, signed_out, crypto, listener };

  Kind kind = Kind::server;
  std::string detail;        // keychain, crypto: the facility's description; network: the reason
  std::string code;          // server: the service's code, empty when it named none
  std::string message;       // server: the message, shown as it is
  std::uint16_t status = 0;  // server: the HTTP status

  [[nodiscard]] static AuthError keychain(std::string detail);
  [[nodiscard]] static AuthError network(std::string_view reason);
  [[nodiscard]] static AuthError server(std::string code, std::string message, std::uint16_t status);
  [[nodiscard]] static AuthError signed_out();
  [[nodiscard]] static AuthError crypto(std::string detail);
  [[nodiscard]] static AuthError listener();

  // "keychain", "network", the server's code (or "server"), "signed_out", "crypto", "listener".
  [[nodiscard]] std::string error_code() const;
  // The text the user sees, in the current UI language.
  [[nodiscard]] std::string localized_message() const;

  friend bool operator==(const AuthError&, const AuthError&) = default;
};

template <typename T>
using AuthResult = std::expected<T, AuthError>;

}  // namespace mendly::app::core::auth
