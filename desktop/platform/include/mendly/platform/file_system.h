#pragma once
// FileSystem: files and folders with Windows' semantics, by their Windows paths (C:\...).
//
// What callers rely on:
// - facts() reads one path's attributes, reparse tag, size and times. With Follow::no it reads
//   the path itself, a link or junction included (the link's own attributes, never its
//   target's); with Follow::yes a final link is followed. A missing path gives 2 (or 3 when a
//   folder above it is missing), no access 5.
// - list() gives a folder's entries (never "." and "..") with the facts the listing itself
//   reports, in no particular order. An entry that cannot be read comes back without facts
//   rather than being dropped, so callers can tell "nothing there" from "could not look".
//   A file or a missing folder gives 267 or 3; no access 5.
// - open_exclusive() opens a file with read data, write data, read attributes, delete and
//   synchronize (0x110083), share mode 0, OPEN_EXISTING and FILE_FLAG_OPEN_REPARSE_POINT. It
//   fails while any other handle to the file is open (32, a sharing violation), for a read-only
//   file (5, since write data is asked for), for a folder or a link (5). The returned handle
//   renames the file it holds, never replacing an existing target (183) and never across
//   volumes (17); it closes when the object goes.
// - move() is MoveFileExW with flags 0: a file or a whole folder renamed; an existing target is
//   never replaced (183) and nothing is copied between volumes (17). A link moves as the link.
// - create_folder() makes one new folder (183 when something is there already), or, with
//   Parents::create, the folder and every missing folder above it (an existing folder is fine;
//   a file in the way gives 183).
// - remove_empty_folder() removes a folder that holds nothing (145 when it holds something), or
//   a link to a folder as the link.
// - remove_tree() deletes a file, a link (the link itself, never its target) or a folder with
//   everything under it; a link or junction found inside is removed as a link and never
//   entered. It stops at the first entry it cannot remove and gives that error.
// - read_file() gives a file's bytes whole; a file larger than `max_bytes` gives 8.
// - create_file() opens a file for writing alone (no sharing), making it or truncating the one
//   there; a folder, a link, a read-only, hidden or system file gives 5, a file another handle
//   or a running process holds 32. WritableFile::write() writes all the bytes after what was
//   written; flush() returns once the file's data is on the disk. The handle closes when the
//   object goes.
// - replace() renames a file over `to`, replacing a file there (not a folder or a read-only
//   file: 5; one held open: 32), never across volumes (17), with write-through, so the rename
//   itself is on the disk when it returns.
// Paths are drive-absolute Windows paths; names are compared as the file system does (NTFS:
// without letter case). Times are FILETIMEs: 100-ns units since 1601-01-01 UTC.
//
// Win32 backend: GetFileAttributesExW and FindFirstFileExW (reparse tag from dwReserved0) for
// Follow::no; CreateFileW(FILE_FLAG_BACKUP_SEMANTICS) + GetFileInformationByHandleEx
// (FileBasicInfo, FileStandardInfo) for Follow::yes; FindFirstFileExW(FindExInfoBasic,
// FIND_FIRST_EX_LARGE_FETCH) + FindNextFileW + FindClose; CreateFileW(0x110083, 0, nullptr,
// OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT) + SetFileInformationByHandle(FileRenameInfo,
// ReplaceIfExists FALSE) + CloseHandle; MoveFileExW(from, to, 0); CreateDirectoryW;
// RemoveDirectoryW; DeleteFileW; CreateFileW(GENERIC_READ, FILE_SHARE_READ) + ReadFile;
// CreateFileW(GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL) + WriteFile +
// FlushFileBuffers + CloseHandle; MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH). A backend without the writing calls gives 120 (not implemented).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

namespace file_attribute {
inline constexpr std::uint32_t read_only = 0x1;                   // FILE_ATTRIBUTE_READONLY
inline constexpr std::uint32_t hidden = 0x2;                      // FILE_ATTRIBUTE_HIDDEN
inline constexpr std::uint32_t system = 0x4;                      // FILE_ATTRIBUTE_SYSTEM
inline constexpr std::uint32_t directory = 0x10;                  // FILE_ATTRIBUTE_DIRECTORY
inline constexpr std::uint32_t archive = 0x20;                    // FILE_ATTRIBUTE_ARCHIVE
inline constexpr std::uint32_t normal = 0x80;                     // FILE_ATTRIBUTE_NORMAL
inline constexpr std::uint32_t reparse_point = 0x400;             // FILE_ATTRIBUTE_REPARSE_POINT
inline constexpr std::uint32_t offline = 0x1000;                  // FILE_ATTRIBUTE_OFFLINE
inline constexpr std::uint32_t recall_on_open = 0x40000;          // FILE_ATTRIBUTE_RECALL_ON_OPEN
inline constexpr std::uint32_t recall_on_data_access = 0x400000;  // FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS
}  // namespace file_attribute

namespace reparse_tag {
inline constexpr std::uint32_t mount_point = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT: a junction
inline constexpr std::uint32_t symlink = 0xA000000C;      // IO_REPARSE_TAG_SYMLINK
inline constexpr std::uint32_t cloud = 0x9000001A;        // IO_REPARSE_TAG_CLOUD: a cloud placeholder
// Bit 29: the reparse point names another file (junctions and symbolic links have it).
inline constexpr std::uint32_t name_surrogate_bit = 0x20000000;
}  // namespace reparse_tag

namespace win_error {
inline constexpr std::uint32_t not_same_device = 17;   // ERROR_NOT_SAME_DEVICE
inline constexpr std::uint32_t sharing_violation = 32;  // ERROR_SHARING_VIOLATION
inline constexpr std::uint32_t dir_not_empty = 145;     // ERROR_DIR_NOT_EMPTY
inline constexpr std::uint32_t already_exists = 183;    // ERROR_ALREADY_EXISTS
inline constexpr std::uint32_t directory_name = 267;    // ERROR_DIRECTORY: not a folder
}  // namespace win_error

struct FileFacts {
  std::uint32_t attributes = 0;
  std::uint32_t reparse_tag = 0;  // with file_attribute::reparse_point only
  std::uint64_t size = 0;         // a folder's is 0
  std::uint64_t creation_time = 0;
  std::uint64_t last_write_time = 0;

  [[nodiscard]] bool is_directory() const { return (attributes & file_attribute::directory) != 0; }
  [[nodiscard]] bool is_reparse_point() const { return (attributes & file_attribute::reparse_point) != 0; }
  friend bool operator==(const FileFacts&, const FileFacts&) = default;
};

struct DirEntry {
  std::string name;                // UTF-8; ill-formed UTF-16 as U+FFFD
  std::optional<FileFacts> facts;  // none: the entry could not be read
};

enum class Follow { no, yes };
enum class Parents { must_exist, create };

// An open handle of open_exclusive(): nobody else can open the file while it lives.
class ExclusiveFile {
 public:
  virtual ~ExclusiveFile() = default;
  // Renames the file this handle holds to `target`, never replacing what is there.
  [[nodiscard]] virtual OsResult<void> rename_no_replace(std::string_view target) = 0;
};

// An open handle of create_file().
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  [[nodiscard]] virtual OsResult<void> write(std::string_view bytes) = 0;
  [[nodiscard]] virtual OsResult<void> flush() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  [[nodiscard]] virtual OsResult<FileFacts> facts(std::string_view path, Follow follow) const = 0;
  [[nodiscard]] virtual OsResult<std::vector<DirEntry>> list(std::string_view folder) const = 0;
  [[nodiscard]] virtual OsResult<std::unique_ptr<ExclusiveFile>> open_exclusive(std::string_view path) = 0;
  [[nodiscard]] virtual OsResult<void> move(std::string_view from, std::string_view to) = 0;
  [[nodiscard]] virtual OsResult<void> create_folder(std::string_view path, Parents parents) = 0;
  [[nodiscard]] virtual OsResult<void> remove_empty_folder(std::string_view path) = 0;
  [[nodiscard]] virtual OsResult<void> remove_tree(std::string_view path) = 0;
  [[nodiscard]] virtual OsResult<std::string> read_file(std::string_view path, std::uint64_t max_bytes) const = 0;
  [[nodiscard]] virtual OsResult<std::unique_ptr<WritableFile>> create_file(std::string_view path);
  [[nodiscard]] virtual OsResult<void> replace(std::string_view from, std::string_view to);
};

// FILETIME arithmetic shared by the callers: 100-ns units since 1601-01-01 UTC.
inline constexpr std::uint64_t kFileTimeUnixEpoch = 116'444'736'000'000'000ULL;  // 1970-01-01
inline constexpr std::uint64_t kFileTimePerSecond = 10'000'000ULL;

}  // namespace mendly::platform
