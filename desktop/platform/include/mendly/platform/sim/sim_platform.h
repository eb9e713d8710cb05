#pragma once
// The Platform of a simulated PC: its own ports, and the posix backends for processes, named
// pipes (as Unix sockets in the PC's pipe folder) and canonical paths.
#include <memory>

#include "mendly/platform/platform.h"
#include "mendly/platform/sim/sim_pc.h"

namespace mendly::platform::sim {

[[nodiscard]] Platform make_sim_platform(const SimPc& pc);

}  // namespace mendly::platform::sim
