#include "mendly/platform/sim/sim_pc.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "sim_credentials.h"
#include "sim_environment.h"
#include "sim_firmware.h"
#include "sim_identity.h"
#include "sim_known_folders.h"
#include "sim_registry.h"
#include "smbios_builder.h"
#include "state_file.h"

namespace mendly::platform::sim {
namespace {

constexpr std::string_view kPowerShellBelowWindows = "System32\\WindowsPowerShell\\v1.0\\powershell.exe";

base::Error setup_error(std::string_view what, std::string_view cause) {
  return base::Error{"sim_setup_failed",
                     fmt::format("The simulated PC could not be set up: {}: {}.", what, cause)};
}

base::Result<void> make_folder(const SimPaths& paths, const std::string& windows_path) {
  MENDLY_TRY(auto real, paths.to_real(windows_path));
  std::error_code ec;
  std::filesystem::create_directories(real, ec);
  if (ec) return std::unexpected(setup_error(windows_path, ec.message()));
  return {};
}

std::filesystem::path find_stand_in(const SimOptions& options) {
  if (!options.powershell_stand_in.empty()) return options.powershell_stand_in;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = self.parent_path() / "sim-powershell";
    if (std::filesystem::exists(beside, ec)) return beside;
  }
#ifdef MENDLY_SIM_POWERSHELL_BUILD_PATH
  return MENDLY_SIM_POWERSHELL_BUILD_PATH;
#else
  return {};
#endif
}

// Copies the stand-in in under its Windows name, unless the same file is there already. The copy
// goes through a temporary name so a program starting it never sees half a file.
base::Result<void> install_stand_in(const std::filesystem::path& source,
                                    const std::filesystem::path& target) {
  std::error_code ec;
  if (source.empty() || !std::filesystem::is_regular_file(source, ec)) {
    return std::unexpected(base::Error{
        "sim_powershell_missing",
        fmt::format("The simulated PC's powershell.exe stand-in was not found{}{}.",
                    source.empty() ? "" : " at ", source.string())});
  }
  if (std::filesystem::exists(target, ec) &&
      std::filesystem::file_size(target, ec) == std::filesystem::file_size(source, ec) &&
      std::filesystem::last_write_time(target, ec) >= std::filesystem::last_write_time(source, ec) &&
      !ec) {
    return {};
  }
  auto temp = target;
  temp += ".tmp-" + std::to_string(::getpid());
  std::filesystem::copy_file(source, temp, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(setup_error("installing powershell.exe", ec.message()));
  std::filesystem::permissions(temp, std::filesystem::perms(0755), ec);
  if (!ec) std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::filesystem::remove(temp);
    return std::unexpected(setup_error("installing powershell.exe", ec.message()));
  }
  return {};
}

// GetTempPathW: TMP, then TEMP, then USERPROFILE, then the Windows folder; always with a
// trailing backslash.
std::string temp_path(const SimEnvironment& env, const std::string& windows) {
  std::string path = windows;
  for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
    if (auto value = env.get(name); value && !value->empty()) {
      path = *value;
      break;
    }
  }
  if (!path.ends_with('\\')) path.push_back('\\');
  return path;
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") ==
                              std::string_view::npos;
}

}  // namespace

std::string SimPc::powershell_path() const {
  return profile_.windows_folder + "\\" + std::string(kPowerShellBelowWindows);
}

base::Result<std::shared_ptr<SimPc>> SimPc::open(SimProfile profile, std::filesystem::path root,
                                                 SimOptions options) {
  MENDLY_TRY_VOID(check_sim_profile(profile));
  std::error_code ec;
  root = std::filesystem::absolute(root, ec);
  if (ec) return std::unexpected(setup_error(root.string(), ec.message()));
  std::shared_ptr<SimPc> pc(new SimPc(std::move(profile), SimPaths(root)));
  const SimProfile& p = pc->profile_;
  const SimPaths& paths = pc->paths_;

  for (const auto& folder : {pc->state_folder(), pc->pipe_folder()}) {
    if (auto made = make_private_folder(folder, 0700); !made) {
      return std::unexpected(setup_error(folder.string(), made.error().rendered()));
    }
  }

  auto environment = std::make_shared<SimEnvironment>(derive_environment(p));
  const std::string temp = temp_path(*environment, p.windows_folder);
  auto folders = std::make_shared<SimKnownFolders>(derive_known_folders(p), p.windows_folder, temp);
  pc->environment_ = environment;
  pc->known_folders_ = folders;

  // The user's folders exist for real, so tools that write into them find them.
  for (KnownFolder id : kAllKnownFolders) {
    if (auto path = folders->known_folder_path(id)) MENDLY_TRY_VOID(make_folder(paths, *path));
  }
  MENDLY_TRY_VOID(make_folder(paths, temp.substr(0, temp.size() - 1)));
  const std::string powershell = pc->powershell_path();
  MENDLY_TRY_VOID(make_folder(paths, powershell.substr(0, powershell.rfind('\\'))));
  MENDLY_TRY(auto powershell_real, paths.to_real(powershell));
  MENDLY_TRY_VOID(install_stand_in(find_stand_in(options), powershell_real));

  MENDLY_TRY(pc->registry_,
             SimRegistry::open(p.registry, pc->state_folder() / "registry.json",
                               [environment](std::string_view name) { return environment->get(name); }));
  MENDLY_TRY(pc->credentials_,
             SimCredentials::open(p.credentials, pc->state_folder() / "credentials.json"));
  pc->identity_ = std::make_shared<SimIdentity>(p.netbios_name, p.dns_host_name, p.dns_domain,
                                                p.user_name);
  pc->ui_languages_ = std::make_shared<SimUiLanguages>(p.ui_languages_raw);
  std::optional<std::vector<std::uint8_t>> smbios;
  if (p.smbios) smbios = build_smbios_table(*p.smbios);
  pc->firmware_ = std::make_shared<SimFirmware>(std::move(smbios), p.installed_memory_kib);
  return pc;
}

base::Result<std::shared_ptr<SimPc>> SimPc::open_file(const std::filesystem::path& profile_file,
                                                      std::filesystem::path root,
                                                      SimOptions options) {
  MENDLY_TRY(auto profile, load_sim_profile(profile_file));
  return open(std::move(profile), std::move(root), std::move(options));
}

base::Result<std::shared_ptr<SimPc>> SimPc::from_environment(const SimDefaults& defaults,
                                                             SimOptions options) {
  std::filesystem::path profile = defaults.profile;
  if (const char* chosen = std::getenv("MENDLY_SIM_PROFILE"); chosen != nullptr && *chosen != '\0') {
    const std::string_view value(chosen);
    if (is_plain_name(value)) {
      profile = defaults.profiles_dir / (std::string(value) + ".json");
    } else {
      profile = value;
    }
  }
  std::filesystem::path root = defaults.root;
  if (const char* chosen = std::getenv("MENDLY_SIM_ROOT"); chosen != nullptr && *chosen != '\0') {
    root = chosen;
  }
  if (profile.empty() || root.empty()) {
    return std::unexpected(base::Error{
        "sim_not_configured",
        "No simulated PC is configured: set MENDLY_SIM_PROFILE and MENDLY_SIM_ROOT."});
  }
  return open_file(profile, std::move(root), std::move(options));
}

}  // namespace mendly::platform::sim
