// The real mendly-desktop on the tiny simulated PC in a temporary sim root: it comes up, hands a
// second start over to itself, and ends cleanly on SIGTERM and SIGINT.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "store_fixture.h"

namespace mendly::app {
namespace {

using namespace std::chrono_literals;

class Program {
 public:
  explicit Program(const std::filesystem::path& sim_root) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipe_ends[1], STDERR_FILENO);
      ::setenv("MENDLY_SIM_PROFILE", MENDLY_SOURCE_ROOT "/sim/profiles/tiny.json", 1);
      ::setenv("MENDLY_SIM_ROOT", sim_root.c_str(), 1);
      ::unsetenv("MENDLY_LOG");
      ::setenv("MENDLY_LOG_STYLE", "never", 1);
      ::execl(MENDLY_DESKTOP_PROGRAM, MENDLY_DESKTOP_PROGRAM, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe_ends[1]);
    stderr_ = pipe_ends[0];
  }
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stderr_ >= 0) ::close(stderr_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Reads standard error until `text` shows up; false at the deadline or the end of the output.
  bool wait_for(std::string_view text, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return false;
      pollfd one{.fd = stderr_, .events = POLLIN, .revents = 0};
      if (::poll(&one, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t got = ::read(stderr_, buffer, sizeof buffer);
      if (got <= 0) return false;
      output_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  // The exit status, or none when it had not ended at the deadline or ended by a signal.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        if (!WIFEXITED(status)) return std::nullopt;
        return WEXITSTATUS(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  void signal(int number) const { ::kill(pid_, number); }
  [[nodiscard]] bool started() const { return pid_ > 0 && stderr_ >= 0; }
  [[nodiscard]] const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int stderr_ = -1;
  bool exited_ = false;
  std::string output_;
};

TEST(ProgramTest, ComesUpOnTheSimulatedPcAndEndsOnSigterm) {
  core::testing::TempDir root;
  Program program(root.path());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.wait_for("INFO  mendly_desktop_lib] catalog: Loaded { version: ")) << program.output();
  EXPECT_NE(program.output().find("source: \"builtin\" }"), std::string::npos) << program.output();
  EXPECT_TRUE(std::filesystem::exists(root.path() / "C/Users/tester/AppData/Roaming/app.mendly.desktop/mendly.sqlite"));

  // A second start hands over to the running one and ends at once.
  Program second(root.path());
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait_exit(), 0) << second.output();

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0) << program.output();
}

TEST(ProgramTest, EndsOnSigint) {
  core::testing::TempDir root;
  Program program(root.path());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.wait_for("catalog: ")) << program.output();
  program.signal(SIGINT);
  EXPECT_EQ(program.wait_exit(), 0) << program.output();
}

}  // namespace
}  // namespace mendly::app
