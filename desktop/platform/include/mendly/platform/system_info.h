#pragma once
// System information: memory, page files, the page size, the time since start and the
// processors, as Windows answers for them. Raw answers only: the caller applies every rule.
//
// What callers rely on:
// - memory_status() is GlobalMemoryStatusEx with dwLength 64: the structure as Windows fills it,
//   or the call's error.
// - query_page_files() is NtQuerySystemInformation(SystemPageFileInformation = 18) into the
//   caller's buffer: the NTSTATUS and the length Windows reports. With STATUS_SUCCESS the buffer
//   holds that many bytes of SYSTEM_PAGEFILE_INFORMATION entries (each: NextEntryOffset,
//   TotalSize, TotalInUse, PeakUsage as 32-bit values, then the UNICODE_STRING of its name;
//   NextEntryOffset 0 ends the list); a length of 0 means no page file. With
//   STATUS_INFO_LENGTH_MISMATCH nothing is written and the length is what the answer needs. The
//   bytes are passed on unchecked.
// - page_size() is GetSystemInfo's dwPageSize; tick_count_ms() is GetTickCount64;
//   active_processors() is GetActiveProcessorCount(ALL_PROCESSOR_GROUPS).
//
// Win32 backend: GlobalMemoryStatusEx, NtQuerySystemInformation (ntdll), GetSystemInfo,
// GetTickCount64, GetActiveProcessorCount.
#include <cstdint>
#include <span>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

// MEMORYSTATUSEX, its fields in their order. Sizes in bytes.
struct MemoryStatus {
  std::uint32_t length = 64;
  std::uint32_t memory_load = 0;  // percent of physical memory in use
  std::uint64_t total_phys = 0;
  std::uint64_t avail_phys = 0;
  std::uint64_t total_page_file = 0;  // the commit limit
  std::uint64_t avail_page_file = 0;  // the commit still available
  std::uint64_t total_virtual = 0;
  std::uint64_t avail_virtual = 0;
  std::uint64_t avail_extended_virtual = 0;
  friend bool operator==(const MemoryStatus&, const MemoryStatus&) = default;
};

namespace nt_status {
inline constexpr std::uint32_t success = 0x00000000;
inline constexpr std::uint32_t info_length_mismatch = 0xC0000004;  // STATUS_INFO_LENGTH_MISMATCH
inline constexpr std::uint32_t access_denied = 0xC0000022;         // STATUS_ACCESS_DENIED
}  // namespace nt_status

struct NtQueryAnswer {
  std::uint32_t status = nt_status::success;
  std::uint32_t return_length = 0;
  friend bool operator==(const NtQueryAnswer&, const NtQueryAnswer&) = default;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;

  [[nodiscard]] virtual OsResult<MemoryStatus> memory_status() const = 0;
  [[nodiscard]] virtual NtQueryAnswer query_page_files(std::span<std::uint8_t> buffer) const = 0;
  [[nodiscard]] virtual std::uint32_t page_size() const = 0;
  [[nodiscard]] virtual std::uint64_t tick_count_ms() const = 0;
  [[nodiscard]] virtual std::uint32_t active_processors() const = 0;
};

}  // namespace mendly::platform
