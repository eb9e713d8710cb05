#include "posix/fd_pipe_end.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace mendly::platform::posix {
namespace {

// A write to a pipe whose reader has gone raises SIGPIPE, which would end the whole program.
// Block it on this thread for the write and take back the one the write raised, so the process's
// signal setup stays untouched and the caller sees 232 instead.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask_);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  void write_failed_with_epipe() noexcept { raised_ = !already_pending_; }

  ~SigpipeGuard() {
    if (raised_) {
      sigset_t pipe_only;
      sigemptyset(&pipe_only);
      sigaddset(&pipe_only, SIGPIPE);
      const timespec no_wait{0, 0};
      while (sigtimedwait(&pipe_only, nullptr, &no_wait) == -1 && errno == EINTR) {}
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  sigset_t old_mask_{};
  bool already_pending_ = false;
  bool raised_ = false;
};

class FdPipeEnd final : public PipeEnd {
 public:
  explicit FdPipeEnd(UniqueFd fd) : fd_(fd.release()) {}
  ~FdPipeEnd() override { close(); }

  OsResult<std::size_t> read(std::span<std::byte> buffer) override {
    if (buffer.empty()) return 0;
    const int fd = fd_.load();
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(os_error_from_errno("read", errno));
    }
  }

  OsResult<std::size_t> write(std::span<const std::byte> bytes) override {
    if (bytes.empty()) return 0;
    const int fd = fd_.load();
    SigpipeGuard guard;
    for (;;) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      const int err = errno;
      if (err == EPIPE) guard.write_failed_with_epipe();
      return std::unexpected(os_error_from_errno("write", err));
    }
  }

  void close() noexcept override { UniqueFd closing{fd_.exchange(-1)}; }

 private:
  // Atomic so that a second close() cannot close a number the system has handed out again.
  std::atomic<int> fd_;
};

}  // namespace

std::shared_ptr<PipeEnd> make_fd_pipe_end(UniqueFd fd) {
  return std::make_shared<FdPipeEnd>(std::move(fd));
}

}  // namespace mendly::platform::posix
