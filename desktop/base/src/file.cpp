/*
 * Reads a file into memory in full and gives its bytes, or an errno value on failure.
 */
#include "mendly/base/file.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include <sys/stat.h>

namespace mendly::base {
namespace {

struct WholeFileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// A failure that left errno at 0 is reported as EIO, so the error is never 0.
int errno_or_eio() { return errno == 0 ? EIO : errno; }

}  // namespace

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
  errno = 0;
  const std::unique_ptr<std::FILE, WholeFileCloser> file{std::fopen(path.c_str(), "rb")};
  if (!file) return std::unexpected(errno_or_eio());
  std::string bytes;
  struct stat info {};
  if (::fstat(::fileno(file.get()), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    // The extra byte lets the first read come up short and end the loop: 100 bytes asked for with
    // room for 101. The size is only a hint, and a file that grew is still read to its end.
    bytes.reserve(static_cast<std::size_t>(info.st_size) + 1);
  }
  while (true) {
    errno = 0;
    const std::size_t old = bytes.size();
    const std::size_t room = bytes.capacity() > old ? bytes.capacity() - old : 64 * 1024;
    std::size_t n = 0;
    bytes.resize_and_overwrite(old + room, [&](char* data, std::size_t) {
      n = std::fread(data + old, 1, room, file.get());
      return old + n;
    });
    if (n == room) continue;
    if (std::ferror(file.get())) return std::unexpected(errno_or_eio());
    return bytes;
  }
}

}  // namespace mendly::base
