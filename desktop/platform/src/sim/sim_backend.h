#pragma once
// What every simulated-PC backend gives, one pair of functions per port of the list in
// mendly/platform/ports.h (declared here from that list, defined in the backend's own file):
//
//   make_sim_<member>(SimBuild&)  the port of a PC being opened. It may use the ports listed
//                                 above its own in build.ports (they are built first) and set
//                                 up the files it needs under the sim root.
//   sim_<member>_sections()       the top-level profile members the backend owns, each with the
//                                 reader that fills SimProfile from it. A reader refuses any
//                                 member it does not know, naming its JSON path.
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mendly/base/expected.h"
#include "mendly/platform/platform.h"
#include "mendly/platform/sim/sim_controls.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_profile.h"

namespace mendly::platform::sim {

class SimWifiWorld;

struct SimBuild {
  const SimProfile& profile;  // checked and made canonical
  const SimPaths& paths;
  const SimOptions& options;
  std::filesystem::path state_folder;     // exists, mode 0700
  std::filesystem::path pipe_folder;      // exists, mode 0700
  Platform& ports;                        // the ports built so far
  std::shared_ptr<SimControls> controls;  // the tests' hold on slow probes
  // The running Wi-Fi, set by the WLAN port for the ports built after it.
  std::shared_ptr<SimWifiWorld> wifi_world;
};

// Reads the profile member at `path` (its top-level name) into `out`.
using SectionReader = base::Result<void> (*)(const nlohmann::json& section, std::string_view path,
                                             SimProfile& out);

struct ProfileSection {
  std::string_view name;
  SectionReader read;
};

// "sim_setup_failed": the PC could not be set up at `what` because of `cause`.
base::Error sim_setup_error(std::string_view what, std::string_view cause);

// Creates the folder `windows_path` of the PC (and its parents) beneath the sim root.
[[nodiscard]] base::Result<void> make_sim_folder(const SimPaths& paths, const std::string& windows_path);

// Writes `text` as the file `windows_path` of the PC, making its folders first.
[[nodiscard]] base::Result<void> write_sim_file(const SimPaths& paths, const std::string& windows_path,
                                                std::string_view text);

// <Windows>\System32\WindowsPowerShell\v1.0\powershell.exe of the profile, as a Windows path.
std::string sim_powershell_path(const SimProfile& profile);
// <Windows>\System32\powercfg.exe of the profile, as a Windows path.
std::string sim_powercfg_path(const SimProfile& profile);

// The state file the powercfg.exe stand-in reads: what it does and the usage entries it writes.
// The stand-in finds it as state/powercfg.json beside the drive folders above its own file.
inline constexpr std::string_view kSimPowercfgState = "powercfg.json";
[[nodiscard]] base::Result<void> write_sim_battery_report(const std::filesystem::path& state_folder,
                                                          const SimBatteryReport& report);

#define MENDLY_SIM_BACKEND_(Type, member)                                               \
  [[nodiscard]] base::Result<std::shared_ptr<Type>> make_sim_##member(SimBuild& build); \
  std::span<const ProfileSection> sim_##member##_sections();
MENDLY_PLATFORM_PORTS(MENDLY_SIM_BACKEND_)
#undef MENDLY_SIM_BACKEND_

}  // namespace mendly::platform::sim
