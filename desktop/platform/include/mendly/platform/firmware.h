#pragma once
// Firmware: the raw firmware tables Windows hands out, and the memory the firmware reports.
//
// What callers rely on: smbios_table() is what GetSystemFirmwareTable('RSMB', 0) writes: the
// RawSMBIOSData header (calling method, major, minor, DMI revision: 1 byte each; table length:
// 4 bytes little-endian) followed by the SMBIOS structures. The bytes are passed on unchecked:
// the parser above (pure, over a span) takes every malformed table. installed_memory_kib() is
// GetPhysicallyInstalledSystemMemory's kibibytes.
//
// Win32 backend: GetSystemFirmwareTable('RSMB', 0, nullptr, 0) for the size, then again with a
// zeroed buffer of that size; GetPhysicallyInstalledSystemMemory.
#include <cstdint>
#include <vector>

#include "mendly/platform/os_error.h"
#include "mendly/platform/win_errors.h"

namespace mendly::platform {

class Firmware {
 public:
  virtual ~Firmware() = default;

  // Error 1168 (ERROR_NOT_FOUND) when the firmware gives no SMBIOS table.
  [[nodiscard]] virtual OsResult<std::vector<std::uint8_t>> smbios_table() const = 0;
  // Error 13 (ERROR_INVALID_DATA) when the firmware reports no memory.
  [[nodiscard]] virtual OsResult<std::uint64_t> installed_memory_kib() const = 0;
};

}  // namespace mendly::platform
