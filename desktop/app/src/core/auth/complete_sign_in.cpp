/*
 * Turns a code from the provider into a finished sign-in or a linked identity. complete_sign_in
 * works on a copy of the pending sign-in, sends the matching request, and lets keeps_code decide
 * whether the pending entry stays for another try or is taken. Only then is a successful answer
 * parsed into an outcome. If the entry vanished during the request, the result is dropped and a
 * session the service may have opened is ended again.
 */
#include "mendly/app/core/auth/complete_sign_in.h"

#include <fmt/format.h>

#include "mendly/base/crypto.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"

namespace mendly::app::core::auth {
namespace {

// What the request to the service came to, before the pending sign-in is kept or taken.
struct Answered {
  ApiAnswer answer;  // a 200 to take up
};
using RequestResult = std::variant<Answered, SignInOutcome, AuthError>;

// Gives an empty string when the body is no object or "error" is no string, so the comparisons in
// redeem_code simply fail.
std::string top_level_error_complete_sign_in(const ApiAnswer& answer) {
  if (!answer.body.is_object()) return {};
  const auto it = answer.body.find("error");
  return it != answer.body.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// Runs under the existing session, so it needs no device signature. It never yields Answered:
// success is already a finished outcome and there is no new session to take up.
RequestResult link_identity(AuthClient& client, const PendingSignInCopy& copy, const std::string& code) {
  auto answer =
      client.signed_in_request(ApiMethod::post, "/me/identities",
                               nlohmann::json{{"code", code}, {"code_verifier", copy.code_verifier}});
  if (!answer) return std::move(answer).error();
  if (!is_success_status(answer->status)) return api_error_text(*answer);
  return SignInOutcome{outcome::Linked{.identity = std::move(answer->body)}};
}

// Signs the code with the device key, redeems it, and sorts the answer into a session to take up,
// a question for the user, or an error.
RequestResult redeem_code(AuthClient& client, const PendingSignInCopy& copy, const std::string& code,
                          const RedeemExtras& extras) {
  auto identity = client.ensure_device_identity();
  if (!identity) return std::move(identity).error();
  nlohmann::json body;
  {
    // The inner scope ends before the request is sent, so the key is not held during the network
    // call.
    auto key = device_signing_key(*identity);
    if (!key) return std::move(key).error();
    // The signature covers exactly these bytes, so the order label, code, device id and the
    // newlines between them must not change on one side alone.
    std::string proof = fmt::format("{}\n{}\n{}", kSignInLabel, code, identity->device_id);
    std::string signature = base::crypto::base64_encode(key->sign(proof));
    body =
        nlohmann::json{{"code", code},
                       {"code_verifier", copy.code_verifier},
                       {"device", sign_in_device_fields(identity->device_id, key->public_key(), copy.device)},
                       {"signature", signature}};
    // Wiping has to wait until the body holds its own copy of the signature.
    base::crypto::secure_zero(proof);
    base::crypto::secure_zero(signature);
  }  // the key copy's secret half is wiped here, on every path
  if (extras.email) body["email"] = std::string{base::text::trim_text(*extras.email)};
  if (extras.email_code) body["email_code"] = std::string{base::text::trim_text(*extras.email_code)};

  auto answer = client.transport().send(api_request("/auth/oauth/redeem", std::move(body)));
  if (!answer) return std::move(answer).error();
  // Read before the next line moves the answer away.
  const std::string error = top_level_error_complete_sign_in(*answer);
  // Exactly 200 counts here; another 2xx status falls through to the error at the end.
  if (answer->status == 200) return Answered{std::move(*answer)};
  // The same answer without an email code in the request is an ordinary error, as the user typed
  // nothing that could be wrong.
  if (answer->status == 401 && error == "email_code_invalid" && extras.email_code) {
    return SignInOutcome{outcome::CodeInvalid{}};
  }
  if (answer->status == 409 && error == "email_needed") {
    std::optional<std::string> email;
    // The body is known to be an object, since the error text was found in it. An address that
    // comes out empty is treated as none given.
    if (const auto it = answer->body.find("email"); it != answer->body.end() && it->is_string()) {
      email = trim_lowercase_opt(it->get<std::string>());
      if (email && email->empty()) email.reset();
    }
    return SignInOutcome{outcome::EmailNeeded{.provider = copy.provider, .email = std::move(email)}};
  }
  return api_error_text(*answer);
}

// True where the same code may still work later. A network error, 429 or 503 keeps it, and so do
// the two outcomes that ask the user for more; a 400, a linked identity or a 200 answer does not.
bool keeps_code(const RequestResult& result) {
  if (const auto* error = std::get_if<AuthError>(&result)) {
    return error->kind == AuthError::Kind::network ||
           (error->kind == AuthError::Kind::server && (error->status == 429 || error->status >= 500));
  }
  if (const auto* outcome = std::get_if<SignInOutcome>(&result)) {
    return std::holds_alternative<outcome::EmailNeeded>(*outcome) ||
           std::holds_alternative<outcome::CodeInvalid>(*outcome);
  }
  return false;
}

// A session the service made for a sign-in that was cancelled meanwhile is ended again.
void end_orphaned_session(AuthClient& client, const RequestResult& result) {
  // Acts only on a 200 answer with a non-empty token; for other results there is no session to
  // end.
  const auto* answered = std::get_if<Answered>(&result);
  if (answered == nullptr || !answered->answer.body.is_object()) return;
  const auto it = answered->answer.body.find("token");
  if (it == answered->answer.body.end() || !it->is_string() || it->get<std::string>().empty()) return;
  // Uses the token from the answer itself, as it was never taken up by the client. A failure is
  // only logged, because the caller has already given up the sign-in.
  auto ended = client.transport().send(ApiRequest{.path = "/auth/logout",
                                                  .token = it->get<std::string>(),
                                                  .body = std::nullopt,
                                                  .method = ApiMethod::post});
  if (!ended) {
    base::log::warn(kLogTarget, "could not end the session of a cancelled sign-in: {}",
                    ended.error().localized_message());
  }
}

}  // namespace

// Returns Ended when the attempt is gone, Waiting when the code was kept after an error, and Done
// with an outcome otherwise. It blocks for the network call.
SignInStepResult complete_sign_in(AuthClient& client, std::uint64_t attempt_id, const std::string& code,
                                  const RedeemExtras& extras) {
  // A copy lets the pending sign-in be cancelled or replaced while the request is under way.
  const auto copy = client.pending_sign_in_copy(attempt_id);
  if (!copy) return step::Ended{};

  RequestResult result =
      copy->linking ? link_identity(client, *copy, code) : redeem_code(client, *copy, code, extras);

  // Settled before the answer is parsed, so a session is not taken up for an attempt that was
  // cancelled meanwhile.
  const bool still_there =
      keeps_code(result) ? client.keep_oauth_code(attempt_id, code) : client.take_pending_sign_in(attempt_id);
  if (!still_there) {
    base::log::info(kLogTarget, "sign-in with {}: ended while the server answered; nothing is kept",
                    copy->provider);
    end_orphaned_session(client, result);
    return step::Ended{};
  }

  SignInOutcome outcome = outcome::Cancelled{};
  if (auto* error = std::get_if<AuthError>(&result)) {
    // Besides network errors this covers 429 and 5xx answers. The pending entry stays, and the
    // caller chooses between another try and taking it, as the browser waiter does.
    if (keeps_code(result)) {
      base::log::info(kLogTarget, "sign-in with {}: the server could not be reached ({}); the code waits",
                      copy->provider, error->localized_message());
      return step::Waiting{std::move(*error)};
    }
    outcome = sign_in_failed_outcome(*error);
  } else if (auto* answered = std::get_if<Answered>(&result)) {
    // The pending sign-in is already taken here, so a failure from now on is final and becomes a
    // Failed outcome.
    auto identity = client.ensure_device_identity();
    if (!identity) {
      outcome = sign_in_failed_outcome(identity.error());
    } else if (auto signed_in = parse_sign_in_answer(client, *identity, answered->answer.body); !signed_in) {
      outcome = sign_in_failed_outcome(signed_in.error());
    } else {
      outcome = outcome::SignedIn{.email = std::move(signed_in->email),
                                  .device_id = std::move(signed_in->device_id)};
    }
  } else {
    // EmailNeeded and CodeInvalid also come back as Done, yet their code was kept above, so a
    // later call can add the missing extras.
    outcome = std::move(std::get<SignInOutcome>(result));
  }
  base::log::info(kLogTarget, "sign-in with {}: {}", copy->provider, sign_in_outcome_text(outcome));
  return step::Done{std::move(outcome)};
}

}  // namespace mendly::app::core::auth
