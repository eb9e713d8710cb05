/*
 * Resolves the links of a simulation root through the filesystem and turns a refused path
 * translation into a Windows error code.
 */
#include "sim_roots.h"

#include <filesystem>
#include <system_error>

#include "mendly/platform/os_error.h"
#include "mendly/platform/win_errors.h"

namespace mendly::platform::sim {

std::uint32_t sim_path_error_code(const base::Error& refusal) {
  // Any refusal other than kSimPathOutside counts as invalid_name.
  return refusal.code == kSimPathOutside ? win_error::untrusted_mount_point : win_error::invalid_name;
}

SimRoots sim_roots(const SimPaths& paths) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(paths.root(), ec);
  if (ec) return SimRoots{paths, paths};
  return SimRoots{paths, SimPaths(std::move(resolved))};
}

}  // namespace mendly::platform::sim
