#pragma once
// One of our programs started for a test or benchmark with a few environment variables set, its
// standard error read back through a pipe. The child is killed and reaped when the object goes, so
// a failing test leaves no process behind.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace mendly::test_support {

class ChildProgram {
 public:
  // `set` are variables given to the child (name, value); `unset` are removed from what it inherits;
  // `args` follow the program's name on its command line.
  ChildProgram(const std::string& program, const std::vector<std::pair<std::string, std::string>>& set,
               const std::vector<std::string>& unset = {}, const std::vector<std::string>& args = {}) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(ends[1], STDERR_FILENO);
      for (const auto& name : unset) ::unsetenv(name.c_str());
      for (const auto& [name, value] : set) ::setenv(name.c_str(), value.c_str(), 1);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(ends[1]);
    if (pid_ < 0) {
      ::close(ends[0]);
      return;
    }
    stderr_ = ends[0];
  }
  ~ChildProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stderr_ >= 0) ::close(stderr_);
  }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0 && stderr_ >= 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] const std::string& output() const { return output_; }
  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }

  // Reads standard error until `text` shows up; false at the limit or the end of the output.
  bool wait_for(std::string_view text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero()) return false;
      pollfd one{.fd = stderr_, .events = POLLIN, .revents = 0};
      if (::poll(&one, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t got = ::read(stderr_, buffer, sizeof buffer);
      if (got <= 0) return false;
      output_.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  // Reads standard error to its end (once every process that holds it is gone) or the limit.
  const std::string& read_to_end(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero()) break;
      pollfd one{.fd = stderr_, .events = POLLIN, .revents = 0};
      if (::poll(&one, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t got = ::read(stderr_, buffer, sizeof buffer);
      if (got <= 0) break;
      output_.append(buffer, static_cast<std::size_t>(got));
    }
    return output_;
  }

  // The exit status within the limit; none when it is still running or ended by a signal.
  std::optional<int> wait_exit(std::chrono::milliseconds limit,
                               std::chrono::microseconds poll_every = std::chrono::milliseconds(1)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
      }
      std::this_thread::sleep_for(poll_every);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int stderr_ = -1;
  std::string output_;
};

}  // namespace mendly::test_support
