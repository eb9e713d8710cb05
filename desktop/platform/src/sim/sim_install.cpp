/*
 * Puts a file or a directory tree from the host into the simulated PC's file system, at a target
 * given as a Windows path. A directory replaces the target whole, while a file replaces only its
 * namesake. Failures come back as a setup error naming the Windows target.
 */
#include "mendly/platform/sim/sim_install.h"

#include <system_error>

#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

// Programs as hard links where possible, so that big programs cost nothing to install; other
// files as copies, which a test on the PC may change without touching the originals.
void place_file(const std::filesystem::path& source, const std::filesystem::path& target,
                std::error_code& ec) {
  // The old target may be a hard link to an original, and copying over it would write into that
  // original; removing it first breaks the link.
  std::filesystem::remove(target, ec);
  ec.clear();
  const auto mode = std::filesystem::status(source, ec).permissions();
  if (!ec && (mode & std::filesystem::perms::owner_exec) != std::filesystem::perms::none) {
    std::filesystem::create_hard_link(source, target, ec);
    // A failed link, for example across volumes, falls through to a plain copy.
    if (!ec) return;
  }
  ec.clear();
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
}

}  // namespace

base::Result<void> install_into_pc(const SimPaths& paths, const std::filesystem::path& source,
                                   std::string_view windows_target) {
  MENDLY_TRY(auto target, paths.to_real(windows_target));
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(sim_setup_error(std::string(windows_target), ec.message()));
  if (!std::filesystem::is_directory(source, ec)) {
    place_file(source, target, ec);
    if (ec) return std::unexpected(sim_setup_error(std::string(windows_target), ec.message()));
    return {};
  }
  // Clears an earlier install, so files that the source no longer has do not linger.
  std::filesystem::remove_all(target, ec);
  std::filesystem::create_directories(target, ec);
  if (ec) return std::unexpected(sim_setup_error(std::string(windows_target), ec.message()));
  // The iterator yields a directory before its contents, so parents exist when files are placed. A
  // failed increment ends the loop, and the check after it reports the error.
  for (auto it = std::filesystem::recursive_directory_iterator(source, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto relative = std::filesystem::relative(it->path(), source, ec);
    if (ec) break;
    const auto placed = target / relative;
    if (it->is_directory(ec)) {
      std::filesystem::create_directories(placed, ec);
    } else {
      place_file(it->path(), placed, ec);
    }
    if (ec) break;
  }
  if (ec) return std::unexpected(sim_setup_error(std::string(windows_target), ec.message()));
  return {};
}

}  // namespace mendly::platform::sim
