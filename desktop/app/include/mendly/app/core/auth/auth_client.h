#pragma once
// AuthClient: the sign-in state of the program, one per process, shared by every command and
// task that signs in or talks to the service. It holds the pending browser sign-in, the
// credential store with its copy of StoredAuth in memory, and the service transport.
//
// Locks, each held only for its own short step and never across a request to the service:
// - the pending sign-in's lock (the slot);
// - the in-memory copy's lock, held across the first read of the credential store;
// - the save lock, which orders every write of the credential store with its copy, so that the
//   copy always equals the stored text, and under which a missing identity is made once;
// - the refresh lock, which lets one signed refresh run at a time (it is held across that
//   request, and nothing else takes it).
// The refresh lock may be held while the save lock is taken; the save lock while the copy's lock
// is taken; never the reverse, and the pending lock is never held with another.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mendly/app/core/auth/auth_error.h"
#include "mendly/app/core/auth/credential_store.h"
#include "mendly/app/core/auth/pending_sign_in.h"
#include "mendly/app/core/auth/service_transport.h"
#include "mendly/app/core/auth/stored_auth.h"
#include "mendly/base/crypto.h"
#include "mendly/base/time.h"

namespace mendly::app::core::auth {

// Fixed labels at the head of the texts the device key signs; the service checks the same.
inline constexpr std::string_view kRefreshLabel = "mendly-refresh-v1";
inline constexpr std::string_view kSignInLabel = "mendly-sign-in-v1";

// A token that expires within this time is refreshed before use.
inline constexpr std::int64_t kRefreshMarginMs = 86'400'000;

struct AuthLimits {
  std::chrono::milliseconds browser_wait_limit = std::chrono::seconds{600};
  // How long each connection to the browser listener has to deliver its request head.
  std::chrono::milliseconds request_read_limit = std::chrono::seconds{10};
};

// signed_out, or signed_in with the account's address and this device's id.
struct AuthState {
  struct SignedIn {
    std::string email;
    std::string device_id;
    friend bool operator==(const SignedIn&, const SignedIn&) = default;
  };
  std::optional<SignedIn> signed_in;

  friend bool operator==(const AuthState&, const AuthState&) = default;
};

// {"state":"signed_out"} or {"state":"signed_in","email":…,"device_id":…}.
[[nodiscard]] std::string write_auth_state(const AuthState& state);

// Counts the detached tasks of sign-in (browser waiters), so that a test or the end of the
// program can wait for them.
class TaskCounter {
 public:
  void started();
  void finished();
  // True when none is running any more; false when the time ran out first.
  [[nodiscard]] bool wait_idle(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

class AuthClient {
 public:
  AuthClient(std::unique_ptr<CredentialStore> store, std::unique_ptr<ServiceTransport> transport,
             std::shared_ptr<base::Clock> clock, AuthLimits limits = {});
  AuthClient(const AuthClient&) = delete;
  AuthClient& operator=(const AuthClient&) = delete;

  // ---- stored credentials ----
  // The record, none, or Keychain. The store is read once; an unreadable text counts as none.
  [[nodiscard]] AuthResult<std::optional<StoredAuth>> load_stored_auth();
  // Writes the credential store first and the copy in memory after a successful write.
  [[nodiscard]] AuthResult<void> save_stored_auth(const StoredAuth& record);
  // The record, making and saving a new device identity when there is none.
  [[nodiscard]] AuthResult<StoredAuth> ensure_device_identity();
  [[nodiscard]] AuthResult<AuthState> read_auth_state();
  // Drops the session from the copy in memory only; for an account the service has deleted
  // while the credential store could not be written.
  void forget_session_in_memory();

  // ---- session token ----
  // The token to use (refreshed first when it expires within 24 hours), none when nobody is
  // signed in, or the refresh's error.
  [[nodiscard]] AuthResult<std::optional<std::string>> valid_session_token();
  // A new token through the device-signed refresh; SignedOut when nobody is signed in or the
  // service refused the device (the session is then removed).
  [[nodiscard]] AuthResult<std::string> refresh_session();
  // One request with the session's token as bearer; the status is the caller's to judge.
  [[nodiscard]] AuthResult<ApiAnswer> signed_in_request(ApiMethod method, std::string path,
                                                        std::optional<nlohmann::json> body = std::nullopt);

  // ---- pending browser sign-in ----
  void replace_pending_sign_in(PendingSignIn record);
  void cancel_pending_sign_in();
  [[nodiscard]] bool cancel_pending_attempt(std::uint64_t attempt_id);
  [[nodiscard]] bool take_pending_sign_in(std::uint64_t attempt_id);
  [[nodiscard]] std::optional<PendingSignInCopy> pending_sign_in_copy(std::uint64_t attempt_id);
  [[nodiscard]] bool keep_oauth_code(std::uint64_t attempt_id, const std::string& code);
  [[nodiscard]] std::optional<std::string> pending_sign_in_url();
  // Stores the provider's page into the record of this attempt, if it is still the pending one.
  [[nodiscard]] bool set_pending_sign_in_url(std::uint64_t attempt_id, const std::string& url);
  // The kept code and its attempt, when the pending sign-in has one.
  [[nodiscard]] std::optional<KeptCode> pending_kept_code();

  // ---- fixed parts ----
  [[nodiscard]] std::uint64_t next_attempt_id() { return next_attempt_id_.fetch_add(1); }
  [[nodiscard]] ServiceTransport& transport() { return *transport_; }
  [[nodiscard]] std::chrono::milliseconds browser_wait_limit() const { return limits_.browser_wait_limit; }
  [[nodiscard]] const AuthLimits& limits() const { return limits_; }
  [[nodiscard]] const base::Clock& clock() const { return *clock_; }
  [[nodiscard]] TaskCounter& tasks() { return *tasks_; }
  [[nodiscard]] std::shared_ptr<TaskCounter> task_counter() const { return tasks_; }

 private:
  enum class SaveResult { saved, superseded };

  [[nodiscard]] AuthResult<void> save_locked(const StoredAuth& record);
  // Saves `record` only while the stored session still carries `token`.
  [[nodiscard]] AuthResult<SaveResult> save_if_session_is(const std::string& token, const StoredAuth& record);
  [[nodiscard]] AuthResult<std::string> refresh_locked();
  [[nodiscard]] std::int64_t now_ms() const;
  [[nodiscard]] bool token_fresh(const Session& session) const;

  std::mutex pending_mutex_;
  std::optional<PendingSignIn> pending_;
  std::unique_ptr<CredentialStore> store_;
  std::unique_ptr<ServiceTransport> transport_;
  std::mutex cached_mutex_;
  bool cached_loaded_ = false;
  std::optional<StoredAuth> cached_;
  std::mutex save_mutex_;
  std::mutex refresh_mutex_;
  std::atomic<std::uint64_t> next_attempt_id_{1};
  AuthLimits limits_;
  std::shared_ptr<base::Clock> clock_;
  std::shared_ptr<TaskCounter> tasks_ = std::make_shared<TaskCounter>();
};

// The Ed25519 key of the record's seed; Crypto when it does not decode to 32 bytes.
[[nodiscard]] AuthResult<base::crypto::Ed25519KeyPair> device_signing_key(const StoredAuth& record);

// Stores the session of a successful sign-in answer ("/user/email", "/token", "/expires_at")
// with the given identity; gives the signed-in pair.
[[nodiscard]] AuthResult<AuthState::SignedIn> parse_sign_in_answer(AuthClient& client,
                                                                   const StoredAuth& identity,
                                                                   const nlohmann::json& answer);

// n random bytes as 2n lower-case hexadecimal digits; Crypto "unexpected situation" on failure.
[[nodiscard]] AuthResult<std::string> random_hex(std::size_t count);

}  // namespace mendly::app::core::auth
