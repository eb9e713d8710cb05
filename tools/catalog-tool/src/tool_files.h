#pragma once
// Reading the tool's small input files and writing its outputs whole or not at all.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "mendly/base/crypto.h"
#include "mendly/base/expected.h"

namespace mendly::catalog_tool {

// Keys and key lists are a few hundred bytes; the cap stops a mistaken path (a device, a huge
// file) from being read without end.
inline constexpr std::size_t kSmallFileLimit = 64 * 1024;

// The whole file, into secret memory when it may hold a key. Error code "read_failed", message
// "cannot read {what} {path}: {system's text}" or "{what} {path} is larger than 64 KiB".
[[nodiscard]] base::Result<base::crypto::SecretBytes> read_small_file(const std::filesystem::path& path,
                                                                      std::string_view what);

enum class FileAccess { owner_only, everyone_reads };

// Writes a sibling temporary file with the access given from the start (owner_only: 0600 whatever
// the umask, so the bytes are never readable by others), then renames it over `path`. Error code
// "write_failed", message "cannot write {path}: {system's text}".
[[nodiscard]] base::Result<void> write_file_replacing(const std::filesystem::path& path,
                                                      base::crypto::ByteView bytes, FileAccess access);

}  // namespace mendly::catalog_tool
