#pragma once
// display.status: which screens the PC uses and how each is set up (kind, connection, name, main
// or mirrored, the size the desktop is drawn at against the panel's own, refresh rates, sharpness,
// text size, rotation, scale, HDR), the lid, the projection mode, USB display adapters of vendor
// 17E9 and connected screens that show nothing. The probe reads Windows' display configuration
// on a worker; the result is computed from what it found.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/mod.h"
#include "mendly/platform/display.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

enum class HdrState : std::uint8_t { on, off, not_supported, unknown };
enum class LidState : std::uint8_t { open, closed, none };

// A source of the desktop: two targets with the same one show the same picture.
struct DisplaySource {
  std::uint64_t adapter_id = 0;  // the LUID, high part in the high 32 bits
  std::uint32_t source_id = 0;
  friend bool operator==(const DisplaySource&, const DisplaySource&) = default;
};

struct DisplaySize {
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const DisplaySize&, const DisplaySize&) = default;
};

// One connected display target. The optional members are absent where Windows did not answer.
struct DisplayTarget {
  std::optional<DisplaySource> source;  // present exactly when the path is active
  std::optional<std::string> name;
  std::optional<std::uint32_t> refresh_hz;
  std::optional<std::uint32_t> best_hz;
  std::optional<std::uint32_t> scale_percent;
  bool scale_step_matches = false;
  std::int32_t scale_step = 0;
  std::int32_t position_x = 0, position_y = 0;
  std::optional<DisplaySize> desktop_size;
  std::optional<DisplaySize> native_size;
  std::uint32_t output_technology = 0;
  std::uint32_t rotation_degrees = 0;
  bool active = false;
  bool main = false;
  HdrState hdr = HdrState::unknown;
  friend bool operator==(const DisplayTarget&, const DisplayTarget&) = default;
};

struct DisplayProbe {
  std::vector<DisplayTarget> targets;
  std::optional<std::uint32_t> topology;  // DISPLAYCONFIG_TOPOLOGY_ID; absent when unread or 0
  std::string displaylink = "none";       // "ok", "needs_app" or "none"
  bool asleep = false;
  LidState lid = LidState::none;
};

struct DisplayLimits {
  std::chrono::milliseconds probe{12000};
  std::chrono::milliseconds power_wait{500};  // each wait for a power-setting report
};

// The kind and connection words of an output technology.
[[nodiscard]] std::string_view display_kind(std::uint32_t output_technology);
[[nodiscard]] std::string_view display_connection(std::uint32_t output_technology);
// Control characters dropped, at most 60 characters kept, then trimmed; none when nothing is left.
[[nodiscard]] std::optional<std::string> clean_display_name(std::string_view text);

// The probe's derivations of Windows' numbers. They come from drivers, so every one is computed
// wide enough for any 32-bit input.
[[nodiscard]] std::optional<std::uint32_t> refresh_rate_hz(std::uint32_t numerator, std::uint32_t denominator);
[[nodiscard]] std::uint32_t rotation_degrees(std::uint32_t rotation);
[[nodiscard]] std::uint32_t scale_from_dpi(std::uint32_t dpi);
[[nodiscard]] bool scale_step_matches(const platform::ScaleSteps& steps, std::optional<std::uint32_t> scale_percent);
[[nodiscard]] HdrState hdr_from_color_info_2(const platform::AdvancedColorInfo2& info);
[[nodiscard]] HdrState hdr_from_color_info(std::uint32_t value);
// The highest frequency (2 Hz or more) among the GDI device's modes of the native size either way
// round, asking for at most 2,048 modes.
[[nodiscard]] std::optional<std::uint32_t> best_refresh_rate(const platform::Display& display,
                                                             std::string_view gdi_device, DisplaySize native);
// "ok", "needs_app" or "none" for the present USB devices of vendor 17E9.
[[nodiscard]] std::string displaylink_state(const platform::Devices& devices);

// The whole probe; none when the display configuration cannot be read. Runs on a worker only.
[[nodiscard]] std::optional<DisplayProbe> enumerate_displays(const platform::Platform& windows,
                                                             DisplayLimits limits = {});

[[nodiscard]] bool display_order_less(const DisplayTarget& a, const DisplayTarget& b);
[[nodiscard]] nlohmann::json not_shown_displays(const DisplayProbe& probe, bool lid_closed);
[[nodiscard]] nlohmann::json display_status_result(const DisplayProbe& probe);
// The tool: the probe on a worker within limits.probe; the parameters are not read.
[[nodiscard]] ToolResult run_display_status(const platform::Platform& windows, const nlohmann::json& params,
                                            DisplayLimits limits);
[[nodiscard]] ToolResult run_display_status(const platform::Platform& windows, const nlohmann::json& params);

}  // namespace mendly::app::functions
