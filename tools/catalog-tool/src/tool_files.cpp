/*
 * Reads a small file whole into secret memory, and replaces a file by way of a temporary one
 * beside it, on plain POSIX calls. Both loops carry on after a partial transfer and retry a call
 * that a signal interrupted. A failed system call comes back as an error with the system's text
 * for errno, which is read before a clean-up call can change it.
 */
#include "tool_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "mendly/common/catalog_loader.h"
#include "mendly/platform/unique_handle.h"

namespace mendly::catalog_tool {
namespace {

using platform::UniqueFd;

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

base::Error write_error(const std::filesystem::path& path, int error) {
  return {"write_failed", fmt::format("cannot write {}: {}", common::path_text(path), errno_text(error))};
}

}  // namespace

base::Result<base::crypto::SecretBytes> read_small_file(const std::filesystem::path& path,
                                                        std::string_view what) {
  const auto fail = [&](int error) {
    return std::unexpected(
        base::Error{"read_failed",
                    fmt::format("cannot read {} {}: {}", what, common::path_text(path), errno_text(error))});
  };
  UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!fd) return fail(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(errno);
  // Opening a folder read-only succeeds, so it is turned away here as "Is a directory".
  if (S_ISDIR(info.st_mode)) return fail(EISDIR);

  // One byte over the limit tells a full file from one too large: 65536 bytes pass, while a file
  // of 65537 or more fills the buffer and is refused after the loop.
  base::crypto::SecretBytes buffer(kSmallFileLimit + 1);
  std::size_t used = 0;
  while (used < buffer.size()) {
    const auto n = ::read(fd.get(), buffer.mutable_view().data() + used, buffer.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > kSmallFileLimit) {
    return std::unexpected(base::Error{
        "read_failed", fmt::format("{} {} is larger than 64 KiB", what, common::path_text(path))});
  }
  return base::crypto::SecretBytes(buffer.view().first(used));
}

base::Result<void> write_file_replacing(const std::filesystem::path& path, base::crypto::ByteView bytes,
                                        FileAccess access) {
  // Eight random bytes give a suffix of 16 hex digits. The temporary file stays in the target's
  // folder because rename cannot cross file systems.
  const auto random = base::crypto::random_bytes(8);
  if (!random) return std::unexpected(random.error());
  std::filesystem::path temporary = path;
  temporary += ".tmp-" + base::crypto::hex_encode(*random);

  const mode_t mode = access == FileAccess::owner_only ? 0600 : 0644;
  // O_EXCL makes the open fail if the name already exists, so the mode given here is that of a new
  // file.
  UniqueFd fd{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode)};
  if (!fd) return std::unexpected(write_error(path, errno));
  // The caller's errno arrives by value, so closing and unlinking cannot change what is reported.
  // The message names the target, not the temporary file.
  const auto discard = [&](int error) {
    fd.reset();
    ::unlink(temporary.c_str());
    return std::unexpected(write_error(path, error));
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const auto n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return discard(errno);
    written += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) return discard(errno);
  fd.reset();
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(write_error(path, error));
  }
  return {};
}

}  // namespace mendly::catalog_tool
