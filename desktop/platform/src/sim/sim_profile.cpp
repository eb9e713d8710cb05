/*
 * Turns a profile's JSON text into a checked SimProfile. Loading reads the file and hands its text
 * to the parser, which gives each top-level member to the backend section that owns its name; all
 * sections fill the same profile object. A final check then tests rules that span sections and
 * replaces the paths with their checked form. The first failure ends the work with an error, so
 * callers get a complete profile or none.
 */
#include "mendly/platform/sim/sim_profile.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "mendly/base/json_reader.h"
#include "mendly/base/text.h"
#include "mendly/platform/sim/sim_paths.h"
#include "profile_json.h"
#include "sim_backend.h"
#include "smbios_builder.h"
#include "state_file.h"
#include "utf16.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;

// Every backend's sections, in the order of the port list.
std::vector<ProfileSection> all_sections() {
  std::vector<ProfileSection> sections;
// Expands to one sim_<member>_sections() call for each entry of the port list, so a port added
// there needs such a function before this compiles.
#define MENDLY_SIM_SECTIONS_(Type, member) \
  for (const ProfileSection& s : sim_##member##_sections()) sections.push_back(s);
  MENDLY_PLATFORM_PORTS(MENDLY_SIM_SECTIONS_)
#undef MENDLY_SIM_SECTIONS_
  return sections;
}

base::Result<SimProfile> read_profile(const json& document) {
  if (!document.is_object()) return std::unexpected(profile_error("the top", "must be an object"));
  // Collected on the first call and reused by later ones.
  static const std::vector<ProfileSection> sections = all_sections();
  SimProfile out;
  // nlohmann's default object keeps its keys sorted, so sections are read in name order, not in
  // the order written in the file. A reader must not count on another section written above it
  // having been read.
  for (const auto& [name, value] : document.items()) {
    if (name == "format") {
      // Rejects 1.0, -1 and "1" as well as other numbers. A profile without the member is
      // accepted.
      if (!value.is_number_unsigned() || value.get<std::uint64_t>() != 1) {
        return std::unexpected(profile_error("format", "only format 1 is known"));
      }
      continue;
    }
    const auto owner = std::ranges::find(sections, std::string_view(name), &ProfileSection::name);
    if (owner == sections.end()) return std::unexpected(profile_error(name, "is not a known member"));
    MENDLY_TRY_VOID(owner->read(value, name, out));
  }
  // Has to follow the loop, because it compares members that different sections fill.
  MENDLY_TRY_VOID(check_sim_profile(out));
  return out;
}

}  // namespace

// Changes the profile: each path is replaced by what checked_path returns. After an error, paths
// handled before the failing one have already been replaced.
base::Result<void> check_sim_profile(SimProfile& profile) {
  // The user's name becomes a folder name under C:\Users.
  const std::string& user = profile.user_name;
  // A name of ".." would lead to the drive's root, and one with a backslash to a deeper folder.
  if (user.empty() || user == "." || user == ".." || user.find_first_of("\\/:*?\"<>|") != std::string::npos) {
    return std::unexpected(profile_error("user.name", "is not a usable account name"));
  }
  // The BIOS key is derived from the firmware table; a second copy could only disagree with it.
  if (profile.smbios && bios_registry_key(*profile.smbios)) {
    for (std::size_t i = 0; i < profile.registry.size(); ++i) {
      const SimRegistryKey& key = profile.registry[i];
      // Compared without ASCII case, as registry paths are; only this exact key is refused, not
      // keys below it.
      if (key.hive == Hive::local_machine &&
          base::text::equals_ignore_ascii_case(key.path, kBiosRegistryKey)) {
        return std::unexpected(
            profile_error(fmt::format("registry[{}]", i),
                          "HKLM\\HARDWARE\\DESCRIPTION\\System\\BIOS is derived from \"smbios\""));
      }
    }
  }
  MENDLY_TRY(profile.windows_folder, checked_path(profile.windows_folder, "windows_folder"));
  // An empty value is left empty instead of being refused as a bad path.
  if (!profile.user_profile.empty()) {
    MENDLY_TRY(profile.user_profile, checked_path(profile.user_profile, "user.profile"));
  }
  for (auto& [folder, path] : profile.known_folders) {
    if (path) {
      MENDLY_TRY(*path, checked_path(*path, fmt::format("known_folders.{}", known_folder_name(folder))));
    }
  }
  for (std::size_t i = 0; i < profile.files.size(); ++i) {
    SimFile& file = profile.files[i];
    MENDLY_TRY(file.path, checked_path(file.path, fmt::format("files[{}].path", i)));
    if (file.link) {
      MENDLY_TRY(*file.link, checked_path(*file.link, fmt::format("files[{}].link", i)));
    }
  }
  for (std::size_t i = 0; i < profile.processes.size(); ++i) {
    for (std::size_t k = 0; k < profile.processes[i].open_files.size(); ++k) {
      auto& path = profile.processes[i].open_files[k];
      MENDLY_TRY(path, checked_path(path, fmt::format("processes[{}].open_files[{}]", i, k)));
    }
  }
  return {};
}

// Each name ends with a NUL and one more NUL closes the list: "en-US" and "de-DE" give 6 + 6 + 1 =
// 13 units. No names give an empty string without the closing NUL.
std::u16string ui_languages_multi_string(const std::vector<std::string>& names) {
  std::u16string out;
  if (names.empty()) return out;
  for (const auto& name : names) {
    out += detail::utf8_to_utf16(name);
    out.push_back(u'\0');
  }
  out.push_back(u'\0');
  return out;
}

base::Result<SimProfile> parse_sim_profile(std::string_view text) {
  auto document = base::json::parse_strict(text);
  if (!document) return std::unexpected(profile_error("its text", document.error().to_text()));
  // The checks above use nlohmann's non-throwing accessors after testing each type; this edge
  // keeps a missed case from escaping as an exception.
  try {
    return read_profile(*document);
  } catch (const std::exception& e) {
    return std::unexpected(profile_error("its text", e.what()));
  }
}

base::Result<SimProfile> load_sim_profile(const std::filesystem::path& file) {
  auto bytes = read_state_file(file, FinalLink::follow);  // profiles may be links
  if (!bytes) {
    return std::unexpected(
        base::Error{"sim_profile_unreadable", fmt::format("The simulated PC's profile {} cannot be read: {}.",
                                                          file.string(), bytes.error().rendered())});
  }
  // The read succeeded but found no file. This shares its error code with the failed read above,
  // so only the message tells them apart.
  if (!*bytes) {
    return std::unexpected(
        base::Error{"sim_profile_unreadable",
                    fmt::format("The simulated PC's profile {} does not exist.", file.string())});
  }
  return parse_sim_profile(**bytes);
}

}  // namespace mendly::platform::sim
