/*
 * Builds the OsError values that carry a call's name, a Windows error code and its text. Code that
 * already has a Windows code goes through os_error, which looks the text up in a fixed table. Code
 * that has an errno goes through os_error_from_errno, which first translates it to the nearest
 * Windows code and then uses the same table, except where no near code exists and the errno's own
 * description is kept instead.
 */
#include "mendly/platform/os_error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace mendly::platform {

// Leaves out the call's name: code 5 from os_error renders as "Access is denied. (os error 5)",
// whichever call failed.
std::string OsError::rendered() const {
  return fmt::format("{} (os error {})", text, code);
}

// A code without a case still gets a text, so the result is never empty. A new code needs its case
// here, or users see only its number.
std::string windows_error_text(std::uint32_t code) {
  // The system message table's English texts, byte for byte.
  switch (code) {
    case 1:
      return "Incorrect function.";
    case 2:
      return "The system cannot find the file specified.";
    case 3:
      return "The system cannot find the path specified.";
    case 4:
      return "The system cannot open the file.";
    case 5:
      return "Access is denied.";
    case 6:
      return "The handle is invalid.";
    case 8:
      return "Not enough memory resources are available to process this command.";
    case 10:
      return "The environment is incorrect.";
    case 13:
      return "The data is invalid.";
    case 17:
      return "The system cannot move the file to a different disk drive.";
    case 21:
      return "The device is not ready.";
    case 32:
      return "The process cannot access the file because it is being used by another process.";
    case 31:
      return "A device attached to the system is not functioning.";
    case 50:
      return "The request is not supported.";
    case 87:
      return "The parameter is incorrect.";
    case 109:
      return "The pipe has been ended.";
    case 112:
      return "There is not enough space on the disk.";
    case 120:
      return "This function is not supported on this system.";
    case 121:
      return "The semaphore timeout period has expired.";
    case 122:
      return "The data area passed to a system call is too small.";
    case 123:
      return "The filename, directory name, or volume label syntax is incorrect.";
    case 145:
      return "The directory is not empty.";
    case 183:
      return "Cannot create a file when that file already exists.";
    case 193:
      // The %1 is returned as it stands: nothing here fills in the program's name.
      return "%1 is not a valid Win32 application.";
    case 206:
      return "The filename or extension is too long.";
    case 231:
      return "All pipe instances are busy.";
    case 232:
      return "The pipe is being closed.";
    case 233:
      return "No process is on the other end of the pipe.";
    case 234:
      return "More data is available.";
    case 259:
      return "No more data is available.";
    case 267:
      return "The directory name is invalid.";
    case 448:
      return "The path cannot be traversed because it contains an untrusted mount point.";
    case 995:
      return "The I/O operation has been aborted because of either a thread exit or an application request.";
    case 1018:
      return "Illegal operation attempted on a registry key that has been marked for deletion.";
    case 1052:
      return "The requested control is not valid for this service.";
    case 1053:
      return "The service did not respond to the start or control request in a timely fashion.";
    case 1056:
      return "An instance of the service is already running.";
    case 1060:
      return "The specified service does not exist as an installed service.";
    case 1061:
      return "The service cannot accept control messages at this time.";
    case 1062:
      return "The service has not been started.";
    case 1063:
      return "The service process could not connect to the service controller.";
    case 1067:
      return "The process terminated unexpectedly.";
    case 1072:
      return "The specified service has been marked for deletion.";
    case 1073:
      return "The specified service already exists.";
    case 1083:
      return "The executable program that this service is configured to run in does not implement the "
             "service.";
    case 1168:
      return "Element not found.";
    case 1223:
      return "The operation was canceled by the user.";
    case 1813:
      return "The specified resource type cannot be found in the image file.";
    case 1814:
      return "The specified resource name cannot be found in the image file.";
    case 1921:
      return "The name of the file cannot be resolved by the system.";
    default:
      return fmt::format("Unknown error {}.", code);
  }
}

OsError os_error(std::string_view call, std::uint32_t code) {
  return OsError{std::string(call), code, windows_error_text(code)};
}

// Several errno values share one code, so the translation cannot be reversed. The codes written as
// bare numbers have their texts in windows_error_text.
std::uint32_t windows_error_from_errno(int errno_value) noexcept {
  switch (errno_value) {
    case ENOENT:
      // POSIX gives ENOENT for a missing parent folder too, so that case also reads as
      // file_not_found; path_not_found comes from ENOTDIR alone.
      return win_error::file_not_found;
    case ENOTDIR:
      return win_error::path_not_found;
    case EACCES:
    case EPERM:
      return win_error::access_denied;
    case EBADF:
      return win_error::invalid_handle;
    case ENOMEM:
      return win_error::not_enough_memory;
    case EMFILE:
    case ENFILE:
      // Both the process's own limit and the system-wide one end here, with the text "The system
      // cannot open the file."
      return 4;  // ERROR_TOO_MANY_OPEN_FILES has no better text than "cannot open"
    case EINVAL:
    case ESRCH:
      return win_error::invalid_parameter;  // OpenProcess on an id nobody has
    case ENOSPC:
      return 112;
    case ETIMEDOUT:
      return win_error::sem_timeout;
    case EEXIST:
      return 183;
    case EXDEV:
      return 17;  // ERROR_NOT_SAME_DEVICE
    case ENOTEMPTY:
      return 145;  // ERROR_DIR_NOT_EMPTY
    case ENOEXEC:
      return win_error::bad_exe_format;
    case ENAMETOOLONG:
    case E2BIG:
      return win_error::filename_too_long;
    case EPIPE:
      // Writing to a pipe whose reader has gone gives EPIPE, while a connection reset by the other
      // end gives broken_pipe below. Callers that tell the two apart by code depend on these
      // separate cases.
      return win_error::no_data;
    case ECONNRESET:
      return win_error::broken_pipe;
    case ENOTCONN:
      return win_error::pipe_not_connected;
    case ECONNREFUSED:
      return win_error::file_not_found;  // a socket nobody listens on: no pipe
    case ELOOP:
      // Too many symbolic links, or a link refused by O_NOFOLLOW, reads as a name that cannot be
      // resolved.
      return 1921;
    case ECANCELED:
      return win_error::operation_aborted;
    default:
      // No case above returns gen_failure, so it also tells os_error_from_errno that the errno had
      // no translation. Mapping an errno to it explicitly would make that function use the errno's
      // description too.
      return win_error::gen_failure;
  }
}

// Takes the errno as a value, so the caller must save it before another library call can overwrite
// it. ENOSPC, for example, becomes 112 with "There is not enough space on the disk."
OsError os_error_from_errno(std::string_view call, int errno_value) {
  const std::uint32_t code = windows_error_from_errno(errno_value);
  // The table's text for a general failure would hide the cause, so the errno's description
  // replaces it. EIO keeps the code gen_failure but reads "Input/output error".
  if (code == win_error::gen_failure) {
    // strerrordesc_np, unlike strerror, reads a constant table and is safe on any thread.
    const char* text = ::strerrordesc_np(errno_value);
    // The description is null for a number the C library does not know; 9999 then gives "errno
    // 9999".
    return OsError{std::string(call), code,
                   text != nullptr ? std::string(text) : fmt::format("errno {}", errno_value)};
  }
  return os_error(call, code);
}

}  // namespace mendly::platform
