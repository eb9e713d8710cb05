#include "sim_roots.h"

#include <filesystem>
#include <system_error>

namespace mendly::platform::sim {

SimRoots sim_roots(const SimPaths& paths) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(paths.root(), ec);
  if (ec) return SimRoots{paths, paths};
  return SimRoots{paths, SimPaths(std::move(resolved))};
}

}  // namespace mendly::platform::sim
