#pragma once
// The simulated Credential Manager: generic credentials of the simulated user, kept in
// <state>/credentials.json with mode 0600 inside the 0700 state folder. Like the real one it
// holds secrets readable by the user's own processes; it adds no encryption of its own, since the
// key would have to sit beside the file with the same protection.
// Credentials with CRED_PERSIST_SESSION live in memory only, as they end with the logon session.
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "mendly/base/expected.h"
#include "mendly/platform/credentials.h"
#include "mendly/platform/sim/sim_profile.h"

namespace mendly::platform::sim {

class SimCredentials final : public Credentials {
 public:
  [[nodiscard]] static base::Result<std::shared_ptr<SimCredentials>> open(
      const std::vector<SimCredential>& seed, std::filesystem::path state_file);

  OsResult<GenericCredential> read(std::string_view target_name) const override;
  OsResult<void> write(const GenericCredential& credential) override;
  OsResult<void> remove(std::string_view target_name) override;

 private:
  explicit SimCredentials(std::filesystem::path state_file) : state_file_(std::move(state_file)) {}
  OsResult<void> save(std::string_view call, std::vector<GenericCredential> before);

  mutable std::mutex mutex_;
  std::vector<GenericCredential> credentials_;
  std::filesystem::path state_file_;
};

}  // namespace mendly::platform::sim
