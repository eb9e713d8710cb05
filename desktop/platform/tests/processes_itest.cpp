/*
 * Starts real child processes through the POSIX backend and checks that starts, pipes, exit codes
 * and jobs follow Windows rules. The fixture gives each test a fresh job; a child spawned into it
 * talks through its input and output pipes and ends by itself, by terminate or with the job. Tests
 * usually close the child's input before reading its output to the end, because a program such as
 * cat runs until its input ends. Calls such as waitpid and getpgid, and the /proc folder, show
 * what the interface does not: leaked descriptors, zombies and process groups.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <set>
#include <thread>

#include "mendly/platform/posix_backends.h"
#include "test_support.h"

namespace mendly::platform {
namespace {

using namespace std::chrono_literals;
using testing::read_pipe;
using testing::TempFolder;
using testing::write_text;

// Descriptors above 2 that are pipes or sockets. Files are left out: right after exec the dynamic
// loader briefly holds the libraries it maps.
std::set<int> extra_pipes_of(std::uint32_t pid) {
  std::set<int> fds;
  // With an error code passed in, a folder that cannot be opened gives no entries instead of
  // throwing, so an empty set can also mean that the process has gone.
  std::error_code ignored;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    const int fd = std::stoi(entry.path().filename().string());
    const auto target = std::filesystem::read_symlink(entry.path(), ignored).string();
    if (fd > 2 && (target.starts_with("pipe:") || target.starts_with("socket:"))) fds.insert(fd);
  }
  return fds;
}

// Gone, or a zombie waiting for a parent that is not us.
bool process_is_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The program name stands in parentheses and may itself contain one, so the last is searched
  // for. The state letter follows after a space: in "42 (sh) Z 1" the parenthesis is at 6 and the
  // Z at 8.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool eventually(const std::function<bool()>& check) {
  // Polls for at least two seconds (400 times 5 ms), then checks once more after the last sleep.
  for (int i = 0; i < 400; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return check();
}

class ProcessesTest : public ::testing::Test {
 protected:
  // Leaving out the environment gives the child an empty one, not a copy of the test program's.
  OsResult<SpawnedProcess> start(std::string program, std::vector<std::string> arguments,
                                 std::vector<EnvironmentVariable> environment = {},
                                 std::string folder = "/") {
    return job_->spawn(
        ProcessStart{std::move(program), std::move(arguments), std::move(environment), std::move(folder)});
  }
  OsResult<SpawnedProcess> shell(const std::string& script) { return start("/bin/sh", {"-c", script}); }

  // Must stay declared before job_: members are initialised in this order, and the job is created
  // from it.
  std::shared_ptr<Processes> processes_ = make_posix_processes();
  std::shared_ptr<Job> job_ = processes_->create_job().value();
};

TEST_F(ProcessesTest, ChildSeesExactlyTheEnvironmentItIsGiven) {
  ::setenv("MENDLY_TEST_OUTER", "must not reach the child", 1);
  auto child = start("/usr/bin/env", {}, {{"Path", "C:\\Windows"}, {"B", "two words"}, {"EMPTY", ""}});
  ASSERT_TRUE(child) << child.error().rendered();
  child->input->close();
  // One whole comparison covers the order, the letter case of Path, the empty value and the
  // absence of the outer variable.
  EXPECT_EQ(read_pipe(child->output), "Path=C:\\Windows\nB=two words\nEMPTY=\n");
  EXPECT_EQ(child->process->wait(), 0);

  auto bare = start("/usr/bin/env", {});
  ASSERT_TRUE(bare);
  EXPECT_EQ(read_pipe(bare->output), "");
}

TEST_F(ProcessesTest, ArgumentsAndWorkingFolderArriveAsGiven) {
  TempFolder folder;
  // Links in the temporary folder's path are resolved first, since pwd may print the resolved path
  // and the comparison below is exact.
  const auto canonical = make_posix_file_paths()->canonical_path(folder.path().string()).value();
  // After -c and its script, the next word becomes $0, so "sh" is not part of "$@". The printf
  // format repeats for each argument, so the bars show that "a b" stayed whole and that the empty
  // argument arrived.
  auto child = start("/bin/sh", {"-c", "pwd; printf '%s|' \"$@\"", "sh", "a b", "", "\"q\""}, {}, canonical);
  ASSERT_TRUE(child) << child.error().rendered();
  EXPECT_EQ(read_pipe(child->output), canonical + "\na b||\"q\"|");
}

TEST_F(ProcessesTest, RefusesStartsThatWouldChangeTheirMeaning) {
  using namespace std::string_literals;
  struct Case {
    const char* note;
    ProcessStart start;
  };
  // POSIX passes a variable as one name=value C string. The name A=B with value 1 would become
  // A=B=1 and be read as A holding B=1, and a NUL would cut the text short. The s suffix keeps the
  // bytes after the NUL in these literals.
  const std::vector<Case> cases = {
      {"= in a name splits it", {"/bin/true", {}, {{"A=B", "1"}}, "/"}},
      {"a name that begins with =", {"/bin/true", {}, {{"=C:", "C:\\"}}, "/"}},
      {"empty name", {"/bin/true", {}, {{"", "1"}}, "/"}},
      {"NUL in a name", {"/bin/true", {}, {{"A\0B"s, "1"}}, "/"}},
      {"NUL in a value", {"/bin/true", {}, {{"A", "1\0B=2"s}}, "/"}},
      {"NUL in an argument", {"/bin/true", {"a\0b"s}, {}, "/"}},
      {"NUL in the program", {"/bin/true\0x"s, {}, {}, "/"}},
      {"NUL in the working folder", {"/bin/true", {}, {}, "/\0tmp"s}},
      {"no program", {"", {}, {}, "/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    auto child = job_->spawn(c.start);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().code, win_error::invalid_parameter);
    EXPECT_EQ(child.error().rendered(), "The parameter is incorrect. (os error 87)");
  }
  // Nothing was started: the job never got a process group.
  EXPECT_TRUE(job_->end(1));
}

TEST_F(ProcessesTest, StartFailuresCarryWindowsNumbers) {
  TempFolder folder;
  const auto plain = folder.path() / "not-a-program";
  // A file created this way gets no execute permission, which is what the third case relies on.
  std::ofstream(plain) << "data";
  struct Case {
    const char* note;
    std::string program;
    std::string working_folder;
    std::uint32_t code;
  };
  // A missing program and a missing working folder give the same code, so a caller cannot tell
  // them apart by it.
  const std::vector<Case> cases = {
      {"missing program", (folder.path() / "absent").string(), "/", win_error::file_not_found},
      {"missing working folder", "/bin/true", (folder.path() / "absent").string(), win_error::file_not_found},
      {"file without execute permission", plain.string(), "/", win_error::access_denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    auto child = start(c.program, {}, {}, c.working_folder);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().code, c.code);
  }
}

TEST_F(ProcessesTest, ExitCodesAreSigned32Bit) {
  struct Case {
    const char* note;
    std::string script;
    std::int32_t code;
  };
  // In the last case the shell signals itself. Such a death reads as 128 plus the signal number,
  // here 128 + 15 = 143.
  const std::vector<Case> cases = {
      {"success", "exit 0", 0},
      {"small code", "exit 3", 3},
      {"highest code a POSIX exit carries", "exit 255", 255},
      {"killed by a signal nobody here sent", "kill -TERM $$", 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    auto child = shell(c.script);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->process->wait(), c.code);
    EXPECT_EQ(child->process->exit_code().value(), std::optional<std::int32_t>(c.code));  // stays readable
  }

  // Codes with the highest bit set come back negative, as Windows codes read as signed.
  for (const std::int32_t code : {static_cast<std::int32_t>(0xC000013A), INT_MIN, -1}) {
    // The shell blocks on its open input, so it is still running when its exit code is asked for.
    auto child = shell("read x");
    ASSERT_TRUE(child);
    // Still running is a successful answer holding an empty optional, not an error.
    EXPECT_EQ(child->process->exit_code().value(), std::optional<std::int32_t>());
    // A POSIX exit status carries 8 bits, so a code such as 0xC000013A, signed -1073741510, cannot
    // come from the child and has to be kept on this side.
    ASSERT_TRUE(child->process->terminate(code));
    EXPECT_EQ(child->process->wait(), code);
  }
}

TEST_F(ProcessesTest, TerminatingAnEndedProcessKeepsItsCode) {
  auto child = shell("exit 7");
  ASSERT_TRUE(child);
  ASSERT_EQ(child->process->wait(), 7);
  // Terminating after the end succeeds, but its code 1 is dropped and the child's own 7 stays.
  EXPECT_TRUE(child->process->terminate(1));
  EXPECT_EQ(child->process->wait(), 7);
}

TEST_F(ProcessesTest, EndingTheJobEndsGrandchildrenAndReportsTheCode) {
  // The shell prints the pid of its background sleep, and its wait keeps both alive until the job
  // is ended.
  auto child = shell("sleep 60 & echo $!; wait");
  ASSERT_TRUE(child) << child.error().rendered();
  // Asks for one line only: sleep holds the same output pipe open, so the end of the output would
  // not come while it runs.
  const auto line = read_pipe(child->output, 10s, '\n');
  ASSERT_TRUE(line && !line->empty());
  const pid_t grandchild = std::stoi(*line);
  ASSERT_FALSE(process_is_gone(grandchild));

  ASSERT_TRUE(job_->end(-2));
  EXPECT_EQ(child->process->exit_code().value(), std::optional<std::int32_t>(-2));
  // The grandchild is not this program's child and cannot be waited for, so its end is polled.
  EXPECT_TRUE(eventually([&] { return process_is_gone(grandchild); }));
  EXPECT_TRUE(job_->end(5));  // ending again finds nothing left and changes nothing
  EXPECT_EQ(child->process->wait(), -2);
}

TEST_F(ProcessesTest, LaterChildrenJoinTheFirstChildsJob) {
  auto first = shell("read x");
  auto second = shell("read x");
  ASSERT_TRUE(first && second);
  // The first child's pid serves as the group id for the whole job. The group must differ from the
  // test program's own, or a signal to the job would hit the tests too.
  EXPECT_EQ(::getpgid(static_cast<pid_t>(second->process->id())), static_cast<pid_t>(first->process->id()));
  EXPECT_NE(::getpgid(static_cast<pid_t>(first->process->id())), ::getpgid(0));
  ASSERT_TRUE(job_->end(9));
  EXPECT_EQ(first->process->wait(), 9);
  EXPECT_EQ(second->process->wait(), 9);
}

TEST_F(ProcessesTest, ReleasingTheJobLeavesItsProcessesRunning) {
  auto child = start("/bin/cat", {});
  ASSERT_TRUE(child);
  // Only end() stops a job's processes. The text cat echoes afterwards proves that it outlived the
  // release.
  job_.reset();
  EXPECT_EQ(child->process->exit_code().value(), std::optional<std::int32_t>());
  ASSERT_TRUE(write_text(*child->input, "still here"));
  child->input->close();
  EXPECT_EQ(read_pipe(child->output), "still here");
  EXPECT_EQ(child->process->wait(), 0);
}

TEST_F(ProcessesTest, NoZombieRemainsOnceReleased) {
  // Ended through the job, then released.
  auto ended = shell("sleep 60");
  ASSERT_TRUE(ended);
  const auto ended_pid = static_cast<pid_t>(ended->process->id());
  ASSERT_TRUE(job_->end(1));
  // Assigning an empty value drops the process handle and the pipe ends held by this result.
  ended.value() = {};
  job_.reset();
  errno = 0;
  // For an unreaped zombie this would return its pid, and for a running child 0; -1 with ECHILD
  // means that it is already reaped.
  EXPECT_EQ(::waitpid(ended_pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  // Released while still running: reaped once it ends by itself.
  auto job = processes_->create_job().value();
  auto running = job->spawn({"/bin/cat", {}, {}, "/"});
  ASSERT_TRUE(running);
  const auto running_pid = static_cast<pid_t>(running->process->id());
  // Keeps the writing end in hand, so cat stays alive through the release and ends only at the
  // close below.
  auto input = running->input;
  running.value() = {};
  job.reset();
  input->close();
  EXPECT_TRUE(eventually([&] {
    errno = 0;
    return ::waitpid(running_pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
  }));
}

TEST_F(ProcessesTest, ChildHoldsOnlyItsOwnThreePipeEnds) {
  // A descriptor another part of the program opened without close-on-exec.
  int stray[2];
  // Plain pipe() leaves both ends open across exec, so the spawn itself has to keep them from the
  // child.
  ASSERT_EQ(::pipe(stray), 0);
  auto child = start("/bin/cat", {});
  ASSERT_TRUE(child);
  EXPECT_EQ(extra_pipes_of(child->process->id()), std::set<int>{});
  child->input->close();
  EXPECT_EQ(read_pipe(child->output), "");
  ::close(stray[0]);
  ::close(stray[1]);
}

TEST_F(ProcessesTest, ConcurrentSpawnsDoNotHoldEachOthersPipes) {
  constexpr int kThreads = 6;
  constexpr int kRuns = 8;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop counter is captured by copy because it changes while the threads run. The rest can
    // be captured by reference since all threads are joined before it goes out of scope.
    threads.emplace_back([&, t] {
      auto job = processes_->create_job().value();
      for (int run = 0; run < kRuns; ++run) {
        auto child = job->spawn({"/bin/cat", {}, {}, "/"});
        if (!child) {
          ++failures;
          continue;
        }
        // Checked while the other threads are spawning: a leaked end would show here, and would
        // keep this run's cat from ever seeing the end of its input.
        if (!extra_pipes_of(child->process->id()).empty()) ++failures;
        // Differs for each thread and run, as in "run 3.5", so output from another run's cat would
        // not match.
        const std::string text = "run " + std::to_string(t) + "." + std::to_string(run);
        if (!write_text(*child->input, text)) ++failures;
        child->input->close();
        if (read_pipe(child->output, 10s) != text) ++failures;
        if (child->process->wait() != 0) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(ProcessesTest, WritingToAChildThatStoppedReadingGives232) {
  auto child = shell("exit 0");
  ASSERT_TRUE(child);
  // Once the child has ended, nobody holds the reading end, so the write below must fail.
  ASSERT_EQ(child->process->wait(), 0);
  const std::string bytes(1 << 16, 'x');
  auto written = child->input->write(std::as_bytes(std::span(bytes)));
  ASSERT_FALSE(written);  // and the program is still alive: no SIGPIPE
  EXPECT_EQ(written.error().code, win_error::no_data);
  child->input->close();
  auto after_close = child->input->write(std::as_bytes(std::span(bytes)));
  ASSERT_FALSE(after_close);
  // Closing the pipe on this side gives a different code from a child that stopped reading.
  EXPECT_EQ(after_close.error().code, win_error::invalid_handle);
}

TEST_F(ProcessesTest, ImagePathsAndUsersOfProcesses) {
  auto child = start("/bin/cat", {});
  ASSERT_TRUE(child);
  const auto id = child->process->id();
  // The expected path is made canonical too, since /bin or cat itself may be a link.
  EXPECT_EQ(processes_->image_path(id), make_posix_file_paths()->canonical_path("/bin/cat"));
  EXPECT_EQ(processes_->user_sid(id), processes_->own_user_sid());
  EXPECT_EQ(processes_->user_sid(processes_->own_id()), processes_->own_user_sid());
  auto own = processes_->own_image_path();
  ASSERT_TRUE(own);
  // Tied to the name of the test executable; renaming that breaks this check.
  EXPECT_THAT(*own, ::testing::EndsWith("/platform_integration"));

  child->input->close();
  ASSERT_EQ(child->process->wait(), 0);
  // Ended (a zombie until released): no program any more, as OpenProcess fails for it.
  EXPECT_EQ(processes_->image_path(id).error().code, win_error::invalid_parameter);
  EXPECT_EQ(processes_->image_path(0).error().code, win_error::invalid_parameter);
  // As a signed pid this is -1, which like 0 names no single process in POSIX calls.
  EXPECT_EQ(processes_->image_path(0xFFFFFFFFu).error().code, win_error::invalid_parameter);
}

}  // namespace
}  // namespace mendly::platform
