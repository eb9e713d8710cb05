#pragma once
// SignInOutcome: how a sign-in step ended, as the windows see it (the payload of event
// "sign_in" and the answer of auth_oauth_continue). Its JSON form is one object: "outcome" with
// the variant's tag first, then the variant's fields in their declared order.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "mendly/app/core/auth/auth_error.h"

namespace mendly::app::core::auth {

namespace outcome {
struct SignedIn {
  std::string email;
  std::string device_id;
  friend bool operator==(const SignedIn&, const SignedIn&) = default;
};
struct EmailNeeded {
  std::string provider;
  std::optional<std::string> email;
  friend bool operator==(const EmailNeeded&, const EmailNeeded&) = default;
};
struct CodeInvalid {
  friend bool operator==(const CodeInvalid&, const CodeInvalid&) = default;
};
struct Linked {
  nlohmann::json identity;
  friend bool operator==(const Linked&, const Linked&) = default;
};
struct Cancelled {
  friend bool operator==(const Cancelled&, const Cancelled&) = default;
};
struct TimedOut {
  friend bool operator==(const TimedOut&, const TimedOut&) = default;
};
struct Failed {
  std::string code;
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
}  // namespace outcome

using SignInOutcome = std::variant<outcome::SignedIn, outcome::EmailNeeded, outcome::CodeInvalid,
                                   outcome::Linked, outcome::Cancelled, outcome::TimedOut, outcome::Failed>;

[[nodiscard]] inline bool is_signed_in(const SignInOutcome& outcome) {
  return std::holds_alternative<outcome::SignedIn>(outcome);
}

// {"outcome":"signed_in","email":…,"device_id":…}, {"outcome":"email_needed","provider":…,
// "email":… or null}, {"outcome":"failed","code":…,"message":…}, and so on.
[[nodiscard]] std::string write_sign_in_outcome(const SignInOutcome& outcome);

// The failed outcome with the error's code and its message in the current UI language.
[[nodiscard]] SignInOutcome sign_in_failed_outcome(const AuthError& error);

// "signed in", "email needed", "email code wrong", "linked", "cancelled", "timed out",
// "failed (<code>)": for log lines, never with an address or a code of the user's.
[[nodiscard]] std::string sign_in_outcome_text(const SignInOutcome& outcome);

// White space trimmed from both ends and Unicode lower-casing; absent stays absent.
[[nodiscard]] std::optional<std::string> trim_lowercase_opt(const std::optional<std::string>& text);

}  // namespace mendly::app::core::auth
