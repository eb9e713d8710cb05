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
    if (text.find('\0') != std::string::npos) return std::unexpected(os_error("realpath", win_error::invalid_name));
    std::unique_ptr<char, decltype(&std::free)> resolved{::realpath(text.c_str(), nullptr), &std::free};
    if (!resolved) return std::unexpected(os_error_from_errno("realpath", errno));
    return std::string(resolved.get());
  }
};

}  // namespace

std::shared_ptr<FilePaths> make_posix_file_paths() { return std::make_shared<PosixFilePaths>(); }

}  // namespace mendly::platform
