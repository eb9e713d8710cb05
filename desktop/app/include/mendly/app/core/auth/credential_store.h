#pragma once
// CredentialStore: where the StoredAuth text lives. The program's store is the user's generic
// credential "device.app.mendly.desktop" (user "device", persistence Enterprise) in the
// Credential Manager, its secret the text in UTF-16LE, at most 2,560 bytes.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/app/core/auth/auth_error.h"
#include "mendly/platform/credentials.h"

namespace mendly::app::core::auth {

inline constexpr std::string_view kCredentialService = "app.mendly.desktop";
inline constexpr std::string_view kCredentialUser = "device";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored text; none when there is no entry. Keychain on any other failure.
  [[nodiscard]] virtual AuthResult<std::optional<std::string>> read() = 0;
  // Replaces the stored text; Keychain on failure (a text over 1,280 UTF-16 units included).
  [[nodiscard]] virtual AuthResult<void> write(std::string_view text) = 0;
};

class SystemCredentialStore final : public CredentialStore {
 public:
  explicit SystemCredentialStore(std::shared_ptr<platform::Credentials> credentials)
      : credentials_(std::move(credentials)) {}

  AuthResult<std::optional<std::string>> read() override;
  AuthResult<void> write(std::string_view text) override;

 private:
  std::shared_ptr<platform::Credentials> credentials_;
};

}  // namespace mendly::app::core::auth
