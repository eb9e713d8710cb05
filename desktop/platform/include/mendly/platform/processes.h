#pragma once
// Processes: child processes with an exact environment and piped standard streams, started inside
// a job so that the whole tree they make can be ended at once; and what can be learnt of any
// process by its id (its program file, its user).
//
// What callers rely on:
// - A child gets exactly the environment it is given: nothing of this process's environment is
//   inherited. A NUL anywhere (program, argument, working folder, name, value), an empty name or
//   a name holding "=" is refused with 87 before anything starts.
// - Of this process's handles a child inherits only its own three pipe ends, even while other
//   threads spawn other children at the same time.
// - The child is in its job before it runs its first instruction, so ending the job also ends
//   every process it has started by then.
// - Exit codes are signed 32-bit numbers, as a Windows exit code read as a signed value.
// - Every object handed out (Job, Process, PipeEnd) owns what it needs through shared ownership
//   and outlives the Processes backend that made it, so detached threads may hold them.
//
// Win32: CreateJobObjectW (no limits: closing the job handle ends nothing), CreateProcessW with
// CREATE_SUSPENDED | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, an explicit
// PROC_THREAD_ATTRIBUTE_HANDLE_LIST of the three pipe ends and each argument quoted by the usual
// command-line rules; AssignProcessToJobObject, then ResumeThread; GetExitCodeProcess,
// TerminateProcess, TerminateJobObject; OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION) with
// QueryFullProcessImageNameW; OpenProcessToken with GetTokenInformation(TokenUser), and for this
// process's own token GetTokenInformation(TokenElevation).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mendly/platform/os_error.h"
#include "mendly/platform/pipe_end.h"

namespace mendly::platform {

struct EnvironmentVariable {
  std::string name;
  std::string value;

  friend bool operator==(const EnvironmentVariable&, const EnvironmentVariable&) = default;
};

struct ProcessStart {
  std::string program;                 // full path of the program file; no search in PATH
  std::vector<std::string> arguments;  // the arguments after the program's own name
  // The child's whole environment, in this order. Names are passed as given: choosing which
  // setting of a name wins is the caller's business.
  std::vector<EnvironmentVariable> environment;
  std::string working_folder;  // must exist
};

// One running or ended child. Its exit code stays readable as long as the Process is held.
class Process {
 public:
  virtual ~Process() = default;

  [[nodiscard]] virtual std::uint32_t id() const noexcept = 0;

  // Without blocking: the exit code once the process has ended, nothing while it runs.
  // A process ended by Job::end or terminate() gives the code those were given.
  [[nodiscard]] virtual OsResult<std::optional<std::int32_t>> exit_code() = 0;

  // Blocks until the process has ended; gives its exit code.
  [[nodiscard]] virtual OsResult<std::int32_t> wait() = 0;

  // Ends this process only (not its children) with `exit_code`. A process that has already ended
  // keeps its own code; that is no failure.
  [[nodiscard]] virtual OsResult<void> terminate(std::int32_t exit_code) = 0;
};

// A child and the parent's ends of its standard input, output and error.
struct SpawnedProcess {
  std::shared_ptr<Process> process;
  std::shared_ptr<PipeEnd> input;   // write here; close() it to end the child's input
  std::shared_ptr<PipeEnd> output;  // the child's standard output
  std::shared_ptr<PipeEnd> error;   // the child's standard error
};

// A set of processes ended together. Releasing the last share of a Job ends nothing: processes
// that are still running go on running.
class Job {
 public:
  virtual ~Job() = default;

  // Starts a child inside this job (see ProcessStart). Failures: 87 for a refused start, 2 for a
  // missing program or working folder, 5 when either may not be used, and the like.
  [[nodiscard]] virtual OsResult<SpawnedProcess> spawn(const ProcessStart& start) = 0;

  // Ends every process in the job, descendants of its children included, each with `exit_code`,
  // and waits until the job's own children have ended. Ending an empty job, or one whose
  // processes have all ended, succeeds.
  [[nodiscard]] virtual OsResult<void> end(std::int32_t exit_code) = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;

  [[nodiscard]] virtual OsResult<std::shared_ptr<Job>> create_job() = 0;

  // Full path of the program file that process `id` runs. A process that has ended, or an id no
  // process has, gives 87; one this process may not inspect gives 5.
  [[nodiscard]] virtual OsResult<std::string> image_path(std::uint32_t id) = 0;

  // Full path of this process's own program file.
  [[nodiscard]] virtual OsResult<std::string> own_image_path() = 0;

  [[nodiscard]] virtual std::uint32_t own_id() const noexcept = 0;

  // The security identifier of the user that process `id` runs as, as its bytes; equal users give
  // equal bytes. Errors as image_path.
  [[nodiscard]] virtual OsResult<std::vector<std::uint8_t>> user_sid(std::uint32_t id) = 0;
  [[nodiscard]] virtual OsResult<std::vector<std::uint8_t>> own_user_sid() = 0;

  // Whether this process runs with administrator rights (an elevated token), as the Service
  // Control Manager and other access checks see it. A backend without it gives 120.
  [[nodiscard]] virtual OsResult<bool> is_elevated();
};

}  // namespace mendly::platform
