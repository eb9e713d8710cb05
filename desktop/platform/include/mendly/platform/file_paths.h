#pragma once
// FilePaths: the final, canonical path of an existing file or folder: links, "." and ".." resolved,
// the form two spellings of one file share. A path that does not exist, or cannot be reached,
// has none: 2 (missing), 3 (a part is not a folder), 5 (no access), 123 (NUL in the text).
// Win32: CreateFileW(0 access, share read/write/delete, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS)
// with GetFinalPathNameByHandleW(VOLUME_NAME_DOS).
//
// windows_path and local_path translate between the paths this program opens files with
// (std::filesystem paths) and the text Windows and other programs know a file by (what a request
// to the helper carries). Neither touches the disk. On Windows they are the UTF-16 to UTF-8
// conversion and back (ill-formed UTF-16 becomes U+FFFD); on the simulated PC a file outside its
// drives has no Windows path (123), and a Windows path that leaves the sim root has no local one
// (123, or 448 when a link in it leads out). A backend without them gives 120 (not implemented).
#include <filesystem>
#include <string>
#include <string_view>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

class FilePaths {
 public:
  virtual ~FilePaths() = default;

  [[nodiscard]] virtual OsResult<std::string> canonical_path(std::string_view path) = 0;

  [[nodiscard]] virtual OsResult<std::string> windows_path(const std::filesystem::path& local);
  [[nodiscard]] virtual OsResult<std::filesystem::path> local_path(std::string_view windows_path);
};

}  // namespace mendly::platform
