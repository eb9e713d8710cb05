#pragma once
// FilePaths: the final, canonical path of an existing file or folder: links, "." and ".." resolved,
// the form two spellings of one file share. A path that does not exist, or cannot be reached,
// has none: 2 (missing), 3 (a part is not a folder), 5 (no access), 123 (NUL in the text).
// Win32: CreateFileW(0 access, share read/write/delete, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS)
// with GetFinalPathNameByHandleW(VOLUME_NAME_DOS).
#include <string>
#include <string_view>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

class FilePaths {
 public:
  virtual ~FilePaths() = default;

  [[nodiscard]] virtual OsResult<std::string> canonical_path(std::string_view path) = 0;
};

}  // namespace mendly::platform
