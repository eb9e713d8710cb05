#pragma once
// The transport under the helper protocol: one named-pipe connection per request, one UTF-8 line
// each way, every operation under a deadline set once at its start (each wait gets only the time
// left, never a fresh time-out).
//
// What callers rely on:
// - Only local pipe names ("\\.\pipe\NAME", NAME without "\" or "/") are ever opened: a name that
//   could reach another computer (\\server\pipe\x) would carry private values off this one. Any
//   other name fails with os error 123 before anything is opened.
// - connect_pipe fails at once for a pipe nobody serves (os error 2); only a busy pipe (231) is
//   waited for, until the deadline, after which the busy error itself comes back.
// - read_pipe_line gives the text before the first line feed (what follows is dropped), or the
//   whole stream when the other end closes first; it stops gathering once more than `max_bytes`
//   are held without a line feed ("the line is too long"); the line must be UTF-8 ("not UTF-8").
// - A read or write that runs out of time gives "the pipe timed out"; the connection is then not
//   fit for further use.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/common/catalog.h"
#include "mendly/platform/named_pipes.h"

namespace mendly::common {

inline constexpr std::string_view kDefaultHelperPipe = "\\\\.\\pipe\\mendly-helper";
inline constexpr const char* kHelperPipeVariable = "MENDLY_HELPER_PIPE";

enum class PipeErrorKind { os, timed_out, write_zero, invalid_data };

struct PipeError {
  PipeErrorKind kind = PipeErrorKind::os;
  std::uint32_t os_code = 0;  // for `os`
  std::string detail;         // for `invalid_data`: "the line is too long" or "not UTF-8"

  // "{system's description} (os error {code})", "the pipe timed out", "the pipe took nothing",
  // or the detail.
  [[nodiscard]] std::string text() const;

  friend bool operator==(const PipeError&, const PipeError&) = default;
};

template <typename T>
using PipeResult = std::expected<T, PipeError>;

// One end of a helper pipe connection; owns its stream. One operation at a time.
class PipeConnection {
 public:
  explicit PipeConnection(std::unique_ptr<platform::PipeStream> stream) : stream_(std::move(stream)) {}

  [[nodiscard]] bool is_server_end() const noexcept { return stream_->side() == platform::PipeSide::server; }
  [[nodiscard]] platform::PipeStream& stream() noexcept { return *stream_; }

 private:
  std::unique_ptr<platform::PipeStream> stream_;
};

// MENDLY_HELPER_PIPE when set and valid UTF-8 (verbatim, even empty), else \\.\pipe\mendly-helper.
[[nodiscard]] std::string helper_pipe_name(std::optional<std::string_view> variable);
// The same, reading this process's environment.
[[nodiscard]] std::string helper_pipe_name();

// "\\.\pipe\" followed by a non-empty name without "\" or "/": a pipe on this computer.
[[nodiscard]] bool is_local_pipe_name(std::string_view name) noexcept;

[[nodiscard]] PipeResult<PipeConnection> connect_pipe(platform::NamedPipes& pipes, std::string_view name,
                                                      std::chrono::nanoseconds timeout);

// The process id of the other end, as the system recorded it when the connection was made.
[[nodiscard]] PipeResult<std::uint32_t> pipe_peer_process_id(PipeConnection& connection);

// All of `bytes`, in writes of at most 65,536 bytes, under one deadline.
[[nodiscard]] PipeResult<void> write_pipe_all(PipeConnection& connection, std::string_view bytes,
                                              std::chrono::nanoseconds timeout);

[[nodiscard]] PipeResult<std::string> read_pipe_line(PipeConnection& connection, std::size_t max_bytes,
                                                     std::chrono::nanoseconds timeout);

inline constexpr std::size_t kHelperReplyMaxBytes = 4'194'304;  // desktop: the helper's reply
inline constexpr std::size_t kHelperRequestMaxBytes = 65'536;   // helper: the desktop's request

// How long the desktop waits for the helper's reply to a call: the function's timeout_sec plus
// 15 s, computed in 64 bits (timeout_sec may be as large as 4,294,967,295), or 75 s when the
// catalog does not hold the function.
[[nodiscard]] std::chrono::seconds helper_reply_timeout(std::optional<std::uint32_t> timeout_sec) noexcept;
[[nodiscard]] std::chrono::seconds helper_reply_timeout(const Catalog& catalog,
                                                        std::string_view function_id) noexcept;

// Whole milliseconds of a wait for the time left: floor, at least 1 (0 asks the server's default
// wait) and at most 4,294,967,294 (4,294,967,295 waits for ever). Exposed for tests.
[[nodiscard]] std::chrono::milliseconds pipe_wait_millis(std::chrono::nanoseconds left) noexcept;

}  // namespace mendly::common
