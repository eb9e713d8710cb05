// Jobs are process groups. A job's group is made by its first child (POSIX_SPAWN_SETPGROUP with
// 0) and joined by later ones; posix_spawn returns only after the child has moved into the group,
// and the child's program runs only after that, so nothing a child starts can escape the job
// except by leaving the group itself (setsid, setpgid), much as a Windows job allows breakaway.
//
// Children are not reaped while anything holds them: their exit status is read with WNOWAIT and
// the zombie is collected when the last share goes. That keeps a child's id, and the job's group
// id, from being given to an unrelated process while a Job or Process could still signal it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <mutex>
#include <thread>

#include "mendly/platform/posix_backends.h"
#include "mendly/platform/unique_handle.h"
#include "posix/fd_pipe_end.h"
#include "posix/proc_files.h"

namespace mendly::platform {
namespace {

struct JobState {
  std::mutex mutex;
  pid_t group = 0;  // 0 until the first child has made the group
  std::optional<std::int32_t> ended_with;
};

class ChildState {
 public:
  ChildState(pid_t pid, std::shared_ptr<JobState> job) : pid_(pid), job_(std::move(job)) {}
  ChildState(const ChildState&) = delete;
  ChildState& operator=(const ChildState&) = delete;

  ~ChildState() {
    // Collect the zombie; a child still running is left to a thread that waits for it, so it
    // never lingers as a zombie once it ends.
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got != 0) return;  // reaped now, or not ours to reap
    try {
      std::thread([pid = pid_] {
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) == -1 && errno == EINTR) {}
      }).detach();
    } catch (...) {
      // No thread to spare: the child becomes a zombie when it ends, which is all that is lost.
    }
  }

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }

  // The exit code if the child has ended; `block` waits for that.
  [[nodiscard]] OsResult<std::optional<std::int32_t>> observe(bool block) {
    siginfo_t info{};
    const int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, flags) == -1) {
      if (errno != EINTR) return std::unexpected(os_error_from_errno("waitid", errno));
    }
    if (info.si_pid == 0) return std::nullopt;
    if (info.si_code == CLD_EXITED) return static_cast<std::int32_t>(info.si_status);
    if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
      if (info.si_status == SIGKILL) {
        std::lock_guard lock(mutex_);
        if (terminated_with_) return *terminated_with_;
        std::lock_guard job_lock(job_->mutex);
        if (job_->ended_with) return *job_->ended_with;
      }
      // A signal nobody here sent: the shell's convention.
      return static_cast<std::int32_t>(128 + info.si_status);
    }
    return std::nullopt;  // stopped or continued: still there
  }

  [[nodiscard]] OsResult<void> kill(std::optional<std::int32_t> exit_code) {
    {
      std::lock_guard lock(mutex_);
      if (exit_code && !terminated_with_) terminated_with_ = exit_code;
    }
    // The child is never reaped while this object lives, so its id is still its own.
    if (::kill(pid_, SIGKILL) == -1 && errno != ESRCH) {
      return std::unexpected(os_error_from_errno("kill", errno));
    }
    return {};
  }

 private:
  const pid_t pid_;
  const std::shared_ptr<JobState> job_;
  std::mutex mutex_;
  std::optional<std::int32_t> terminated_with_;
};

class PosixProcess final : public Process {
 public:
  explicit PosixProcess(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}

  std::uint32_t id() const noexcept override { return static_cast<std::uint32_t>(state_->pid()); }

  OsResult<std::optional<std::int32_t>> exit_code() override { return state_->observe(false); }

  OsResult<std::int32_t> wait() override {
    auto code = state_->observe(true);
    if (!code) return std::unexpected(code.error());
    while (!*code) {  // a stop or continue was reported; keep waiting for the end
      code = state_->observe(true);
      if (!code) return std::unexpected(code.error());
    }
    return **code;
  }

  OsResult<void> terminate(std::int32_t exit_code) override {
    auto ended = state_->observe(false);
    if (ended && *ended) return {};
    return state_->kill(exit_code);
  }

 private:
  std::shared_ptr<ChildState> state_;
};

[[nodiscard]] bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

[[nodiscard]] bool start_is_acceptable(const ProcessStart& start) {
  if (start.program.empty() || has_nul(start.program) || has_nul(start.working_folder)) return false;
  for (const auto& argument : start.arguments) {
    if (has_nul(argument)) return false;
  }
  for (const auto& variable : start.environment) {
    if (variable.name.empty() || has_nul(variable.name) || has_nul(variable.value) ||
        variable.name.find('=') != std::string::npos) {
      return false;
    }
  }
  return true;
}

struct PipePair {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close on exec; descriptors 0 to 2 are avoided so that a dup2 onto the same number,
// which would keep the close-on-exec flag, never happens.
[[nodiscard]] OsResult<PipePair> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) == -1) return std::unexpected(os_error_from_errno("pipe2", errno));
  PipePair pair{UniqueFd{fds[0]}, UniqueFd{fds[1]}};
  for (UniqueFd* end : {&pair.read, &pair.write}) {
    if (end->get() > STDERR_FILENO) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved == -1) return std::unexpected(os_error_from_errno("fcntl", errno));
    end->reset(moved);
  }
  return pair;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    file_actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attributes_ok_ = ::posix_spawnattr_init(&attributes_) == 0;
  }
  ~SpawnSetup() {
    if (file_actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  [[nodiscard]] int prepare(int stdin_fd, int stdout_fd, int stderr_fd, const std::string& folder) {
    if (!file_actions_ok_ || !attributes_ok_) return ENOMEM;
    int err = 0;
    if ((err = ::posix_spawn_file_actions_adddup2(&actions_, stdin_fd, STDIN_FILENO)) != 0) return err;
    if ((err = ::posix_spawn_file_actions_adddup2(&actions_, stdout_fd, STDOUT_FILENO)) != 0) return err;
    if ((err = ::posix_spawn_file_actions_adddup2(&actions_, stderr_fd, STDERR_FILENO)) != 0) return err;
    // Close-on-exec covers our own descriptors; this also covers any a library opened without it.
    if ((err = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) != 0) return err;
    if ((err = ::posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str())) != 0) return err;

    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    // The child starts with default signal handling and nothing blocked, whatever this program's
    // threads have set up (an ignored SIGPIPE would otherwise carry over through exec).
    if ((err = ::posix_spawnattr_setsigdefault(&attributes_, &all)) != 0) return err;
    if ((err = ::posix_spawnattr_setsigmask(&attributes_, &none)) != 0) return err;
    return ::posix_spawnattr_setflags(&attributes_,
                                      POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

  [[nodiscard]] int set_group(pid_t group) { return ::posix_spawnattr_setpgroup(&attributes_, group); }

  [[nodiscard]] const posix_spawn_file_actions_t* actions() const { return &actions_; }
  [[nodiscard]] const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool file_actions_ok_ = false;
  bool attributes_ok_ = false;
};

class PosixJob final : public Job {
 public:
  OsResult<SpawnedProcess> spawn(const ProcessStart& start) override {
    if (!start_is_acceptable(start))
      return std::unexpected(os_error("posix_spawn", win_error::invalid_parameter));

    auto input = make_pipe();
    if (!input) return std::unexpected(input.error());
    auto output = make_pipe();
    if (!output) return std::unexpected(output.error());
    auto error = make_pipe();
    if (!error) return std::unexpected(error.error());

    SpawnSetup setup;
    if (const int err =
            setup.prepare(input->read.get(), output->write.get(), error->write.get(), start.working_folder);
        err != 0) {
      return std::unexpected(os_error_from_errno("posix_spawn", err));
    }

    std::vector<char*> argv;
    argv.reserve(start.arguments.size() + 2);
    argv.push_back(const_cast<char*>(start.program.c_str()));
    for (const auto& argument : start.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> entries;
    entries.reserve(start.environment.size());
    for (const auto& variable : start.environment) entries.push_back(variable.name + "=" + variable.value);
    std::vector<char*> envp;
    envp.reserve(entries.size() + 1);
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Held across the spawn so that end() either sees the new child or runs before it exists.
    std::lock_guard lock(state_->mutex);
    if (const int err = setup.set_group(state_->group); err != 0) {
      return std::unexpected(os_error_from_errno("posix_spawn", err));
    }
    pid_t pid = 0;
    if (const int err = ::posix_spawn(&pid, start.program.c_str(), setup.actions(), setup.attributes(),
                                      argv.data(), envp.data());
        err != 0) {
      return std::unexpected(os_error_from_errno("posix_spawn", err));
    }
    if (state_->group == 0) state_->group = pid;
    auto child = std::make_shared<ChildState>(pid, state_);
    children_.push_back(child);

    return SpawnedProcess{
        .process = std::make_shared<PosixProcess>(std::move(child)),
        .input = posix::make_fd_pipe_end(std::move(input->write)),
        .output = posix::make_fd_pipe_end(std::move(output->read)),
        .error = posix::make_fd_pipe_end(std::move(error->read)),
    };
  }

  OsResult<void> end(std::int32_t exit_code) override {
    std::vector<std::shared_ptr<ChildState>> children;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->group == 0) return {};
      if (!state_->ended_with) state_->ended_with = exit_code;
      if (::kill(-state_->group, SIGKILL) == -1 && errno != ESRCH) {
        return std::unexpected(os_error_from_errno("kill", errno));
      }
      children = children_;
    }
    // Our own children are also ended by id, in case one has moved to a group of its own, and
    // waited for, so that none is left running or unreaped behind a job reported ended.
    for (const auto& child : children) {
      auto ended = child->observe(false);
      if (ended && *ended) continue;
      if (auto killed = child->kill(std::nullopt); !killed) return killed;
      for (;;) {
        auto waited = child->observe(true);
        if (!waited) return std::unexpected(waited.error());
        if (*waited) break;
      }
    }
    return {};
  }

 private:
  std::shared_ptr<JobState> state_ = std::make_shared<JobState>();
  // Keeps every child's zombie, the group leader's above all, until the job is released.
  std::vector<std::shared_ptr<ChildState>> children_;
};

[[nodiscard]] bool valid_pid(std::uint32_t id) {
  return id != 0 && id <= static_cast<std::uint32_t>(INT_MAX);
}

// S-1-22-1-{uid}: the identifier that Samba and Windows interop give a Unix user.
[[nodiscard]] std::vector<std::uint8_t> unix_user_sid(std::uint32_t uid) {
  std::vector<std::uint8_t> sid{1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0};
  for (int shift = 0; shift < 32; shift += 8) sid.push_back(static_cast<std::uint8_t>(uid >> shift));
  return sid;
}

class PosixProcesses final : public Processes {
 public:
  OsResult<std::shared_ptr<Job>> create_job() override { return std::make_shared<PosixJob>(); }

  OsResult<std::string> image_path(std::uint32_t id) override {
    if (!valid_pid(id)) return std::unexpected(os_error("readlink", win_error::invalid_parameter));
    return posix::read_proc_link(fmt_proc_path(id, "exe"));
  }

  OsResult<std::string> own_image_path() override { return posix::read_proc_link("/proc/self/exe"); }

  std::uint32_t own_id() const noexcept override { return static_cast<std::uint32_t>(::getpid()); }

  OsResult<std::vector<std::uint8_t>> user_sid(std::uint32_t id) override {
    if (!valid_pid(id)) return std::unexpected(os_error("open", win_error::invalid_parameter));
    auto status = posix::read_proc_file(fmt_proc_path(id, "status"));
    if (!status) return std::unexpected(status.error());
    const auto uid = posix::real_uid_from_status(*status);
    if (!uid) return std::unexpected(os_error("open", win_error::invalid_parameter));
    return unix_user_sid(*uid);
  }

  OsResult<std::vector<std::uint8_t>> own_user_sid() override { return unix_user_sid(::getuid()); }

  // Root's rights are what an elevated token stands for.
  OsResult<bool> is_elevated() override { return ::geteuid() == 0; }

 private:
  static std::string fmt_proc_path(std::uint32_t id, std::string_view leaf) {
    return "/proc/" + std::to_string(id) + "/" + std::string(leaf);
  }
};

}  // namespace

std::shared_ptr<Processes> make_posix_processes() {
  return std::make_shared<PosixProcesses>();
}

}  // namespace mendly::platform
