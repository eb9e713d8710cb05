/*
 * Builds the environment variables of the simulated user's programs and answers lookups in them.
 * The profile reader stores overrides as a text or null, derive_environment computes the standard
 * variables and lays the overrides over them, and SimEnvironment keeps the finished list
 * unchanged. Names are matched without regard to ASCII case, both when overriding and when looking
 * up.
 */
#include "sim_environment.h"

#include <algorithm>

#include "mendly/base/text.h"
#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

// Without a value the variable is removed, and removing one that is absent does nothing. An
// existing variable keeps its place and spelling: setting "PATH" changes the value of the entry
// "Path". A new one goes to the end, outside the sorted order.
void set(Variables& vars, std::string_view name, std::optional<std::string> value) {
  const auto it = std::ranges::find_if(
      vars, [&](const auto& v) { return base::text::equals_ignore_ascii_case(v.first, name); });
  if (!value) {
    if (it != vars.end()) vars.erase(it);
  } else if (it != vars.end()) {
    it->second = std::move(*value);
  } else {
    vars.emplace_back(std::string(name), std::move(*value));
  }
}

}  // namespace

std::string user_profile_folder(const SimProfile& profile) {
  if (!profile.user_profile.empty()) return profile.user_profile;
  // The first two characters of the Windows folder are its drive, so with "D:\Windows" the users'
  // folders lie on "D:" too.
  return profile.windows_folder.substr(0, 2) + "\\Users\\" + profile.user_name;
}

Variables derive_environment(const SimProfile& profile) {
  const std::string& windows = profile.windows_folder;
  const std::string drive = windows.substr(0, 2);
  // May lie on another drive than Windows. HOMEDRIVE and HOMEPATH are cut from it: "E:\Home\ana"
  // gives "E:" and "\Home\ana".
  const std::string home = user_profile_folder(profile);
  const std::string local = home + "\\AppData\\Local";
  const std::string system32 = windows + "\\System32";
  const std::string program_files = drive + "\\Program Files";
  const std::string program_files_x86 = drive + "\\Program Files (x86)";
  // What a 64-bit Windows 11 session of a local account holds, in its block's (sorted) order.
  Variables vars = {
      {"ALLUSERSPROFILE", drive + "\\ProgramData"},
      {"APPDATA", home + "\\AppData\\Roaming"},
      {"CommonProgramFiles", program_files + "\\Common Files"},
      {"CommonProgramFiles(x86)", program_files_x86 + "\\Common Files"},
      {"CommonProgramW6432", program_files + "\\Common Files"},
      {"COMPUTERNAME", profile.netbios_name},
      {"ComSpec", system32 + "\\cmd.exe"},
      {"HOMEDRIVE", home.substr(0, 2)},
      {"HOMEPATH", home.substr(2)},
      {"LOCALAPPDATA", local},
      {"NUMBER_OF_PROCESSORS", "8"},
      {"OS", "Windows_NT"},
      {"Path", system32 + ";" + windows + ";" + system32 + "\\Wbem;" + system32 +
                   "\\WindowsPowerShell\\v1.0\\;" + local + "\\Microsoft\\WindowsApps;"},
      {"PATHEXT", ".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC"},
      {"PROCESSOR_ARCHITECTURE", "AMD64"},
      {"ProgramData", drive + "\\ProgramData"},
      {"ProgramFiles", program_files},
      {"ProgramFiles(x86)", program_files_x86},
      {"ProgramW6432", program_files},
      {"PSModulePath", home + "\\Documents\\WindowsPowerShell\\Modules;" + program_files +
                           "\\WindowsPowerShell\\Modules;" + system32 + "\\WindowsPowerShell\\v1.0\\Modules"},
      {"PUBLIC", drive + "\\Users\\Public"},
      {"SystemDrive", drive},
      {"SystemRoot", windows},
      {"TEMP", local + "\\Temp"},
      {"TMP", local + "\\Temp"},
      {"USERDOMAIN", profile.netbios_name},
      {"USERNAME", profile.user_name},
      {"USERPROFILE", home},
      {"windir", windows},
  };
  // Applied after the derived values are built, so an override changes just its own variable: a
  // new USERPROFILE does not move APPDATA or TEMP.
  for (const auto& [name, value] : profile.environment) set(vars, name, value);
  return vars;
}

// nullopt means the variable is absent; one set to an empty text gives that empty text.
std::optional<std::string> SimEnvironment::get(std::string_view name) const {
  for (const auto& [key, value] : variables_) {
    if (base::text::equals_ignore_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace mendly::platform::sim

namespace mendly::platform::sim {
namespace {

using nlohmann::json;
using namespace std::literals;

base::Result<void> read_environment(const json& section, std::string_view where, SimProfile& out) {
  if (!section.is_object()) return std::unexpected(profile_error(where, "must be an object"));
  for (const auto& [name, value] : section.items()) {
    const std::string at = member_path(where, name);
    // The sv suffix keeps the NUL in the set of characters, where a plain C string would end
    // before it. Neither character can stand in a name, as "=" ends the name and NUL ends the
    // entry in an environment block.
    if (name.empty() || name.find_first_of("=\0"sv) != std::string::npos) {
      return std::unexpected(profile_error(at, "is not a variable name"));
    }
    if (value.is_null()) {
      // Kept as an entry without a value, so that set() later removes the derived variable;
      // leaving it out would keep that variable.
      out.environment[name] = std::nullopt;
    } else if (value.is_string()) {
      out.environment[name] = value.get<std::string>();
    } else {
      return std::unexpected(profile_error(at, "must be a text or null"));
    }
  }
  return {};
}

constexpr ProfileSection kEnvironmentSections[] = {{"environment", &read_environment}};

}  // namespace

std::span<const ProfileSection> sim_environment_sections() {
  return kEnvironmentSections;
}

base::Result<std::shared_ptr<Environment>> make_sim_environment(SimBuild& build) {
  return std::make_shared<SimEnvironment>(derive_environment(build.profile));
}

}  // namespace mendly::platform::sim
