/*
 * Runs a browser sign-in from the first request to the reported outcome. start_oauth_sign_in
 * registers a pending sign-in in the client, opens a loopback listener, asks the service for the
 * provider's page and returns that page's address. The listener moves to a detached thread, which
 * blocks until the browser comes back, redeems the code through complete_sign_in and reports
 * through the notifier. The attempt id ties both halves to the pending sign-in: a side that finds
 * it gone reports nothing more.
 */
#include "mendly/app/core/auth/browser_sign_in.h"

#include <thread>

#include "callback_listener.h"
#include "mendly/app/core/auth/complete_sign_in.h"
#include "mendly/app/core/auth/sign_in_pages.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/base/log.h"
#include "mendly/base/overloaded.h"

namespace mendly::app::core::auth {
namespace {

// Owns or shares everything the waiter uses, because start_oauth_sign_in returns while the thread
// is still running.
struct WaiterInputs {
  std::unique_ptr<CallbackListener> listener;
  std::chrono::milliseconds read_limit{0};
  std::string provider;
  std::string state;
  std::shared_ptr<AuthClient> client;
  CancelReceiver cancel;
  std::shared_ptr<SignInNotifier> notifier;
  std::uint64_t attempt_id = 0;
};

// Maps each way the wait can end to at most one reported outcome. The plain client reference stays
// valid because inputs holds a shared pointer until the function returns.
void wait_for_oauth_callback(WaiterInputs inputs) {
  AuthClient& client = *inputs.client;
  const WaitEnd end =
      inputs.listener->wait(inputs.state, client.browser_wait_limit(), inputs.read_limit, inputs.cancel);
  // The port is closed already; responders still writing finish on their own.
  const std::string& provider = inputs.provider;
  // The Done branch below emits without this helper, since complete_sign_in has logged that
  // outcome already.
  const auto report = [&](const SignInOutcome& outcome) {
    base::log::info(kLogTarget, "sign-in with {}: {}", provider, sign_in_outcome_text(outcome));
    inputs.notifier->emit_sign_in_outcome(outcome);
  };
  std::visit(
      base::Overloaded{
          [&](const callback::Code& code) {
            inputs.notifier->show_main_window();
            const SignInStepResult result =
                complete_sign_in(client, inputs.attempt_id, code.code, RedeemExtras{});
            // step::Ended matches neither branch: the pending sign-in went away while the code was
            // being redeemed, so nothing is emitted.
            if (const auto* done = std::get_if<step::Done>(&result)) {
              inputs.notifier->emit_sign_in_outcome(done->outcome);
            } else if (const auto* waiting = std::get_if<step::Waiting>(&result)) {
              // The waiter does not keep the attempt for another try.
              if (client.take_pending_sign_in(inputs.attempt_id))
                report(sign_in_failed_outcome(waiting->error));
            }
          },
          [&](const callback::Error& error) {
            inputs.notifier->show_main_window();
            // Taking the pending sign-in decides who reports. False means that this attempt was
            // settled elsewhere, and a second outcome must not follow.
            if (!client.take_pending_sign_in(inputs.attempt_id)) return;
            // The error text "cancelled" is an ordinary end. Another text, say "access_denied",
            // becomes Failed with that text as its code.
            if (error.error == "cancelled") {
              report(outcome::Cancelled{});
            } else {
              report(outcome::Failed{.code = error.error, .message = provider_sign_in_failed_text(provider)});
            }
          },
          [&](const wait_end::TimedOut&) {
            // Unlike the two browser returns above, a time-out does not bring the main window
            // forward.
            if (!client.take_pending_sign_in(inputs.attempt_id)) return;
            base::log::info(kLogTarget, "sign-in with {}: timed out", provider);
            inputs.notifier->emit_sign_in_outcome(outcome::TimedOut{});
          },
          [](const wait_end::Cancelled&) {
            // Whoever cancelled has dealt with the pending sign-in.
          },
      },
      end);
}

// Runs the waiter on a thread of its own; nothing waits for it but the client's task count.
[[nodiscard]] bool launch_waiter(WaiterInputs inputs) {
  // Fetched before inputs is moved away, and held by the thread separately so that it outlives the
  // client reference.
  const std::shared_ptr<TaskCounter> tasks = inputs.client->task_counter();
  // Counted before the thread exists, so the count already covers the waiter while it starts up.
  // Each started() needs exactly one finished(), from the thread or from the catch below.
  tasks->started();
  try {
    // The lambda is mutable because it moves its captured inputs out; a const capture could not
    // give up the listener.
    std::thread([inputs = std::move(inputs), tasks]() mutable {
      {
        WaiterInputs owned = std::move(inputs);
        wait_for_oauth_callback(std::move(owned));
      }  // the listener and the client's reference go before the count drops
      tasks->finished();
    }).detach();
  } catch (const std::system_error&) {
    // The thread never ran, so its own finished() will not come. Unwinding has destroyed the
    // captured inputs and with them the listener.
    tasks->finished();
    return false;
  }
  return true;
}

}  // namespace

// Has three results: a started sign-in, an error, or an empty optional when the attempt was
// cancelled before the browser could be waited for. The request to the service runs on the calling
// thread, so the call blocks for that long.
AuthResult<std::optional<StartedSignIn>> start_oauth_sign_in(const std::shared_ptr<AuthClient>& client,
                                                             std::shared_ptr<SignInNotifier> notifier,
                                                             const DeviceFacts& device,
                                                             std::string_view provider,
                                                             SignInPurpose purpose) {
  // Checked before anything is registered, so an unknown provider leaves an earlier pending
  // sign-in untouched.
  if (provider != "microsoft" && provider != "google" && provider != "apple") {
    return std::unexpected(
        AuthError::server("unknown_provider", std::string{ui_texts().sign_in_way_unavailable}, 400));
  }
  MENDLY_TRY(auto verifier, random_url_token(32));
  // The start request carries only the challenge; the verifier stays in the pending sign-in until
  // the code is redeemed.
  const std::string challenge = code_challenge(verifier);
  auto [cancel_sender, cancel_receiver] = make_cancel_signal();
  const std::uint64_t attempt_id = client->next_attempt_id();
  const bool linking = purpose == SignInPurpose::link_identity;
  // Registered before the network call, so that a cancel arriving during the request finds
  // something to cancel. Each later step checks whether the entry is still there.
  client->replace_pending_sign_in(PendingSignIn{.attempt_id = attempt_id,
                                                .provider = std::string{provider},
                                                .linking = linking,
                                                .code_verifier = verifier,
                                                .device = device,
                                                .url = std::nullopt,
                                                .kept_code = std::nullopt,
                                                .cancel = std::move(cancel_sender)});

  const auto cancelled_meanwhile = [&] {
    base::log::info(kLogTarget, "sign-in with {}: cancelled before the server answered", provider);
    return std::optional<StartedSignIn>{};
  };

  std::unique_ptr<CallbackListener> listener;
  std::string state;
  // The steps that can fail sit in one lambda, because MENDLY_TRY returns from the enclosing
  // function. Here that is the lambda, so every failure reaches the clean-up below instead of
  // leaving the pending sign-in behind.
  auto prepared = [&]() -> AuthResult<std::string> {
    std::optional<std::string> bearer;
    // Linking adds an identity to an existing session, so it needs a session token; a plain
    // sign-in sends none.
    if (linking) {
      MENDLY_TRY(auto token, client->valid_session_token());
      if (!token) return std::unexpected(AuthError::signed_out());
      bearer = std::move(*token);
    }
    MENDLY_TRY(const auto identity, client->ensure_device_identity());
    MENDLY_TRY(state, random_url_token(32));
    // The listener has to be open before the request, because its port is part of the body.
    auto opened = CallbackListener::open();
    if (!opened) {
      base::log::warn(kLogTarget, "could not listen for the browser: {}", opened.error());
      return std::unexpected(AuthError::listener());
    }
    listener = std::move(*opened);
    const std::uint16_t port = listener->port();
    nlohmann::json body = {{"code_challenge", challenge},
                           {"device_id", identity.device_id},
                           {"port", port},
                           {"provider", std::string{provider}},
                           {"state", state}};
    MENDLY_TRY(const auto answer, client->transport().send(ApiRequest{.path = "/auth/oauth/start",
                                                                      .token = bearer,
                                                                      .body = std::move(body),
                                                                      .method = ApiMethod::post}));
    if (!is_success_status(answer.status)) return std::unexpected(api_error_text(answer));
    MENDLY_TRY(const auto url, answer_string_at(answer.body, "/url"));
    // The caller gets the address as the check returns it, not the raw string from the answer. The
    // error carries status 200 because the exchange itself succeeded.
    const auto page = is_sign_in_page(url);
    if (!page) {
      return std::unexpected(
          AuthError::server("bad_response", std::string{ui_texts().not_a_sign_in_page}, 200));
    }
    return page->href;
  }();

  // The listener is closed first. If the pending sign-in is gone by then, the caller gets the
  // empty result rather than an error for an attempt that was already given up.
  if (!prepared) {
    listener.reset();
    if (!client->take_pending_sign_in(attempt_id)) return cancelled_meanwhile();
    return std::unexpected(std::move(prepared).error());
  }
  // Storing the address doubles as the last check for a cancel before the waiter starts.
  if (!client->set_pending_sign_in_url(attempt_id, *prepared)) {
    listener.reset();
    return cancelled_meanwhile();
  }
  // The port is read here because the next statement moves the listener away.
  base::log::info(kLogTarget, "sign-in with {}: waiting for the browser on port {}", provider,
                  listener->port());
  const bool launched = launch_waiter(WaiterInputs{.listener = std::move(listener),
                                                   .read_limit = client->limits().request_read_limit,
                                                   .provider = std::string{provider},
                                                   .state = std::move(state),
                                                   .client = client,
                                                   .cancel = std::move(cancel_receiver),
                                                   .notifier = std::move(notifier),
                                                   .attempt_id = attempt_id});
  // No waiter exists to settle the attempt, so it is taken back here.
  if (!launched) {
    base::log::warn(kLogTarget, "could not start waiting for the browser");
    if (!client->take_pending_sign_in(attempt_id)) return cancelled_meanwhile();
    return std::unexpected(AuthError::listener());
  }
  return StartedSignIn{.attempt_id = attempt_id, .page = std::move(*prepared)};
}

}  // namespace mendly::app::core::auth
