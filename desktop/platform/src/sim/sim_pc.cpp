/*
 * Opens a simulated PC from a profile and a root folder, and holds the path, folder and error
 * helpers that its backends share. from_environment() picks the profile file and the root,
 * open_file() loads the profile, and open() checks it, makes the folders and fills in the ports.
 * The order in open() matters: the port factories write beneath the root and may use ports made
 * before them. A step that fails returns its error instead of a PC.
 */
#include "mendly/platform/sim/sim_pc.h"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "sim_backend.h"
#include "state_file.h"

namespace mendly::platform::sim {
namespace {

constexpr std::string_view kPowerShellBelowWindows = "System32\\WindowsPowerShell\\v1.0\\powershell.exe";

// Dots and slashes are not in the set, so "laptop" is a plain name while "laptop.json" and
// "./laptop" are paths.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name.find_first_not_of(
                              "abcdefghijklmnopqrstuvwxyz"
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") == std::string_view::npos;
}

}  // namespace

// Works only on the values passed in. An empty or relative value counts as unset: "/data" gives
// "/data/mendly-sim", while "data" falls through to the home folder, and with no usable home there
// is no default.
std::optional<std::filesystem::path> default_sim_root(std::optional<std::string_view> xdg_data_home,
                                                      std::optional<std::string_view> home) {
  if (xdg_data_home && !xdg_data_home->empty() && xdg_data_home->front() == '/') {
    return std::filesystem::path(*xdg_data_home) / "mendly-sim";
  }
  if (home && !home->empty() && home->front() == '/') {
    return std::filesystem::path(*home) / ".local" / "share" / "mendly-sim";
  }
  return std::nullopt;
}

// With no usable variable the root is an empty path, which from_environment() refuses unless
// MENDLY_SIM_ROOT supplies one.
SimDefaults program_sim_defaults(const std::filesystem::path& profiles_dir) {
  auto variable = [](const char* name) -> std::optional<std::string_view> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  };
  return SimDefaults{
      .profile = profiles_dir / "laptop.json",
      .root = default_sim_root(variable("XDG_DATA_HOME"), variable("HOME")).value_or(std::filesystem::path{}),
      .profiles_dir = profiles_dir,
  };
}

base::Error sim_setup_error(std::string_view what, std::string_view cause) {
  return base::Error{"sim_setup_failed",
                     fmt::format("The simulated PC could not be set up: {}: {}.", what, cause)};
}

// Resolving comes first, so a path that leads outside the root is refused before anything is made.
// Missing parents are made too, and a folder that already exists is no error.
base::Result<void> make_sim_folder(const SimPaths& paths, const std::string& windows_path) {
  MENDLY_TRY(auto real, paths.to_real(windows_path));
  std::error_code ec;
  std::filesystem::create_directories(real, ec);
  if (ec) return std::unexpected(sim_setup_error(windows_path, ec.message()));
  return {};
}

std::string sim_powershell_path(const SimProfile& profile) {
  return profile.windows_folder + "\\" + std::string(kPowerShellBelowWindows);
}

std::string sim_powercfg_path(const SimProfile& profile) {
  return profile.windows_folder + "\\System32\\powercfg.exe";
}

std::string SimPc::powershell_path() const {
  return sim_powershell_path(profile_);
}

// The profile is checked before the disk is touched, so a bad one leaves no folders behind.
base::Result<std::shared_ptr<SimPc>> SimPc::open(SimProfile profile, std::filesystem::path root,
                                                 SimOptions options) {
  MENDLY_TRY_VOID(check_sim_profile(profile));
  std::error_code ec;
  // Made absolute once, so that a later change of the working directory does not move the PC's
  // root.
  root = std::filesystem::absolute(root, ec);
  if (ec) return std::unexpected(sim_setup_error(root.string(), ec.message()));
  // `profile` is moved from here on; the steps below read `pc->profile_` instead.
  std::shared_ptr<SimPc> pc(new SimPc(std::move(profile), SimPaths(root)));

  // The PC holds the user's credentials and, in the program's data folder, its store: the root
  // and its own folders are the user's alone.
  // The root may be reached through a link of the user's own (/tmp -> /private/tmp).
  if (auto made = make_private_folder(root, 0700, FinalLink::follow); !made) {
    return std::unexpected(sim_setup_error(root.string(), made.error().rendered()));
  }
  for (const char* name : {"state", "pipe"}) {
    MENDLY_TRY(auto folder, pc->paths_.beneath(name));
    if (auto made = make_private_folder(folder, 0700); !made) {
      return std::unexpected(sim_setup_error(folder.string(), made.error().rendered()));
    }
  }

  // Each port in the order of the list, so a backend finds the ports listed above its own.
  SimBuild build{pc->profile_,      pc->paths_, options,      pc->state_folder(),
                 pc->pipe_folder(), pc->ports_, pc->controls_};
// The member's name picks both the factory and the slot: for a member `power` this calls
// make_sim_power(build) and stores the result in `ports_.power`.
#define MENDLY_SIM_MAKE_(Type, member) MENDLY_TRY(pc->ports_.member, make_sim_##member(build));
  MENDLY_PLATFORM_PORTS(MENDLY_SIM_MAKE_)
#undef MENDLY_SIM_MAKE_
  return pc;
}

base::Result<std::shared_ptr<SimPc>> SimPc::open_file(const std::filesystem::path& profile_file,
                                                      std::filesystem::path root, SimOptions options) {
  MENDLY_TRY(auto profile, load_sim_profile(profile_file));
  // A file the caller already named in the options is kept.
  if (options.profile_file.empty()) {
    std::error_code ec;
    options.profile_file = std::filesystem::absolute(profile_file, ec);
  }
  return open(std::move(profile), std::move(root), std::move(options));
}

// A variable that is set and not empty wins over the default; an empty one counts as unset.
base::Result<std::shared_ptr<SimPc>> SimPc::from_environment(const SimDefaults& defaults,
                                                             SimOptions options) {
  std::filesystem::path profile = defaults.profile;
  if (const char* chosen = std::getenv("MENDLY_SIM_PROFILE"); chosen != nullptr && *chosen != '\0') {
    const std::string_view value(chosen);
    // "laptop" becomes "laptop.json" in the profiles folder; anything else is taken as a path as
    // it stands.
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
  // Checked after the variables are read, so an empty default does no harm when a variable
  // replaces it.
  if (profile.empty() || root.empty()) {
    return std::unexpected(base::Error{
        "sim_not_configured", "No simulated PC is configured: set MENDLY_SIM_PROFILE and MENDLY_SIM_ROOT."});
  }
  return open_file(profile, std::move(root), std::move(options));
}

}  // namespace mendly::platform::sim
