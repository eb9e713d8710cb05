/*
 * Keeps this device's identity and session, renews the session token, and holds the one browser
 * sign-in that may be waiting. Reads of the stored record go through a cached copy; saves go to
 * the credential store first and reach the cache only once the store has accepted them. A
 * signed-in request first asks for a valid token, which may trigger a renewal signed with the
 * device key. Locks nest in the order refresh_mutex_, save_mutex_, cached_mutex_, and taking them
 * in another order can deadlock; pending_mutex_ is used apart from them.
 */
#include "mendly/app/core/auth/auth_client.h"

#include <fmt/format.h>

#include <utility>

#include "mendly/app/core/timestamp.h"
#include "mendly/base/json_writer.h"
#include "mendly/base/log.h"

namespace mendly::app::core::auth {
namespace crypto = base::crypto;

namespace {

AuthError unexpected_situation() {
  return AuthError::crypto("unexpected situation");
}

AuthResult<std::string> new_device_id() {
  auto id = crypto::random_uuid_v4();
  if (!id) return std::unexpected(unexpected_situation());
  return std::move(*id);
}

}  // namespace

// The e-mail and device id appear only with a session; signed out, the object holds the state
// alone.
std::string write_auth_state(const AuthState& state) {
  base::json::ObjectWriter writer;
  if (!state.signed_in) {
    writer.field("state", "signed_out");
  } else {
    writer.field("state", "signed_in")
        .field("email", state.signed_in->email)
        .field("device_id", state.signed_in->device_id);
  }
  return std::move(writer).finish();
}

// Call this before the task is handed over: counted later, a wait_idle() in between could see zero
// and report idle while work is on its way.
void TaskCounter::started() {
  std::lock_guard lock{mutex_};
  ++running_;
}

// Pairs with one earlier started(). Waiters are woken only at zero: with two tasks running, the
// first finish goes from 2 to 1 silently and the second wakes them.
void TaskCounter::finished() {
  std::lock_guard lock{mutex_};
  if (--running_ == 0) idle_.notify_all();
}

// True once nothing is running, false if the timeout passes first. The condition is tested before
// sleeping and again after a wake-up, so an idle counter returns at once and a spurious wake-up is
// not taken for idle.
bool TaskCounter::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock{mutex_};
  return idle_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

AuthClient::AuthClient(std::unique_ptr<CredentialStore> store, std::unique_ptr<ServiceTransport> transport,
                       std::shared_ptr<base::Clock> clock, AuthLimits limits)
    : store_(std::move(store)), transport_(std::move(transport)), limits_(limits), clock_(std::move(clock)) {
  // A null clock means real time, so now_ms() can use clock_ without a check.
  if (!clock_) clock_ = base::real_clock();
}

// ---- stored credentials ----

AuthResult<std::optional<StoredAuth>> AuthClient::load_stored_auth() {
  // Held across the store read as well, so callers arriving together cause one read and the others
  // get the cached result.
  std::lock_guard lock{cached_mutex_};
  // The flag tells "not read yet" from "read, and nothing there"; cached_ is empty in both cases.
  if (cached_loaded_) return cached_;
  auto text = store_->read();
  // A failed read leaves cached_loaded_ false, so the next call tries the store again.
  if (!text) return std::unexpected(std::move(text).error());
  if (!*text) {
    cached_loaded_ = true;
    cached_.reset();
    return std::optional<StoredAuth>{};
  }
  auto record = read_stored_auth(**text);
  // The text contains the secret key, so it is wiped as soon as it is parsed, whether or not
  // parsing succeeded.
  crypto::secure_zero(**text);
  cached_loaded_ = true;
  // An unreadable record counts as no record, not as an error, so ensure_device_identity() can
  // replace it with a new identity instead of failing for good.
  if (!record) {
    base::log::warn(kLogTarget, "ignoring an unreadable Keychain item: {}", record.error());
    cached_.reset();
    return std::optional<StoredAuth>{};
  }
  cached_ = std::move(*record);
  return cached_;
}

// The caller must hold save_mutex_. The cache is updated after the store, so a failed write leaves
// it showing the earlier record.
AuthResult<void> AuthClient::save_locked(const StoredAuth& record) {
  std::string text = stored_auth_text(record);
  auto written = store_->write(text);
  crypto::secure_zero(text);
  if (!written) return std::unexpected(std::move(written).error());
  std::lock_guard lock{cached_mutex_};
  cached_loaded_ = true;
  cached_ = record;
  return {};
}

AuthResult<void> AuthClient::save_stored_auth(const StoredAuth& record) {
  std::lock_guard lock{save_mutex_};
  return save_locked(record);
}

// Saves only while the session with this token is still the stored one, for the same device id.
// Check and write share save_mutex_, which the other saves take too, so no sign-in can slip in
// between. Example: a refresh began with token A and a sign-in has since stored B; the comparison
// fails, nothing is written and B stays.
AuthResult<AuthClient::SaveResult> AuthClient::save_if_session_is(const std::string& token,
                                                                  const StoredAuth& record) {
  std::lock_guard lock{save_mutex_};
  MENDLY_TRY(const auto current, load_stored_auth());
  if (!current || !current->session || current->session->token != token ||
      current->device_id != record.device_id) {
    return SaveResult::superseded;
  }
  MENDLY_TRY_VOID(save_locked(record));
  return SaveResult::saved;
}

AuthResult<StoredAuth> AuthClient::ensure_device_identity() {
  MENDLY_TRY(auto loaded, load_stored_auth());
  if (loaded) return std::move(*loaded);
  // Made under the save lock and checked again there, so that two first sign-ins at once end
  // with one identity: the one the service learns is the one that stays stored.
  std::lock_guard lock{save_mutex_};
  MENDLY_TRY(auto again, load_stored_auth());
  if (again) return std::move(*again);
  auto seed = crypto::random_secret(crypto::kEd25519SeedSize);
  if (!seed) return std::unexpected(unexpected_situation());
  MENDLY_TRY(auto device_id, new_device_id());
  StoredAuth record{.device_id = std::move(device_id),
                    .secret_key = crypto::base64_encode(seed->view()),
                    .session = std::nullopt};
  // Stored before it is returned: if the write fails, the caller gets the error and never presents
  // an identity to the service that this device could not keep.
  MENDLY_TRY_VOID(save_locked(record));
  return record;
}

AuthResult<AuthState> AuthClient::read_auth_state() {
  MENDLY_TRY(const auto loaded, load_stored_auth());
  if (!loaded || !loaded->session) return AuthState{};
  return AuthState{AuthState::SignedIn{.email = loaded->session->email, .device_id = loaded->device_id}};
}

// Touches the cache only. With a record cached, later loads see the device signed out even if the
// store still holds the session; device id and key remain for the next sign-in.
void AuthClient::forget_session_in_memory() {
  std::lock_guard lock{cached_mutex_};
  if (cached_) cached_->session.reset();
}

// ---- session token ----

std::int64_t AuthClient::now_ms() const {
  const std::int64_t now = base::unix_millis(clock_->now_wall());
  // A wall clock set before 1970 would give a negative time; it is taken as 0.
  return now < 0 ? 0 : now;
}

bool AuthClient::token_fresh(const Session& session) const {
  // An expiry that cannot be parsed counts as 0, long past, so the token is renewed rather than
  // used.
  const std::int64_t expires = parse_timestamp(session.expires_at).value_or(0);
  const std::int64_t now = now_ms();
  // Compared as a difference that cannot overflow: expiry - now > margin.
  if (expires < now) return false;
  // Needs the early return above: with an expiry 5 ms in the past, the unsigned difference would
  // wrap to nearly 2^64 and look far beyond the margin. A token with exactly kRefreshMarginMs left
  // already counts as stale.
  return static_cast<std::uint64_t>(expires) - static_cast<std::uint64_t>(now) >
         static_cast<std::uint64_t>(kRefreshMarginMs);
}

// An empty optional means no session is stored; an error means that loading or refreshing failed,
// which includes the service ending the session during the refresh.
AuthResult<std::optional<std::string>> AuthClient::valid_session_token() {
  MENDLY_TRY(const auto loaded, load_stored_auth());
  if (!loaded || !loaded->session) return std::optional<std::string>{};
  if (token_fresh(*loaded->session)) return std::optional<std::string>{loaded->session->token};
  // One refresh at a time: a caller that waited here finds the token the other one stored.
  std::lock_guard lock{refresh_mutex_};
  MENDLY_TRY(const auto again, load_stored_auth());
  if (!again || !again->session) return std::optional<std::string>{};
  // Only a token other than the one seen before the wait is another caller's work. Example: two
  // callers see stale token A, the first stores B, and the second finds B here and sends nothing.
  if (again->session->token != loaded->session->token && token_fresh(*again->session)) {
    return std::optional<std::string>{again->session->token};
  }
  MENDLY_TRY(auto token, refresh_locked());
  return std::optional<std::string>{std::move(token)};
}

// Renews without looking at the expiry, so a token that is still fresh is replaced too.
AuthResult<std::string> AuthClient::refresh_session() {
  std::lock_guard lock{refresh_mutex_};
  return refresh_locked();
}

// The caller must hold refresh_mutex_. The status decides the result: 200 stores the new token,
// 401 drops the session but keeps device id and key, and any other status becomes an error with
// the stored record untouched.
AuthResult<std::string> AuthClient::refresh_locked() {
  MENDLY_TRY(const auto loaded, load_stored_auth());
  if (!loaded || !loaded->session) return std::unexpected(AuthError::signed_out());
  const Session& session = *loaded->session;

  const std::string issued_at = format_timestamp(now_ms());
  MENDLY_TRY(const auto nonce, random_hex(16));
  // Four lines joined by newlines; the nonce is 16 random bytes as 32 hex digits. The body below
  // must carry the same device id, time and nonce strings, or the signature would cover something
  // other than what is sent.
  const std::string signed_text =
      fmt::format("{}\n{}\n{}\n{}", kRefreshLabel, loaded->device_id, issued_at, nonce);
  std::string signature;
  {
    MENDLY_TRY(const auto key, device_signing_key(*loaded));
    signature = crypto::base64_encode(key.sign(signed_text));
  }  // the key's secret half is wiped here
  nlohmann::json body = {{"device_id", loaded->device_id},
                         {"issued_at", issued_at},
                         {"nonce", nonce},
                         {"signature", std::move(signature)}};
  MENDLY_TRY(const auto answer, transport_->send(api_request("/auth/refresh", std::move(body))));

  // A sign-out or a newer sign-in may have changed the stored session while the request
  // travelled; the answer then belongs to a session that no longer exists and is dropped.
  const auto superseded = [&]() -> AuthResult<std::string> {
    base::log::info(kLogTarget,
                    "the session changed while it was refreshed; the refresh's answer is dropped");
    MENDLY_TRY(const auto current, load_stored_auth());
    // The caller gets the newer session's token if there is one, otherwise the signed-out error.
    if (current && current->session) return current->session->token;
    return std::unexpected(AuthError::signed_out());
  };

  if (answer.status == 200) {
    MENDLY_TRY(auto token, answer_string_at(answer.body, "/token"));
    MENDLY_TRY(auto expires_at, answer_string_at(answer.body, "/expires_at"));
    StoredAuth renewed{
        .device_id = loaded->device_id,
        .secret_key = loaded->secret_key,
        .session = Session{.email = session.email, .token = token, .expires_at = std::move(expires_at)}};
    // The comparison uses the old token, since that is the one still stored if nothing else
    // happened meanwhile.
    MENDLY_TRY(const auto saved, save_if_session_is(session.token, renewed));
    if (saved == SaveResult::superseded) return superseded();
    return token;
  }
  if (answer.status == 401) {
    StoredAuth ended{
        .device_id = loaded->device_id, .secret_key = loaded->secret_key, .session = std::nullopt};
    // Guarded by the old token too: a 401 for the old session must not erase one that a newer
    // sign-in has stored.
    MENDLY_TRY(const auto saved, save_if_session_is(session.token, ended));
    if (saved == SaveResult::superseded) return superseded();
    base::log::info(kLogTarget, "the server no longer accepts this device's session; signed out");
    return std::unexpected(AuthError::signed_out());
  }
  return std::unexpected(api_error_text(answer));
}

AuthResult<ApiAnswer> AuthClient::signed_in_request(ApiMethod method, std::string path,
                                                    std::optional<nlohmann::json> body) {
  // This may refresh first, so one call can send two requests; without a stored session it sends
  // none.
  MENDLY_TRY(auto token, valid_session_token());
  if (!token) return std::unexpected(AuthError::signed_out());
  return transport_->send(ApiRequest{
      .path = std::move(path), .token = std::move(*token), .body = std::move(body), .method = method});
}

// ---- pending browser sign-in ----

void AuthClient::replace_pending_sign_in(PendingSignIn record) {
  std::optional<PendingSignIn> old;
  {
    std::lock_guard lock{pending_mutex_};
    old = std::move(pending_);
    pending_ = std::move(record);
  }
  // Signalled after the lock is released, so a waiter that reacts at once can take it.
  if (old) old->cancel.cancel();
}

void AuthClient::cancel_pending_sign_in() {
  std::optional<PendingSignIn> old;
  {
    std::lock_guard lock{pending_mutex_};
    old = std::move(pending_);
    // Moving out of an optional leaves it engaged with a moved-from value; without the reset the
    // slot would still look occupied.
    pending_.reset();
  }
  if (old) old->cancel.cancel();
}

// The id keeps a late caller from ending a newer attempt: if attempt 3 fails after attempt 4 took
// the slot, cancelling 3 returns false and 4 goes on waiting.
bool AuthClient::cancel_pending_attempt(std::uint64_t attempt_id) {
  std::optional<PendingSignIn> old;
  {
    std::lock_guard lock{pending_mutex_};
    if (!pending_ || pending_->attempt_id != attempt_id) return false;
    old = std::move(pending_);
    pending_.reset();
  }
  old->cancel.cancel();
  return true;
}

// Claims the attempt without signalling its cancel. Check and removal share one lock, so of
// several callers with the same id only one gets true.
bool AuthClient::take_pending_sign_in(std::uint64_t attempt_id) {
  std::optional<PendingSignIn> old;
  {
    std::lock_guard lock{pending_mutex_};
    if (!pending_ || pending_->attempt_id != attempt_id) return false;
    old = std::move(pending_);
    pending_.reset();
  }
  return true;
}

// Copied out so the caller can work without holding the slot's lock. The slot stays filled, and
// may be replaced or emptied as soon as this returns.
std::optional<PendingSignInCopy> AuthClient::pending_sign_in_copy(std::uint64_t attempt_id) {
  std::lock_guard lock{pending_mutex_};
  if (!pending_ || pending_->attempt_id != attempt_id) return std::nullopt;
  return PendingSignInCopy{.device = pending_->device,
                           .provider = pending_->provider,
                           .code_verifier = pending_->code_verifier,
                           .linking = pending_->linking};
}

// Leaves the code in the slot for a later step to fetch with pending_kept_code(); a second code
// for the same attempt replaces the first.
bool AuthClient::keep_oauth_code(std::uint64_t attempt_id, const std::string& code) {
  std::lock_guard lock{pending_mutex_};
  if (!pending_ || pending_->attempt_id != attempt_id) return false;
  pending_->kept_code = code;
  return true;
}

std::optional<std::string> AuthClient::pending_sign_in_url() {
  std::lock_guard lock{pending_mutex_};
  if (!pending_) return std::nullopt;
  return pending_->url;
}

bool AuthClient::set_pending_sign_in_url(std::uint64_t attempt_id, const std::string& url) {
  std::lock_guard lock{pending_mutex_};
  if (!pending_ || pending_->attempt_id != attempt_id) return false;
  pending_->url = url;
  return true;
}

// Code and attempt id are read under one lock, so they belong together even if a new attempt takes
// the slot right afterwards.
std::optional<KeptCode> AuthClient::pending_kept_code() {
  std::lock_guard lock{pending_mutex_};
  if (!pending_ || !pending_->kept_code) return std::nullopt;
  return KeptCode{.attempt_id = pending_->attempt_id, .code = *pending_->kept_code};
}

// ---- free functions ----

AuthResult<crypto::Ed25519KeyPair> device_signing_key(const StoredAuth& record) {
  auto decoded = crypto::base64_decode(record.secret_key);
  if (!decoded) return std::unexpected(AuthError::crypto(decoded.error().message));
  crypto::SecretBytes seed{*decoded};
  // Wiped before the length check, so the decoded buffer is cleared on the failing path as well.
  crypto::secure_zero(*decoded);
  if (seed.size() != crypto::kEd25519SeedSize) {
    return std::unexpected(AuthError::crypto("the stored key has the wrong length"));
  }
  auto key = crypto::Ed25519KeyPair::from_seed(seed.view());
  if (!key) return std::unexpected(AuthError::crypto(key.error().message));
  return std::move(*key);
}

// All three fields are read before anything is saved, so an answer lacking one leaves the stored
// record as it was. The save replaces any earlier session; a refresh still under way for that one
// then finds a different token stored and drops its answer.
AuthResult<AuthState::SignedIn> parse_sign_in_answer(AuthClient& client, const StoredAuth& identity,
                                                     const nlohmann::json& answer) {
  MENDLY_TRY(auto email, answer_string_at(answer, "/user/email"));
  MENDLY_TRY(auto token, answer_string_at(answer, "/token"));
  MENDLY_TRY(auto expires_at, answer_string_at(answer, "/expires_at"));
  StoredAuth record{
      .device_id = identity.device_id,
      .secret_key = identity.secret_key,
      .session = Session{.email = email, .token = std::move(token), .expires_at = std::move(expires_at)}};
  MENDLY_TRY_VOID(client.save_stored_auth(record));
  return AuthState::SignedIn{.email = std::move(email), .device_id = identity.device_id};
}

// The count is in bytes, so 16 gives 32 digits. Zero gives an empty string without asking for
// random bytes.
AuthResult<std::string> random_hex(std::size_t count) {
  if (count == 0) return std::string{};
  auto random = crypto::random_bytes(count);
  if (!random) return std::unexpected(unexpected_situation());
  return crypto::hex_encode(*random);
}

}  // namespace mendly::app::core::auth
