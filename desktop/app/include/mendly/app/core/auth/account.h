#pragma once
// Account operations on the AuthClient alone: sign-out, account deletion, the providers the
// service offers, and the identities linked to the account. The commands around them (ending
// the problem, stopping the connection, wiping the history) live with the command bodies.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/core/auth/auth_client.h"

namespace mendly::app::core::auth {

// Cancels a browser sign-in, ends the session on the service (its answer, or its absence, does
// not matter) and keeps the device identity without a session.
[[nodiscard]] AuthResult<void> sign_out(AuthClient& client);

// How a deletion failed: before the service deleted the account, or after (the credential store
// could not drop the session), when the device must still forget the account.
struct DeletionFailure {
  AuthError error;
  bool account_deleted = false;
};

[[nodiscard]] std::expected<void, DeletionFailure> delete_account(AuthClient& client);

// "apple", "google" and "microsoft" as the service lists them; anything else is skipped.
[[nodiscard]] AuthResult<std::vector<std::string>> list_providers(AuthClient& client);

// The service's body, passed on as it stands.
[[nodiscard]] AuthResult<nlohmann::json> list_identities(AuthClient& client);

// The id after trimming, in any of the four UUID text forms; Server "bad_identity" otherwise.
[[nodiscard]] AuthResult<void> remove_identity(AuthClient& client, std::string_view id);

// The hyphenated lower-case form of a UUID given as 32 hex digits, hyphenated, in braces or
// after "urn:uuid:"; none for anything else.
[[nodiscard]] std::optional<std::string> parse_identity_id(std::string_view text);

}  // namespace mendly::app::core::auth
