#pragma once
// The account API of the service: accounts by e-mail address, e-mail codes, devices and their
// signing keys, bearer tokens, the device-signed refresh, browser sign-in through a provider with
// a proof key, linked identities, logout and account deletion.
//
// Not thread-safe: the caller serializes every call (the service holds one lock around it).
// Every call takes the current wall time in Unix milliseconds, so tests decide what time it is.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "http_message.h"

namespace mendly::devservice {

struct AccountSettings {
  std::chrono::milliseconds token_lifetime = std::chrono::hours{24 * 7};
  std::chrono::milliseconds email_code_lifetime = std::chrono::minutes{10};
  // How far a signed refresh's issued_at may lie from the service's clock, either way.
  std::chrono::milliseconds refresh_window = std::chrono::minutes{5};
  // How long a browser sign-in may take from its start to the redeem of its code.
  std::chrono::milliseconds oauth_lifetime = std::chrono::minutes{10};
  int email_code_attempts = 5;
  // Print each e-mail code sent on standard output: the stand-in for a mailbox of a service run
  // by hand. Never on in tests.
  bool show_codes = false;
  std::vector<std::string> providers = {"apple", "google", "microsoft"};
};

struct SentEmailCode {
  std::string email;  // lower-cased
  std::string code;   // six digits
};

// What the provider's page learnt about the user when the browser signed in there.
struct ProviderUser {
  std::string subject;
  std::optional<std::string> email;
  bool private_relay = false;
};

class AccountService {
 public:
  explicit AccountService(AccountSettings settings) : settings_(std::move(settings)) {}

  // Answers a request whose path lies below "/api"; `api_path` is the rest (e.g. "/auth/refresh").
  [[nodiscard]] HttpResponse handle(const HttpRequest& request, std::string_view api_path,
                                    std::int64_t now_ms);

  // The provider's side of a browser sign-in, played by a test's browser: `flow` is the state the
  // provider page carries. Gives the loopback callback address the provider sends the browser to,
  // with a code for `user`, or with `error` when that is given. Errors: 404 for an unknown or
  // expired flow, 400 for a provider that does not match it.
  [[nodiscard]] HttpResponse provider_return(std::string_view provider, std::string_view flow,
                                             const std::optional<ProviderUser>& user,
                                             const std::optional<std::string>& error, std::int64_t now_ms);

  // The last code sent, to `email` (lower-cased before the lookup) or to anyone.
  [[nodiscard]] std::optional<SentEmailCode> last_email_code(std::optional<std::string_view> email) const;

  // The account's e-mail address when `token` is a session token issued to `device_id` that is
  // still good: the check of a WebSocket hello.
  [[nodiscard]] std::optional<std::string> session_email(std::string_view token, std::string_view device_id,
                                                         std::int64_t now_ms) const;
  // Every token issued so far ends now; signed refreshes still give new ones.
  void expire_tokens(std::int64_t now_ms);

  [[nodiscard]] AccountSettings& settings() noexcept { return settings_; }

  // What a service run by hand keeps across its restarts, so that a device stays signed in:
  // the accounts with their identities, the devices with their keys, and the session tokens.
  // E-mail codes and browser sign-ins in flight are not kept.
  [[nodiscard]] nlohmann::json saved_state() const;
  // Takes back what saved_state() gave, in place of every account and device; on an error (the
  // document is not of that form) nothing changes.
  [[nodiscard]] std::expected<void, std::string> restore(const nlohmann::json& state);

 private:
  struct Account {
    std::string id;
    std::string email;
    bool codes_reach = false;  // an e-mail code has reached the address
    bool private_relay = false;
  };
  struct Identity {
    std::string id;
    std::string account_id;
    std::string provider;
    std::string subject;
    std::optional<std::string> email;
    bool private_relay = false;
  };
  struct Device {
    std::string id;
    std::string public_key;  // standard Base64, as registered
    std::string platform;
    std::string app_version;
    std::optional<std::string> model, os_version, hardware_id;
    std::optional<std::string> account_id;            // signed in to this account, if any
    std::map<std::string, std::int64_t> used_nonces;  // nonce -> issued_at, kept for the window
  };
  struct Token {
    std::string account_id;
    std::string device_id;
    std::int64_t expires_ms = 0;
  };
  struct EmailCode {
    std::string code;
    std::int64_t expires_ms = 0;
    int failures = 0;
  };
  struct OAuthFlow {
    std::string provider;
    std::string code_challenge;
    std::string device_id;
    std::string state;  // the program's own state, handed back on the loopback callback
    std::int64_t port = 0;
    std::optional<std::string> linking_account;
    std::int64_t expires_ms = 0;
    std::optional<ProviderUser> user;  // set once the provider has sent the browser back
  };

  template <typename T>
  using Step = std::expected<T, HttpResponse>;

  HttpResponse request_code(const HttpRequest& request, std::int64_t now_ms);
  HttpResponse verify_code(const HttpRequest& request, std::int64_t now_ms);
  HttpResponse oauth_start(const HttpRequest& request, std::int64_t now_ms);
  HttpResponse oauth_redeem(const HttpRequest& request, std::int64_t now_ms);
  HttpResponse refresh(const HttpRequest& request, std::int64_t now_ms);
  HttpResponse logout(const HttpRequest& request, std::int64_t now_ms);
  HttpResponse providers() const;
  HttpResponse list_identities(const HttpRequest& request, std::int64_t now_ms);
  HttpResponse link_identity(const HttpRequest& request, std::int64_t now_ms);
  HttpResponse remove_identity(const HttpRequest& request, std::string_view id, std::int64_t now_ms);
  HttpResponse delete_account(const HttpRequest& request, std::int64_t now_ms);

  [[nodiscard]] Step<Account*> authenticate(const HttpRequest& request, std::int64_t now_ms);
  [[nodiscard]] Step<std::string> send_email_code(const std::string& email, std::int64_t now_ms);
  // Checks the e-mail code; a right code is used up, a wrong one counts against the attempts.
  [[nodiscard]] bool take_email_code(const std::string& email, std::string_view code, std::int64_t now_ms);
  [[nodiscard]] Step<Account*> account_for_email(const std::string& email, bool codes_reach,
                                                 bool private_relay);
  // Validates the "device" member of a sign-in and gives the record it would register.
  [[nodiscard]] Step<Device> read_device(const nlohmann::json& device) const;
  // Registers (or re-registers) the device for the account and issues a session token.
  [[nodiscard]] Step<HttpResponse> sign_in(Account& account, Device device, std::int64_t now_ms);
  [[nodiscard]] Step<std::string> issue_token(const std::string& account_id, const std::string& device_id,
                                              std::int64_t now_ms);
  // The flow of a browser sign-in code that is still good.
  [[nodiscard]] Step<std::map<std::string, OAuthFlow>::iterator> flow_for_code(const std::string& code,
                                                                               std::int64_t now_ms);
  [[nodiscard]] nlohmann::json identity_json(const Identity& identity) const;
  void end_device_session(const std::string& device_id);
  void forget_expired(std::int64_t now_ms);

  AccountSettings settings_;
  std::map<std::string, Account> accounts_;  // by id
  std::map<std::string, std::string> account_by_email_;
  std::map<std::string, Identity> identities_;    // by id
  std::map<std::string, Device> devices_;         // by device id
  std::map<std::string, Token> tokens_;           // by token text
  std::map<std::string, EmailCode> email_codes_;  // by lower-cased address
  std::optional<SentEmailCode> last_code_;
  std::map<std::string, std::string> last_code_by_email_;
  std::map<std::string, OAuthFlow> flows_;           // by flow id (the provider page's state)
  std::map<std::string, std::string> flow_by_code_;  // browser sign-in code -> flow id
};

}  // namespace mendly::devservice
