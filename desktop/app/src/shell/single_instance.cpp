/*
 * Makes one running instance per identifier and passes later starts to it. claim_instance tries a
 * file lock: the winner gets a SocketServer listening on a Unix socket, while a loser connects,
 * sends its arguments and working folder as one JSON line and waits for "ok". The server's thread
 * checks the sender's user, decodes the line, calls the receiver and answers. The lock is held
 * from before the socket file is created until after it is removed, and this order is what makes
 * replacing the file sound.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mendly/base/json_writer.h"
#include "mendly/base/log.h"
#include "mendly/platform/unique_handle.h"

namespace mendly::app::shell::instance {
namespace {

using platform::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kSingleInstanceLog = "mendly_desktop_lib::shell::single_instance";
constexpr std::string_view kErrorCode = "single_instance_failed";
// A start is a handful of arguments; anything bigger is not one of ours.
constexpr std::size_t kMaxMessage = 64 * 1024;
// The running instance answers from its own thread, whatever its loop is doing, so these only
// bound a peer that connected and then stalled.
constexpr auto kReadLimit = std::chrono::seconds(2);
constexpr auto kAnswerLimit = std::chrono::seconds(5);
// Between taking the lock and listening, the first instance is briefly unreachable.
constexpr auto kConnectLimit = std::chrono::seconds(2);
constexpr auto kConnectRetry = std::chrono::milliseconds(10);

base::Error failure(std::string message) {
  return base::Error{std::string(kErrorCode), std::move(message)};
}

base::Error system_failure(std::string_view what, int errno_value) {
  return failure(fmt::format("{}: {}", what, std::system_category().message(errno_value)));
}

// The identifier becomes a file name in the runtime folder. Without a slash in the allowed set, it
// cannot lead to another folder.
bool valid_identifier(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

// Another user who could write to the folder could put their own socket in our place.
base::Result<void> check_runtime_dir(const std::filesystem::path& dir) {
  // lstat does not follow links, so a symbolic link in place of the folder fails the S_ISDIR test.
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return std::unexpected(system_failure("the runtime folder", errno));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(failure("the runtime folder is not a folder"));
  if (info.st_uid != ::geteuid())
    return std::unexpected(failure("the runtime folder belongs to another user"));
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(failure("the runtime folder may be written by other users"));
  }
  return {};
}

base::Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The >= leaves room for the closing NUL: with the 108 bytes Linux gives sun_path, 107 is the
  // longest path.
  if (text.size() >= sizeof(address.sun_path)) {
    return std::unexpected(
        failure(fmt::format("the socket path is longer than {} bytes", sizeof(address.sun_path) - 1)));
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// The kernel supplies these credentials, not the peer's message. If they cannot be read, the peer
// counts as a stranger.
bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == ::geteuid();
}

// Waits until `fd` is readable, the stop descriptor fires (-1: none) or the deadline passes.
enum class Ready { readable, stopped, timed_out, failed };
Ready wait_readable(int fd, int stop_fd, Clock::time_point deadline) {
  for (;;) {
    int timeout_ms = -1;
    // A deadline of max() means none: the timeout stays -1 and poll waits until something happens.
    if (deadline != Clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return Ready::timed_out;
      // The cap keeps the value well inside int. With 90 s left, poll waits 60 s, returns 0, and
      // the loop waits for the remaining 30.
      timeout_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int n = ::poll(fds, stop_fd >= 0 ? 2 : 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Ready::failed;
    if (n == 0) continue;  // a capped wait ran out; the deadline decides
    // Stop is tested first, so it wins when both descriptors are ready. A hang-up or error on `fd`
    // is returned as readable, leaving the following recv or accept to report it.
    if (stop_fd >= 0 && (fds[1].revents & POLLIN) != 0) return Ready::stopped;
    return Ready::readable;
  }
}

// Reads one line (without its line feed) of at most `limit` bytes; EOF also ends it.
std::optional<std::string> read_line(int fd, int stop_fd, Clock::time_point deadline, std::size_t limit) {
  std::string text;
  char buffer[4096];
  for (;;) {
    // The deadline covers the whole line, so a peer sending one byte at a time cannot stretch it.
    if (wait_readable(fd, stop_fd, deadline) != Ready::readable) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // A peer that closes without sending gives an empty string, not nullopt; decode_start rejects
    // it and hand_over does not take it for "ok".
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    // Whatever follows the line feed is dropped, since each connection carries one line each way.
    if (const auto end = text.find('\n'); end != std::string::npos) {
      text.resize(end);
      return text;
    }
    if (text.size() > limit) return std::nullopt;
  }
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE that could end the
    // process. send may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Owning this object is what makes a process the running instance: it holds the lock, the socket
// and the thread that answers. Connections are served one at a time, and the receiver runs on that
// thread, so it must cope with being called off the creator's thread.
class SocketServer final : public InstanceServer {
 public:
  SocketServer(UniqueFd lock, UniqueFd listener, UniqueFd stop, std::filesystem::path socket_path,
               StartReceiver receiver)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        stop_(std::move(stop)),
        socket_path_(std::move(socket_path)),
        receiver_(std::move(receiver)),
        thread_([this] { serve(); }) {}

  ~SocketServer() override {
    // Nothing reads the eventfd back, so it stays readable: it can interrupt read_line and then
    // still stop the next wait in serve. The join also waits for a receiver call in progress, and
    // must come before the members the thread uses are destroyed.
    const std::uint64_t one = 1;
    (void)!::write(stop_.get(), &one, sizeof(one));
    thread_.join();
    // Still under our lock, so no later instance's socket can be the one removed.
    ::unlink(socket_path_.c_str());
  }

 private:
  void serve() {
    for (;;) {
      const Ready ready = wait_readable(listener_.get(), stop_.get(), Clock::time_point::max());
      if (ready == Ready::stopped || ready == Ready::failed) return;
      UniqueFd peer{::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
      if (!peer) continue;
      take_start(peer.get());
    }
  }

  void take_start(int peer) {
    if (!peer_is_this_user(peer)) {
      base::log::warn(kSingleInstanceLog, "a start from another user was turned away");
      return;
    }
    // Passing the stop descriptor lets the destructor cut short a peer that connected and sent
    // nothing.
    const auto line = read_line(peer, stop_.get(), Clock::now() + kReadLimit, kMaxMessage);
    if (!line) {
      base::log::warn(kSingleInstanceLog, "a later start sent no usable message");
      return;
    }
    auto start = decode_start(*line);
    if (!start) {
      base::log::warn(kSingleInstanceLog, "a later start sent a message that is not a start: {}",
                      start.error().message);
      return;
    }
    // The receiver's result is the answer: false means the application is ending, and the later
    // start then reports an error instead of success.
    const bool taken = receiver_(std::move(*start));
    (void)send_all(peer, taken ? "ok\n" : "ending\n");
  }

  // Declared first, so destroyed last: the listener is closed before the lock is released to a
  // successor.
  UniqueFd lock_;
  UniqueFd listener_;
  UniqueFd stop_;
  std::filesystem::path socket_path_;
  StartReceiver receiver_;
  std::thread thread_;  // last: it starts once everything above is in place
};

base::Result<std::unique_ptr<InstanceServer>> serve_instance(UniqueFd lock,
                                                             const std::filesystem::path& socket_path,
                                                             StartReceiver receiver) {
  // The address is built before the old file is removed, so a path that is too long fails without
  // touching anything.
  MENDLY_TRY(const sockaddr_un address, socket_address(socket_path));
  // A socket file left by an instance that died; we hold the lock, so nobody serves it.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(system_failure("removing the old socket", errno));
  }
  UniqueFd listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (!listener) return std::unexpected(system_failure("socket", errno));
  // bind creates the socket file and fails if one exists, hence the unlink above. Until listen
  // succeeds, a connecting start gets ECONNREFUSED and tries again in hand_over.
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return std::unexpected(system_failure("bind", errno));
  }
  if (::listen(listener.get(), 8) != 0) return std::unexpected(system_failure("listen", errno));
  UniqueFd stop{::eventfd(0, EFD_CLOEXEC)};
  if (!stop) return std::unexpected(system_failure("eventfd", errno));
  try {
    return std::make_unique<SocketServer>(std::move(lock), std::move(listener), std::move(stop), socket_path,
                                          std::move(receiver));
  } catch (const std::system_error& e) {  // the thread could not start
    return std::unexpected(failure(fmt::format("the hand-over thread did not start: {}", e.what())));
  }
}

// Runs in the later start, which found the lock taken. Success means the running instance's
// receiver accepted the start, not merely that the bytes were sent.
base::Result<HandedOver> hand_over(const std::filesystem::path& socket_path, const Invocation& self) {
  MENDLY_TRY(const sockaddr_un address, socket_address(socket_path));
  const auto give_up = Clock::now() + kConnectLimit;
  UniqueFd fd;
  for (;;) {
    // Each try takes a new socket, because POSIX leaves a socket's state unspecified after a
    // failed connect.
    fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(system_failure("socket", errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) break;
    // Saved at once, before later calls can overwrite errno.
    const int error = errno;
    // ENOENT means no socket file yet and ECONNREFUSED a file nobody listens on; both can occur
    // while the first instance starts, or after it died. Retrying every 10 ms for 2 s allows at
    // most about 200 tries; other errors end it at once.
    if ((error != ENOENT && error != ECONNREFUSED) || Clock::now() >= give_up) {
      return std::unexpected(system_failure("reaching the running instance", error));
    }
    std::this_thread::sleep_for(kConnectRetry);
  }
  // Our arguments go only to an instance of our own user.
  if (!peer_is_this_user(fd.get()))
    return std::unexpected(failure("the running instance belongs to another user"));
  // JSON escapes line feeds inside strings, so the one added here marks the end of the message.
  if (!send_all(fd.get(), encode_start(self) + "\n")) {
    return std::unexpected(system_failure("handing the start over", errno));
  }
  const auto answer = read_line(fd.get(), -1, Clock::now() + kAnswerLimit, 64);
  if (!answer) return std::unexpected(failure("the running instance did not answer the hand-over"));
  if (*answer != "ok")
    return std::unexpected(failure("the running instance is ending and did not take the start"));
  return HandedOver{};
}

}  // namespace

std::string encode_start(const Invocation& start) {
  nlohmann::json message = nlohmann::json::object();
  message["args"] = start.args;
  message["working_dir"] = start.working_dir;
  // Arguments that are not UTF-8 arrive with U+FFFD in place of the bad bytes.
  return base::json::write_compact(message);
}

base::Result<Invocation> decode_start(std::string_view line) {
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // ends in bad().
  const nlohmann::json message = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  const auto bad = [] {
    return std::unexpected(failure("expected {\"args\": [text, ...], \"working_dir\": text}"));
  };
  if (!message.is_object()) return bad();
  const auto args = message.find("args");
  const auto dir = message.find("working_dir");
  // Both keys are required, but extra keys are ignored and an empty args list is accepted.
  if (args == message.end() || !args->is_array() || dir == message.end() || !dir->is_string()) return bad();
  Invocation start;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return bad();
    start.args.push_back(arg.get<std::string>());
  }
  start.working_dir = dir->get<std::string>();
  return start;
}

// Returns a Claim holding either the server, which the caller must keep for as long as it wants to
// be the running instance, or HandedOver, after which the receiver is not used.
base::Result<Claim> claim_instance(const std::filesystem::path& runtime_dir, const std::string& identifier,
                                   const Invocation& self, StartReceiver receiver) {
  if (!valid_identifier(identifier)) {
    return std::unexpected(failure("the application identifier cannot name a file"));
  }
  MENDLY_TRY_VOID(check_runtime_dir(runtime_dir));
  const auto lock_path = runtime_dir / (identifier + ".lock");
  const auto socket_path = runtime_dir / (identifier + ".sock");

  // The lock on the file decides, not its existence, so a leftover file does no harm: the kernel
  // drops the lock when the holder dies. O_CLOEXEC keeps programs started later from inheriting
  // the descriptor and holding the lock on.
  UniqueFd lock{::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (!lock) return std::unexpected(system_failure("opening the instance lock", errno));
  // flock, not fcntl: its lock belongs to the open file, so two shells of one process exclude
  // each other as two processes do.
  int locked;
  do {
    // LOCK_NB returns at once with EWOULDBLOCK when another holder exists, which leads to the
    // hand-over below.
    locked = ::flock(lock.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) {
    // The lock moves along, so if serving fails it is closed on the way out and another start can
    // claim the instance.
    MENDLY_TRY(auto server, serve_instance(std::move(lock), socket_path, std::move(receiver)));
    return Claim{std::move(server)};
  }
  if (errno != EWOULDBLOCK) return std::unexpected(system_failure("taking the instance lock", errno));
  MENDLY_TRY(auto handed, hand_over(socket_path, self));
  return Claim{handed};
}

}  // namespace mendly::app::shell::instance
