#pragma once
// Completing a browser sign-in: the browser's one-time code becomes a session on this device
// (redeemed with a proof signed by the device key), or a linked identity when the sign-in links
// a further provider to the signed-in account.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "mendly/app/core/auth/auth_client.h"
#include "mendly/app/core/auth/sign_in_outcome.h"

namespace mendly::app::core::auth {

// What auth_oauth_continue adds to a redeem; the waiter passes both absent.
struct RedeemExtras {
  std::optional<std::string> email;
  std::optional<std::string> email_code;
};

namespace step {
// Nothing to report: the attempt is gone, or was cancelled or replaced while the service answered.
struct Ended {};
// The service could not be reached or failed on its side; the code stays kept.
struct Waiting {
  AuthError error;
};
struct Done {
  SignInOutcome outcome;
};
}  // namespace step

using SignInStepResult = std::variant<step::Ended, step::Waiting, step::Done>;

[[nodiscard]] SignInStepResult complete_sign_in(AuthClient& client, std::uint64_t attempt_id,
                                                const std::string& code, const RedeemExtras& extras);

}  // namespace mendly::app::core::auth
