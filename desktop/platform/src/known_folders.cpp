/*
 * Maps known folders to fixed text names and back, with one switch serving both directions so they
 * cannot disagree.
 */
#include "mendly/platform/known_folders.h"

namespace mendly::platform {

std::string_view known_folder_name(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::local_app_data:
      return "local_app_data";
    case KnownFolder::roaming_app_data:
      return "roaming_app_data";
    case KnownFolder::program_data:
      return "program_data";
    case KnownFolder::profile:
      return "profile";
    case KnownFolder::documents:
      return "documents";
    case KnownFolder::pictures:
      return "pictures";
    case KnownFolder::videos:
      return "videos";
    case KnownFolder::music:
      return "music";
    case KnownFolder::downloads:
      return "downloads";
    case KnownFolder::desktop:
      return "desktop";
    case KnownFolder::startup:
      return "startup";
    case KnownFolder::common_startup:
      return "common_startup";
    case KnownFolder::program_files:
      return "program_files";
    case KnownFolder::program_files_x86:
      return "program_files_x86";
    case KnownFolder::windows:
      return "windows";
    case KnownFolder::system:
      return "system";
  }
  // Reached when the value matches no case, such as an out-of-range integer cast to the enum.
  return "unknown";
}

// Compares the name with known_folder_name of each entry in kAllKnownFolders, so a folder absent
// from that list is not found by name. The match is exact: "Desktop" or an empty string gives
// nullopt.
std::optional<KnownFolder> known_folder_from_name(std::string_view name) {
  for (KnownFolder folder : kAllKnownFolders) {
    if (known_folder_name(folder) == name) return folder;
  }
  return std::nullopt;
}

}  // namespace mendly::platform
