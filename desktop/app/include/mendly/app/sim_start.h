#pragma once
// Which simulated PC the program runs on: MENDLY_SIM_PROFILE (a profile file, or a bare name
// looked up in the source tree's sim/profiles) and MENDLY_SIM_ROOT (the PC's folder). Without
// them: the laptop profile of the source tree this program was built from, in
// $XDG_DATA_HOME/mendly-sim (~/.local/share/mendly-sim when XDG_DATA_HOME is unset or relative).
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "mendly/base/expected.h"
#include "mendly/platform/sim/sim_pc.h"

namespace mendly::app {

// The default sim root from the values of XDG_DATA_HOME and HOME; none when neither helps.
[[nodiscard]] std::optional<std::filesystem::path> default_sim_root(
    std::optional<std::string_view> xdg_data_home, std::optional<std::string_view> home);

[[nodiscard]] base::Result<std::shared_ptr<platform::sim::SimPc>> open_simulated_pc();

// The real folder behind the PC's roaming application data joined with the program's
// identifier; none when the PC has no such folder.
[[nodiscard]] std::optional<std::filesystem::path> sim_app_data_dir(const platform::sim::SimPc& pc);

}  // namespace mendly::app
