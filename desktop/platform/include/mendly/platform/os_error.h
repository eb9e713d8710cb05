#pragma once
// OsError: the failure of one operating-system call, carried as the Windows error number that
// callers expect on every backend, so texts such as "The system cannot find the file specified.
// (os error 2)" read the same on Windows and on the simulated PC.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace mendly::platform {

// Windows error numbers that callers test for by value.
namespace win_error {
inline constexpr std::uint32_t file_not_found = 2;        // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t path_not_found = 3;        // ERROR_PATH_NOT_FOUND
inline constexpr std::uint32_t access_denied = 5;         // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t invalid_handle = 6;        // ERROR_INVALID_HANDLE
inline constexpr std::uint32_t not_enough_memory = 8;     // ERROR_NOT_ENOUGH_MEMORY
inline constexpr std::uint32_t gen_failure = 31;          // ERROR_GEN_FAILURE
inline constexpr std::uint32_t invalid_parameter = 87;    // ERROR_INVALID_PARAMETER
inline constexpr std::uint32_t broken_pipe = 109;         // ERROR_BROKEN_PIPE: the other end closed
inline constexpr std::uint32_t sem_timeout = 121;         // ERROR_SEM_TIMEOUT: a port's wait ran out
inline constexpr std::uint32_t invalid_name = 123;        // ERROR_INVALID_NAME
inline constexpr std::uint32_t bad_exe_format = 193;      // ERROR_BAD_EXE_FORMAT
inline constexpr std::uint32_t filename_too_long = 206;   // ERROR_FILENAME_EXCED_RANGE
inline constexpr std::uint32_t pipe_busy = 231;           // ERROR_PIPE_BUSY: every instance is taken
inline constexpr std::uint32_t no_data = 232;             // ERROR_NO_DATA: writing to a closing pipe
inline constexpr std::uint32_t pipe_not_connected = 233;  // ERROR_PIPE_NOT_CONNECTED
inline constexpr std::uint32_t operation_aborted = 995;   // ERROR_OPERATION_ABORTED
}  // namespace win_error

struct OsError {
  std::string call;        // the system call that failed, e.g. "connect" or "OpenProcess"
  std::uint32_t code = 0;  // a Windows error number
  std::string text;        // the system's description of `code`

  // "{text} (os error {code})", the form callers put inside their own messages.
  [[nodiscard]] std::string rendered() const;

  friend bool operator==(const OsError&, const OsError&) = default;
};

template <typename T>
using OsResult = std::expected<T, OsError>;

// The description Windows gives for `code` (FormatMessageW, system table, English); an unknown
// number gets "Unknown error {code}.".
[[nodiscard]] std::string windows_error_text(std::uint32_t code);

// os_error("OpenServiceW", 5) -> {call, 5, "Access is denied."}.
[[nodiscard]] OsError os_error(std::string_view call, std::uint32_t code);

// The Windows number that a POSIX errno value stands for (ENOENT -> 2, EACCES -> 5, EPIPE -> 232,
// ...); 31 for a value with no Windows counterpart.
[[nodiscard]] std::uint32_t windows_error_from_errno(int errno_value) noexcept;

// An OsError for a failed POSIX call: the mapped Windows number with its Windows text; for an
// errno that has no counterpart, code 31 with the POSIX description, so the cause is not lost.
[[nodiscard]] OsError os_error_from_errno(std::string_view call, int errno_value);

}  // namespace mendly::platform
