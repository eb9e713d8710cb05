#include "sim_processes.h"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include <atomic>
#include <cstdlib>

#include "mendly/platform/posix_backends.h"
#include "sim_backend.h"
#include "sim_elevation.h"

namespace mendly::platform::sim {
namespace {

// Both failures carry the call name posix_spawn although nothing has been started yet, so a caller
// handles a refused path like a refused start.
[[nodiscard]] OsResult<std::string> real_path_for_start(const SimPaths& paths,
                                                        std::string_view windows_path) {
  // Kept at the wrapped backend's number: NUL is a refused start there, not a bad name.
  if (windows_path.find('\0') != std::string_view::npos) {
    return std::unexpected(os_error("posix_spawn", win_error::invalid_parameter));
  }
  auto real = paths.to_real(windows_path);
  if (!real) return std::unexpected(os_error("posix_spawn", sim_path_error_code(real.error())));
  return real->string();
}

// The kernel's path of a program file as the PC's Windows path; 2 when it lies outside its drives.
[[nodiscard]] OsResult<std::string> windows_image_path(const SimPaths& resolved, OsResult<std::string> real) {
  // A failed query keeps its own error; only a path that was read but has no Windows form turns
  // into 2.
  if (!real) return real;
  auto windows = resolved.to_windows(*real);
  if (!windows) return std::unexpected(os_error("readlink", win_error::file_not_found));
  return std::move(*windows);
}

// Shares ownership of the wrapped job and stores the paths by value, so it holds no reference back
// to the SimProcesses that created it.
class SimJob final : public Job {
 public:
  SimJob(std::shared_ptr<Job> real, SimPaths paths) : real_(std::move(real)), paths_(std::move(paths)) {}

  // The program is translated before the folder, so when both are bad the caller gets the
  // program's error. The wrapped job is reached only once both have real paths.
  OsResult<SpawnedProcess> spawn(const ProcessStart& start) override {
    auto program = real_path_for_start(paths_, start.program);
    if (!program) return std::unexpected(std::move(program.error()));
    auto folder = real_path_for_start(paths_, start.working_folder);
    if (!folder) return std::unexpected(std::move(folder.error()));
    return real_->spawn(
        ProcessStart{std::move(*program), start.arguments, start.environment, std::move(*folder)});
  }

  OsResult<void> end(std::int32_t exit_code) override { return real_->end(exit_code); }

 private:
  std::shared_ptr<Job> real_;
  SimPaths paths_;
};

class SimProcesses final : public Processes {
 public:
  SimProcesses(std::shared_ptr<Processes> real, SimRoots roots, std::filesystem::path state_folder)
      : real_(std::move(real)), roots_(std::move(roots)), state_folder_(std::move(state_folder)) {
    // Read once, at construction: a later change of the environment variable does not reach this
    // object. Unset leaves the token empty.
    if (const char* token = std::getenv(kElevationVariable)) token_ = token;
  }

  OsResult<std::shared_ptr<Job>> create_job() override {
    auto job = real_->create_job();
    if (!job) return std::unexpected(std::move(job.error()));
    // Jobs translate with the roots as given, while the image queries below use the resolved ones:
    // the kernel reports a program's file with links already followed, so a root reached through a
    // link would not match in its given form.
    return std::make_shared<SimJob>(std::move(*job), roots_.given);
  }

  OsResult<std::string> image_path(std::uint32_t id) override {
    return windows_image_path(roots_.resolved, real_->image_path(id));
  }
  OsResult<std::string> own_image_path() override {
    return windows_image_path(roots_.resolved, real_->own_image_path());
  }

  std::uint32_t own_id() const noexcept override { return real_->own_id(); }
  OsResult<std::vector<std::uint8_t>> user_sid(std::uint32_t id) override { return real_->user_sid(id); }
  OsResult<std::vector<std::uint8_t>> own_user_sid() override { return real_->own_user_sid(); }

  // A mark wins without looking at the state folder. Without one the token is checked anew on each
  // call, so the answer is not cached.
  OsResult<bool> is_elevated() override {
    if (marked_.load()) return true;
    return is_elevation_token(state_folder_, token_);
  }

  // One way: nothing in this class clears the mark again.
  void mark() { marked_.store(true); }

 private:
  std::shared_ptr<Processes> real_;
  SimRoots roots_;
  std::filesystem::path state_folder_;
  std::string token_;
  // Atomic so that marking on one thread and asking on another need no lock.
  std::atomic<bool> marked_{false};
};

}  // namespace

std::shared_ptr<Processes> make_sim_processes(std::shared_ptr<Processes> real, SimRoots roots,
                                              std::filesystem::path state_folder) {
  return std::make_shared<SimProcesses>(std::move(real), std::move(roots), std::move(state_folder));
}

// The class is local to this file, so callers holding only the interface mark it through here. A
// backend of another type is left untouched and gives false.
bool mark_elevated(Processes& processes) {
  auto* sim = dynamic_cast<SimProcesses*>(&processes);
  if (sim == nullptr) return false;
  sim->mark();
  return true;
}

}  // namespace mendly::platform::sim

namespace mendly::platform::sim {
namespace {

// Tries the chosen path, then a file beside the running executable, then the build's path. A
// chosen path is returned without checking that it exists, so a wrong choice is reported by
// install_stand_in instead of being covered by a fallback. An empty result means no candidate.
std::filesystem::path find_stand_in(const std::filesystem::path& chosen, std::string_view program,
                                    const char* built) {
  if (!chosen.empty()) return chosen;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = self.parent_path() / std::string(program);
    if (std::filesystem::exists(beside, ec)) return beside;
  }
  // The null test is needed because a path cannot be constructed from a null pointer.
  return built == nullptr ? std::filesystem::path{} : std::filesystem::path(built);
}

#ifdef MENDLY_SIM_POWERSHELL_BUILD_PATH
// Null when the build defines no path, which leaves find_stand_in without its last fallback; the
// two constants below work alike.
constexpr const char* kBuiltPowerShell = MENDLY_SIM_POWERSHELL_BUILD_PATH;
#else
constexpr const char* kBuiltPowerShell = nullptr;
#endif
#ifdef MENDLY_SIM_POWERCFG_BUILD_PATH
constexpr const char* kBuiltPowercfg = MENDLY_SIM_POWERCFG_BUILD_PATH;
#else
constexpr const char* kBuiltPowercfg = nullptr;
#endif
#ifdef MENDLY_SIM_PRINTJOBS_BUILD_PATH
constexpr const char* kBuiltPrintJobs = MENDLY_SIM_PRINTJOBS_BUILD_PATH;
#else
constexpr const char* kBuiltPrintJobs = nullptr;
#endif

// Copies the stand-in in under its Windows name, unless the same file is there already. The copy
// goes through a temporary name so a program starting it never sees half a file.
base::Result<void> install_stand_in(const std::filesystem::path& source, const std::filesystem::path& target,
                                    std::string_view code, std::string_view program) {
  std::error_code ec;
  if (source.empty() || !std::filesystem::is_regular_file(source, ec)) {
    return std::unexpected(
        base::Error{std::string(code), fmt::format("The simulated PC's {} stand-in was not found{}{}.",
                                                   program, source.empty() ? "" : " at ", source.string())});
  }
  // "The same file" means equal size and a target no older than the source. A source from 10:00
  // copied at 10:05 is kept on the next start; rebuilt at 11:00, it is newer than the copy and
  // gets installed again.
  if (std::filesystem::exists(target, ec) &&
      std::filesystem::file_size(target, ec) == std::filesystem::file_size(source, ec) &&
      std::filesystem::last_write_time(target, ec) >= std::filesystem::last_write_time(source, ec) && !ec) {
    return {};
  }
  // The temporary file sits beside the target, so the rename stays within one folder and replaces
  // the old program in one step. The process id keeps two processes installing at once from
  // writing to the same temporary file.
  auto temp = target;
  temp += ".tmp-" + std::to_string(::getpid());
  std::filesystem::copy_file(source, temp, std::filesystem::copy_options::overwrite_existing, ec);
  const std::string what = fmt::format("installing {}", program);
  if (ec) return std::unexpected(sim_setup_error(what, ec.message()));
  // Done before the rename, so the program never appears under its final name without its execute
  // permission.
  std::filesystem::permissions(temp, std::filesystem::perms(0755), ec);
  if (!ec) std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::filesystem::remove(temp);
    return std::unexpected(sim_setup_error(what, ec.message()));
  }
  return {};
}

}  // namespace

// Empty because this backend reads no profile section of its own.
std::span<const ProfileSection> sim_processes_sections() {
  return {};
}

// The PC's programs are real files under the sim root; the ones it always has are powershell.exe,
// powercfg.exe and, beside powershell.exe, the Remove-PrintJob command its scripts find on their
// search path.
base::Result<std::shared_ptr<Processes>> make_sim_processes(SimBuild& build) {
  const std::string powershell = sim_powershell_path(build.profile);
  // Cuts at the last backslash, so C:\a\powershell.exe gives C:\a. The folder must be there first,
  // since install_stand_in copies into it without creating it; Remove-PrintJob goes into the same
  // one.
  MENDLY_TRY_VOID(make_sim_folder(build.paths, powershell.substr(0, powershell.rfind('\\'))));
  MENDLY_TRY(auto powershell_real, build.paths.to_real(powershell));
  MENDLY_TRY_VOID(
      install_stand_in(find_stand_in(build.options.powershell_stand_in, "sim-powershell", kBuiltPowerShell),
                       powershell_real, "sim_powershell_missing", "powershell.exe"));
  MENDLY_TRY(auto powercfg_real, build.paths.to_real(sim_powercfg_path(build.profile)));
  MENDLY_TRY_VOID(
      install_stand_in(find_stand_in(build.options.powercfg_stand_in, "sim-powercfg", kBuiltPowercfg),
                       powercfg_real, "sim_powercfg_missing", "powercfg.exe"));
  MENDLY_TRY(auto print_jobs_real,
             build.paths.to_real(powershell.substr(0, powershell.rfind('\\')) + "\\Remove-PrintJob"));
  MENDLY_TRY_VOID(install_stand_in(find_stand_in({}, "sim-printjobs", kBuiltPrintJobs), print_jobs_real,
                                   "sim_printjobs_missing", "Remove-PrintJob"));
  return make_sim_processes(make_posix_processes(), sim_roots(build.paths), build.state_folder);
}

}  // namespace mendly::platform::sim
