/*
 * Opens the simulated PC from the environment, with defaults built from the profiles directory the
 * build names, and finds the real directory that stands for the program's data folder on it.
 */
#include "mendly/app/sim_start.h"

#include "mendly/app/config/app_context.h"

#ifndef MENDLY_SIM_PROFILES_DIR
#error "the build gives MENDLY_SIM_PROFILES_DIR"
#endif

namespace mendly::app {

std::optional<std::filesystem::path> default_sim_root(std::optional<std::string_view> xdg_data_home,
                                                      std::optional<std::string_view> home) {
  return platform::sim::default_sim_root(xdg_data_home, home);
}

base::Result<std::shared_ptr<platform::sim::SimPc>> open_simulated_pc() {
  return platform::sim::SimPc::from_environment(platform::sim::program_sim_defaults(MENDLY_SIM_PROFILES_DIR));
}

std::optional<std::filesystem::path> sim_app_data_dir(const platform::sim::SimPc& pc) {
  const auto roaming = pc.known_folders()->known_folder_path(platform::KnownFolder::roaming_app_data);
  if (!roaming) return std::nullopt;
  // The known folder is a path on the simulated PC; without a real counterpart there is no data
  // directory.
  auto real = pc.paths().to_real(*roaming);
  if (!real) return std::nullopt;
  return *real / kAppIdentifier;
}

}  // namespace mendly::app
