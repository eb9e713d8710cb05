#pragma once
// Storage: the drives Windows lists, their size, free space and label, and the storage I/O
// controls of volume and disk devices. Raw answers only: caps, fallbacks and the reading of the
// answer bytes are the caller's.
//
// What callers rely on:
// - logical_drive_strings() is GetLogicalDriveStringsW(buffer.size(), buffer): the roots
//   ("C:\" ...) each ended by a NUL and the list by one more; it returns the characters written
//   without the final NUL, the size needed when the buffer is too small (nothing written), or 0.
// - drive_type() is GetDriveTypeW: 0 unknown, 1 no such root, 2 removable, 3 fixed, 4 remote,
//   5 CD-ROM, 6 RAM disk. disk_free_space() is GetDiskFreeSpaceExW (21 ERROR_NOT_READY for a
//   drive without its medium). volume_label() is GetVolumeInformationW's name, read into
//   `name_units` UTF-16 units and converted up to its first NUL (ill-formed UTF-16 as U+FFFD).
// - set_thread_error_mode() is SetThreadErrorMode for the calling thread: it gives the mode
//   before. With SEM_FAILCRITICALERRORS (1) unset, touching a drive without its medium (an empty
//   card reader or disc drive) raises Windows' critical-error dialog.
// - open_device() is CreateFileW(path, 0 /*no access*/, FILE_SHARE_READ | FILE_SHARE_WRITE,
//   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL) on "\\.\C:" or "\\.\PhysicalDriveN"; the handle closes
//   with the object. Its controls answer the bytes Windows returned (at most `answer_size`):
//   IOCTL_STORAGE_GET_DEVICE_NUMBER, IOCTL_STORAGE_QUERY_PROPERTY (a STORAGE_PROPERTY_QUERY of the
//   property, PropertyStandardQuery and the additional bytes), IOCTL_STORAGE_PREDICT_FAILURE. A
//   control the device does not support fails (1 ERROR_INVALID_FUNCTION or 50 ERROR_NOT_SUPPORTED).
// - A device's controls may take long or never answer: callers read them on a worker thread.
//
// Win32 backend: GetLogicalDriveStringsW, GetDriveTypeW, GetDiskFreeSpaceExW,
// GetVolumeInformationW, SetThreadErrorMode, CreateFileW + DeviceIoControl + CloseHandle (owned
// by UniqueHandle).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

namespace drive_type {
inline constexpr std::uint32_t unknown = 0;
inline constexpr std::uint32_t no_root_dir = 1;
inline constexpr std::uint32_t removable = 2;
inline constexpr std::uint32_t fixed = 3;
inline constexpr std::uint32_t remote = 4;
inline constexpr std::uint32_t cdrom = 5;
inline constexpr std::uint32_t ramdisk = 6;
}  // namespace drive_type

inline constexpr std::uint32_t kSemFailCriticalErrors = 0x0001;

// GetDiskFreeSpaceExW's three counts, in bytes.
struct DiskFreeSpace {
  std::uint64_t free_to_caller = 0;  // quotas included
  std::uint64_t total = 0;
  std::uint64_t total_free = 0;
  friend bool operator==(const DiskFreeSpace&, const DiskFreeSpace&) = default;
};

// The STORAGE_PROPERTY_ID values the program asks for.
namespace storage_property {
inline constexpr std::uint32_t device = 0;              // StorageDeviceProperty
inline constexpr std::uint32_t protocol_specific = 50;  // StorageDeviceProtocolSpecificProperty
inline constexpr std::uint32_t temperature = 52;        // StorageDeviceTemperatureProperty
inline constexpr std::uint32_t management_status = 56;  // StorageDeviceManagementStatus
}  // namespace storage_property

class StorageDevice {
 public:
  virtual ~StorageDevice() = default;
  // IOCTL_STORAGE_GET_DEVICE_NUMBER (0x2D1080), no input.
  [[nodiscard]] virtual OsResult<std::vector<std::uint8_t>> device_number(std::size_t answer_size) const = 0;
  // IOCTL_STORAGE_QUERY_PROPERTY (0x2D1400) with {property, 0, extra} (the query padded with
  // zeros to at least 12 bytes) and a zeroed answer buffer of `answer_size` bytes.
  [[nodiscard]] virtual OsResult<std::vector<std::uint8_t>> query_property(
      std::uint32_t property, std::span<const std::uint8_t> extra, std::size_t answer_size) const = 0;
  // IOCTL_STORAGE_PREDICT_FAILURE (0x2D1100), no input.
  [[nodiscard]] virtual OsResult<std::vector<std::uint8_t>> predict_failure(
      std::size_t answer_size) const = 0;
};

class Storage {
 public:
  virtual ~Storage() = default;

  [[nodiscard]] virtual std::uint32_t logical_drive_strings(std::span<char16_t> buffer) const = 0;
  [[nodiscard]] virtual std::uint32_t drive_type(std::string_view root) const = 0;
  [[nodiscard]] virtual OsResult<DiskFreeSpace> disk_free_space(std::string_view root) const = 0;
  [[nodiscard]] virtual OsResult<std::string> volume_label(std::string_view root,
                                                           std::uint32_t name_units) const = 0;
  [[nodiscard]] virtual std::uint32_t set_thread_error_mode(std::uint32_t mode) = 0;
  [[nodiscard]] virtual OsResult<std::unique_ptr<StorageDevice>> open_device(std::string_view path) const = 0;
};

}  // namespace mendly::platform
