// The simulated PC trusts what this machine trusts: the posix backend, OpenSSL's default verify
// paths. The profile has no section for it; tests that need other roots give their own port.
#include "mendly/platform/posix_backends.h"
#include "sim_backend.h"

namespace mendly::platform::sim {

std::span<const ProfileSection> sim_trust_roots_sections() {
  return {};
}

base::Result<std::shared_ptr<TrustRoots>> make_sim_trust_roots(SimBuild& /*build*/) {
  return make_posix_trust_roots();
}

}  // namespace mendly::platform::sim
