#pragma once
// Browser sign-in through Apple, Google or Microsoft: the start (proof key, state, pending
// record, loopback listener on 127.0.0.1, the service's page) and the waiter that receives the
// browser's return and reports the outcome to the windows.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/app/core/auth/auth_client.h"
#include "mendly/app/core/auth/sign_in_outcome.h"
#include "mendly/app/core/windows/device_facts.h"

namespace mendly::app::core::auth {

// How the waiter reaches the windows without a command's context.
class SignInNotifier {
 public:
  virtual ~SignInNotifier() = default;
  // Brings the main window forward.
  virtual void show_main_window() = 0;
  // Delivers the outcome as the event "sign_in"; with a signed-in outcome the service
  // connection is started first.
  virtual void emit_sign_in_outcome(const SignInOutcome& outcome) = 0;
};

enum class SignInPurpose { sign_in, link_identity };

struct StartedSignIn {
  std::uint64_t attempt_id = 0;
  std::string page;  // the provider's page, checked and normalized
};

// Everything up to and including the start of the waiter. None: the attempt was cancelled or
// replaced before the service answered (nothing is to be opened; the command answers null).
[[nodiscard]] AuthResult<std::optional<StartedSignIn>> start_oauth_sign_in(
    const std::shared_ptr<AuthClient>& client, std::shared_ptr<SignInNotifier> notifier,
    const DeviceFacts& device, std::string_view provider, SignInPurpose purpose);

}  // namespace mendly::app::core::auth
