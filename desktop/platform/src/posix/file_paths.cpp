/*
 * Implements FilePaths for Linux: canonical_path asks the file system through realpath, while the
 * other two methods only convert between strings and paths. The object keeps no state, so calls
 * need no order.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "mendly/platform/posix_backends.h"

namespace mendly::platform {
namespace {

class PosixFilePaths final : public FilePaths {
 public:
  OsResult<std::string> canonical_path(std::string_view path) override {
    const std::string text(path);
    // c_str() ends at the first NUL, so a path like "a", NUL, "b" would otherwise be resolved as
    // plain "a".
    if (text.find('\0') != std::string::npos)
      return std::unexpected(os_error("realpath", win_error::invalid_name));
    // Given a null buffer, realpath allocates the result with malloc, hence std::free as the
    // deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved{::realpath(text.c_str(), nullptr), &std::free};
    if (!resolved) return std::unexpected(os_error_from_errno("realpath", errno));
    return std::string(resolved.get());
  }

  // Linux paths stand for themselves: nothing outside the simulated PC has a Windows form.
  OsResult<std::string> windows_path(const std::filesystem::path& local) override { return local.string(); }
  OsResult<std::filesystem::path> local_path(std::string_view windows_path) override {
    if (windows_path.find('\0') != std::string_view::npos) {
      return std::unexpected(os_error("local_path", win_error::invalid_name));
    }
    return std::filesystem::path(windows_path);
  }
};

}  // namespace

std::shared_ptr<FilePaths> make_posix_file_paths() {
  return std::make_shared<PosixFilePaths>();
}

}  // namespace mendly::platform
