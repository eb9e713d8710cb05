#pragma once
// The sim root in the two spellings the adapters meet. Windows paths become real ones under the
// root as given (what SimPaths::to_real builds on); real paths the kernel reports (/proc/<pid>/exe,
// realpath) have every link resolved, so they are read back under the resolved root, else a sim
// root reached through a link (/tmp -> /private/tmp) would make every such path look foreign.
#include "mendly/platform/sim/sim_paths.h"

namespace mendly::platform::sim {

struct SimRoots {
  SimPaths given;
  SimPaths resolved;
};

// A root that cannot be resolved (gone, unreadable) is used as given for both.
[[nodiscard]] SimRoots sim_roots(const SimPaths& paths);

}  // namespace mendly::platform::sim
