#pragma once
// FileSystem: folders and files by their Windows paths, as the Win32 file calls see them. Raw
// answers only: which entries count and what a missing file means is the caller's.
//
// What callers rely on:
// - list_folder(path) is FindFirstFileW(path\*) and FindNextFileW to the end: every entry but
//   "." and "..", in the listing's order, each with the attributes and the reparse tag that the
//   listing itself gives (the tag is 0 unless the reparse-point attribute is set); the listing
//   does not follow an entry's link. Names are UTF-8, ill-formed UTF-16 as U+FFFD. Errors: 2 or
//   3 (missing), 5 (no access), 267 (ERROR_DIRECTORY: not a folder).
// - attributes(path) follows links to what they name and gives its attributes and reparse tag;
//   errors as above (2 for a link to nothing).
// - read_file(path, max_bytes) gives the file's first `max_bytes` bytes at most.
//
// Win32 backend: FindFirstFileW + FindNextFileW + FindClose (dwReserved0 holds the tag);
// CreateFileW(0 access, share read/write/delete, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS) +
// GetFileInformationByHandleEx(FileAttributeTagInfo); CreateFileW(GENERIC_READ) + ReadFile.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;     // FILE_ATTRIBUTE_DIRECTORY
inline constexpr std::uint32_t kFileAttributeArchive = 0x20;       // FILE_ATTRIBUTE_ARCHIVE
inline constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;     // IO_REPARSE_TAG_SYMLINK
inline constexpr std::uint32_t kReparseTagNameSurrogate = 0x20000000;

struct FileAttributes {
  std::uint32_t attributes = 0;
  std::uint32_t reparse_tag = 0;
  friend bool operator==(const FileAttributes&, const FileAttributes&) = default;
};

struct FolderEntry {
  std::string name;
  FileAttributes attributes;
  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  [[nodiscard]] virtual OsResult<std::vector<FolderEntry>> list_folder(std::string_view path) const = 0;
  [[nodiscard]] virtual OsResult<FileAttributes> attributes(std::string_view path) const = 0;
  [[nodiscard]] virtual OsResult<std::string> read_file(std::string_view path, std::size_t max_bytes) const = 0;
};

}  // namespace mendly::platform
