// Named pipes of the simulated PC: \\.\pipe\NAME is the Unix socket <root>/pipe/NAME.
#include "mendly/platform/posix_backends.h"
#include "sim_backend.h"

namespace mendly::platform::sim {

std::span<const ProfileSection> sim_named_pipes_sections() {
  return {};
}

base::Result<std::shared_ptr<NamedPipes>> make_sim_named_pipes(SimBuild& build) {
  return make_posix_named_pipes(build.pipe_folder);
}

}  // namespace mendly::platform::sim
