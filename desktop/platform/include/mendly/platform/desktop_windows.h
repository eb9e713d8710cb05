#pragma once
// Desktop windows: the top-level windows of every process of the user's desktop, asking one to
// close, the window in front, and where each window stands on the screen. Raw answers only:
// which windows count is the caller's rule.
//
// What callers rely on:
// - top_level_windows() is EnumWindows run to its end, with for each window IsWindowVisible,
//   GetWindow(GW_OWNER), GetWindowLongW(GWL_EXSTYLE), GetWindowTextLengthW and
//   GetWindowThreadProcessId, in enumeration order; EnumWindows' failure is the error, and no
//   part of a list that broke off comes back.
// - post_close(window) is PostMessageW(window, WM_CLOSE, 0, 0): whether it was posted. The app
//   decides what it does with it (ends, asks about unsaved work, hides and runs on).
// - foreground_window() is GetForegroundWindow (0: none); find_child(window, class) is
//   FindWindowExW(window, nullptr, class, nullptr) (0: none); window_process(window) is
//   GetWindowThreadProcessId's process id (0 for a window that is gone).
// - EnumWindows' order is the Z order, topmost first.
// - cloaked(window) is DwmGetWindowAttribute(DWMWA_CLOAKED): true when the value is not 0 (a
//   window of another virtual desktop, a suspended packaged app); the error when it cannot be read.
// - frame_bounds(window) is DwmGetWindowAttribute(DWMWA_EXTENDED_FRAME_BOUNDS), window_rect(window)
//   GetWindowRect, both in physical pixels for a per-monitor DPI aware (v2) thread.
// - window_dpi(window) is GetDpiForWindow (0 for a window that is gone).
//
// Win32 backend: EnumWindows, IsWindowVisible, GetWindow, GetWindowLongW,
// GetWindowTextLengthW, GetWindowThreadProcessId, PostMessageW, GetForegroundWindow,
// FindWindowExW, DwmGetWindowAttribute, GetWindowRect, GetDpiForWindow.
#include <cstdint>
#include <string_view>
#include <vector>

#include "mendly/platform/display.h"
#include "mendly/platform/os_error.h"

namespace mendly::platform {

using WindowHandle = std::uint64_t;  // HWND's value; 0 is no window

inline constexpr std::uint32_t kWsExTopmost = 0x8;        // WS_EX_TOPMOST
inline constexpr std::uint32_t kWsExTransparent = 0x20;   // WS_EX_TRANSPARENT: clicks go through
inline constexpr std::uint32_t kWsExToolWindow = 0x80;    // WS_EX_TOOLWINDOW

struct TopLevelWindow {
  WindowHandle handle = 0;
  std::uint32_t process_id = 0;
  bool visible = false;
  WindowHandle owner = 0;
  std::uint32_t ex_style = 0;
  std::int32_t title_length = 0;
  friend bool operator==(const TopLevelWindow&, const TopLevelWindow&) = default;
};

class DesktopWindows {
 public:
  virtual ~DesktopWindows() = default;

  [[nodiscard]] virtual OsResult<std::vector<TopLevelWindow>> top_level_windows() const = 0;
  [[nodiscard]] virtual bool post_close(WindowHandle window) = 0;
  [[nodiscard]] virtual WindowHandle foreground_window() const = 0;
  [[nodiscard]] virtual WindowHandle find_child(WindowHandle parent, std::string_view class_name) const = 0;
  [[nodiscard]] virtual std::uint32_t window_process(WindowHandle window) const = 0;
  [[nodiscard]] virtual OsResult<bool> cloaked(WindowHandle window) const = 0;
  [[nodiscard]] virtual OsResult<ScreenRect> frame_bounds(WindowHandle window) const = 0;
  [[nodiscard]] virtual OsResult<ScreenRect> window_rect(WindowHandle window) const = 0;
  [[nodiscard]] virtual std::uint32_t window_dpi(WindowHandle window) const = 0;
};

}  // namespace mendly::platform
