#pragma once
// SimPc: one simulated Windows PC, living in its sim root folder.
//
//   <root>/C, <root>/D, ...   the drives (C:\Users\ana is <root>/C/Users/ana)
//   <root>/state/             the PC's mutable state (registry, credentials, the service
//                             database, the elevation list and prompt, the shell's record, the
//                             output of the programs the PC starts under logs/), mode 0700; no
//                             Windows path reaches it
//   <root>/pipe/              where named pipes \\.\pipe\NAME live as Unix sockets
//
// open() loads a profile into the PC: the profile gives the starting state, and what tools have
// changed since (registry writes, credentials) is read back from the state folder, so a change
// and its undo survive a restart. It creates the user's folders and installs the powershell.exe
// and powercfg.exe stand-ins under the Windows folder. Each port the PC serves is shared: make_sim_platform()
// hands them out, and they stay valid after the SimPc is gone. Processes and FilePaths take and
// give the PC's Windows paths (see sim_platform.h).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/base/expected.h"
#include "mendly/platform/platform.h"
#include "mendly/platform/registry.h"
#include "mendly/platform/sim/sim_controls.h"
#include "mendly/platform/sim/sim_paths.h"
#include "mendly/platform/sim/sim_profile.h"

namespace mendly::platform::sim {

struct SimOptions {
  // The stand-in copied to <Windows>\System32\WindowsPowerShell\v1.0\powershell.exe. Empty: the
  // sim-powershell program beside the running program, else the one the build made.
  std::filesystem::path powershell_stand_in;
  // The stand-in copied to <Windows>\System32\powercfg.exe, found the same way (sim-powercfg).
  std::filesystem::path powercfg_stand_in;
  // The profile's file, which the programs the PC starts itself (elevated programs, services)
  // open as their PC too. open_file() sets it; a PC built in code has none, and then starting
  // such a program fails with 10 (the environment is incorrect).
  std::filesystem::path profile_file;
};

// What from_environment() uses when MENDLY_SIM_PROFILE or MENDLY_SIM_ROOT is not set.
struct SimDefaults {
  std::filesystem::path profile;       // a profile file
  std::filesystem::path root;          // the sim root
  std::filesystem::path profiles_dir;  // where a bare profile name ("tiny") is looked up
};

// The sim root a program uses when MENDLY_SIM_ROOT is not set: $XDG_DATA_HOME/mendly-sim, else
// ~/.local/share/mendly-sim (an XDG_DATA_HOME that is not absolute is ignored, as the XDG rules
// say); none when neither variable helps.
[[nodiscard]] std::optional<std::filesystem::path> default_sim_root(
    std::optional<std::string_view> xdg_data_home, std::optional<std::string_view> home);

// What every program of ours opens without MENDLY_SIM_PROFILE and MENDLY_SIM_ROOT: the laptop
// profile of `profiles_dir` in the default sim root of this process's environment.
[[nodiscard]] SimDefaults program_sim_defaults(const std::filesystem::path& profiles_dir);

// For tests that play a program run with administrator rights in their own process: from now on
// `processes` (a simulated PC's port) answers that this process is elevated. False when it is
// not such a port.
bool mark_elevated(Processes& processes);

// Failures a test switches on for the values under one registry key (0: none), as when Windows
// refuses a program the change: from now on `registry` (a simulated PC's port) fails every write
// of a value under exactly `key` with `write` and every delete with `remove`. False when it is
// not such a port. Kept in memory only; the PC's saved state does not hold them.
struct RegistryFaults {
  std::uint32_t write = 0;
  std::uint32_t remove = 0;
};
bool set_registry_faults(Registry& registry, Hive hive, std::string_view key, RegistryFaults faults);

class SimPc {
 public:
  [[nodiscard]] static base::Result<std::shared_ptr<SimPc>> open(SimProfile profile,
                                                                 std::filesystem::path root,
                                                                 SimOptions options = {});
  [[nodiscard]] static base::Result<std::shared_ptr<SimPc>> open_file(
      const std::filesystem::path& profile_file, std::filesystem::path root, SimOptions options = {});
  // MENDLY_SIM_PROFILE (a file, or a name looked up as <profiles_dir>/<name>.json) and
  // MENDLY_SIM_ROOT, each falling back to `defaults`.
  [[nodiscard]] static base::Result<std::shared_ptr<SimPc>> from_environment(const SimDefaults& defaults,
                                                                             SimOptions options = {});

  const SimProfile& profile() const { return profile_; }
  const SimPaths& paths() const { return paths_; }
  const std::filesystem::path& root() const { return paths_.root(); }
  std::filesystem::path state_folder() const { return root() / "state"; }
  std::filesystem::path pipe_folder() const { return root() / "pipe"; }
  // <Windows>\System32\WindowsPowerShell\v1.0\powershell.exe, as a Windows path.
  std::string powershell_path() const;

  // What tests steer of the PC's slow probes; shared with its ports.
  const std::shared_ptr<SimControls>& controls() const { return controls_; }

  // Every port of the PC, one accessor per port of the list in ports.h.
  const Platform& ports() const { return ports_; }
#define MENDLY_SIM_PC_ACCESSOR_(Type, member) \
  std::shared_ptr<Type> member() const {      \
    return ports_.member;                     \
  }
  MENDLY_PLATFORM_PORTS(MENDLY_SIM_PC_ACCESSOR_)
#undef MENDLY_SIM_PC_ACCESSOR_

 private:
  SimPc(SimProfile profile, SimPaths paths) : profile_(std::move(profile)), paths_(std::move(paths)) {}

  SimProfile profile_;
  SimPaths paths_;
  Platform ports_;
  std::shared_ptr<SimControls> controls_ = std::make_shared<SimControls>();
};

}  // namespace mendly::platform::sim
