#pragma once
// Reading a whole file into memory.
#include <expected>
#include <filesystem>
#include <string>

namespace mendly::base {

// The bytes of the file at `path`. A regular file is read with room for its whole size and one
// byte more, so one read takes it all and finds its end; a file that reports no size (a pipe, a
// file under /proc) is read in 64 KiB steps. On failure, the errno of the open or the read (EIO
// when the system gave none).
[[nodiscard]] std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

}  // namespace mendly::base
