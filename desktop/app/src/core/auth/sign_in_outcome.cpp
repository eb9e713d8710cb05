/*
 * Turns the result of a sign-in into text, either a JSON object or a short phrase. Both forms
 * visit the outcome variant with a lambda for each alternative, so adding an alternative means
 * extending both. An AuthError enters the same path as the Failed alternative.
 */
#include "mendly/app/core/auth/sign_in_outcome.h"

#include <fmt/format.h>

#include "mendly/base/json_writer.h"
#include "mendly/base/overloaded.h"
#include "mendly/base/text.h"

namespace mendly::app::core::auth {
std::string write_sign_in_outcome(const SignInOutcome& outcome) {
  base::json::ObjectWriter writer;
  std::visit(
      base::Overloaded{
          [&](const outcome::SignedIn& o) {
            // The "outcome" field is the tag a reader must look at first, since the other fields
            // depend on it.
            writer.field("outcome", "signed_in").field("email", o.email).field("device_id", o.device_id);
          },
          [&](const outcome::EmailNeeded& o) {
            writer.field("outcome", "email_needed").field("provider", o.provider);
            // A missing address is written as null instead of being left out, so the object has
            // the same fields either way.
            writer.field("email", o.email ? nlohmann::json(*o.email) : nlohmann::json(nullptr));
          },
          [&](const outcome::CodeInvalid&) { writer.field("outcome", "code_invalid"); },
          [&](const outcome::Linked& o) { writer.field("outcome", "linked").field("identity", o.identity); },
          [&](const outcome::Cancelled&) { writer.field("outcome", "cancelled"); },
          [&](const outcome::TimedOut&) { writer.field("outcome", "timed_out"); },
          [&](const outcome::Failed& o) {
            writer.field("outcome", "failed").field("code", o.code).field("message", o.message);
          },
      },
      outcome);
  return std::move(writer).finish();
}

SignInOutcome sign_in_failed_outcome(const AuthError& error) {
  return outcome::Failed{.code = error.error_code(), .message = error.localized_message()};
}

// Leaves out the email, the device id and the error message; a failure shows its code alone, so
// the code "no_sign_in" gives "failed (no_sign_in)".
std::string sign_in_outcome_text(const SignInOutcome& outcome) {
  return std::visit(base::Overloaded{
                        [](const outcome::SignedIn&) { return std::string{"signed in"}; },
                        [](const outcome::EmailNeeded&) { return std::string{"email needed"}; },
                        [](const outcome::CodeInvalid&) { return std::string{"email code wrong"}; },
                        [](const outcome::Linked&) { return std::string{"linked"}; },
                        [](const outcome::Cancelled&) { return std::string{"cancelled"}; },
                        [](const outcome::TimedOut&) { return std::string{"timed out"}; },
                        [](const outcome::Failed& o) { return fmt::format("failed ({})", o.code); },
                    },
                    outcome);
}

std::optional<std::string> trim_lowercase_opt(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return base::text::to_lowercase(base::text::trim_text(*text));
}

}  // namespace mendly::app::core::auth
