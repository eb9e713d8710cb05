#pragma once
// Known folders of the simulated user, derived from the user's profile folder and the Windows
// folder; the profile may move or remove any of them.
#include <map>
#include <optional>
#include <string>

#include "mendly/platform/known_folders.h"
#include "mendly/platform/sim/sim_profile.h"

namespace mendly::platform::sim {

using FolderMap = std::map<KnownFolder, std::optional<std::string>>;

FolderMap derive_known_folders(const SimProfile& profile);

class SimKnownFolders final : public KnownFolders {
 public:
  SimKnownFolders(FolderMap folders, std::string windows, std::string temp)
      : folders_(std::move(folders)), windows_(std::move(windows)), temp_(std::move(temp)) {}

  std::optional<std::string> known_folder_path(KnownFolder folder) const override;
  OsResult<std::string> windows_folder() const override { return windows_; }
  OsResult<std::string> temp_folder() const override { return temp_; }

 private:
  FolderMap folders_;
  std::string windows_;
  std::string temp_;
};

}  // namespace mendly::platform::sim
