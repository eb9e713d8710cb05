/*
 * Reads, replaces and locks small files through POSIX descriptors, reporting a failure with the
 * name of the call and its errno. Reading and writing take no lock themselves: a caller that
 * changes shared state holds the result of lock_state from its read to the end of its write. A
 * reader without the lock still sees one whole version, because the writer only ever renames a
 * finished file into place.
 */
#include "state_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "mendly/platform/unique_handle.h"

namespace mendly::platform::sim {

OsResult<std::optional<std::string>> read_state_file(const std::filesystem::path& file, FinalLink link) {
  UniqueFd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC | (link == FinalLink::refuse ? O_NOFOLLOW : 0))};
  if (!fd) {
    // A missing file is an ordinary result, told apart from an existing empty one, which gives an
    // empty string.
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(os_error_from_errno("open", errno));
  }
  std::string bytes;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error_from_errno("read", errno));
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>{std::move(bytes)};
}

OsResult<void> write_state_file(const std::filesystem::path& file, std::string_view bytes, mode_t mode) {
  std::filesystem::path temp = file;
  // The temporary file sits beside the target, since a rename cannot cross file systems. The
  // process id keeps processes apart but not threads, so threads writing the same file must take
  // turns.
  temp += ".tmp-" + std::to_string(::getpid());
  UniqueFd fd{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode)};
  if (!fd) return std::unexpected(os_error_from_errno("open", errno));
  // O_CREAT's mode passes through the umask and an old temporary file keeps its own mode.
  if (::fchmod(fd.get(), mode) != 0) return std::unexpected(os_error_from_errno("fchmod", errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The unlink may change errno, so the cause is kept first.
      const int saved = errno;
      ::unlink(temp.c_str());
      return std::unexpected(os_error_from_errno("write", saved));
    }
    // A write may take fewer bytes than asked; the next round goes on from there.
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete contents.
  if (::fsync(fd.get()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error_from_errno("fsync", saved));
  }
  fd.reset();
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error_from_errno("rename", saved));
  }
  return {};
}

OsResult<StateLock> lock_state(const std::filesystem::path& lock_file) {
  // Each call opens the file anew: flock locks belong to the open file, so two threads of one
  // process exclude each other as two processes do.
  UniqueFd fd{::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (!fd) return std::unexpected(os_error_from_errno("open", errno));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(os_error_from_errno("flock", errno));
  }
  return StateLock(std::move(fd));
}

OsResult<void> make_private_folder(const std::filesystem::path& folder, mode_t mode, FinalLink link) {
  std::error_code ec;
  // A folder that already exists is no error, and its mode is still set below. Parents made on the
  // way keep their default mode.
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error_from_errno("mkdir", ec.value()));
  // Through a descriptor of the folder itself, so a link put in its place is not chmod'ed.
  UniqueFd fd{::open(folder.c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link == FinalLink::refuse ? O_NOFOLLOW : 0))};
  if (!fd) return std::unexpected(os_error_from_errno("open", errno));
  if (::fchmod(fd.get(), mode) != 0) return std::unexpected(os_error_from_errno("fchmod", errno));
  return {};
}

}  // namespace mendly::platform::sim
