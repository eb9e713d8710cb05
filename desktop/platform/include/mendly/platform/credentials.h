#pragma once
// Credentials: generic credentials of the current Windows user in the Credential Manager.
//
// What callers rely on:
// - A credential is found by its target name (without letter case, as Windows compares it).
// - The secret is bytes (CredentialBlob); the text helpers below store text as UTF-16LE, the form
//   Windows tools read. At most kMaxSecretBytes = 2,560 bytes (CRED_MAX_CREDENTIAL_BLOB_SIZE):
//   a longer secret is refused with error 87 (ERROR_INVALID_PARAMETER), as CredWriteW does, and
//   the stored credential stays as it was.
// - write() replaces any credential of the same target. read() and remove() of a target that is
//   not stored give error 1168 (ERROR_NOT_FOUND).
//
// Win32 backend: CredReadW(target, CRED_TYPE_GENERIC, 0, &cred) + CredFree; CredWriteW(&cred, 0)
// with Type CRED_TYPE_GENERIC; CredDeleteW(target, CRED_TYPE_GENERIC, 0).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/platform/os_error.h"
#include "mendly/platform/win_errors.h"

namespace mendly::platform {

// CRED_PERSIST_*
enum class CredentialPersist : std::uint32_t { session = 1, local_machine = 2, enterprise = 3 };

struct GenericCredential {
  std::string target_name;
  std::string user_name;
  std::vector<std::uint8_t> secret;
  CredentialPersist persist = CredentialPersist::enterprise;

  friend bool operator==(const GenericCredential&, const GenericCredential&) = default;
};

inline constexpr std::size_t kMaxSecretBytes = 2560;  // CRED_MAX_CREDENTIAL_BLOB_SIZE

class Credentials {
 public:
  virtual ~Credentials() = default;

  [[nodiscard]] virtual OsResult<GenericCredential> read(std::string_view target_name) const = 0;
  [[nodiscard]] virtual OsResult<void> write(const GenericCredential& credential) = 0;
  [[nodiscard]] virtual OsResult<void> remove(std::string_view target_name) = 0;
};

// The UTF-16LE bytes of `text`, without a terminator.
std::vector<std::uint8_t> secret_from_text(std::string_view text);
// The text of a UTF-16LE secret (unpaired surrogates as U+FFFD; an odd last byte dropped).
std::string text_from_secret(const std::vector<std::uint8_t>& secret);

}  // namespace mendly::platform
