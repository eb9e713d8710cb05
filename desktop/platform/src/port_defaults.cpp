// What a backend gives for a call it does not implement: ERROR_CALL_NOT_IMPLEMENTED, never a
// made-up answer.
#include "mendly/platform/file_paths.h"
#include "mendly/platform/file_system.h"
#include "mendly/platform/power.h"
#include "mendly/platform/process_table.h"
#include "mendly/platform/processes.h"
#include "mendly/platform/win_errors.h"

namespace mendly::platform {

// Names the method itself as the failed call, as local_path does; the other defaults name the
// Windows function instead. The text comes from os_error's table: "This function is not supported
// on this system."
OsResult<std::string> FilePaths::windows_path(const std::filesystem::path& /*local*/) {
  return std::unexpected(os_error("windows_path", win_error::call_not_implemented));
}

OsResult<std::filesystem::path> FilePaths::local_path(std::string_view /*windows_path*/) {
  return std::unexpected(os_error("local_path", win_error::call_not_implemented));
}

OsResult<std::unique_ptr<WritableFile>> FileSystem::create_file(std::string_view /*path*/) {
  return std::unexpected(os_error("CreateFileW", win_error::call_not_implemented));
}

// Neither path is touched, so after this error the source is still where it was.
OsResult<void> FileSystem::replace(std::string_view /*from*/, std::string_view /*to*/) {
  return std::unexpected(os_error("MoveFileExW", win_error::call_not_implemented));
}

// An error rather than false, so a caller can tell "not known" from "not elevated".
OsResult<bool> Processes::is_elevated() {
  return std::unexpected(os_error("GetTokenInformation", win_error::call_not_implemented));
}

OsResult<std::uint32_t> Power::execution_state() const {
  return std::unexpected(os_error("CallNtPowerInformation", win_error::call_not_implemented));
}

// The requested size is ignored, and no buffer of that size is returned.
OsResult<std::vector<std::uint8_t>> Power::lcd_brightness(std::size_t /*answer_size*/) const {
  return std::unexpected(os_error("DeviceIoControl", win_error::call_not_implemented));
}

// An empty list would read as a PC with no processes, so the gap is reported as an error.
OsResult<std::vector<ToolhelpProcess>> ProcessTable::toolhelp_processes() const {
  return std::unexpected(os_error("CreateToolhelp32Snapshot", win_error::call_not_implemented));
}

// Fails for any process id, so this error says nothing about whether the process exists.
OsResult<std::int64_t> ProcessTable::creation_time(std::uint32_t /*pid*/) const {
  return std::unexpected(os_error("GetProcessTimes", win_error::call_not_implemented));
}

OsResult<ModelIdAnswer> ProcessTable::package_family_name(std::uint32_t /*pid*/) const {
  return std::unexpected(os_error("GetPackageFamilyName", win_error::call_not_implemented));
}

// The buffer is left unwritten; its contents mean nothing after this error.
OsResult<NtQueryAnswer> ProcessTable::query_command_line(std::uint32_t /*pid*/,
                                                         std::span<std::uint8_t> /*buffer*/) const {
  return std::unexpected(os_error("NtQueryInformationProcess", win_error::call_not_implemented));
}

}  // namespace mendly::platform
