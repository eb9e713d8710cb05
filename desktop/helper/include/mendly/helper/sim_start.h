#pragma once
// The simulated PC mendly-helper runs on, chosen as mendly-desktop chooses it: MENDLY_SIM_PROFILE
// and MENDLY_SIM_ROOT, else the source tree's laptop profile in the default sim root.
#include "mendly/base/expected.h"
#include "mendly/platform/platform.h"

namespace mendly::helper {

[[nodiscard]] base::Result<platform::Platform> open_sim_platform();

}  // namespace mendly::helper
