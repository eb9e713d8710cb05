#pragma once
// Shell: what the Windows shell does for a program (not the webview shell of the desktop
// program): start another program with administrator rights, asking the user, and open a
// document, page or Settings page with the program the user has chosen for it.
//
// What callers rely on:
// - run_elevated asks the user (the elevation prompt) and starts `file` with `parameters` as its
//   command line after the program name, hidden, in no particular working folder. 1223 when the
//   user says No; other failures carry the system's number. Windows may start the program and
//   give no process back: then the result holds nothing and nothing can be known of how it did.
// - ElevatedProcess::wait waits at most `limit` for the end; a process still running afterwards
//   goes on by itself, also when the ElevatedProcess goes.
// - start runs `file` with `parameters` as the user, shown normally, and does not wait for it; the
//   error carries the system's number. A backend that cannot start programs fails with 50.
// - open gives the shell's own number: more than 32 for success, 32 or less for a failure (2 for
//   a file that is not there, 31 when no program opens such a thing, ...).
//
// - open_app starts an app and waits only for Windows to accept the start: `target` is a
//   program's path or "shell:AppsFolder\" and a packaged app's user model id. True when Windows
//   accepted it. Called on a short-lived thread of its own, which the Windows backend joins to
//   a single-threaded COM apartment for the call (CoInitializeEx with COINIT_APARTMENTTHREADED |
//   COINIT_DISABLE_OLE1DDE, CoUninitialize after). `parameters`, when given, is the command line
//   after the program's name (a browser's "--restore-last-session"); none passes no parameters.
//
// Win32: ShellExecuteExW with lpVerb "runas", SEE_MASK_NOCLOSEPROCESS, nShow SW_HIDE (0), no
// directory; WaitForSingleObject, GetExitCodeProcess and CloseHandle on hProcess. open:
// ShellExecuteW(nullptr, "open", target, nullptr /*parameters*/, nullptr /*directory*/,
// SW_SHOWNORMAL). open_app: ShellExecuteExW with cbSize 112, fMask SEE_MASK_NOASYNC |
// SEE_MASK_FLAG_NO_UI (0x500), lpVerb "open", lpFile the target, lpParameters the parameters or
// null, no directory, nShow SW_SHOWNORMAL. start: ShellExecuteExW with lpVerb "open", lpParameters, nShow
// SW_SHOWNORMAL.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

class ElevatedProcess {
 public:
  virtual ~ElevatedProcess() = default;

  // True once the process has ended; false when `limit` passed first.
  [[nodiscard]] virtual OsResult<bool> wait(std::chrono::milliseconds limit) = 0;
  // The exit code of a process that has ended.
  [[nodiscard]] virtual OsResult<std::uint32_t> exit_code() = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // nullptr when Windows started the program without giving its process.
  [[nodiscard]] virtual OsResult<std::unique_ptr<ElevatedProcess>> run_elevated(
      std::string_view file, std::string_view parameters) = 0;

  [[nodiscard]] virtual std::int64_t open(std::string_view target) = 0;
  [[nodiscard]] virtual bool open_app(std::string_view target,
                                      std::optional<std::string_view> parameters) = 0;

  [[nodiscard]] virtual OsResult<void> start(std::string_view /*file*/, std::string_view /*parameters*/) {
    return std::unexpected(os_error("ShellExecuteExW", 50 /*ERROR_NOT_SUPPORTED*/));
  }
};

}  // namespace mendly::platform
