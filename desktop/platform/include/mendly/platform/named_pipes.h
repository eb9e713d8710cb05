#pragma once
// NamedPipes: local byte-stream pipes named "\\.\pipe\NAME", the transport between the desktop
// program and its helper service.
//
// What callers rely on:
// - Every call is one attempt: open() does not wait for a busy pipe and nothing is retried here.
//   Deadlines belong to the caller, which passes each wait as the time left to its own deadline.
// - A wait that runs out gives 121 (ERROR_SEM_TIMEOUT). The operation is then abandoned and the
//   stream is not fit for further use.
// - Streams and listeners own everything they use and outlive the NamedPipes backend that made
//   them, so a connection can be handed to a detached thread of its own.
// - Names other than "\\.\pipe\" followed by a NAME of 1 to 80 bytes without "/", "\" or NUL,
//   and other than "." or "..", are refused with 123 (invalid name) before any system call.
//
// - wait_for_room tells a name that nobody serves (2) from a served one without connecting to
//   the server, so probing a pipe never shows its server a client.
//
// Win32: CreateFileW(GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_OVERLAPPED |
// SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION), WaitNamedPipeW; CreateNamedPipeW with
// PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED (the first instance also FILE_FLAG_FIRST_PIPE_INSTANCE),
// PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
// PIPE_UNLIMITED_INSTANCES, 65,536-byte input and output buffers, default time-out 0, and for
// PipeAccess::authenticated_users the security descriptor of
// ConvertStringSecurityDescriptorToSecurityDescriptorW (revision 1) from
// "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GRGW;;;AU)": a protected list giving LocalSystem and the
// Administrators full access and authenticated users read and write, not inheritable, released
// (LocalFree) right after the call (PipeAccess::owner: the default descriptor); a listener keeps one instance
// waiting in ConnectNamedPipe (overlapped, on an event of the instance; ERROR_PIPE_CONNECTED counts as
// connected) and creates the next as soon as a client has connected; stop() is an event the wait also waits
// on, after which the pending connect is cancelled (CancelIoEx) and waited for. ReadFile /
// WriteFile overlapped with WaitForSingleObject, CancelIoEx and a waiting GetOverlappedResult on
// time-out; GetNamedPipeServerProcessId / GetNamedPipeClientProcessId, and OpenProcess(SYNCHRONIZE)
// on the peer's id when the connection is made, for peer_change().
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

enum class PipeSide { client, server };

// What peer_change() found, compared with the moment the connection was made.
enum class PeerChange {
  none,
  ended,            // the process that connected has ended; its id may name another process now
  program_changed,  // it runs another program file than then (a POSIX process can exec)
  other_sender,     // server ends: bytes read so far were written by another process
  shared,           // server ends: another process also holds the client's end
};

// How much peer_change() looks at. Finding `shared` means looking through the descriptors of
// every process of the peer's user, a few milliseconds; the rest costs a few system calls.
enum class PeerCheck {
  process,     // ended, program_changed, other_sender
  connection,  // the same, and shared
};

// One connected end. One thread uses it at a time.
class PipeStream {
 public:
  virtual ~PipeStream() = default;

  [[nodiscard]] virtual PipeSide side() const noexcept = 0;

  // Up to buffer.size() bytes as soon as any arrive within `wait`; 0 when the other end has
  // closed. 109 when the other end went away abruptly, 121 when `wait` passes first.
  [[nodiscard]] virtual OsResult<std::size_t> read(std::span<std::byte> buffer,
                                                   std::chrono::milliseconds wait) = 0;

  // Writes some of `bytes` within `wait` and gives the count (0 only for empty `bytes`).
  // 232 when the other end has closed, 121 when it takes nothing before `wait` passes.
  [[nodiscard]] virtual OsResult<std::size_t> write(std::span<const std::byte> bytes,
                                                    std::chrono::milliseconds wait) = 0;

  // The id of the process at the other end: the server's on a client end, the client's on a
  // server end, as the system recorded it when the connection was made (never from its bytes).
  [[nodiscard]] virtual OsResult<std::uint32_t> peer_process_id() = 0;

  // Whether the process at the other end is still the one peer_process_id() names, unchanged.
  // The first finding in the order of PeerChange's values is given. Windows: WaitForSingleObject
  // with 0 on the process handle opened when the connection was made; a Windows process keeps
  // its program, and the system cannot list who holds a pipe handle, so only `ended` occurs.
  [[nodiscard]] virtual OsResult<PeerChange> peer_change(PeerCheck check) = 0;
};

// The serving side of one pipe name: hands out one connected server end per client.
class PipeListener {
 public:
  virtual ~PipeListener() = default;

  // The next client, waiting at most `wait` (no limit when nothing is given): 121 when the wait
  // passes, 995 once stop() has been called.
  [[nodiscard]] virtual OsResult<std::unique_ptr<PipeStream>> accept(
      std::optional<std::chrono::milliseconds> wait) = 0;

  // Wakes a blocked accept() and makes every later one give 995. Safe from any thread.
  virtual void stop() noexcept = 0;
};

// Who may open a served pipe: its owner (and the system), or every local user who has signed in,
// whose programs the server then tells apart by their peer.
enum class PipeAccess { owner, authenticated_users };

struct ListenOptions {
  // Clients that may wait for accept() before open() reports the pipe busy (231); at least 1.
  std::uint32_t waiting_clients = 16;
  PipeAccess access = PipeAccess::owner;
};

class NamedPipes {
 public:
  virtual ~NamedPipes() = default;

  // Connects to a served pipe, once. 2 when nobody serves the name, 231 when the server's
  // waiting room is full.
  [[nodiscard]] virtual OsResult<std::unique_ptr<PipeStream>> open(std::string_view name) = 0;

  // Waits up to `wait` for the pipe to have room for another client (WaitNamedPipeW). It may
  // return before that without a promise that open() will succeed: callers open again and keep
  // their own deadline. 2 when nobody serves the name.
  [[nodiscard]] virtual OsResult<void> wait_for_room(std::string_view name,
                                                     std::chrono::milliseconds wait) = 0;

  // Starts serving `name`. 5 when another server already serves it; a name left behind by a
  // server that died is taken over.
  [[nodiscard]] virtual OsResult<std::unique_ptr<PipeListener>> listen(std::string_view name,
                                                                       ListenOptions options) = 0;
};

}  // namespace mendly::platform
