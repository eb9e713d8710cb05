/*
 * Keeps one text secret in the platform's credential store under a fixed name, wiping the byte
 * buffers it is converted through and reporting store failures as keychain errors.
 */
#include "mendly/app/core/auth/credential_store.h"

#include <fmt/format.h>

#include "mendly/base/crypto.h"

namespace mendly::app::core::auth {
namespace {

// Reading and writing must build the same name; changing its form would leave an already stored
// credential unfound.
std::string target_name() {
  return fmt::format("{}.{}", kCredentialUser, kCredentialService);
}

}  // namespace

AuthResult<std::optional<std::string>> SystemCredentialStore::read() {
  if (!credentials_) return std::unexpected(AuthError::keychain("no credential store on this platform"));
  auto credential = credentials_->read(target_name());
  if (!credential) {
    // Nothing stored yet is a normal state and gives an empty optional, not an error.
    if (credential.error().code == platform::win_error::not_found) return std::optional<std::string>{};
    return std::unexpected(AuthError::keychain(credential.error().rendered()));
  }
  std::string text = platform::text_from_secret(credential->secret);
  base::crypto::secure_zero(credential->secret);
  return std::optional<std::string>{std::move(text)};
}

AuthResult<void> SystemCredentialStore::write(std::string_view text) {
  if (!credentials_) return std::unexpected(AuthError::keychain("no credential store on this platform"));
  platform::GenericCredential credential{.target_name = target_name(),
                                         .user_name = std::string{kCredentialUser},
                                         .secret = platform::secret_from_text(text),
                                         .persist = platform::CredentialPersist::enterprise};
  auto written = credentials_->write(credential);
  // Wiped before the result is checked, so a failed write clears the buffer too.
  base::crypto::secure_zero(credential.secret);
  if (!written) return std::unexpected(AuthError::keychain(written.error().rendered()));
  return {};
}

}  // namespace mendly::app::core::auth
