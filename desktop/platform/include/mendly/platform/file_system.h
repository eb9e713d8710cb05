#pragma once
// FileSystem: the few operations the program's tools make on files of the PC by their Windows
// paths. Paths are drive-absolute Windows paths (C:\...).
//
// What callers rely on:
// - create_folder() makes one folder whose parent exists (the parent is never created): 183 when
//   the name exists already, 3 when the parent is missing.
// - read_file() gives every byte of the file, read through one handle from start to end; 2 when
//   it is missing, 5 when it may not be read.
// - remove_tree() removes the folder and everything beneath it, depth first. A link or junction
//   inside it is removed as an entry of its own, never followed, so nothing outside the folder
//   is touched. A folder that does not exist is no failure; a failure leaves what could not be
//   removed in place and gives the first error.
//
// Win32 backend: CreateDirectoryW(path, nullptr); CreateFileW(GENERIC_READ, FILE_SHARE_READ,
// OPEN_EXISTING) + GetFileSizeEx + ReadFile; FindFirstFileExW/FindNextFileW with
// FILE_ATTRIBUTE_REPARSE_POINT checked before descending, DeleteFileW, RemoveDirectoryW.
#include <cstdint>
#include <string>
#include <string_view>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

inline constexpr std::uint32_t kErrorAlreadyExists = 183;  // ERROR_ALREADY_EXISTS

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  [[nodiscard]] virtual OsResult<void> create_folder(std::string_view path) = 0;
  [[nodiscard]] virtual OsResult<std::string> read_file(std::string_view path) = 0;
  [[nodiscard]] virtual OsResult<void> remove_tree(std::string_view path) = 0;
};

}  // namespace mendly::platform
