#include "mendly/platform/sim/sim_platform.h"

#include "mendly/platform/posix_backends.h"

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
  // FIXME: these take and give real paths; a program file, working folder or image path of the
  // simulated PC must pass through pc.paths() until adapters translate them here.
  platform.processes = make_posix_processes();
  platform.named_pipes = make_posix_named_pipes(pc.pipe_folder());
  platform.file_paths = make_posix_file_paths();
  return platform;
}

}  // namespace mendly::platform::sim
