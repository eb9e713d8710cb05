#pragma once
// PipeEnd: the parent's end of one of a child process's standard streams (an anonymous pipe).
//
// Calls block without a time limit; they end when bytes move or the other end goes away, which at
// the latest happens when every process holding the other end has ended. That is why the script
// runner serves each end from a detached thread of its own: the thread holds a shared_ptr to the
// PipeEnd, so the end stays valid however long the thread outlives the run, and nothing in a
// PipeEnd refers to the Processes backend or to the caller that spawned the child.
//
// One thread uses an end at a time. Interrupted calls are repeated inside (EINTR has no Windows
// counterpart), so callers never see them.
// Win32: CreatePipe ends, ReadFile / WriteFile without overlap, CloseHandle.
#include <cstddef>
#include <span>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

class PipeEnd {
 public:
  virtual ~PipeEnd() = default;

  // Up to buffer.size() bytes as soon as any are there; 0 at the end of the stream (every writer
  // has closed). An empty buffer gives 0 at once.
  [[nodiscard]] virtual OsResult<std::size_t> read(std::span<std::byte> buffer) = 0;

  // Writes some of `bytes` (at least one unless `bytes` is empty) and gives the count. A reader
  // that has gone gives 232 (the pipe is being closed); it never raises a signal.
  [[nodiscard]] virtual OsResult<std::size_t> write(std::span<const std::byte> bytes) = 0;

  // Closes the end now rather than when the last share is released, e.g. so that the child reads
  // the end of its input. Later calls fail with 6 (invalid handle). Closing twice is harmless.
  virtual void close() noexcept = 0;
};

}  // namespace mendly::platform
