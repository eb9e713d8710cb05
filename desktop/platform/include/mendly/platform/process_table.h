#pragma once
// Process table: the processes of the whole PC as the kernel lists them, what can be learnt of one
// process by its id, and the processor count. Not the program's own child processes (processes.h).
// Raw answers only: the caller walks the snapshot bytes and applies every rule.
//
// What callers rely on:
// - query_processes() is NtQuerySystemInformation(SystemProcessInformation = 5) into the caller's
//   buffer: the NTSTATUS and the length Windows reports. With STATUS_SUCCESS the buffer holds
//   SYSTEM_PROCESS_INFORMATION records in the 64-bit layout, each image name's text pointer an
//   address inside the caller's buffer. With STATUS_INFO_LENGTH_MISMATCH the buffer's content is
//   unspecified and the length is what the answer needed at that moment (processes may start
//   before the next call). The bytes are passed on unchecked.
// - image_path(pid) is OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE) +
//   QueryFullProcessImageNameW(flags 0, 32,768 units) + CloseHandle: the Win32 path as Windows
//   gives it, or the error of whichever call failed.
// - image_device_path(pid) is NtQuerySystemInformation(SystemProcessIdInformation = 88) with a
//   65,536-byte name buffer: the status and, on success, the kernel's device path.
// - dos_device("C:") is QueryDosDeviceW with 1,024 units: the first returned string.
// - own_process_id() is GetCurrentProcessId: this program's id in the table.
// - app_user_model_id(pid) is OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION) +
//   GetApplicationUserModelId (512 units) + CloseHandle: the call's result code (0 for success)
//   and the text up to its first NUL.
// - toolhelp_processes() is CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS) walked with
//   Process32FirstW and Process32NextW: each process's id and executable name (szExeFile up to
//   its NUL), in snapshot order; the error when no snapshot could be taken.
// - creation_time(pid) is OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION) + GetProcessTimes +
//   CloseHandle: the creation time in FILETIME units. With the id it names one process for good:
//   Windows gives an ended process's id to later ones.
// - package_family_name(pid) is OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE) +
//   GetPackageFamilyName (256 units) + CloseHandle: the call's result code (0 for success, 15700
//   APPMODEL_ERROR_NO_PACKAGE for a process of no package) and the text up to its first NUL; the
//   error when the process does not open.
// - query_command_line(pid, buffer) is OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE) +
//   NtQueryInformationProcess(ProcessCommandLineInformation = 60) into the caller's buffer +
//   CloseHandle: the error when the process does not open, else the NTSTATUS and the length
//   Windows reports. With STATUS_SUCCESS the buffer begins with a UNICODE_STRING in the 64-bit
//   layout (Length and MaximumLength in bytes, 4 bytes of padding, the text's address) whose text
//   lies in the caller's buffer; with an empty or too small buffer the status is
//   STATUS_INFO_LENGTH_MISMATCH and the length is the size needed. The bytes are passed on
//   unchecked: the caller checks that the text lies inside its buffer.
// - active_processor_count() is GetActiveProcessorCount(ALL_PROCESSOR_GROUPS) (0 on failure);
//   system_processor_count() is GetSystemInfo's dwNumberOfProcessors.
//
// Win32 backend: NtQuerySystemInformation (ntdll), OpenProcess, QueryFullProcessImageNameW,
// QueryDosDeviceW, GetCurrentProcessId, GetApplicationUserModelId, CloseHandle,
// NtQueryInformationProcess (ntdll),
// GetActiveProcessorCount, GetSystemInfo, CreateToolhelp32Snapshot, Process32FirstW,
// Process32NextW, GetProcessTimes, GetPackageFamilyName.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/platform/os_error.h"
#include "mendly/platform/system_info.h"

namespace mendly::platform {

struct ImageNameAnswer {
  std::uint32_t status = nt_status::success;
  std::string name;  // the device path, UTF-8, when status is success
};

struct ToolhelpProcess {
  std::uint32_t process_id = 0;
  std::string exe_name;  // UTF-8
  friend bool operator==(const ToolhelpProcess&, const ToolhelpProcess&) = default;
};

struct ModelIdAnswer {
  std::int32_t code = 0;  // GetApplicationUserModelId's LONG; 0 is ERROR_SUCCESS
  std::string id;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;

  [[nodiscard]] virtual NtQueryAnswer query_processes(std::span<std::uint8_t> buffer) const = 0;
  [[nodiscard]] virtual OsResult<std::string> image_path(std::uint32_t pid) const = 0;
  [[nodiscard]] virtual ImageNameAnswer image_device_path(std::uint32_t pid) const = 0;
  [[nodiscard]] virtual OsResult<std::string> dos_device(std::string_view drive) const = 0;
  [[nodiscard]] virtual std::uint32_t own_process_id() const = 0;
  [[nodiscard]] virtual OsResult<ModelIdAnswer> app_user_model_id(std::uint32_t pid) const = 0;
  // A backend without them answers ERROR_CALL_NOT_IMPLEMENTED.
  [[nodiscard]] virtual OsResult<std::vector<ToolhelpProcess>> toolhelp_processes() const;
  [[nodiscard]] virtual OsResult<std::int64_t> creation_time(std::uint32_t pid) const;
  [[nodiscard]] virtual std::uint32_t active_processor_count() const = 0;
  [[nodiscard]] virtual std::uint32_t system_processor_count() const = 0;
  // A backend without it answers ERROR_CALL_NOT_IMPLEMENTED.
  [[nodiscard]] virtual OsResult<ModelIdAnswer> package_family_name(std::uint32_t pid) const;
  // A backend without it answers ERROR_CALL_NOT_IMPLEMENTED.
  [[nodiscard]] virtual OsResult<NtQueryAnswer> query_command_line(std::uint32_t pid,
                                                                   std::span<std::uint8_t> buffer) const;
};

}  // namespace mendly::platform
