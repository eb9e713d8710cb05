#pragma once
// Processes of the simulated PC: the real backend `real`, spoken to in the PC's Windows paths.
// - Job::spawn: program and working_folder are Windows paths of the PC (C:\...) and start the
//   real files under the sim root. A NUL in either gives 87 as in the wrapped backend. A path the
//   PC cannot translate (empty, not drive-absolute, a name Windows does not allow, a ".." above
//   the drive's root) gives 123, ERROR_INVALID_NAME, which Windows gives for a path of bad syntax;
//   one whose links lead out of the sim root gives 448 (see sim_paths.h). Either way nothing
//   starts: no child runs a program, or in a folder, outside the simulated PC.
//   Arguments and environment pass unchanged; a missing program or folder gives 2 as before.
// - image_path, own_image_path: the Windows path of the program file. A program outside the PC's
//   drives (the test runner, /bin/cat) has none and gives 2, never its Linux path, so it can
//   never equal a path of a program installed on the PC.
// - is_elevated: whether this process carries a token of the PC's elevation list (see
//   sim_elevation.h), or a test has marked it elevated through mark_elevated().
// - Everything else is the wrapped backend's.
#include <filesystem>
#include <memory>

#include "mendly/platform/processes.h"
#include "sim_roots.h"

namespace mendly::platform::sim {

[[nodiscard]] std::shared_ptr<Processes> make_sim_processes(std::shared_ptr<Processes> real, SimRoots roots,
                                                            std::filesystem::path state_folder);

}  // namespace mendly::platform::sim
