/*
 * Builds the platform on a simulated PC configured from the environment, with defaults from the
 * build's profile folder; a setup error is returned to the caller.
 */
#include "mendly/helper/sim_start.h"

#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"

#ifndef MENDLY_SIM_PROFILES_DIR
#error "the build gives MENDLY_SIM_PROFILES_DIR"
#endif

namespace mendly::helper {

base::Result<platform::Platform> open_sim_platform() {
  MENDLY_TRY(auto pc, platform::sim::SimPc::from_environment(
                          platform::sim::program_sim_defaults(MENDLY_SIM_PROFILES_DIR)));
  return platform::sim::make_sim_platform(*pc);
}

}  // namespace mendly::helper
