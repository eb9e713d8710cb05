/*
 * Translates between the simulated PC's Windows paths and the real paths beneath its root, and
 * finds final paths with the help of the real backend. Windows paths are translated through the
 * root as given; what the backend has resolved is translated back through the root as resolved.
 * Failed translations come back as Windows error numbers.
 */
#include "sim_file_paths.h"

#include "mendly/platform/posix_backends.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

// GetFinalPathNameByHandleW's prefix of a drive-letter path.
constexpr std::string_view kFinalPathPrefix = "\\\\?\\";

class SimFilePaths final : public FilePaths {
 public:
  SimFilePaths(std::shared_ptr<FilePaths> real, SimRoots roots)
      : real_(std::move(real)), roots_(std::move(roots)) {}

  OsResult<std::string> canonical_path(std::string_view path) override {
    auto real = roots_.given.to_real(path);
    if (!real) return std::unexpected(os_error("realpath", sim_path_error_code(real.error())));
    auto final_path = real_->canonical_path(real->string());
    if (!final_path) return final_path;
    // The backend has followed all links, including any in the root's own path, so its result has
    // to be matched against the resolved root; the root as given might not be a prefix of it.
    auto windows = roots_.resolved.to_windows(*final_path);
    if (!windows) return std::unexpected(os_error("realpath", win_error::file_not_found));
    return std::string(kFinalPathPrefix) + *windows;
  }

  // A path may name the root as given or as the kernel resolved it (/proc/self/exe's folder).
  OsResult<std::string> windows_path(const std::filesystem::path& local) override {
    if (auto given = roots_.given.to_windows(local)) return std::move(*given);
    if (auto resolved = roots_.resolved.to_windows(local)) return std::move(*resolved);
    return std::unexpected(os_error("windows_path", win_error::invalid_name));
  }

  OsResult<std::filesystem::path> local_path(std::string_view windows_path) override {
    auto real = roots_.given.to_real(windows_path);
    if (!real) return std::unexpected(os_error("local_path", sim_path_error_code(real.error())));
    return std::move(*real);
  }

 private:
  std::shared_ptr<FilePaths> real_;
  SimRoots roots_;
};

}  // namespace

std::shared_ptr<FilePaths> make_sim_file_paths(std::shared_ptr<FilePaths> real, SimRoots roots) {
  return std::make_shared<SimFilePaths>(std::move(real), std::move(roots));
}

}  // namespace mendly::platform::sim

namespace mendly::platform::sim {

std::span<const ProfileSection> sim_file_paths_sections() {
  // The file paths take nothing from the profile, so there are no sections to read.
  return {};
}

base::Result<std::shared_ptr<FilePaths>> make_sim_file_paths(SimBuild& build) {
  return make_sim_file_paths(make_posix_file_paths(), sim_roots(build.paths));
}

}  // namespace mendly::platform::sim
