#pragma once
// Who is at the other end of a connected Unix socket, and whether it is still the same.
//
// SO_PEERCRED names the process that connected (or, on a client's socket, that listened) as it
// was at that moment, but a POSIX process may exec another program under the same id, hand the
// socket to a child it forks and so on; Windows, whose processes keep their program, has no such
// moves. A PeerPin holds the peer process itself (a pidfd, taken from the socket where the kernel
// can give it, so the id is never one reused since) and the program file it ran when pinned;
// change() compares the present with that.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "mendly/platform/named_pipes.h"
#include "mendly/platform/unique_handle.h"

namespace mendly::platform::posix {

class PeerPin {
 public:
  // Pins the peer of `socket`; a failure is kept and given by every later call.
  static PeerPin of_socket(int socket);

  [[nodiscard]] OsResult<std::uint32_t> process_id() const;

  // ended, or program_changed, or none. `holders_of`, a server's socket, adds the test that no
  // process but the peer holds the client's end: shared.
  [[nodiscard]] OsResult<PeerChange> change(std::optional<int> holders_of) const;

 private:
  PeerPin() = default;

  std::optional<OsError> failure_;
  pid_t pid_ = 0;
  uid_t uid_ = 0;
  UniqueFd pidfd_;
  std::string program_;
  dev_t program_device_ = 0;
  ino_t program_inode_ = 0;
};

// The socket inode of the other end of `socket` (sock_diag's UNIX_DIAG_PEER); none when the other
// end is gone.
[[nodiscard]] OsResult<std::optional<std::uint64_t>> peer_socket_inode(int socket);

// A listening socket's waiting clients and how many may wait (sock_diag's UNIX_DIAG_RQLEN), by
// the socket's inode; none when no such socket listens.
struct AcceptQueue {
  std::uint32_t waiting = 0;
  std::uint32_t limit = 0;
};
[[nodiscard]] OsResult<std::optional<AcceptQueue>> listening_queue(std::uint64_t inode);

// Whether a process other than `peer`, of the user `uid`, holds a descriptor of the socket inode
// `inode` (/proc/<pid>/fd). Processes of other users, whose descriptors a process without root
// rights cannot list, are not looked at.
[[nodiscard]] OsResult<bool> held_by_another(std::uint64_t inode, pid_t peer, uid_t uid);

}  // namespace mendly::platform::posix
