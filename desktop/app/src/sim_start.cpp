#include "mendly/app/sim_start.h"

#include <cstdlib>

#include "mendly/app/config/app_context.h"

#ifndef MENDLY_SIM_PROFILES_DIR
#error "the build gives MENDLY_SIM_PROFILES_DIR"
#endif

namespace mendly::app {
namespace {

std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

std::optional<std::filesystem::path> default_sim_root(std::optional<std::string_view> xdg_data_home,
                                                      std::optional<std::string_view> home) {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (xdg_data_home && !xdg_data_home->empty() && xdg_data_home->front() == '/') {
    return std::filesystem::path(*xdg_data_home) / "mendly-sim";
  }
  if (home && !home->empty() && home->front() == '/') {
    return std::filesystem::path(*home) / ".local" / "share" / "mendly-sim";
  }
  return std::nullopt;
}

base::Result<std::shared_ptr<platform::sim::SimPc>> open_simulated_pc() {
  const std::filesystem::path profiles = MENDLY_SIM_PROFILES_DIR;
  platform::sim::SimDefaults defaults{
      .profile = profiles / "laptop.json",
      .root = default_sim_root(variable("XDG_DATA_HOME"), variable("HOME")).value_or(std::filesystem::path{}),
      .profiles_dir = profiles,
  };
  return platform::sim::SimPc::from_environment(defaults);
}

std::optional<std::filesystem::path> sim_app_data_dir(const platform::sim::SimPc& pc) {
  const auto roaming = pc.known_folders()->known_folder_path(platform::KnownFolder::roaming_app_data);
  if (!roaming) return std::nullopt;
  auto real = pc.paths().to_real(*roaming);
  if (!real) return std::nullopt;
  return *real / kAppIdentifier;
}

}  // namespace mendly::app
