// Named pipes as Unix stream sockets: "\\.\pipe\NAME" is the socket NAME in the pipe folder. A
// listening socket stands for the server's instances; its accept queue is the room where clients
// wait, and a full queue is what Windows reports as every instance being busy.
//
// A server holds a write lock (an open-file-description lock, which the kernel drops when the
// server's process ends) on the file "NAME\lock" beside the socket for as long as it serves:
// whether a socket file is served is a question of that lock, asked without connecting, and a
// socket file whose lock nobody holds was left behind by a server that is gone. No pipe's socket
// can be named like a lock file, since pipe names hold no backslash.
//
// Server ends read with SCM_CREDENTIALS, so every byte is known by the process that wrote it.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#include "mendly/platform/posix_backends.h"
#include "mendly/platform/unique_handle.h"
#include "posix/peer_identity.h"

namespace mendly::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxLeafBytes = 80;

[[nodiscard]] bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The file name a pipe name stands for, or nothing when the name could leave the pipe folder or
// is no pipe name at all.
[[nodiscard]] std::optional<std::string_view> pipe_leaf(std::string_view name) {
  constexpr std::string_view prefix = "\\\\.\\pipe\\";
  if (name.size() <= prefix.size() || !ascii_iequal(name.substr(0, prefix.size()), prefix))
    return std::nullopt;
  const std::string_view leaf = name.substr(prefix.size());
  if (leaf.size() > kMaxLeafBytes || leaf == "." || leaf == "..") return std::nullopt;
  if (leaf.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return std::nullopt;
  return leaf;
}

[[nodiscard]] int poll_timeout(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Waits until `fd` is ready for `events` or the deadline passes; false on time-out.
[[nodiscard]] OsResult<bool> wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int n = ::poll(&entry, 1, poll_timeout(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return std::unexpected(os_error_from_errno("poll", errno));
  }
}

[[nodiscard]] Clock::time_point deadline_after(std::chrono::milliseconds wait) {
  return Clock::now() + std::max(wait, std::chrono::milliseconds::zero());
}

class SocketStream final : public PipeStream {
 public:
  SocketStream(UniqueFd fd, PipeSide side)
      : fd_(std::move(fd)), side_(side), peer_(posix::PeerPin::of_socket(fd_.get())) {}

  PipeSide side() const noexcept override { return side_; }

  OsResult<std::size_t> read(std::span<std::byte> buffer, std::chrono::milliseconds wait) override {
    if (buffer.empty()) return 0;
    const auto deadline = deadline_after(wait);
    for (;;) {
      const ssize_t n = receive(buffer);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == ECONNRESET) return std::unexpected(os_error("recv", win_error::broken_pipe));
      if (errno != EAGAIN && errno != EINTR) return std::unexpected(os_error_from_errno("recv", errno));
      auto ready = wait_ready(fd_.get(), POLLIN, deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return std::unexpected(os_error("recv", win_error::sem_timeout));
    }
  }

  OsResult<std::size_t> write(std::span<const std::byte> bytes, std::chrono::milliseconds wait) override {
    if (bytes.empty()) return 0;
    const auto deadline = deadline_after(wait);
    for (;;) {
      // MSG_NOSIGNAL: a gone reader gives EPIPE here instead of a SIGPIPE for the whole program.
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EPIPE || errno == ECONNRESET) return std::unexpected(os_error("send", win_error::no_data));
      if (errno != EAGAIN && errno != EINTR) return std::unexpected(os_error_from_errno("send", errno));
      auto ready = wait_ready(fd_.get(), POLLOUT, deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return std::unexpected(os_error("send", win_error::sem_timeout));
    }
  }

  OsResult<std::uint32_t> peer_process_id() override { return peer_.process_id(); }

  OsResult<PeerChange> peer_change(PeerCheck check) override {
    const bool holders = side_ == PipeSide::server && check == PeerCheck::connection;
    auto change = peer_.change(holders ? std::optional<int>(fd_.get()) : std::nullopt);
    if (!change || *change == PeerChange::ended || *change == PeerChange::program_changed) return change;
    if (other_sender_) return PeerChange::other_sender;
    return change;
  }

 private:
  // One recv; on a server end with the writer's credentials, which the kernel never merges
  // across two writers in one read.
  ssize_t receive(std::span<std::byte> buffer) {
    if (side_ == PipeSide::client) return ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    iovec area{buffer.data(), buffer.size()};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(ucred))> control{};
    msghdr message{};
    message.msg_iov = &area;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t n = ::recvmsg(fd_.get(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n <= 0) return n;
    bool from_peer = false;
    if ((message.msg_flags & MSG_CTRUNC) == 0) {
      for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
           header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_CREDENTIALS) continue;
        ucred writer{};
        std::memcpy(&writer, CMSG_DATA(header), sizeof writer);
        auto peer = peer_.process_id();
        from_peer = peer && writer.pid > 0 && static_cast<std::uint32_t>(writer.pid) == *peer;
      }
    }
    if (!from_peer) other_sender_ = true;
    return n;
  }

  UniqueFd fd_;
  PipeSide side_;
  posix::PeerPin peer_;
  bool other_sender_ = false;
};

// Where the socket of one pipe lies. sun_path holds at most 107 bytes, which a deep pipe folder
// exceeds, so such a folder is reached through a descriptor of it under /proc/self/fd.
struct SocketAddress {
  UniqueFd folder;  // held while `address` is in use when it names the folder by descriptor
  sockaddr_un address{};
};

[[nodiscard]] OsResult<UniqueFd> open_folder(const std::filesystem::path& folder) {
  UniqueFd fd{::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (!fd) return std::unexpected(os_error_from_errno("open", errno == ENOENT ? ENOTDIR : errno));
  return fd;
}

[[nodiscard]] OsResult<SocketAddress> socket_address(const std::filesystem::path& folder,
                                                     std::string_view leaf, bool keep_folder) {
  SocketAddress result;
  result.address.sun_family = AF_UNIX;
  std::string path = folder.string() + "/" + std::string(leaf);
  if (keep_folder || path.size() >= sizeof result.address.sun_path) {
    auto fd = open_folder(folder);
    if (!fd) return std::unexpected(fd.error());
    result.folder = std::move(*fd);
    if (path.size() >= sizeof result.address.sun_path) {
      path = "/proc/self/fd/" + std::to_string(result.folder.get()) + "/" + std::string(leaf);
    }
  }
  std::memcpy(result.address.sun_path, path.c_str(), path.size() + 1);
  return result;
}

[[nodiscard]] OsResult<UniqueFd> new_socket() {
  UniqueFd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (!fd) return std::unexpected(os_error_from_errno("socket", errno));
  return fd;
}

// One connect attempt; the Windows numbers a client of a named pipe sees.
[[nodiscard]] OsResult<UniqueFd> connect_once(const sockaddr_un& address) {
  auto fd = new_socket();
  if (!fd) return std::unexpected(fd.error());
  for (;;) {
    if (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      return std::move(*fd);
    switch (errno) {
      case EINTR:
        continue;
      // A socket file that nobody listens on was left by a server that has gone: no pipe.
      case ENOENT:
      case ECONNREFUSED:
        return std::unexpected(os_error("connect", win_error::file_not_found));
      case EAGAIN:
        return std::unexpected(os_error("connect", win_error::pipe_busy));
      default:
        return std::unexpected(os_error_from_errno("connect", errno));
    }
  }
}

[[nodiscard]] std::string lock_leaf(std::string_view leaf) {
  return std::string(leaf) + "\\lock";
}

[[nodiscard]] flock whole_file_write_lock() {
  flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

// The serving lock of `leaf`, or 5 when another server holds it. A server that stops removes
// the lock file while it still holds the lock, so a lock taken on a file that is no longer the
// one at the name is taken again on the new one.
[[nodiscard]] OsResult<UniqueFd> take_serving_lock(int folder, std::string_view leaf) {
  const std::string name = lock_leaf(leaf);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Readable by everyone: clients of other users ask it whether the name is served.
    UniqueFd fd{::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)};
    if (!fd) return std::unexpected(os_error_from_errno("open", errno));
    flock lock = whole_file_write_lock();
    while (::fcntl(fd.get(), F_OFD_SETLK, &lock) == -1) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EACCES)
        return std::unexpected(os_error("bind", win_error::access_denied));
      return std::unexpected(os_error_from_errno("fcntl", errno));
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd.get(), &held) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
      return fd;
    }
  }
  return std::unexpected(os_error("bind", win_error::access_denied));
}

// Whether a server holds the serving lock of `leaf`; asked without taking it.
[[nodiscard]] bool is_served(int folder, std::string_view leaf) {
  UniqueFd fd{::openat(folder, lock_leaf(leaf).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (!fd) return false;
  flock lock = whole_file_write_lock();
  if (::fcntl(fd.get(), F_OFD_GETLK, &lock) == -1) return false;
  return lock.l_type != F_UNLCK;
}

// Whether the serving socket of `leaf`, whose inode its server wrote into the lock file, has a
// free place for one more client; false when that cannot be told.
[[nodiscard]] bool has_room(int folder, std::string_view leaf) {
  UniqueFd fd{::openat(folder, lock_leaf(leaf).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (!fd) return false;
  char text[32] = {};
  const ssize_t n = ::pread(fd.get(), text, sizeof text - 1, 0);
  if (n <= 0) return false;
  const auto inode = std::strtoull(text, nullptr, 10);
  if (inode == 0) return false;
  auto queue = posix::listening_queue(inode);
  // Linux lets one more client wait than the limit it keeps.
  return queue && *queue && (*queue)->waiting <= (*queue)->limit;
}

class SocketListener final : public PipeListener {
 public:
  SocketListener(UniqueFd socket, UniqueFd wake, UniqueFd folder, UniqueFd lock, std::string leaf,
                 dev_t device, ino_t inode)
      : socket_(std::move(socket)),
        wake_(std::move(wake)),
        folder_(std::move(folder)),
        lock_(std::move(lock)),
        leaf_(std::move(leaf)),
        device_(device),
        inode_(inode) {}

  ~SocketListener() override {
    // Remove the name only while it is still ours: a later server may have taken it over.
    struct stat info {};
    if (::fstatat(folder_.get(), leaf_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_dev == device_ &&
        info.st_ino == inode_) {
      ::unlinkat(folder_.get(), leaf_.c_str(), 0);
    }
    ::unlinkat(folder_.get(), lock_leaf(leaf_).c_str(), 0);  // still ours: lock_ is held
  }

  OsResult<std::unique_ptr<PipeStream>> accept(std::optional<std::chrono::milliseconds> wait) override {
    const auto deadline = wait ? deadline_after(*wait) : Clock::time_point::max();
    for (;;) {
      if (stopped_.load()) return std::unexpected(os_error("accept", win_error::operation_aborted));
      UniqueFd client{::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)};
      if (client) return std::make_unique<SocketStream>(std::move(client), PipeSide::server);
      if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
        return std::unexpected(os_error_from_errno("accept", errno));
      }
      std::array<pollfd, 2> entries{pollfd{socket_.get(), POLLIN, 0}, pollfd{wake_.get(), POLLIN, 0}};
      const int timeout = wait ? poll_timeout(deadline) : -1;
      const int n = ::poll(entries.data(), entries.size(), timeout);
      if (n == 0) return std::unexpected(os_error("accept", win_error::sem_timeout));
      if (n < 0 && errno != EINTR) return std::unexpected(os_error_from_errno("poll", errno));
    }
  }

  void stop() noexcept override {
    stopped_.store(true);
    const std::uint64_t one = 1;
    static_cast<void>(::write(wake_.get(), &one, sizeof one));
  }

 private:
  UniqueFd socket_;
  UniqueFd wake_;  // an eventfd that stays readable once stop() has been called
  UniqueFd folder_;
  UniqueFd lock_;  // held, locked, for as long as the name is served
  std::string leaf_;
  dev_t device_;
  ino_t inode_;
  std::atomic<bool> stopped_{false};
};

class SocketPipes final : public NamedPipes {
 public:
  explicit SocketPipes(std::filesystem::path folder) : folder_(std::move(folder)) {}

  OsResult<std::unique_ptr<PipeStream>> open(std::string_view name) override {
    const auto leaf = pipe_leaf(name);
    if (!leaf) return std::unexpected(os_error("connect", win_error::invalid_name));
    auto address = socket_address(folder_, *leaf, false);
    if (!address) {
      return std::unexpected(os_error("connect", win_error::file_not_found));  // no folder, no pipe
    }
    auto fd = connect_once(address->address);
    if (!fd) return std::unexpected(fd.error());
    return std::make_unique<SocketStream>(std::move(*fd), PipeSide::client);
  }

  OsResult<void> wait_for_room(std::string_view name, std::chrono::milliseconds wait) override {
    const auto leaf = pipe_leaf(name);
    if (!leaf) return std::unexpected(os_error("stat", win_error::invalid_name));
    auto folder = open_folder(folder_);
    if (!folder) return std::unexpected(os_error("stat", win_error::file_not_found));
    struct stat info {};
    if (::fstatat(folder->get(), std::string(*leaf).c_str(), &info, AT_SYMLINK_NOFOLLOW) == -1 ||
        !S_ISSOCK(info.st_mode) || !is_served(folder->get(), *leaf)) {
      return std::unexpected(os_error("stat", win_error::file_not_found));
    }
    // With a place free in the accept queue the answer comes at once. A full one cannot tell when
    // it drains without taking a place itself, so this waits a short slice and lets the caller
    // try again; the caller's deadline bounds the loop.
    if (has_room(folder->get(), *leaf)) return {};
    std::this_thread::sleep_for(
        std::clamp(wait, std::chrono::milliseconds::zero(), std::chrono::milliseconds(1)));
    return {};
  }

  OsResult<std::unique_ptr<PipeListener>> listen(std::string_view name, ListenOptions options) override {
    const auto leaf = pipe_leaf(name);
    if (!leaf) return std::unexpected(os_error("bind", win_error::invalid_name));
    auto address = socket_address(folder_, *leaf, true);
    if (!address) return std::unexpected(address.error());
    const std::string leaf_text(*leaf);
    auto lock = take_serving_lock(address->folder.get(), *leaf);
    if (!lock) return std::unexpected(lock.error());
    auto fd = new_socket();
    if (!fd) return std::unexpected(fd.error());

    const auto* raw = reinterpret_cast<const sockaddr*>(&address->address);
    if (::bind(fd->get(), raw, sizeof address->address) == -1) {
      if (errno != EADDRINUSE) return std::unexpected(os_error_from_errno("bind", errno));
      // The lock is ours, so whatever is there was left behind by a server that is gone.
      ::unlinkat(address->folder.get(), leaf_text.c_str(), 0);
      if (::bind(fd->get(), raw, sizeof address->address) == -1) {
        return std::unexpected(os_error_from_errno("bind", errno == EADDRINUSE ? EACCES : errno));
      }
    }
    // Connecting takes write access to the socket file; the folder still decides who reaches it.
    const mode_t mode = options.access == PipeAccess::authenticated_users ? 0666 : 0600;
    if (::fchmodat(address->folder.get(), leaf_text.c_str(), mode, 0) == -1) {
      return std::unexpected(os_error_from_errno("fchmodat", errno));
    }
    struct stat info {};
    if (::fstatat(address->folder.get(), leaf_text.c_str(), &info, AT_SYMLINK_NOFOLLOW) == -1) {
      return std::unexpected(os_error_from_errno("fstatat", errno));
    }
    // Accepted sockets inherit it: every byte a client writes comes with the writer's process id.
    const int on = 1;
    if (::setsockopt(fd->get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == -1) {
      return std::unexpected(os_error_from_errno("setsockopt", errno));
    }
    // Linux lets one more client wait than the backlog it is given.
    const int backlog = static_cast<int>(std::clamp<std::uint32_t>(options.waiting_clients, 1, 4096) - 1);
    if (::listen(fd->get(), backlog) == -1) return std::unexpected(os_error_from_errno("listen", errno));
    // Probes read the listening socket's inode here to ask for room without connecting.
    struct stat socket_info {};
    if (::fstat(fd->get(), &socket_info) == 0) {
      const std::string inode = std::to_string(socket_info.st_ino);
      static_cast<void>(::ftruncate(lock->get(), 0));
      static_cast<void>(::pwrite(lock->get(), inode.data(), inode.size(), 0));
    }
    UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    if (!wake) return std::unexpected(os_error_from_errno("eventfd", errno));
    return std::make_unique<SocketListener>(std::move(*fd), std::move(wake), std::move(address->folder),
                                            std::move(*lock), leaf_text, info.st_dev, info.st_ino);
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace

std::shared_ptr<NamedPipes> make_posix_named_pipes(std::filesystem::path pipe_folder) {
  return std::make_shared<SocketPipes>(std::move(pipe_folder));
}

}  // namespace mendly::platform
