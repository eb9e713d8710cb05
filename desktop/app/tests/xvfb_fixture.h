#pragma once
// A display of the test's own: Xvfb on a free display number (-displayfd, no TCP listener),
// killed with the object, and the environment a GTK program needs under it, inside a folder of
// the test's own: GDK on X11, the XDG folders (WebKitGTK keeps its caches there), no session
// bus and no accessibility bus (both are looked up on D-Bus, and a test must neither start one
// nor reach the desktop's).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace mendly::app::testing {

class Xvfb {
 public:
  // Starts Xvfb with one screen of `width` x `height` x 24 and waits until it answers.
  Xvfb(const std::filesystem::path& home, int width = 1280, int height = 800) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    const std::string fd = std::to_string(ends[1]);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::fcntl(ends[1], F_SETFD, 0);  // the one end Xvfb keeps
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", screen.c_str(),
               "-nolock", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ends[1]);
    std::string number;
    pollfd one{.fd = ends[0], .events = POLLIN, .revents = 0};
    while (::poll(&one, 1, 15'000) > 0) {
      char c = 0;
      if (::read(ends[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(ends[0]);
    if (number.empty()) return;
    display_ = ":" + number;

    const auto at = [&home](const char* name) {
      const auto path = home / name;
      std::filesystem::create_directories(path);
      ::chmod(path.c_str(), 0700);
      return path.string();
    };
    environment_ = {
        {"DISPLAY", display_},
        {"GDK_BACKEND", "x11"},
        {"XDG_DATA_HOME", at("xdg-data")},
        {"XDG_CACHE_HOME", at("xdg-cache")},
        {"XDG_CONFIG_HOME", at("xdg-config")},
        {"XDG_RUNTIME_DIR", at("xdg-run")},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-session-bus").string()},
        {"NO_AT_BRIDGE", "1"},
        {"GTK_A11Y", "none"},
    };
  }
  ~Xvfb() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  [[nodiscard]] bool started() const { return !display_.empty(); }
  [[nodiscard]] const std::string& display() const { return display_; }
  // What a program under this display needs in its environment.
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& environment() const {
    return environment_;
  }
  // The same, for this process.
  void apply() const {
    for (const auto& [name, value] : environment_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::vector<std::pair<std::string, std::string>> environment_;
};

}  // namespace mendly::app::testing
