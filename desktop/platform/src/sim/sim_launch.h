#pragma once
// Programs the simulated PC starts on its own account, as Windows would: a program the user let
// run elevated, a service the Service Control Manager starts. Each is a real process running the
// real file under the sim root, in a process group of its own, with its standard input empty and
// its output appended to a log file of the state folder (there is no console to write to). It
// opens the same simulated PC (MENDLY_SIM_ROOT and MENDLY_SIM_PROFILE point at it) and passes on
// the logging and sanitizer settings of this process; nothing else of this process's environment.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mendly/platform/os_error.h"
#include "mendly/platform/sim/sim_paths.h"

namespace mendly::platform::sim {

inline constexpr const char* kSimRootVariable = "MENDLY_SIM_ROOT";
inline constexpr const char* kSimProfileVariable = "MENDLY_SIM_PROFILE";

struct SimLaunch {
  std::string program;                                           // a Windows path of the PC
  std::vector<std::string> arguments;                            // after the program's own name
  std::vector<std::pair<std::string, std::string>> environment;  // added to the PC's own
  std::string working_folder;                                    // a Windows path of the PC
  std::filesystem::path log_file;  // standard output and error go here, appended
};

// The started process's id. 123 or 448 for a path the PC cannot translate, 2 for a missing
// program, 10 when the PC has no profile file for the program to open.
[[nodiscard]] OsResult<pid_t> sim_launch(const SimPaths& paths, const std::filesystem::path& profile_file,
                                         const SimLaunch& launch);

// The process's start in clock ticks after boot (/proc/<pid>/stat), which tells a process from a
// later one given the same id; none when no such process runs (a zombie counts as ended).
[[nodiscard]] std::optional<std::uint64_t> process_start_ticks(pid_t pid);

// A detached thread reaps the child once it ends, so it never stays a zombie of this process.
void reap_when_ended(pid_t pid);

}  // namespace mendly::platform::sim
