/*
 * Works out where the simulated user's folders are and creates them under the sim root. The
 * section readers store the Windows folder and the overrides in the profile;
 * make_sim_known_folders later derives the defaults, lays the overrides on top and picks the
 * temporary folder from the environment. The resulting object only looks paths up, so a profile or
 * environment changed afterwards has no effect on it.
 */
#include "sim_known_folders.h"

#include "profile_json.h"
#include "sim_backend.h"
#include "sim_environment.h"

namespace mendly::platform::sim {

FolderMap derive_known_folders(const SimProfile& profile) {
  const std::string& windows = profile.windows_folder;
  // Takes the drive with its colon: "C:\Windows" gives "C:", from which "C:\ProgramData" is built.
  // The profile's Windows folder therefore has to begin with a drive letter.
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
  // Overrides come last and replace single entries. Moving roaming_app_data does not move startup,
  // whose path was already built from the default; a null override leaves an entry without a path.
  for (const auto& [folder, path] : profile.known_folders) folders[folder] = path;
  return folders;
}

std::optional<std::string> SimKnownFolders::known_folder_path(KnownFolder folder) const {
  const auto it = folders_.find(folder);
  // A folder missing from the map, one removed by the profile and one with an empty path look the
  // same to the caller.
  if (it == folders_.end() || !it->second || it->second->empty()) return std::nullopt;
  return it->second;
}

}  // namespace mendly::platform::sim

namespace mendly::platform::sim {
namespace {

using nlohmann::json;

// GetTempPathW: TMP, then TEMP, then USERPROFILE, then the Windows folder; always with a
// trailing backslash.
std::string temp_path(const Environment& env, const std::string& windows) {
  std::string path = windows;
  for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
    // A variable that is set but empty counts as unset, so the search goes on to the next name.
    // With TMP empty and TEMP set to "D:\T", the result is "D:\T\".
    if (auto value = env.get(name); value && !value->empty()) {
      path = *value;
      break;
    }
  }
  if (!path.ends_with('\\')) path.push_back('\\');
  return path;
}

base::Result<void> read_windows_folder(const json& section, std::string_view where, SimProfile& out) {
  if (!section.is_string()) return std::unexpected(profile_error(where, "must be a text"));
  MENDLY_TRY(out.windows_folder, checked_path(section.get_ref<const std::string&>(), where));
  return {};
}

base::Result<void> read_known_folders(const json& section, std::string_view where, SimProfile& out) {
  if (!section.is_object()) return std::unexpected(profile_error(where, "must be an object"));
  for (const auto& [name, value] : section.items()) {
    const std::string at = member_path(where, name);
    const auto folder = known_folder_from_name(name);
    if (!folder) return std::unexpected(profile_error(at, "is not a known folder"));
    if (value.is_null()) {
      // Null is stored as an entry without a value, which removes the folder. Leaving the name out
      // of the section keeps the derived path instead.
      out.known_folders[*folder] = std::nullopt;
    } else if (value.is_string()) {
      MENDLY_TRY(auto path, checked_path(value.get_ref<const std::string&>(), at));
      out.known_folders[*folder] = std::move(path);
    } else {
      return std::unexpected(profile_error(at, "must be a path or null"));
    }
  }
  return {};
}

constexpr ProfileSection kKnownFoldersSections[] = {{"windows_folder", &read_windows_folder},
                                                    {"known_folders", &read_known_folders}};

}  // namespace

std::span<const ProfileSection> sim_known_folders_sections() {
  return kKnownFoldersSections;
}

// Reads build.ports.environment, so the environment port must already be in place when this runs.
base::Result<std::shared_ptr<KnownFolders>> make_sim_known_folders(SimBuild& build) {
  const SimProfile& p = build.profile;
  const std::string temp = temp_path(*build.ports.environment, p.windows_folder);
  auto folders = std::make_shared<SimKnownFolders>(derive_known_folders(p), p.windows_folder, temp);
  // The user's folders exist for real, so tools that write into them find them.
  for (KnownFolder id : kAllKnownFolders) {
    // Removed folders give no path and are skipped, so nothing is created for them.
    if (auto path = folders->known_folder_path(id)) MENDLY_TRY_VOID(make_sim_folder(build.paths, *path));
  }
  // temp_path ends its result with a backslash, which is cut off here to name the folder itself.
  MENDLY_TRY_VOID(make_sim_folder(build.paths, temp.substr(0, temp.size() - 1)));
  return folders;
}

}  // namespace mendly::platform::sim
