#pragma once
// The Platform of a simulated PC: its own ports, and the posix backends for processes, named
// pipes (as Unix sockets in the PC's pipe folder) and canonical paths. Processes and FilePaths
// take and give the PC's Windows paths (C:\...), translated to the real files under its sim
// root; a path off the PC's drives is refused going in (123, or 448 when a link in it leads out
// of the sim root) and has no Windows form coming out (2), so a program or file outside the
// simulated PC never matches one of its paths.
#include <memory>

#include "mendly/platform/platform.h"
#include "mendly/platform/sim/sim_pc.h"

namespace mendly::platform::sim {

[[nodiscard]] Platform make_sim_platform(const SimPc& pc);

}  // namespace mendly::platform::sim
