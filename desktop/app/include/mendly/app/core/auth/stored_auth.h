#pragma once
// StoredAuth: this installation's device identity and, while someone is signed in, the session;
// kept as one compact JSON text in the Credential Manager.
//
//   {"device_id":"…","secret_key":"…","session":null | {"email":"…","token":"…","expires_at":"…"}}
//
// Written with the keys in that order; read with the keys in any order, unknown keys ignored,
// "session" optional. A record that cannot be read is reported without any of its text, since
// the text holds the device key and the token.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mendly::app::core::auth {

struct Session {
  std::string email;
  std::string token;
  std::string expires_at;  // RFC 3339, exactly as the service sent it

  friend bool operator==(const Session&, const Session&) = default;
};

struct StoredAuth {
  std::string device_id;   // version-4 UUID, lower-case, hyphenated
  std::string secret_key;  // the 32-byte Ed25519 seed in padded standard Base64
  std::optional<Session> session;

  friend bool operator==(const StoredAuth&, const StoredAuth&) = default;
};

[[nodiscard]] std::string stored_auth_text(const StoredAuth& record);

// The error is a description that quotes nothing of the text: a position, or the key at fault.
[[nodiscard]] std::expected<StoredAuth, std::string> read_stored_auth(std::string_view text);

}  // namespace mendly::app::core::auth
