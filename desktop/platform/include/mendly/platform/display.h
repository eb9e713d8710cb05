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
// - A monitor's device_name is MONITORINFOEXW's szDevice up to its first NUL, in UTF-8.
// - display_config_sizes(flags) is GetDisplayConfigBufferSizes; query_display_config(flags,
//   paths, modes) is QueryDisplayConfig into arrays of that many zeroed entries, with the topology
//   output only for QDC_DATABASE_CURRENT: the arrays come back at the sizes asked for, with the
//   counts Windows wrote beside them. ERROR_INSUFFICIENT_BUFFER (122) when the configuration
//   does not fit, which happens also when it changed since the sizes were read.
// - The device-info calls are DisplayConfigGetDeviceInfo with one packet type each: target name
//   (2), preferred mode (3), advanced colour (9), advanced colour 2 (15), source name (1) and the
//   source's scale steps (-3, which the public headers do not name). Names are the packet's text
//   up to its first NUL (all of it when there is none) in UTF-8, unpaired surrogates as U+FFFD.
// - display_mode(device, number) is EnumDisplaySettingsExW(device, number, DEVMODEW of dmSize
//   220, flags 0): the mode's size and frequency; the error once `number` is past the last mode.
//
// Win32 backend: EnumDisplayMonitors, MonitorFromPoint, GetMonitorInfoW, GetDpiForMonitor
// (shcore), GetSystemMetrics, GetDisplayConfigBufferSizes, QueryDisplayConfig,
// DisplayConfigGetDeviceInfo, EnumDisplaySettingsExW.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
  std::string device_name;  // szDevice, "\\.\DISPLAY1"
  friend bool operator==(const MonitorInfo&, const MonitorInfo&) = default;
};

struct VirtualScreen {
  std::int32_t left = 0, top = 0, width = 0, height = 0;
};

inline constexpr std::uint32_t kQdcAllPaths = 0x1;         // QDC_ALL_PATHS
inline constexpr std::uint32_t kQdcDatabaseCurrent = 0x4;  // QDC_DATABASE_CURRENT
inline constexpr std::uint32_t kDisplayConfigPathActive = 0x1;  // DISPLAYCONFIG_PATH_ACTIVE
inline constexpr std::uint32_t kDisplayConfigModeSource = 1;    // DISPLAYCONFIG_MODE_INFO_TYPE_SOURCE
inline constexpr std::uint32_t kDisplayConfigModeTarget = 2;    // DISPLAYCONFIG_MODE_INFO_TYPE_TARGET
inline constexpr std::uint32_t kDisplayConfigNoModeIndex = 0xFFFFFFFF;  // DISPLAYCONFIG_PATH_MODE_IDX_INVALID

// LUID.
struct AdapterLuid {
  std::uint32_t low_part = 0;
  std::int32_t high_part = 0;
  friend bool operator==(const AdapterLuid&, const AdapterLuid&) = default;
};

// DISPLAYCONFIG_PATH_SOURCE_INFO.
struct DisplayPathSource {
  AdapterLuid adapter_id;
  std::uint32_t id = 0;
  std::uint32_t mode_info_idx = kDisplayConfigNoModeIndex;
  std::uint32_t status_flags = 0;
};

// DISPLAYCONFIG_PATH_TARGET_INFO.
struct DisplayPathTarget {
  AdapterLuid adapter_id;
  std::uint32_t id = 0;
  std::uint32_t mode_info_idx = kDisplayConfigNoModeIndex;
  std::uint32_t output_technology = 0;
  std::uint32_t rotation = 0;  // DISPLAYCONFIG_ROTATION: 1 identity, 2 90, 3 180, 4 270
  std::uint32_t scaling = 0;
  std::uint32_t refresh_numerator = 0, refresh_denominator = 0;
  std::uint32_t scan_line_ordering = 0;
  std::int32_t target_available = 0;  // a BOOL
  std::uint32_t status_flags = 0;
};

// DISPLAYCONFIG_PATH_INFO.
struct DisplayPath {
  DisplayPathSource source;
  DisplayPathTarget target;
  std::uint32_t flags = 0;
};

// DISPLAYCONFIG_MODE_INFO. Only a source mode (info_type 1) fills width, height and position.
struct DisplayModeInfo {
  std::uint32_t info_type = 0;
  std::uint32_t id = 0;
  AdapterLuid adapter_id;
  std::uint32_t width = 0, height = 0;
  std::int32_t position_x = 0, position_y = 0;
};

struct DisplayConfigSizes {
  std::uint32_t paths = 0, modes = 0;
};

struct DisplayConfig {
  std::vector<DisplayPath> paths;  // as many as asked for
  std::vector<DisplayModeInfo> modes;
  std::uint32_t path_count = 0, mode_count = 0;  // what Windows wrote
  std::uint32_t topology = 0;  // DISPLAYCONFIG_TOPOLOGY_ID, for QDC_DATABASE_CURRENT only
};

// DISPLAYCONFIG_TARGET_PREFERRED_MODE's size.
struct PreferredMode {
  std::uint32_t width = 0, height = 0;
};

// DISPLAYCONFIG_GET_ADVANCED_COLOR_INFO_2: the bit field word and activeColorMode.
struct AdvancedColorInfo2 {
  std::uint32_t value = 0;
  std::uint32_t active_color_mode = 0;
};

// The source's scale steps, each relative to the recommended one.
struct ScaleSteps {
  std::int32_t minimum = 0, current = 0, maximum = 0;
};

// What EnumDisplaySettingsExW fills of a DEVMODEW.
struct GdiDisplayMode {
  std::uint32_t width = 0, height = 0;  // dmPelsWidth, dmPelsHeight
  std::uint32_t frequency = 0;          // dmDisplayFrequency
};

class Display {
 public:
  virtual ~Display() = default;

  [[nodiscard]] virtual std::vector<MonitorInfo> monitors() const = 0;
  [[nodiscard]] virtual OsResult<MonitorInfo> monitor_at(std::int32_t x, std::int32_t y) const = 0;
  [[nodiscard]] virtual VirtualScreen virtual_screen() const = 0;

  [[nodiscard]] virtual OsResult<DisplayConfigSizes> display_config_sizes(std::uint32_t flags) const = 0;
  [[nodiscard]] virtual OsResult<DisplayConfig> query_display_config(std::uint32_t flags, std::uint32_t paths,
                                                                     std::uint32_t modes) const = 0;
  [[nodiscard]] virtual OsResult<std::string> target_name(AdapterLuid adapter, std::uint32_t target) const = 0;
  [[nodiscard]] virtual OsResult<PreferredMode> target_preferred_mode(AdapterLuid adapter,
                                                                      std::uint32_t target) const = 0;
  [[nodiscard]] virtual OsResult<AdvancedColorInfo2> advanced_color_info_2(AdapterLuid adapter,
                                                                           std::uint32_t target) const = 0;
  [[nodiscard]] virtual OsResult<std::uint32_t> advanced_color_info(AdapterLuid adapter,
                                                                    std::uint32_t target) const = 0;
  [[nodiscard]] virtual OsResult<std::string> source_name(AdapterLuid adapter, std::uint32_t source) const = 0;
  [[nodiscard]] virtual OsResult<ScaleSteps> source_scale_steps(AdapterLuid adapter, std::uint32_t source) const = 0;
  [[nodiscard]] virtual OsResult<GdiDisplayMode> display_mode(std::string_view device,
                                                              std::uint32_t mode_number) const = 0;
};

}  // namespace mendly::platform
