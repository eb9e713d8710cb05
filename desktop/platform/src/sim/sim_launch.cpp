/*
 * Starts a program of the simulated PC as a real child process and offers two helpers for
 * following it by pid. sim_launch translates the Windows paths, opens the input and the log,
 * builds the environment from scratch and spawns with the settings SpawnFiles prepares. It does
 * not wait for the child, so reaping is left to the caller, for which reap_when_ended can be used.
 * process_start_ticks gives a value to keep beside the pid, since a pid alone may later belong to
 * another process.
 */
#include "sim_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "mendly/platform/unique_handle.h"
#include "mendly/platform/win_errors.h"
#include "sim_roots.h"

namespace mendly::platform::sim {
namespace {

// Settings of this process the started programs keep: where they log and how sanitizers behave.
constexpr const char* kPassedOn[] = {"MENDLY_LOG",    "MENDLY_LOG_STYLE", "ASAN_OPTIONS",
                                     "UBSAN_OPTIONS", "LSAN_OPTIONS",     "TSAN_OPTIONS"};

// Owns the two posix_spawn settings objects and releases them on every way out of sim_launch.
// Copying is disabled because two owners would destroy the same objects twice.
class SpawnFiles {
 public:
  SpawnFiles() {
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0 && ::posix_spawnattr_init(&attributes_) == 0;
  }
  ~SpawnFiles() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnFiles(const SpawnFiles&) = delete;
  SpawnFiles& operator=(const SpawnFiles&) = delete;

  [[nodiscard]] int prepare(int input, int output, const std::string& folder) {
    if (!ok_) return ENOMEM;
    int err = 0;
    // The duplicates come before the close below: input and output normally have numbers above 2
    // and would be gone otherwise. Duplicating also clears close-on-exec, so the child keeps its
    // three standard streams.
    if ((err = ::posix_spawn_file_actions_adddup2(&actions_, input, STDIN_FILENO)) != 0) return err;
    if ((err = ::posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO)) != 0) return err;
    if ((err = ::posix_spawn_file_actions_adddup2(&actions_, output, STDERR_FILENO)) != 0) return err;
    if ((err = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) != 0) return err;
    if ((err = ::posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str())) != 0) return err;
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    // Ignored signals and the signal mask survive an exec. Resetting both keeps the child from
    // inheriting, for instance, a SIGTERM that this process ignores or blocks.
    if ((err = ::posix_spawnattr_setsigdefault(&attributes_, &all)) != 0) return err;
    if ((err = ::posix_spawnattr_setsigmask(&attributes_, &none)) != 0) return err;
    // Group 0 means a new group whose id is the child's own pid, so signals sent to this process's
    // group do not reach it.
    if ((err = ::posix_spawnattr_setpgroup(&attributes_, 0)) != 0) return err;
    // The attributes set above take effect only when their flags are named here.
    return ::posix_spawnattr_setflags(&attributes_,
                                      POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

  [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &actions_; }
  [[nodiscard]] const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

[[nodiscard]] OsResult<std::string> real_path(const SimPaths& paths, const std::string& windows_path) {
  auto real = paths.to_real(windows_path);
  if (!real) return std::unexpected(os_error("posix_spawn", sim_path_error_code(real.error())));
  return real->string();
}

}  // namespace

OsResult<pid_t> sim_launch(const SimPaths& paths, const std::filesystem::path& profile_file,
                           const SimLaunch& launch) {
  if (profile_file.empty()) return std::unexpected(os_error("posix_spawn", 10));
  auto program = real_path(paths, launch.program);
  if (!program) return std::unexpected(program.error());
  auto folder = real_path(paths, launch.working_folder);
  if (!folder) return std::unexpected(folder.error());

  UniqueFd input{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
  if (!input) return std::unexpected(os_error_from_errno("open", errno));
  // O_NOFOLLOW makes the open fail when the log's last path component is a symbolic link, and
  // O_APPEND keeps the output of earlier runs.
  UniqueFd output{
      ::open(launch.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (!output) return std::unexpected(os_error_from_errno("open", errno));

  std::vector<std::string> entries{std::string(kSimRootVariable) + "=" + paths.root().string(),
                                   std::string(kSimProfileVariable) + "=" + profile_file.string()};
  for (const char* name : kPassedOn) {
    if (const char* value = std::getenv(name)) entries.push_back(std::string(name) + "=" + value);
  }
  for (const auto& [name, value] : launch.environment) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once the list is complete, because adding an entry could move the
  // strings and leave earlier pointers dangling. An entry added after this point would need the
  // same care.
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<char*> argv{program->data()};
  // Copied because argv needs writable char pointers and launch is const. The real path of the
  // program serves as argv[0].
  std::vector<std::string> arguments = launch.arguments;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  SpawnFiles setup;
  if (const int err = setup.prepare(input.get(), output.get(), *folder); err != 0) {
    return std::unexpected(os_error_from_errno("posix_spawn", err));
  }
  pid_t pid = 0;
  if (const int err = ::posix_spawn(&pid, program->c_str(), setup.actions(), setup.attributes(), argv.data(),
                                    envp.data());
      err != 0) {
    return std::unexpected(os_error_from_errno("posix_spawn", err));
  }
  return pid;
}

std::optional<std::uint64_t> process_start_ticks(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), {});
  // The name in parentheses may hold anything, spaces and parentheses included.
  const auto close = text.rfind(')');
  // A process that does not exist gives an empty text and ends here. In "7 (x) S 1" the last
  // parenthesis is at 4, so reading resumes at 6, on the state letter.
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  // Counting starts at 3 because the pid and the name are fields 1 and 2; the start time is field
  // 22.
  for (int index = 3; rest >> field; ++index) {
    if (index == 3 && (field == "Z" || field == "X")) return std::nullopt;
    if (index == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return std::nullopt;
}

// The thread becomes the one that collects the exit status, so other code should not wait for the
// same pid. A wait interrupted by a signal is repeated; any other failure ends the thread.
void reap_when_ended(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) == -1 && errno == EINTR) {}
    }).detach();
  } catch (...) {
    // No thread to spare: the child stays a zombie until this process ends, which is all.
  }
}

}  // namespace mendly::platform::sim
