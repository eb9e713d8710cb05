#pragma once
// FilePaths of the simulated PC: the real backend `real`, spoken to in the PC's Windows paths.
// canonical_path takes a Windows path of the PC and gives the final path in the form Windows
// gives it, \\?\C:\Users\ana, with names as stored on disk. A path the PC cannot translate (not
// drive-absolute, a name Windows does not allow, NUL, a ".." above the drive's root) gives 123,
// the number the port gives bad text; missing and unreachable files keep the backend's 2, 3, 5.
// A path whose links lead out of the sim root gives 448 (see sim_paths.h); one whose final path
// is still off the PC's drives (a link to <root>/state) has no Windows form and gives 2, so
// nothing outside the simulated PC ever compares equal to one of its files.
#include <memory>

#include "mendly/platform/file_paths.h"
#include "sim_roots.h"

namespace mendly::platform::sim {

[[nodiscard]] std::shared_ptr<FilePaths> make_sim_file_paths(std::shared_ptr<FilePaths> real, SimRoots roots);

}  // namespace mendly::platform::sim
