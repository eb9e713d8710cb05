#include "sim_known_folders.h"

#include "sim_environment.h"

namespace mendly::platform::sim {

FolderMap derive_known_folders(const SimProfile& profile) {
  const std::string& windows = profile.windows_folder;
  const std::string drive = windows.substr(0, 2);
  const std::string home = user_profile_folder(profile);
  const std::string roaming = home + "\\AppData\\Roaming";
  FolderMap folders = {
      {KnownFolder::local_app_data, home + "\\AppData\\Local"},
      {KnownFolder::roaming_app_data, roaming},
      {KnownFolder::program_data, drive + "\\ProgramData"},
      {KnownFolder::profile, home},
      {KnownFolder::documents, home + "\\Documents"},
      {KnownFolder::pictures, home + "\\Pictures"},
      {KnownFolder::videos, home + "\\Videos"},
      {KnownFolder::music, home + "\\Music"},
      {KnownFolder::downloads, home + "\\Downloads"},
      {KnownFolder::desktop, home + "\\Desktop"},
      {KnownFolder::startup, roaming + "\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
      {KnownFolder::common_startup,
       drive + "\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp"},
      {KnownFolder::program_files, drive + "\\Program Files"},
      {KnownFolder::program_files_x86, drive + "\\Program Files (x86)"},
      {KnownFolder::windows, windows},
      {KnownFolder::system, windows + "\\System32"},
  };
  for (const auto& [folder, path] : profile.known_folders) folders[folder] = path;
  return folders;
}

std::optional<std::string> SimKnownFolders::known_folder_path(KnownFolder folder) const {
  const auto it = folders_.find(folder);
  if (it == folders_.end() || !it->second || it->second->empty()) return std::nullopt;
  return it->second;
}

}  // namespace mendly::platform::sim
