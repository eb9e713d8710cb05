#pragma once
// The sim root in the two spellings the adapters meet. Windows paths become real ones under the
// root as given (what SimPaths::to_real builds on); real paths the kernel reports (/proc/<pid>/exe,
// realpath) have every link resolved, so they are read back under the resolved root, else a sim
// root reached through a link (/tmp -> /private/tmp) would make every such path look foreign.
#include <cstdint>

#include "mendly/platform/sim/sim_paths.h"

namespace mendly::platform::sim {

struct SimRoots {
  SimPaths given;
  SimPaths resolved;
};

// The Windows error a port gives for a path to_real() refused: 448 for one whose links lead out
// of the sim root, 123 for one the PC cannot translate.
[[nodiscard]] std::uint32_t sim_path_error_code(const base::Error& refusal);

// A root that cannot be resolved (gone, unreadable) is used as given for both.
[[nodiscard]] SimRoots sim_roots(const SimPaths& paths);

}  // namespace mendly::platform::sim
