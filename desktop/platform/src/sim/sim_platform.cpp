#include "mendly/platform/sim/sim_platform.h"

#include "mendly/platform/posix_backends.h"
#include "sim_file_paths.h"
#include "sim_processes.h"
#include "sim_roots.h"

namespace mendly::platform::sim {

Platform make_sim_platform(const SimPc& pc) {
  Platform platform;
  platform.registry = pc.registry();
  platform.known_folders = pc.known_folders();
  platform.environment = pc.environment();
  platform.identity = pc.identity();
  platform.firmware = pc.firmware();
  platform.ui_languages = pc.ui_languages();
  platform.credentials = pc.credentials();
  // The posix backends work in real paths; callers on this PC speak its Windows paths.
  const SimRoots roots = sim_roots(pc.paths());
  platform.processes = make_sim_processes(make_posix_processes(), roots);
  platform.named_pipes = make_posix_named_pipes(pc.pipe_folder());
  platform.file_paths = make_sim_file_paths(make_posix_file_paths(), roots);
  return platform;
}

}  // namespace mendly::platform::sim
