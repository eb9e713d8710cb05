/*
 * Connects to a named pipe on this computer, writes bytes to it and reads back one line of text,
 * each step within its own time limit. Every step turns its timeout into a steady-clock deadline
 * once, at the start, so retries and partial transfers share one budget. Failures of the platform
 * layer become PipeError values. The other functions choose and check the pipe's name and work out
 * how long to wait for a reply.
 */
#include "mendly/common/pipe_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "mendly/base/text.h"
#include "mendly/platform/os_error.h"

namespace mendly::common {
namespace {

using Clock = std::chrono::steady_clock;
namespace win_error = platform::win_error;

constexpr std::size_t kReadPiece = 4'096;
// The most that is offered in one write. 150'000 bytes go as 65'536, 65'536 and 18'928 when each
// write takes its whole piece.
constexpr std::size_t kWritePiece = 65'536;
// One below the largest 32-bit value, which Windows waits take to mean no limit.
constexpr std::int64_t kLongestWaitMillis = 4'294'967'294;
constexpr std::string_view kLocalPipePrefix = "\\\\.\\pipe\\";

[[nodiscard]] PipeError os_failure(std::uint32_t code) {
  return PipeError{PipeErrorKind::os, code, {}};
}
[[nodiscard]] PipeError invalid_data(std::string_view detail) {
  return PipeError{PipeErrorKind::invalid_data, 0, std::string(detail)};
}

// A zero or negative timeout gives a deadline that has already come. A huge one is compared with
// the room left before the clock's maximum, since adding it to now would overflow.
[[nodiscard]] Clock::time_point deadline_after_pipe_client(std::chrono::nanoseconds timeout) {
  const Clock::time_point now = Clock::now();
  if (timeout <= std::chrono::nanoseconds::zero()) return now;
  if (timeout >= Clock::time_point::max() - now) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

[[nodiscard]] std::chrono::nanoseconds time_left(Clock::time_point deadline) {
  const Clock::time_point now = Clock::now();
  if (now >= deadline) return std::chrono::nanoseconds::zero();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
}

// The wait for an operation in progress: the time left, capped, zero once the deadline has passed.
[[nodiscard]] std::chrono::milliseconds io_wait(Clock::time_point deadline) {
  // The cast drops fractions, so less than a millisecond left becomes a wait of zero.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(time_left(deadline));
  return std::min(left, std::chrono::milliseconds(kLongestWaitMillis));
}

}  // namespace

std::string PipeError::text() const {
  switch (kind) {
    case PipeErrorKind::os:
      return fmt::format("{} (os error {})", platform::windows_error_text(os_code), os_code);
    case PipeErrorKind::timed_out:
      return "the pipe timed out";
    case PipeErrorKind::write_zero:
      return "the pipe took nothing";
    case PipeErrorKind::invalid_data:
    default:
      return detail;
  }
}

// A value that is not UTF-8 falls back to the default name. A variable that is set but empty is
// used as it is, and connect_pipe then refuses it as a name.
std::string helper_pipe_name(std::optional<std::string_view> variable) {
  if (variable && base::text::is_valid_utf8(*variable)) return std::string(*variable);
  return std::string(kDefaultHelperPipe);
}

std::string helper_pipe_name() {
  const char* value = std::getenv(kHelperPipeVariable);
  return helper_pipe_name(value == nullptr ? std::nullopt : std::optional<std::string_view>(value));
}

// What follows the prefix must be one non-empty component: \\.\pipe\abc passes, \\server\pipe\abc
// fails at the prefix, and \\.\pipe\a\b fails at the extra separator.
bool is_local_pipe_name(std::string_view name) noexcept {
  if (!name.starts_with(kLocalPipePrefix)) return false;
  const std::string_view rest = name.substr(kLocalPipePrefix.size());
  // The length 3 is spelled out because the set holds a NUL, where a plain C string would end.
  return !rest.empty() && rest.find_first_of(std::string_view("\\/\0", 3)) == std::string_view::npos;
}

// 400 microseconds truncate to 0 and are raised to 1, because a Windows named pipe wait of 0 asks
// for the pipe's default time and not for no wait.
std::chrono::milliseconds pipe_wait_millis(std::chrono::nanoseconds left) noexcept {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
  return std::chrono::milliseconds(std::clamp<std::int64_t>(millis, 1, kLongestWaitMillis));
}

// The open is tried at least once, even with a zero timeout. Only a busy pipe is tried again; when
// time runs out, the busy code itself is returned as an os error and not as timed_out.
PipeResult<PipeConnection> connect_pipe(platform::NamedPipes& pipes, std::string_view name,
                                        std::chrono::nanoseconds timeout) {
  const Clock::time_point deadline = deadline_after_pipe_client(timeout);
  // A remote pipe would send private values off this computer; refused whatever the backend does.
  if (!is_local_pipe_name(name)) return std::unexpected(os_failure(win_error::invalid_name));
  for (;;) {
    auto opened = pipes.open(name);
    if (opened) return PipeConnection(std::move(*opened));
    const std::uint32_t code = opened.error().code;
    const auto left = time_left(deadline);
    if (code != win_error::pipe_busy || left == std::chrono::nanoseconds::zero()) {
      return std::unexpected(os_failure(code));
    }
    // Whatever the wait answers, the open is tried again; the deadline alone ends the loop.
    (void)pipes.wait_for_room(name, pipe_wait_millis(left));
  }
}

PipeResult<std::uint32_t> pipe_peer_process_id(PipeConnection& connection) {
  auto id = connection.stream().peer_process_id();
  if (!id) return std::unexpected(os_failure(id.error().code));
  return *id;
}

// One write may take less than it was offered, so the loop moves on by the count taken. Empty
// input succeeds without touching the pipe. After an error, part of the bytes may already have
// been sent.
PipeResult<void> write_pipe_all(PipeConnection& connection, std::string_view bytes,
                                std::chrono::nanoseconds timeout) {
  const Clock::time_point deadline = deadline_after_pipe_client(timeout);
  auto left = std::as_bytes(std::span(bytes.data(), bytes.size()));
  while (!left.empty()) {
    auto wrote = connection.stream().write(left.first(std::min(left.size(), kWritePiece)), io_wait(deadline));
    if (!wrote) {
      if (wrote.error().code == win_error::sem_timeout)
        return std::unexpected(PipeError{PipeErrorKind::timed_out, 0, {}});
      return std::unexpected(os_failure(wrote.error().code));
    }
    // A write that takes nothing makes no progress, so it is an error and not another turn of the
    // loop.
    if (*wrote == 0) return std::unexpected(PipeError{PipeErrorKind::write_zero, 0, {}});
    // The min keeps subspan in range even if the stream reports more than it was offered.
    left = left.subspan(std::min(*wrote, left.size()));
  }
  return {};
}

// Returns the text before the first newline, without it. Bytes that came after the newline in the
// same read are dropped, so this serves an exchange of one line. If the other end closes first,
// what has arrived is the line, possibly empty.
PipeResult<std::string> read_pipe_line(PipeConnection& connection, std::size_t max_bytes,
                                       std::chrono::nanoseconds timeout) {
  const Clock::time_point deadline = deadline_after_pipe_client(timeout);
  std::string line;
  std::vector<std::byte> area(kReadPiece);
  std::size_t searched = 0;
  for (;;) {
    auto got = connection.stream().read(area, io_wait(deadline));
    if (!got) {
      const std::uint32_t code = got.error().code;
      if (code == win_error::broken_pipe) break;  // the other end has closed
      if (code == win_error::sem_timeout) return std::unexpected(PipeError{PipeErrorKind::timed_out, 0, {}});
      return std::unexpected(os_failure(code));
    }
    if (*got == 0) break;
    line.append(reinterpret_cast<const char*>(area.data()), *got);
    // Only the new bytes are searched: after a first piece of 4'096 bytes with no newline, the
    // next search starts at 4'096.
    const std::size_t feed = line.find('\n', searched);
    if (feed != std::string::npos) {
      line.resize(feed);
      break;
    }
    searched = line.size();
    // Stops the buffer from growing without end when no newline comes.
    if (line.size() > max_bytes) return std::unexpected(invalid_data("the line is too long"));
  }
  // Checked on the whole line, because one character can be split between two reads.
  if (!base::text::is_valid_utf8(line)) return std::unexpected(invalid_data("not UTF-8"));
  return line;
}

// Adds 15 seconds to the function's own limit, so 60 gives 75, the same as when no limit is known.
// Widening to 64 bits first keeps a very large limit from wrapping.
std::chrono::seconds helper_reply_timeout(std::optional<std::uint32_t> timeout_sec) noexcept {
  if (!timeout_sec) return std::chrono::seconds(75);
  return std::chrono::seconds(static_cast<std::int64_t>(*timeout_sec) + 15);
}

std::chrono::seconds helper_reply_timeout(const Catalog& catalog, std::string_view function_id) noexcept {
  const CatalogFunction* function = find_catalog_function(catalog, function_id);
  return helper_reply_timeout(function ? std::optional<std::uint32_t>(function->timeout_sec) : std::nullopt);
}

}  // namespace mendly::common
