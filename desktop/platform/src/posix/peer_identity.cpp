/*
 * Ties a connected Unix socket to the process at its other end and later tells whether that
 * process is still the same one. PeerPin::of_socket records the peer's id, a pidfd and its
 * executable once; a failure there is stored in the pin and comes out later through process_id()
 * or change(). change() compares the present state with that record and, when given a socket, also
 * looks for other processes holding the peer's end. That search gets the peer socket's inode from
 * the kernel over sock_diag netlink and then scans /proc for it. The same netlink query serves
 * listening_queue, which needs no pin.
 */
#include "posix/peer_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "posix/proc_files.h"

#ifndef SO_PEERPIDFD
// Defined here for system headers without it; whether the running kernel knows the option shows
// only in the getsockopt call.
#define SO_PEERPIDFD 77  // Linux 6.5
#endif

namespace mendly::platform::posix {
namespace {

[[nodiscard]] std::string proc_path(pid_t pid, std::string_view leaf) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(leaf);
}

// The peer as a pidfd: from the socket itself where the kernel can give it (the process that
// connected, whatever has happened to its id since), else opened by id right away.
[[nodiscard]] OsResult<UniqueFd> peer_pidfd(int socket, pid_t pid) {
  int fd = -1;
  socklen_t size = sizeof fd;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &fd, &size) == 0 && fd >= 0) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return UniqueFd{fd};
  }
  // Reached when getsockopt fails, as it does on a kernel that does not know SO_PEERPIDFD.
  UniqueFd opened{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
  if (!opened) return std::unexpected(os_error_from_errno("pidfd_open", errno == ESRCH ? ESRCH : errno));
  return opened;
}

// Device and inode identify the file itself, so another file put at the same path is still told
// apart.
struct ProgramFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

[[nodiscard]] OsResult<ProgramFile> program_file(pid_t pid) {
  const std::string link = proc_path(pid, "exe");
  auto path = read_proc_link(link);
  if (!path) return std::unexpected(path.error());
  struct stat info {};
  // stat follows the exe link to the file the process is running, even if something else now lies
  // at its old path. A link that has vanished is reported as ESRCH, no such process.
  if (::stat(link.c_str(), &info) != 0) {
    return std::unexpected(os_error_from_errno("stat", errno == ENOENT ? ESRCH : errno));
  }
  return ProgramFile{std::move(*path), info.st_dev, info.st_ino};
}

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// A pidfd polls readable once its process has exited. The zero timeout makes this a question, not
// a wait, and a failing poll counts as not ended.
[[nodiscard]] bool has_ended(int pidfd) {
  pollfd entry{pidfd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0;
}

}  // namespace

PeerPin PeerPin::of_socket(int socket) {
  PeerPin pin;
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == -1) {
    pin.failure_ = os_error_from_errno("getsockopt", errno);
    return pin;
  }
  // 0 is what a peer in another pid namespace looks like: no process anyone here can check.
  if (credentials.pid <= 0) {
    pin.failure_ = os_error("getsockopt", win_error::invalid_parameter);
    return pin;
  }
  // Set before the steps below that can fail: process_id() then still answers when the pidfd or
  // the executable cannot be had, while change() reports the stored failure.
  pin.pid_ = credentials.pid;
  pin.uid_ = credentials.uid;
  auto pidfd = peer_pidfd(socket, credentials.pid);
  if (!pidfd) {
    pin.failure_ = pidfd.error();
    return pin;
  }
  pin.pidfd_ = std::move(*pidfd);
  auto program = program_file(credentials.pid);
  if (!program) {
    pin.failure_ = program.error();
    return pin;
  }
  pin.program_ = std::move(program->path);
  pin.program_device_ = program->device;
  pin.program_inode_ = program->inode;
  return pin;
}

OsResult<std::uint32_t> PeerPin::process_id() const {
  if (pid_ <= 0 && failure_) return std::unexpected(*failure_);
  return static_cast<std::uint32_t>(pid_);
}

// Checks run from the gravest change to the mildest: ended, then another program, then a shared
// socket. The /proc scan comes last and only when holders_of is given.
OsResult<PeerChange> PeerPin::change(std::optional<int> holders_of) const {
  // 87 is what reading a process that has already ended gives.
  if (failure_) {
    // The pid 0 case in of_socket stores the same code, but no process was ever pinned there; the
    // test of pid_ makes it an error instead of ended.
    if (failure_->code == win_error::invalid_parameter && pid_ > 0) return PeerChange::ended;
    return std::unexpected(*failure_);
  }
  if (has_ended(pidfd_.get())) return PeerChange::ended;
  auto now = program_file(pid_);
  // The pidfd keeps the process, not its id: a vanished /proc entry means it has ended since.
  if (!now)
    return now.error().code == win_error::invalid_parameter ? OsResult<PeerChange>(PeerChange::ended)
                                                            : std::unexpected(now.error());
  // Asked again because the process may have ended after the first check and its id gone to a new
  // one, whose executable was then read. If the pinned process still lives now, the id was its own
  // during the read.
  if (has_ended(pidfd_.get())) return PeerChange::ended;
  // An exec keeps both the id and the pidfd, so only the executable reveals it. A differing path
  // alone is enough, so renaming the running file counts too.
  if (now->device != program_device_ || now->inode != program_inode_ || now->path != program_) {
    return PeerChange::program_changed;
  }
  if (!holders_of) return PeerChange::none;
  auto inode = peer_socket_inode(*holders_of);
  if (!inode) return std::unexpected(inode.error());
  if (!*inode) return PeerChange::none;  // the client's end is closed: nobody can read what we write
  auto shared = held_by_another(**inode, pid_, uid_);
  if (!shared) return std::unexpected(shared.error());
  return *shared ? PeerChange::shared : PeerChange::none;
}

namespace {

// One sock_diag question about the Unix socket `inode`: the attribute `wanted` of its answer
// (copied into `out`, at most `size` bytes); false when the socket has no such attribute, 2
// when no socket has that inode.
OsResult<bool> diag_attribute(std::uint64_t inode, std::uint32_t show, unsigned short wanted, void* out,
                              std::size_t size) {
  UniqueFd diag{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (!diag) return std::unexpected(os_error_from_errno("socket", errno));
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // Without NLM_F_DUMP this asks for a single socket, so the kernel replies with that socket or
  // with an error message.
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_UNIX;
  message.request.udiag_states = ~0u;
  message.request.udiag_ino = static_cast<std::uint32_t>(inode);
  message.request.udiag_show = show;
  // No cookie: the socket is named by its inode alone.
  message.request.udiag_cookie[0] = ~0u;
  message.request.udiag_cookie[1] = ~0u;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    return std::unexpected(os_error_from_errno("sendto", errno));
  }
  alignas(nlmsghdr) std::array<char, 8192> buffer{};
  ssize_t length = 0;
  do {
    length = ::recv(diag.get(), buffer.data(), buffer.size(), 0);
  } while (length < 0 && errno == EINTR);
  if (length < 0) return std::unexpected(os_error_from_errno("recv", errno));

  int left = static_cast<int>(length);
  for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
       header = NLMSG_NEXT(header, left)) {
    if (header->nlmsg_type == NLMSG_ERROR) {
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
      // The kernel sends the errno negated: -2 (ENOENT) becomes 2, which listening_queue turns
      // into an empty result.
      return std::unexpected(os_error_from_errno("sock_diag", -error->error));
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
    const auto* found = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
    // What follows the fixed part is attributes: the netlink header and unix_diag_msg take 16
    // bytes each, so a 40-byte message leaves 40 - 32 = 8.
    int attributes = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *found));
    for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(found) + 1);
         RTA_OK(attribute, attributes); attribute = RTA_NEXT(attribute, attributes)) {
      // A payload shorter than size is passed over, so out is either filled whole or left
      // untouched.
      if (attribute->rta_type == wanted && RTA_PAYLOAD(attribute) >= size) {
        std::memcpy(out, RTA_DATA(attribute), size);
        return true;
      }
    }
    return false;
  }
  return std::unexpected(os_error("sock_diag", win_error::gen_failure));
}

}  // namespace

OsResult<std::optional<std::uint64_t>> peer_socket_inode(int socket) {
  struct stat own {};
  if (::fstat(socket, &own) != 0) return std::unexpected(os_error_from_errno("fstat", errno));
  std::uint32_t peer = 0;
  auto found = diag_attribute(own.st_ino, UDIAG_SHOW_PEER, UNIX_DIAG_PEER, &peer, sizeof peer);
  if (!found) return std::unexpected(found.error());
  // No peer attribute, or inode 0, means that no socket is connected at the other end any more.
  if (!*found || peer == 0) return std::nullopt;
  return std::optional<std::uint64_t>(peer);
}

OsResult<std::optional<AcceptQueue>> listening_queue(std::uint64_t inode) {
  unix_diag_rqlen queue{};
  auto found = diag_attribute(inode, UDIAG_SHOW_RQLEN, UNIX_DIAG_RQLEN, &queue, sizeof queue);
  if (!found) {
    if (found.error().code == win_error::file_not_found) return std::nullopt;
    return std::unexpected(found.error());
  }
  if (!*found) return std::nullopt;
  // For a listening socket the kernel reports the clients waiting as rqueue and the backlog as
  // wqueue. With a backlog of 0, has_room sees 0 <= 0 and finds a place; with one client waiting,
  // 1 <= 0 fails.
  return AcceptQueue{queue.udiag_rqueue, queue.udiag_wqueue};
}

// Looks through the open descriptors of each process owned by uid, except the peer, for a link to
// this socket. Processes that cannot be read are skipped, so false means that none was found among
// the others.
OsResult<bool> held_by_another(std::uint64_t inode, pid_t peer, uid_t uid) {
  UniqueDir proc{::opendir("/proc")};
  if (!proc) return std::unexpected(os_error_from_errno("opendir", errno));
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  // The longest wanted text is 8 + 20 + 1 = 29 bytes. readlinkat cuts longer targets to 64 bytes,
  // which then differ in length and cannot match.
  std::array<char, 64> target{};
  while (const dirent* entry = ::readdir(proc.get())) {
    pid_t pid = 0;
    const std::string_view name(entry->d_name);
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only names that are a number to the last character are processes; this drops entries such as
    // "self" and "net".
    if (ec != std::errc{} || end != name.data() + name.size() || pid == peer) continue;
    struct stat owner {};
    if (::fstatat(::dirfd(proc.get()), entry->d_name, &owner, 0) != 0 || owner.st_uid != uid) continue;
    const std::string fd_folder = std::string(name) + "/fd";
    UniqueFd fds{::openat(::dirfd(proc.get()), fd_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (!fds) continue;  // ended meanwhile, or not ours to read
    // fdopendir takes over the descriptor only on success, so fds keeps it until then and closes
    // it if the call fails.
    UniqueDir listing{::fdopendir(fds.get())};
    if (!listing) continue;
    static_cast<void>(fds.release());  // the listing owns it now
    while (const dirent* fd_entry = ::readdir(listing.get())) {
      if (fd_entry->d_name[0] == '.') continue;
      const ssize_t n = ::readlinkat(::dirfd(listing.get()), fd_entry->d_name, target.data(), target.size());
      if (n > 0 && std::string_view(target.data(), static_cast<std::size_t>(n)) == wanted) return true;
    }
  }
  return false;
}

}  // namespace mendly::platform::posix
