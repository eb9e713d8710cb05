#pragma once
// Display: the monitors of the desktop in physical pixels, the monitor nearest a point, and the
// virtual screen that spans them all. Coordinates are those of a per-monitor DPI aware (v2)
// thread: a monitor left of or above the primary one has negative coordinates.
//
// What callers rely on:
// - monitors() is EnumDisplayMonitors over the whole desktop with GetMonitorInfoW and
//   GetDpiForMonitor(MDT_EFFECTIVE_DPI) for each, in enumeration order; a monitor whose DPI
//   cannot be read comes back with dpi 0, not dropped.
// - monitor_at(x, y) is MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST) + GetMonitorInfoW:
//   the monitor rectangle (not the work area) of the monitor nearest the point, also for a point
//   far outside every monitor; the error is GetMonitorInfoW's.
// - virtual_screen() is GetSystemMetrics SM_XVIRTUALSCREEN, SM_YVIRTUALSCREEN,
//   SM_CXVIRTUALSCREEN and SM_CYVIRTUALSCREEN.
//
// Win32 backend: EnumDisplayMonitors, MonitorFromPoint, GetMonitorInfoW, GetDpiForMonitor
// (shcore), GetSystemMetrics.
#include <cstdint>
#include <vector>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

// A RECT: right and bottom exclusive.
struct ScreenRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  [[nodiscard]] std::int64_t width() const { return std::int64_t{right} - left; }
  [[nodiscard]] std::int64_t height() const { return std::int64_t{bottom} - top; }
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct MonitorInfo {
  ScreenRect rect;       // rcMonitor
  ScreenRect work_area;  // rcWork
  bool primary = false;  // MONITORINFOF_PRIMARY
  std::uint32_t dpi = 0;
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

struct VirtualScreen {
  std::int32_t left = 0, top = 0, width = 0, height = 0;
};

class Display {
 public:
  virtual ~Display() = default;

  [[nodiscard]] virtual std::vector<MonitorInfo> monitors() const = 0;
  [[nodiscard]] virtual OsResult<MonitorInfo> monitor_at(std::int32_t x, std::int32_t y) const = 0;
  [[nodiscard]] virtual VirtualScreen virtual_screen() const = 0;
};

}  // namespace mendly::platform
