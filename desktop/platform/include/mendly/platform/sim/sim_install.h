#pragma once
// Putting files of this machine onto a simulated PC, as an installer would: programs under its
// Program Files, a signed catalog beside them. Each file gets a name of its own inside the sim
// root (for a program a hard link where the file system allows one, else a copy), so its
// canonical path, and the program path of a process started from it, is a path of the PC; a
// symbolic link would lead back out of it.
#include <filesystem>
#include <string_view>

#include "mendly/base/expected.h"
#include "mendly/platform/sim/sim_paths.h"

namespace mendly::platform::sim {

// `source` (a file, or a folder with everything below it) at the PC's `windows_target`, which is
// replaced if it exists; missing folders above it are made. Programs keep their mode.
[[nodiscard]] base::Result<void> install_into_pc(const SimPaths& paths, const std::filesystem::path& source,
                                                 std::string_view windows_target);

}  // namespace mendly::platform::sim
