/*
 * Reads a /proc link or file whole and picks the real user id out of status text. Both readers
 * pass a failed system call's errno through one mapping, so a process that vanishes looks the same
 * from either. The parser works on text alone and makes no system call.
 */
#include "posix/proc_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "mendly/platform/unique_handle.h"

namespace mendly::platform::posix {
namespace {

[[nodiscard]] OsError proc_error(std::string_view call, int err) {
  if (err == ENOENT || err == ESRCH) return os_error(call, win_error::invalid_parameter);
  return os_error_from_errno(call, err);
}

}  // namespace

OsResult<std::string> read_proc_link(const std::string& path) {
  // readlink adds no terminator and cuts a long target silently, so only a count below the buffer
  // size proves the target whole. A full buffer is doubled and read again, from 4096 up to 65536.
  std::string target(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(proc_error("readlink", errno));
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    if (target.size() >= 65536) return std::unexpected(os_error("readlink", win_error::filename_too_long));
    target.resize(target.size() * 2);
  }
}

OsResult<std::string> read_proc_file(const std::string& path) {
  UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd) return std::unexpected(proc_error("open", errno));
  // Read to the end in chunks, since /proc files generally report a size of 0.
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(proc_error("read", errno));
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<std::uint32_t> real_uid_from_status(std::string_view status) {
  constexpr std::string_view key = "Uid:";
  std::size_t at = 0;
  while (at < status.size()) {
    const std::size_t end = std::min(status.find('\n', at), status.size());
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
    std::uint32_t uid = 0;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), uid);
    // Parsing stops at the tab after the first number, so "Uid:\t1000\t1001" gives 1000; no
    // digits, or a number beyond 32 bits, gives none.
    if (ec != std::errc{} || ptr == line.data()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

}  // namespace mendly::platform::posix
