/*
 * Checks how a failed system call becomes one error value that reads as Windows would put it. Two
 * tests go from a Windows number to its wording, and the last goes from an errno value to a
 * Windows number and on to that number's wording. Nothing is shared between the tests, and strings
 * are compared whole, so punctuation counts.
 */
#include "mendly/platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace mendly::platform {
namespace {

TEST(OsErrorTest, RendersTheSystemsForm) {
  EXPECT_EQ(os_error("CreateFileW", 2).rendered(), "The system cannot find the file specified. (os error 2)");
  EXPECT_EQ(os_error("ConnectNamedPipe", 231).rendered(), "All pipe instances are busy. (os error 231)");
  // The code must stay unsigned all the way: read as a signed 32-bit number, 4000000000 would
  // print as -294967296.
  EXPECT_EQ(os_error("x", 4000000000u).rendered(), "Unknown error 4000000000. (os error 4000000000)");
  // The call's name travels in its own field and does not appear in the rendered text.
  EXPECT_EQ(os_error("OpenServiceW", 5).call, "OpenServiceW");
}

TEST(OsErrorTest, ServiceAndShellNumbersHaveTheSystemsTexts) {
  EXPECT_EQ(windows_error_text(120), "This function is not supported on this system.");
  EXPECT_EQ(windows_error_text(1056), "An instance of the service is already running.");
  EXPECT_EQ(windows_error_text(1060), "The specified service does not exist as an installed service.");
  EXPECT_EQ(windows_error_text(1062), "The service has not been started.");
  EXPECT_EQ(windows_error_text(1063), "The service process could not connect to the service controller.");
  EXPECT_EQ(windows_error_text(1073), "The specified service already exists.");
  EXPECT_EQ(windows_error_text(1223), "The operation was canceled by the user.");
}

TEST(OsErrorTest, PosixFailuresBecomeTheWindowsNumbersCallersTestFor) {
  struct Case {
    const char* note;
    int errno_value;
    std::uint32_t code;
  };
  // Several causes share a number, such as EACCES and EPERM, so a code cannot be turned back into
  // its errno value.
  const Case cases[] = {
      {"missing file", ENOENT, win_error::file_not_found},
      {"a part of the path is no folder", ENOTDIR, win_error::path_not_found},
      {"no access", EACCES, win_error::access_denied},
      {"not permitted", EPERM, win_error::access_denied},
      {"no such process", ESRCH, win_error::invalid_parameter},
      {"writing to a closed pipe", EPIPE, win_error::no_data},
      {"peer reset", ECONNRESET, win_error::broken_pipe},
      {"nobody listens", ECONNREFUSED, win_error::file_not_found},
      {"not a program", ENOEXEC, win_error::bad_exe_format},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const OsError error = os_error_from_errno("call", c.errno_value);
    EXPECT_EQ(error.code, c.code);
    // A mapped failure takes the Windows wording, not the POSIX description.
    EXPECT_EQ(error.text, windows_error_text(c.code));
  }
  // No Windows counterpart: the POSIX description is kept so the cause is not lost.
  const OsError odd = os_error_from_errno("ioctl", ENOTTY);
  EXPECT_EQ(odd.code, win_error::gen_failure);
  EXPECT_EQ(odd.rendered(), "Inappropriate ioctl for device (os error 31)");
}

}  // namespace
}  // namespace mendly::platform
