// The simulated PC's file operations: real files under the sim root, reached only through
// SimPaths::to_real, so no path leaves the root, and a tree is removed without following links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "mendly/platform/file_system.h"
#include "mendly/platform/unique_handle.h"
#include "mendly/platform/win_errors.h"
#include "sim_backend.h"
#include "sim_roots.h"

namespace mendly::platform::sim {
namespace {

// The Windows error an errno of these calls stands for.
std::uint32_t file_error_of(int error) {
  switch (error) {
    case ENOENT:
      return win_error::file_not_found;
    case ENOTDIR:
      return win_error::path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR:
      return win_error::access_denied;
    case EEXIST:
      return kErrorAlreadyExists;
    case ENOMEM:
      return win_error::not_enough_memory;
    default:
      return win_error::gen_failure;
  }
}

class SimFileSystem final : public FileSystem {
 public:
  explicit SimFileSystem(SimPaths paths) : paths_(std::move(paths)) {}

  OsResult<void> create_folder(std::string_view path) override {
    auto real = paths_.to_real(path);
    if (!real) return std::unexpected(os_error("CreateDirectoryW", sim_path_error_code(real.error())));
    if (::mkdir(real->c_str(), 0700) != 0) {
      // CreateDirectoryW names a missing parent 3, not 2.
      const int error = errno;
      return std::unexpected(
          os_error("CreateDirectoryW", error == ENOENT ? win_error::path_not_found : file_error_of(error)));
    }
    return {};
  }

  OsResult<std::string> read_file(std::string_view path) override {
    auto real = paths_.to_real(path);
    if (!real) return std::unexpected(os_error("CreateFileW", sim_path_error_code(real.error())));
    UniqueFd fd{::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (!fd) return std::unexpected(os_error("CreateFileW", file_error_of(errno)));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
      return std::unexpected(os_error("GetFileSizeEx", file_error_of(errno)));
    if (!S_ISREG(info.st_mode)) return std::unexpected(os_error("CreateFileW", win_error::access_denied));
    std::string bytes;
    char chunk[65'536];
    for (;;) {
      const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(os_error("ReadFile", file_error_of(errno)));
      if (n == 0) break;
      bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
  }

  OsResult<void> remove_tree(std::string_view path) override {
    auto real = paths_.to_real(path);
    if (!real) return std::unexpected(os_error("RemoveDirectoryW", sim_path_error_code(real.error())));
    // remove_all removes a link as itself and never descends through one.
    std::error_code ec;
    std::filesystem::remove_all(*real, ec);
    if (ec) return std::unexpected(os_error("RemoveDirectoryW", file_error_of(ec.value())));
    return {};
  }

 private:
  SimPaths paths_;
};

}  // namespace

std::span<const ProfileSection> sim_file_system_sections() {
  return {};
}

base::Result<std::shared_ptr<FileSystem>> make_sim_file_system(SimBuild& build) {
  return std::make_shared<SimFileSystem>(sim_roots(build.paths).given);
}

}  // namespace mendly::platform::sim
