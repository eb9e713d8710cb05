/*
 * Hands out the ports of an opened simulated PC.
 */
#include "mendly/platform/sim/sim_platform.h"

namespace mendly::platform::sim {

Platform make_sim_platform(const SimPc& pc) {
  return pc.ports();
}

}  // namespace mendly::platform::sim
