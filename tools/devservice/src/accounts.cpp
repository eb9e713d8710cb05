/*
 * Answers the account API: sign-in by e-mail code or through a provider's page, signed refresh,
 * logout, account deletion and linked identities, all kept in maps in memory. handle() drops what
 * has expired, picks the endpoint and passes now_ms on, so no code here reads a clock. Both ways
 * to sign in end in sign_in, which replaces the device's session and issues a token. A browser
 * sign-in runs through oauth_start and provider_return, then oauth_redeem or link_identity,
 * sharing one OAuthFlow. saved_state and restore carry accounts, identities, devices and tokens
 * over a restart, but not pending codes or flows.
 */
#include "accounts.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json_body.h"
#include "mendly/base/crypto.h"
#include "mendly/base/expected.h"
#include "mendly/base/text.h"
#include "mendly/base/time.h"
#include "wire_time.h"

namespace mendly::devservice {
namespace crypto = mendly::base::crypto;

namespace {

// The fixed labels at the head of the texts a device signs; the desktop program signs with the same.
constexpr std::string_view kRefreshLabel = "mendly-refresh-v1";
// It differs from the refresh label so that a signature made for one purpose does not verify for
// the other.
constexpr std::string_view kSignInLabel = "mendly-sign-in-v1";

// The names oauth_start accepts at all; settings_.providers then decides which of them are on
// offer at the moment.
constexpr std::array<std::string_view, 3> kKnownProviders = {"apple", "google", "microsoft"};

// The provider's sign-in page that the browser is sent to; the desktop program opens only these hosts.
std::string_view provider_page(std::string_view provider) {
  if (provider == "apple") return "https://appleid.apple.com/auth/authorize";
  if (provider == "google") return "https://accounts.google.com/o/oauth2/v2/auth";
  // Any name other than the two above ends here, so the caller must have checked the name against
  // kKnownProviders first, as oauth_start does.
  return "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
}

// Counted in bytes. It bounds device ids and also the nonce of a refresh.
constexpr std::size_t kMaxIdLength = 128;
constexpr std::size_t kMaxStateLength = 256;  // the program's callback ignores longer values

// Addresses are kept and compared trimmed and lower-cased by the Unicode rules, as the desktop
// program lower-cases the addresses it is given.
std::optional<std::string> normalize_email(std::string_view raw) {
  // Trimming comes before the length check, so blanks around a pasted address do not count towards
  // its length.
  const std::string_view text = base::text::trim_text(raw);
  // The shortest address that can pass is three bytes, such as "a@b". Lengths are bytes of UTF-8,
  // not characters.
  if (text.size() < 3 || text.size() > 254) return std::nullopt;
  const auto at = text.find('@');
  // There must be exactly one "@", with something on both sides: "@b.c", "ab@" and "a@b@c" are all
  // refused.
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size() ||
      text.find('@', at + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const bool has_space_or_control = std::any_of(text.begin(), text.end(), [](char c) {
    // Without the cast, bytes of non-ASCII letters would be negative where char is signed, and
    // would pass for control characters.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
  if (has_space_or_control) return std::nullopt;
  // The result is the key of email_codes_ and account_by_email_, so each lookup by address has to
  // go through this function or it misses.
  return base::text::to_lowercase(text);
}

bool is_base64url_text(std::string_view text) {
  // An empty text passes, so callers check the length themselves.
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// RFC 7636: 43 to 128 characters from the unreserved set.
bool is_code_verifier(std::string_view text) {
  if (text.size() < 43 || text.size() > 128) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
  });
}

// The challenge was stored when the sign-in started; the verifier is shown only when it ends.
// Hashing the verifier and encoding the 32-byte digest as URL-safe Base64 must give back the
// stored 43 characters, which ties the end of the flow to whoever began it.
bool pkce_matches(std::string_view verifier, std::string_view challenge) {
  if (!is_code_verifier(verifier)) return false;
  const auto digest = crypto::sha256(crypto::as_bytes(verifier));
  const std::string expected = crypto::base64url_encode(digest);
  return crypto::constant_time_equal(crypto::as_bytes(expected), crypto::as_bytes(challenge));
}

bool verify_device_signature(std::string_view public_key_b64, std::string_view text,
                             std::string_view signature_b64) {
  // Key and signature travel as standard Base64, unlike the URL-safe text of tokens and
  // challenges. Text that does not decode counts as a failed signature, not as a malformed
  // request.
  const auto key = crypto::base64_decode(public_key_b64);
  const auto signature = crypto::base64_decode(signature_b64);
  if (!key || !signature) return false;
  return crypto::ed25519_verify(*key, crypto::as_bytes(text), *signature);
}

// Lifetimes and windows come from tests through /__test/settings, up to INT64_MAX; beyond a
// century they count as a century, so `now + lifetime` neither overflows nor gives a time that
// RFC 3339 cannot write.
constexpr std::int64_t kLongestSpanMs = std::int64_t{100} * 366 * 24 * 3600 * 1000;

std::int64_t span_ms(std::chrono::milliseconds span) {
  // A negative span counts as zero. With a lifetime of zero a token gets expires_ms equal to
  // now_ms, and since the checks use "<=", it has expired the moment it is issued.
  return std::clamp<std::int64_t>(span.count(), 0, kLongestSpanMs);
}

std::string wire_time(std::int64_t ms) {
  // Times are always written with milliseconds, so a client reads back the same value that is
  // compared here.
  return base::format_rfc3339_utc(base::from_unix_millis(ms), base::TimePrecision::milliseconds);
}

HttpResponse server_error() {
  return error_answer(500, "server_error", "The service could not make a random value.");
}

HttpResponse bad_request(std::string_view message) {
  return error_answer(400, "bad_request", message);
}

HttpResponse sign_in_code_invalid() {
  // One answer serves codes that are unknown, expired, used up or meant for the other endpoint, so
  // a client can only start again.
  return error_answer(400, "sign_in_code_invalid",
                      "This sign-in has expired or was already used. Start again.");
}

std::expected<std::string, HttpResponse> random_url_text(std::size_t bytes) {
  auto random = crypto::random_bytes(bytes);
  if (!random) return std::unexpected(server_error());
  // The argument is the number of random bytes, not of characters: 16 bytes give 22 characters, 24
  // give 32 and 32 give 43.
  return crypto::base64url_encode(*random);
}

std::expected<std::string, HttpResponse> random_uuid() {
  auto id = crypto::random_uuid_v4();
  if (!id) return std::unexpected(server_error());
  return std::move(*id);
}

std::expected<std::string, HttpResponse> random_six_digits() {
  // Rejection sampling keeps every code equally likely: 4,294,000,000 is the largest multiple of
  // one million below 2^32.
  for (;;) {
    auto random = crypto::random_bytes(4);
    if (!random) return std::unexpected(server_error());
    std::uint32_t value = 0;
    // The byte order of the machine does not matter, as all four bytes are random.
    std::memcpy(&value, random->data(), sizeof value);
    // Values from 4,294,000,000 up are drawn again, which happens about once in 4,400 draws; kept,
    // they would favour the codes below 967296. The padding keeps leading zeros: 7,000,042 gives
    // 42 and is sent as "000042".
    if (value < 4'294'000'000U) return fmt::format("{:06}", value % 1'000'000U);
  }
}

std::expected<nlohmann::json, HttpResponse> object_body(const HttpRequest& request) {
  // Arrays, numbers and other valid JSON that is not an object are refused along with broken JSON,
  // so the callers may use find() on the result without a further check.
  auto body = parse_json_body(request.body);
  if (!body || !body->is_object())
    return std::unexpected(bad_request("The request body is not a JSON object."));
  return std::move(*body);
}

std::expected<std::string, HttpResponse> required_text(const nlohmann::json& body, std::string_view key) {
  // Only presence and type are settled here. Limits on length, and whether the text may be empty,
  // are left to each endpoint.
  auto value = string_member(body, key);
  if (!value) return std::unexpected(bad_request(fmt::format("The request needs the text \"{}\".", key)));
  return std::move(*value);
}

std::expected<std::optional<std::string>, HttpResponse> optional_text(const nlohmann::json& body,
                                                                      std::string_view key) {
  // A missing member is fine and gives an empty optional, but one that is present must be a
  // string: an explicit null is answered with 400.
  const auto it = body.find(key);
  if (it == body.end()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(bad_request(fmt::format("\"{}\" must be a text.", key)));
  return std::optional<std::string>{it->get<std::string>()};
}

HttpResponse method_not_allowed(std::string_view allow) {
  HttpResponse answer = error_answer(405, "method_not_allowed", "This method is not allowed here.");
  // HTTP requires a 405 to name the methods that would have worked.
  answer.headers.emplace_back("Allow", std::string{allow});
  return answer;
}

}  // namespace

// The single entry for requests to the API; provider_return is called apart from it. No lock is
// taken in these methods, and they hand each other pointers and iterators into the maps, so calls
// must not overlap.
HttpResponse AccountService::handle(const HttpRequest& request, std::string_view api_path,
                                    std::int64_t now_ms) {
  // This runs before the endpoint is chosen, so the handlers below find no expired e-mail codes or
  // flows. Expired tokens are still there, and authenticate judges them.
  forget_expired(now_ms);
  const std::string_view method = request.method;
  // The handler is passed as a lambda and runs only when the method fits, so a request with the
  // wrong method changes nothing beyond the clean-up above.
  const auto only = [&](std::string_view allowed, auto&& handler) -> HttpResponse {
    return method == allowed ? handler() : method_not_allowed(allowed);
  };
  if (api_path == "/auth/request-code") return only("POST", [&] { return request_code(request, now_ms); });
  if (api_path == "/auth/verify-code") return only("POST", [&] { return verify_code(request, now_ms); });
  if (api_path == "/auth/oauth/start") return only("POST", [&] { return oauth_start(request, now_ms); });
  if (api_path == "/auth/oauth/redeem") return only("POST", [&] { return oauth_redeem(request, now_ms); });
  if (api_path == "/auth/refresh") return only("POST", [&] { return refresh(request, now_ms); });
  if (api_path == "/auth/logout") return only("POST", [&] { return logout(request, now_ms); });
  if (api_path == "/auth/providers") return only("GET", [&] { return providers(); });
  if (api_path == "/me") return only("DELETE", [&] { return delete_account(request, now_ms); });
  if (api_path == "/me/identities") {
    if (method == "GET") return list_identities(request, now_ms);
    if (method == "POST") return link_identity(request, now_ms);
    return method_not_allowed("GET, POST");
  }
  constexpr std::string_view kIdentityPrefix = "/me/identities/";
  // The size test keeps out "/me/identities/" with nothing after it, which falls through to the
  // 404 below instead of looking up an empty id.
  if (api_path.starts_with(kIdentityPrefix) && api_path.size() > kIdentityPrefix.size()) {
    const std::string_view id = api_path.substr(kIdentityPrefix.size());
    return only("DELETE", [&] { return remove_identity(request, id, now_ms); });
  }
  return error_answer(404, "not_found", "There is no such endpoint.");
}

// ---- e-mail codes ----

HttpResponse AccountService::request_code(const HttpRequest& request, std::int64_t now_ms) {
  // The steps sit in a lambda because MENDLY_TRY leaves the function around it with the error.
  // That error is already a finished HttpResponse, so the last lines only unwrap whichever side is
  // filled. The other handlers with a run lambda work the same way.
  const auto run = [&]() -> Step<HttpResponse> {
    MENDLY_TRY(const auto body, object_body(request));
    MENDLY_TRY(const auto raw_email, required_text(body, "email"));
    const auto email = normalize_email(raw_email);
    if (!email) return error_answer(400, "invalid_email", "That e-mail address doesn't look right.");
    MENDLY_TRY(const auto code, send_email_code(*email, now_ms));
    (void)code;
    // The answer is the same whether or not the address has an account; an account is made only
    // once the code comes back through verify_code.
    return empty_answer(204);
  };
  auto answer = run();
  return answer ? std::move(*answer) : std::move(answer).error();
}

// Replaces any earlier code for the address and starts its count of wrong guesses afresh, so only
// the newest code works. The address must already be normalized.
auto AccountService::send_email_code(const std::string& email, std::int64_t now_ms) -> Step<std::string> {
  MENDLY_TRY(auto code, random_six_digits());
  email_codes_.insert_or_assign(
      email,
      EmailCode{.code = code, .expires_ms = now_ms + span_ms(settings_.email_code_lifetime), .failures = 0});
  // These copies serve last_email_code and are separate from email_codes_: using up the code, its
  // expiry or deleting the account leaves them in place.
  last_code_ = SentEmailCode{.email = email, .code = code};
  last_code_by_email_.insert_or_assign(email, code);
  if (settings_.show_codes) {
    fmt::print("mendly-devservice: the sign-in code for {} is {}\n", email, code);
    // Without the flush the code could sit in the buffer when the output goes to a pipe, while the
    // user waits for it.
    std::fflush(stdout);
  }
  return code;
}

// Checks a code and uses it up in one step: a match, an expired entry and the last permitted wrong
// guess each erase it. A caller that gets true must go on, because the same code will not be
// accepted twice.
bool AccountService::take_email_code(const std::string& email, std::string_view code, std::int64_t now_ms) {
  const auto it = email_codes_.find(email);
  if (it == email_codes_.end()) return false;
  if (it->second.expires_ms <= now_ms) {
    email_codes_.erase(it);
    return false;
  }
  if (crypto::constant_time_equal(crypto::as_bytes(it->second.code), crypto::as_bytes(code))) {
    email_codes_.erase(it);
    return true;
  }
  // A code that has been guessed at too often stops working; the user asks for a new one.
  if (++it->second.failures >= settings_.email_code_attempts) email_codes_.erase(it);
  return false;
}

std::optional<SentEmailCode> AccountService::last_email_code(std::optional<std::string_view> email) const {
  // Without an address this is the last code sent to anyone; with one, the last sent to that
  // address, even if another address got a newer code.
  if (!email) return last_code_;
  const auto normalized = normalize_email(*email);
  if (!normalized) return std::nullopt;
  const auto it = last_code_by_email_.find(*normalized);
  if (it == last_code_by_email_.end()) return std::nullopt;
  return SentEmailCode{.email = it->first, .code = it->second};
}

HttpResponse AccountService::verify_code(const HttpRequest& request, std::int64_t now_ms) {
  const auto run = [&]() -> Step<HttpResponse> {
    MENDLY_TRY(const auto body, object_body(request));
    MENDLY_TRY(const auto raw_email, required_text(body, "email"));
    MENDLY_TRY(const auto code, required_text(body, "code"));
    const auto device_it = body.find("device");
    if (device_it == body.end()) return bad_request("The request needs the object \"device\".");
    // The device is read before the code is tried, so a request with a malformed device neither
    // uses up the code nor counts as a wrong guess.
    MENDLY_TRY(auto device, read_device(*device_it));
    const auto email = normalize_email(raw_email);
    if (!email) return error_answer(400, "invalid_email", "That e-mail address doesn't look right.");
    // Blanks around a typed or pasted code are dropped before the comparison.
    if (!take_email_code(*email, base::text::trim_text(code), now_ms)) {
      return error_answer(401, "code_invalid", "That code isn't right. Check it or ask for a new one.");
    }
    // Typing back the code proves that mail reaches this address, hence codes_reach is true.
    MENDLY_TRY(auto* account, account_for_email(*email, /*codes_reach=*/true, /*private_relay=*/false));
    return sign_in(*account, std::move(device), now_ms);
  };
  auto answer = run();
  return answer ? std::move(*answer) : std::move(answer).error();
}

// ---- accounts, devices and tokens ----

auto AccountService::account_for_email(const std::string& email, bool codes_reach, bool private_relay)
    -> Step<Account*> {
  // Finds the account of a normalized address or makes one. The pointer leads into a std::map, so
  // it stays valid while other accounts come and go, until this account itself is erased.
  if (const auto it = account_by_email_.find(email); it != account_by_email_.end()) {
    Account& account = accounts_.at(it->second);
    // The flag only ever goes from false to true: a later provider sign-in with the same address
    // does not undo an earlier proof by e-mail code. private_relay keeps the value from the
    // account's creation.
    account.codes_reach = account.codes_reach || codes_reach;
    return &account;
  }
  MENDLY_TRY(auto id, random_uuid());
  // Both maps are filled together, and delete_account empties both; an address left in
  // account_by_email_ alone would make the at() above throw.
  account_by_email_.emplace(email, id);
  auto [it, inserted] = accounts_.emplace(
      id, Account{.id = id, .email = email, .codes_reach = codes_reach, .private_relay = private_relay});
  (void)inserted;
  return &it->second;
}

// Checks the "device" object of a sign-in and copies it. The account is not set here; sign_in does
// that once the sign-in has been accepted.
auto AccountService::read_device(const nlohmann::json& device) const -> Step<Device> {
  const auto bad_device = [](std::string_view message) { return error_answer(400, "bad_device", message); };
  if (!device.is_object()) return std::unexpected(bad_device("\"device\" must be an object."));
  Device out;
  // Reads a required text and reports failure for a missing or an empty one, so that each field
  // can have its own message.
  const auto text = [&](std::string_view key, std::string& into) -> bool {
    auto value = string_member(device, key);
    if (!value || value->empty()) return false;
    into = std::move(*value);
    return true;
  };
  if (!text("id", out.id) || out.id.size() > kMaxIdLength)
    return std::unexpected(bad_device("The device needs an id."));
  if (!text("platform", out.platform)) return std::unexpected(bad_device("The device needs a platform."));
  if (!text("app_version", out.app_version))
    return std::unexpected(bad_device("The device needs an app version."));
  if (!text("public_key", out.public_key))
    return std::unexpected(bad_device("The device needs a public key."));
  const auto key = crypto::base64_decode(out.public_key);
  // Three checks in order: the text decodes, it has the length of an Ed25519 key, and the bytes
  // are a point on the curve. A key refused here never gets into devices_, where refresh would
  // rely on it.
  if (!key || key->size() != crypto::kEd25519PublicKeySize || !crypto::is_ed25519_point(*key)) {
    return std::unexpected(bad_device("The device's public key is not an Ed25519 key."));
  }
  for (const auto& [key_name, slot] :
       {std::pair{"model", &out.model}, std::pair{"os_version", &out.os_version},
        std::pair{"hardware_id", &out.hardware_id}}) {
    const auto it = device.find(key_name);
    // These three are optional: absent leaves the slot empty, while any value that is not a
    // string, null included, is refused.
    if (it == device.end()) continue;
    if (!it->is_string()) return std::unexpected(bad_device(fmt::format("\"{}\" must be a text.", key_name)));
    *slot = it->get<std::string>();
  }
  return out;
}

auto AccountService::sign_in(Account& account, Device device, std::int64_t now_ms) -> Step<HttpResponse> {
  // A sign-in on a device replaces whatever session the device had, and the key it sends now is
  // the one its refreshes must be signed with.
  end_device_session(device.id);
  // A device record names one account at a time, so signing in to another account on the same
  // device moves the device there.
  device.account_id = account.id;
  // The id is copied first because the device is moved into the map on the next line and the id is
  // still needed for the token.
  const std::string device_id = device.id;
  devices_.insert_or_assign(device_id, std::move(device));
  MENDLY_TRY(auto token, issue_token(account.id, device_id, now_ms));
  // The expiry is read back from the stored token, so the time the client sees is the one
  // authenticate will compare.
  const std::int64_t expires = tokens_.at(token).expires_ms;
  return json_answer(200, nlohmann::json{{"expires_at", wire_time(expires)},
                                         {"token", token},
                                         {"user", {{"email", account.email}, {"id", account.id}}}});
}

// Adds a token and leaves the device's other tokens alone. After a refresh the earlier token
// therefore works until its own expiry, and both end together in end_device_session.
auto AccountService::issue_token(const std::string& account_id, const std::string& device_id,
                                 std::int64_t now_ms) -> Step<std::string> {
  MENDLY_TRY(auto token, random_url_text(32));
  tokens_.insert_or_assign(token, Token{.account_id = account_id,
                                        .device_id = device_id,
                                        .expires_ms = now_ms + span_ms(settings_.token_lifetime)});
  return token;
}

void AccountService::end_device_session(const std::string& device_id) {
  // All tokens of the device go, not just the latest, since refreshes may have left several.
  std::erase_if(tokens_, [&](const auto& entry) { return entry.second.device_id == device_id; });
  // The device record stays, with its key but without an account. A later refresh is then answered
  // "signed_out" rather than "unknown_device".
  if (const auto it = devices_.find(device_id); it != devices_.end()) it->second.account_id.reset();
}

// Turns the bearer token into its account, or into a 401 ready to send. The pointer is into
// accounts_ and must not be used once that account is erased.
auto AccountService::authenticate(const HttpRequest& request, std::int64_t now_ms) -> Step<Account*> {
  const auto token = request.bearer_token();
  if (!token) return std::unexpected(error_answer(401, "unauthorized", "Please sign in."));
  const auto it = tokens_.find(std::string{*token});
  if (it == tokens_.end()) return std::unexpected(error_answer(401, "unauthorized", "Please sign in again."));
  // An expired token gets an error code of its own, so a client can tell a session that ran out
  // from one that was ended.
  if (it->second.expires_ms <= now_ms) {
    return std::unexpected(
        error_answer(401, "token_expired", "The session has expired. Please sign in again."));
  }
  const auto account = accounts_.find(it->second.account_id);
  // delete_account erases an account's tokens along with it, so this is for a token restored from
  // a state that does not hold its account.
  if (account == accounts_.end())
    return std::unexpected(error_answer(401, "unauthorized", "Please sign in again."));
  return &account->second;
}

// Issues a new token on the strength of the device's key alone: no bearer token is looked at, so a
// device whose token has expired can still come back. The checks run from form to device,
// signature, time and nonce, and the nonce is recorded only when all have passed.
HttpResponse AccountService::refresh(const HttpRequest& request, std::int64_t now_ms) {
  const auto run = [&]() -> Step<HttpResponse> {
    MENDLY_TRY(const auto body, object_body(request));
    MENDLY_TRY(const auto device_id, required_text(body, "device_id"));
    MENDLY_TRY(const auto issued_at, required_text(body, "issued_at"));
    MENDLY_TRY(const auto nonce, required_text(body, "nonce"));
    MENDLY_TRY(const auto signature, required_text(body, "signature"));
    if (nonce.empty() || nonce.size() > kMaxIdLength)
      return bad_request("The nonce must be 1 to 128 characters.");
    const auto issued_ms = parse_utc_millis(issued_at);
    if (!issued_ms) return bad_request("\"issued_at\" is not an RFC 3339 time in UTC.");

    // Malformed requests are 400; a proof that is not accepted is 401, which ends the device's
    // session on the desktop side.
    const auto device_it = devices_.find(device_id);
    if (device_it == devices_.end()) return error_answer(401, "unknown_device", "This device is not known.");
    Device& device = device_it->second;
    if (!device.account_id)
      return error_answer(401, "signed_out", "This device is signed out. Please sign in again.");
    // The signature covers the exact text of issued_at as it was sent, not the parsed time;
    // writing the time anew with other digits would make a good signature fail.
    const std::string signed_text = fmt::format("{}\n{}\n{}\n{}", kRefreshLabel, device_id, issued_at, nonce);
    if (!verify_device_signature(device.public_key, signed_text, signature)) {
      return error_answer(401, "bad_signature", "The refresh is not signed with this device's key.");
    }
    const std::int64_t window = span_ms(settings_.refresh_window);
    // Both ends of the window are included. With five minutes and now_ms at 1,000,000, times from
    // 700,000 to 1,300,000 pass and 699,999 is stale.
    if (*issued_ms < now_ms - window || *issued_ms > now_ms + window) {
      return error_answer(401, "stale_request", "The refresh was not made just now. Check the PC's clock.");
    }
    // Only the nonce is compared, so one that is still remembered is refused even with a different
    // issued_at.
    if (device.used_nonces.contains(nonce))
      return error_answer(401, "nonce_reused", "This refresh was already used.");
    // The request's own time is stored rather than the time of arrival, because forget_expired
    // works out from it when the request would be stale anyway.
    device.used_nonces.emplace(nonce, *issued_ms);

    MENDLY_TRY(auto token, issue_token(*device.account_id, device_id, now_ms));
    return json_answer(
        200, nlohmann::json{{"expires_at", wire_time(tokens_.at(token).expires_ms)}, {"token", token}});
  };
  auto answer = run();
  return answer ? std::move(*answer) : std::move(answer).error();
}

HttpResponse AccountService::logout(const HttpRequest& request, std::int64_t /*now_ms*/) {
  // An expired token still names its session, and logging out with it ends that session.
  const auto token = request.bearer_token();
  if (!token) return error_answer(401, "unauthorized", "Please sign in.");
  const auto it = tokens_.find(std::string{*token});
  if (it == tokens_.end()) return error_answer(401, "unauthorized", "This session has already ended.");
  // Copied because end_device_session erases the token that the iterator points to.
  const std::string device_id = it->second.device_id;
  end_device_session(device_id);
  return empty_answer(204);
}

HttpResponse AccountService::delete_account(const HttpRequest& request, std::int64_t now_ms) {
  auto account = authenticate(request, now_ms);
  if (!account) return std::move(account).error();
  // Id and address are copied because the account they belong to is erased below, while both are
  // still needed as keys.
  const std::string id = (*account)->id;
  const std::string email = (*account)->email;
  std::erase_if(identities_, [&](const auto& entry) { return entry.second.account_id == id; });
  std::erase_if(tokens_, [&](const auto& entry) { return entry.second.account_id == id; });
  for (auto& [device_id, device] : devices_) {
    // The devices stay known but signed out, as after a logout.
    if (device.account_id == id) device.account_id.reset();
  }
  // Only flows begun to link an identity to this account go; for a plain sign-in linking_account
  // is empty and never equals an id.
  std::erase_if(flows_, [&](const auto& entry) { return entry.second.linking_account == id; });
  // This has to follow the line above, since it finds stale codes by their missing flow.
  std::erase_if(flow_by_code_, [&](const auto& entry) { return !flows_.contains(entry.second); });
  // A code still waiting for this address goes too, so it cannot be used after the deletion to
  // open a new account.
  email_codes_.erase(email);
  account_by_email_.erase(email);
  accounts_.erase(id);
  return empty_answer(204);
}

// ---- browser sign-in ----

HttpResponse AccountService::providers() const {
  // Lists what is on offer now, which the settings can change while the service runs.
  return json_answer(200, nlohmann::json{{"providers", settings_.providers}});
}

// First step of a browser sign-in: checks everything the later steps will rely on, stores it as a
// flow and answers with the provider page to open. The device sends only the challenge here and
// keeps the verifier for the end.
HttpResponse AccountService::oauth_start(const HttpRequest& request, std::int64_t now_ms) {
  const auto run = [&]() -> Step<HttpResponse> {
    MENDLY_TRY(const auto body, object_body(request));
    MENDLY_TRY(const auto provider, required_text(body, "provider"));
    MENDLY_TRY(const auto challenge, required_text(body, "code_challenge"));
    MENDLY_TRY(const auto device_id, required_text(body, "device_id"));
    MENDLY_TRY(const auto state, required_text(body, "state"));
    const auto port_it = body.find("port");
    if (port_it == body.end() || !port_it->is_number_integer())
      return bad_request("The request needs the number \"port\".");
    // Read as 64 bits so that the range check sees the number as sent: 65537 is refused instead of
    // being cut down to port 1.
    const auto port = port_it->get<std::int64_t>();

    // Two checks with two error codes: a name nobody knows, and a known one that is switched off
    // in the settings.
    if (std::find(kKnownProviders.begin(), kKnownProviders.end(), provider) == kKnownProviders.end()) {
      return error_answer(400, "unknown_provider", "That way to sign in is not available.");
    }
    if (std::find(settings_.providers.begin(), settings_.providers.end(), provider) ==
        settings_.providers.end()) {
      return error_answer(400, "provider_unavailable", "That way to sign in is not available right now.");
    }
    // S256 challenges are 43 characters of URL-safe Base64; "plain" challenges are not accepted.
    if (challenge.size() != 43 || !is_base64url_text(challenge)) {
      return bad_request("\"code_challenge\" must be an S256 challenge.");
    }
    if (port < 1 || port > 65535) return bad_request("\"port\" must be 1 to 65535.");
    if (state.empty() || state.size() > kMaxStateLength)
      return bad_request("\"state\" must be 1 to 256 characters.");
    if (device_id.empty() || device_id.size() > kMaxIdLength)
      return bad_request("\"device_id\" is not usable.");

    std::optional<std::string> linking;
    // The mere presence of the header makes this a linking flow. A token that is not accepted then
    // ends in 401 and does not quietly turn into an ordinary sign-in.
    if (request.header("Authorization")) {
      MENDLY_TRY(auto* account, authenticate(request, now_ms));
      linking = account->id;
    }
    MENDLY_TRY(auto flow_id, random_url_text(16));
    // linking_account decides where the flow may end: with an account in link_identity, without
    // one in oauth_redeem. The user is filled in by provider_return, and until then no code exists
    // for the flow.
    flows_.insert_or_assign(flow_id, OAuthFlow{.provider = provider,
                                               .code_challenge = challenge,
                                               .device_id = device_id,
                                               .state = state,
                                               .port = port,
                                               .linking_account = linking,
                                               .expires_ms = now_ms + span_ms(settings_.oauth_lifetime),
                                               .user = std::nullopt});
    // The provider's "state" is the flow id, not the state the program sent. That one stays in the
    // flow and goes back to the program with the callback.
    const std::string url =
        fmt::format("{}?client_id=mendly-devservice&response_type=code&scope=openid%20email&state={}",
                    provider_page(provider), flow_id);
    return json_answer(200, nlohmann::json{{"url", url}});
  };
  auto answer = run();
  return answer ? std::move(*answer) : std::move(answer).error();
}

// Second step, taken when the user is done at the provider: finds the flow by its id and redirects
// the browser to the program's loopback port, with either an error or a one-time code. When both
// an error and a user are given, the error wins.
HttpResponse AccountService::provider_return(std::string_view provider, std::string_view flow_id,
                                             const std::optional<ProviderUser>& user,
                                             const std::optional<std::string>& error, std::int64_t now_ms) {
  // This call does not come through handle(), so it has to drop expired flows itself before the
  // lookup.
  forget_expired(now_ms);
  const auto it = flows_.find(std::string{flow_id});
  if (it == flows_.end()) return error_answer(404, "unknown_flow", "This sign-in page has expired.");
  OAuthFlow& flow = it->second;
  if (flow.provider != provider)
    return error_answer(400, "wrong_provider", "This sign-in page belongs to another provider.");

  // Port and state are put into the address before the flow can be erased below; after that the
  // reference to it is dead.
  std::string location =
      fmt::format("http://127.0.0.1:{}/callback?state={}", flow.port, url_encode(flow.state));
  if (error) {
    location += "&error=" + url_encode(*error);
    // A refusal ends the flow for good, and the user has to start again. A code from an earlier
    // visit to the page then finds no flow and is refused by flow_for_code.
    flows_.erase(it);
  } else {
    // The flow is left as it was, so the page can be tried again with a proper user.
    if (!user || user->subject.empty()) return bad_request("The provider's user needs a subject.");
    auto code = random_url_text(24);
    if (!code) return std::move(code).error();
    // One code per visit; a second visit to the page replaces the first code.
    std::erase_if(flow_by_code_, [&](const auto& entry) { return entry.second == flow_id; });
    flow.user = user;
    // The code gets no lifetime of its own: it expires with its flow, counted from oauth_start.
    flow_by_code_.emplace(*code, std::string{flow_id});
    location += "&code=" + url_encode(*code);
  }
  // An empty 302 is enough, as the browser follows the Location header to the program's listener.
  HttpResponse answer = empty_answer(302);
  answer.headers.emplace_back("Location", std::move(location));
  return answer;
}

// The lookup shared by oauth_redeem and link_identity. It does not use up the code; the callers
// erase code and flow when they succeed, and the iterator it returns lets them do so without a
// second search.
auto AccountService::flow_for_code(const std::string& code, std::int64_t now_ms)
    -> Step<std::map<std::string, OAuthFlow>::iterator> {
  const auto by_code = flow_by_code_.find(code);
  if (by_code == flow_by_code_.end()) return std::unexpected(sign_in_code_invalid());
  const auto flow = flows_.find(by_code->second);
  if (flow == flows_.end() || flow->second.expires_ms <= now_ms || !flow->second.user) {
    return std::unexpected(sign_in_code_invalid());
  }
  return flow;
}

// Last step of a sign-in: from the code to a session. The request must show the verifier for the
// stored challenge, come from the device that began the flow and be signed by that device. Then
// the account is found or made, the identity recorded and the flow erased.
HttpResponse AccountService::oauth_redeem(const HttpRequest& request, std::int64_t now_ms) {
  const auto run = [&]() -> Step<HttpResponse> {
    MENDLY_TRY(const auto body, object_body(request));
    MENDLY_TRY(const auto code, required_text(body, "code"));
    MENDLY_TRY(const auto verifier, required_text(body, "code_verifier"));
    MENDLY_TRY(const auto signature, required_text(body, "signature"));
    MENDLY_TRY(const auto extra_email, optional_text(body, "email"));
    MENDLY_TRY(const auto extra_code, optional_text(body, "email_code"));
    const auto device_it = body.find("device");
    if (device_it == body.end()) return bad_request("The request needs the object \"device\".");
    MENDLY_TRY(auto device, read_device(*device_it));

    MENDLY_TRY(const auto flow_it, flow_for_code(code, now_ms));
    const OAuthFlow& flow = flow_it->second;
    if (flow.linking_account) return sign_in_code_invalid();  // its code links, through /me/identities
    if (!pkce_matches(verifier, flow.code_challenge)) {
      return error_answer(400, "code_verifier_mismatch", "The proof key does not match this sign-in.");
    }
    if (device.id != flow.device_id) {
      return error_answer(400, "device_mismatch", "This sign-in was started on another device.");
    }
    const std::string proof = fmt::format("{}\n{}\n{}", kSignInLabel, code, device.id);
    // The key comes from this same request, so the signature shows that the sender holds the
    // private half of the key that sign_in is about to store for refreshes. Signing the code as
    // well ties the proof to this one sign-in.
    if (!verify_device_signature(device.public_key, proof, signature)) {
      return error_answer(401, "bad_signature", "The sign-in is not signed with this device's key.");
    }

    const ProviderUser& user = *flow.user;
    Account* account = nullptr;
    // An identity is recognised by provider and subject together. Its address plays no part, since
    // a provider may share none or a different one later.
    const auto known = std::find_if(identities_.begin(), identities_.end(), [&](const auto& entry) {
      return entry.second.provider == flow.provider && entry.second.subject == user.subject;
    });
    if (known != identities_.end()) {
      // A known identity leads straight to its account, and an address sent along is ignored.
      account = &accounts_.at(known->second.account_id);
    } else if (extra_email) {
      // The user typed an address: it is proven with an e-mail code before the identity joins it.
      const auto email = normalize_email(*extra_email);
      if (!email) return error_answer(400, "invalid_email", "That e-mail address doesn't look right.");
      // For a provider that shares no address the program comes three times with the same code:
      // alone, which gives 409 without an address; with "email", which sends a code and gives 409
      // with the address; and with "email_code" too, which signs in.
      if (!extra_code) {
        MENDLY_TRY(const auto sent, send_email_code(*email, now_ms));
        (void)sent;
        return json_answer(409,
                           nlohmann::json{{"email", *email},
                                          {"error", "email_needed"},
                                          {"message", "Enter the code we sent to your e-mail address."}});
      }
      // A wrong code leaves the flow in place, so the user can type it again until the limit in
      // take_email_code is reached.
      if (!take_email_code(*email, base::text::trim_text(*extra_code), now_ms)) {
        return error_answer(401, "email_code_invalid",
                            "That code isn't right. Check it or ask for a new one.");
      }
      MENDLY_TRY(account, account_for_email(*email, /*codes_reach=*/true, /*private_relay=*/false));
    } else if (user.email && normalize_email(*user.email)) {
      // No mail of ours has reached this address yet, so codes_reach is false; remove_identity
      // then keeps the account's last identity from being removed.
      MENDLY_TRY(account,
                 account_for_email(*normalize_email(*user.email), /*codes_reach=*/false, user.private_relay));
    } else {
      return json_answer(409,
                         nlohmann::json{{"error", "email_needed"},
                                        {"message", "Tell us your e-mail address to finish signing in."}});
    }

    // Nothing since the search has changed identities_, so the iterator still tells whether the
    // identity is new.
    if (known == identities_.end()) {
      MENDLY_TRY(auto identity_id, random_uuid());
      identities_.emplace(identity_id, Identity{.id = identity_id,
                                                .account_id = account->id,
                                                .provider = flow.provider,
                                                .subject = user.subject,
                                                .email = user.email,
                                                .private_relay = user.private_relay});
    }
    // The code is used up only by a sign-in that went through; the answers above let the program
    // come back with the same code.
    flow_by_code_.erase(code);
    // flow and user refer into this entry and are dead from here on. The account lives in another
    // map, so the next line can still use it.
    flows_.erase(flow_it);
    return sign_in(*account, std::move(device), now_ms);
  };
  auto answer = run();
  return answer ? std::move(*answer) : std::move(answer).error();
}

// ---- linked identities ----

nlohmann::json AccountService::identity_json(const Identity& identity) const {
  // A missing address is written as null rather than left out. The provider's subject is not shown
  // to the client.
  return nlohmann::json{{"email", identity.email ? nlohmann::json(*identity.email) : nlohmann::json(nullptr)},
                        {"id", identity.id},
                        {"private_relay", identity.private_relay},
                        {"provider", identity.provider}};
}

HttpResponse AccountService::list_identities(const HttpRequest& request, std::int64_t now_ms) {
  auto account = authenticate(request, now_ms);
  if (!account) return std::move(account).error();
  nlohmann::json list = nlohmann::json::array();
  // The list comes in the order of the random ids, not in the order of linking.
  for (const auto& [id, identity] : identities_) {
    if (identity.account_id == (*account)->id) list.push_back(identity_json(identity));
  }
  return json_answer(200, nlohmann::json{{"email",
                                          {{"address", (*account)->email},
                                           {"codes_reach", (*account)->codes_reach},
                                           {"private_relay", (*account)->private_relay}}},
                                         {"identities", std::move(list)}});
}

// Ends a flow that was started with a bearer token by adding the identity to that account. No new
// token is issued and no device is changed; the session the request came with goes on.
HttpResponse AccountService::link_identity(const HttpRequest& request, std::int64_t now_ms) {
  const auto run = [&]() -> Step<HttpResponse> {
    MENDLY_TRY(auto* account, authenticate(request, now_ms));
    MENDLY_TRY(const auto body, object_body(request));
    MENDLY_TRY(const auto code, required_text(body, "code"));
    MENDLY_TRY(const auto verifier, required_text(body, "code_verifier"));
    MENDLY_TRY(const auto flow_it, flow_for_code(code, now_ms));
    const OAuthFlow& flow = flow_it->second;
    // Refuses flows of another account and ordinary sign-in flows alike: an empty linking_account
    // does not equal any id.
    if (flow.linking_account != account->id) return sign_in_code_invalid();
    if (!pkce_matches(verifier, flow.code_challenge)) {
      return error_answer(400, "code_verifier_mismatch", "The proof key does not match this sign-in.");
    }
    const ProviderUser& user = *flow.user;
    const auto known = std::find_if(identities_.begin(), identities_.end(), [&](const auto& entry) {
      return entry.second.provider == flow.provider && entry.second.subject == user.subject;
    });
    // An identity belongs to one account only. The code is not used up by this answer.
    if (known != identities_.end() && known->second.account_id != account->id) {
      return error_answer(409, "identity_in_use", "This sign-in already belongs to another account.");
    }
    // Linking an identity the account already has is no error: the existing entry is returned and
    // no second one is made.
    const Identity* linked = known != identities_.end() ? &known->second : nullptr;
    if (!linked) {
      MENDLY_TRY(auto identity_id, random_uuid());
      linked = &identities_
                    .emplace(identity_id, Identity{.id = identity_id,
                                                   .account_id = account->id,
                                                   .provider = flow.provider,
                                                   .subject = user.subject,
                                                   .email = user.email,
                                                   .private_relay = user.private_relay})
                    .first->second;
    }
    // linked points into identities_, so erasing the code and the flow does not touch it.
    flow_by_code_.erase(code);
    flows_.erase(flow_it);
    return json_answer(200, identity_json(*linked));
  };
  auto answer = run();
  return answer ? std::move(*answer) : std::move(answer).error();
}

HttpResponse AccountService::remove_identity(const HttpRequest& request, std::string_view id,
                                             std::int64_t now_ms) {
  auto account = authenticate(request, now_ms);
  if (!account) return std::move(account).error();
  const Account& owner = **account;
  const auto it = identities_.find(std::string{id});
  // Another account's identity gets the same 404 as one that does not exist, so the answer does
  // not tell which ids are in use.
  if (it == identities_.end() || it->second.account_id != owner.id) {
    return error_answer(404, "unknown_identity", "That way to sign in is unknown.");
  }
  const auto linked = std::count_if(identities_.begin(), identities_.end(),
                                    [&](const auto& entry) { return entry.second.account_id == owner.id; });
  // An account needs one way in. If it was made through a provider and never proved its address,
  // the first of two identities can be removed and the second cannot; once codes_reach is true,
  // the last may go too.
  if (linked == 1 && !owner.codes_reach) {
    return error_answer(409, "last_sign_in_way", "This is the only way left to sign in to this account.");
  }
  identities_.erase(it);
  return empty_answer(204);
}

// Gives the address behind a token only if the token was issued to this very device and has not
// expired. The three ways to fail are not told apart. It changes nothing, not even expired
// entries.
std::optional<std::string> AccountService::session_email(std::string_view token, std::string_view device_id,
                                                         std::int64_t now_ms) const {
  const auto it = tokens_.find(std::string{token});
  if (it == tokens_.end() || it->second.device_id != device_id || it->second.expires_ms <= now_ms)
    return std::nullopt;
  const auto account = accounts_.find(it->second.account_id);
  if (account == accounts_.end()) return std::nullopt;
  return account->second.email;
}

void AccountService::expire_tokens(std::int64_t now_ms) {
  // Lowering the expiry to now_ms is enough, because the checks count that moment as expired.
  // Tokens that ran out earlier keep their time, and devices stay signed in, so a refresh still
  // gives a new token.
  for (auto& [text, token] : tokens_) token.expires_ms = std::min(token.expires_ms, now_ms);
}

namespace {

// Writes a value for the saved state; the function of the same name further up does the reverse
// for request bodies and is told apart by its parameters.
nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

std::optional<std::string> read_optional_text(const nlohmann::json& object, const char* key) {
  // The key must be there, with null for no value, as saved_state writes it; a missing key throws
  // and makes restore fail.
  const auto& value = object.at(key);
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

// The result holds live tokens as plain text, so whatever stores it holds working sessions.
// account_by_email_ is not written, since restore rebuilds it from the accounts.
nlohmann::json AccountService::saved_state() const {
  nlohmann::json accounts = nlohmann::json::array();
  for (const auto& [id, account] : accounts_) {
    accounts.push_back({{"id", account.id},
                        {"email", account.email},
                        {"codes_reach", account.codes_reach},
                        {"private_relay", account.private_relay}});
  }
  nlohmann::json identities = nlohmann::json::array();
  for (const auto& [id, identity] : identities_) {
    identities.push_back({{"id", identity.id},
                          {"account_id", identity.account_id},
                          {"provider", identity.provider},
                          {"subject", identity.subject},
                          {"email", optional_text(identity.email)},
                          {"private_relay", identity.private_relay}});
  }
  nlohmann::json devices = nlohmann::json::array();
  for (const auto& [id, device] : devices_) {
    devices.push_back({{"id", device.id},
                       {"public_key", device.public_key},
                       {"platform", device.platform},
                       {"app_version", device.app_version},
                       {"model", optional_text(device.model)},
                       {"os_version", optional_text(device.os_version)},
                       {"hardware_id", optional_text(device.hardware_id)},
                       {"account_id", optional_text(device.account_id)},
                       {"used_nonces", device.used_nonces}});
  }
  nlohmann::json tokens = nlohmann::json::array();
  for (const auto& [text, token] : tokens_) {
    tokens.push_back({{"token", text},
                      {"account_id", token.account_id},
                      {"device_id", token.device_id},
                      {"expires_ms", token.expires_ms}});
  }
  return {{"accounts", std::move(accounts)},
          {"identities", std::move(identities)},
          {"devices", std::move(devices)},
          {"tokens", std::move(tokens)}};
}

// Takes what saved_state gave. Everything is read into local maps first and moved into place only
// at the end, so a state that fails halfway leaves the service as it was.
std::expected<void, std::string> AccountService::restore(const nlohmann::json& state) {
  std::map<std::string, Account> accounts;
  std::map<std::string, std::string> account_by_email;
  std::map<std::string, Identity> identities;
  std::map<std::string, Device> devices;
  std::map<std::string, Token> tokens;
  try {
    for (const auto& item : state.at("accounts")) {
      Account account{.id = item.at("id").get<std::string>(),
                      .email = item.at("email").get<std::string>(),
                      .codes_reach = item.at("codes_reach").get<bool>(),
                      .private_relay = item.at("private_relay").get<bool>()};
      // One account per address is what the lookup by address rests on, so a second one makes the
      // whole state unusable.
      if (!account_by_email.emplace(account.email, account.id).second) {
        return std::unexpected(fmt::format("the address {} has two accounts", account.email));
      }
      // The key is copied before the account is moved, because a pair builds its first member
      // before its second.
      accounts.emplace(account.id, std::move(account));
    }
    for (const auto& item : state.at("identities")) {
      Identity identity{.id = item.at("id").get<std::string>(),
                        .account_id = item.at("account_id").get<std::string>(),
                        .provider = item.at("provider").get<std::string>(),
                        .subject = item.at("subject").get<std::string>(),
                        .email = read_optional_text(item, "email"),
                        .private_relay = item.at("private_relay").get<bool>()};
      identities.emplace(identity.id, std::move(identity));
    }
    for (const auto& item : state.at("devices")) {
      Device device{.id = item.at("id").get<std::string>(),
                    .public_key = item.at("public_key").get<std::string>(),
                    .platform = item.at("platform").get<std::string>(),
                    .app_version = item.at("app_version").get<std::string>(),
                    .model = read_optional_text(item, "model"),
                    .os_version = read_optional_text(item, "os_version"),
                    .hardware_id = read_optional_text(item, "hardware_id"),
                    .account_id = read_optional_text(item, "account_id"),
                    .used_nonces = item.at("used_nonces").get<std::map<std::string, std::int64_t>>()};
      devices.emplace(device.id, std::move(device));
    }
    for (const auto& item : state.at("tokens")) {
      // Tokens that have expired meanwhile are taken in as well; they are judged when used, and
      // logout can still name their session.
      tokens.emplace(item.at("token").get<std::string>(),
                     Token{.account_id = item.at("account_id").get<std::string>(),
                           .device_id = item.at("device_id").get<std::string>(),
                           .expires_ms = item.at("expires_ms").get<std::int64_t>()});
    }
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  accounts_ = std::move(accounts);
  account_by_email_ = std::move(account_by_email);
  identities_ = std::move(identities);
  devices_ = std::move(devices);
  tokens_ = std::move(tokens);
  return {};
}

void AccountService::forget_expired(std::int64_t now_ms) {
  std::erase_if(email_codes_, [&](const auto& entry) { return entry.second.expires_ms <= now_ms; });
  std::erase_if(flows_, [&](const auto& entry) { return entry.second.expires_ms <= now_ms; });
  // Codes have no expiry of their own, so they can only be cleared after the flows they point to.
  std::erase_if(flow_by_code_, [&](const auto& entry) { return !flows_.contains(entry.second); });
  // Expired tokens stay until logout or deletion so that logout can still name the session, and
  // nonces stay while a request carrying them could still be fresh.
  const std::int64_t window = span_ms(settings_.refresh_window);
  for (auto& [id, device] : devices_) {
    // The comparison matches the window in refresh. With a window of 300,000 ms, a nonce issued at
    // 1,000,000 is kept up to 1,300,000; one millisecond later its request would be stale, and it
    // can be forgotten.
    std::erase_if(device.used_nonces, [&](const auto& entry) { return entry.second + window < now_ms; });
  }
}

}  // namespace mendly::devservice
