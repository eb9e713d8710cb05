// The display probe: every connected display target of Windows' display configuration with its
// name, sizes, refresh rates, scale and HDR, the lid and the console display from the power
// manager's notifications, the stored topology and the USB display adapters of vendor 17E9.
#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "mendly/app/functions/windows/display/display_status.h"
#include "mendly/base/text.h"
#include "mendly/platform/devices.h"
#include "mendly/platform/power_settings.h"
#include "mendly/platform/win_errors.h"

namespace mendly::app::functions {
namespace {

namespace text = base::text;

// If the buffers are still too small after this many rounds, the configuration counts as
// unreadable.
constexpr int kDisplayConfigAttempts = 4;
// Bounds the mode listing in best_refresh_rate in case a driver never reports the end of its list.
constexpr std::uint32_t kDisplayModesAsked = 2048;
// Counted in characters, not in UTF-8 bytes.
constexpr std::size_t kDisplayNameKept = 60;
// Windows' scale steps from the smallest upwards, in percent.
constexpr std::array<std::uint32_t, 12> kDisplayScaleSteps = {100, 125, 150, 175, 200, 225,
                                                              250, 300, 350, 400, 450, 500};
// Compared with an uppercased device ID. The closing & makes sure that the vendor part ends right
// there.
constexpr std::string_view kDisplayLinkPrefix = "USB\\VID_17E9&";

// Joins both halves into one number, so that an adapter can be part of a set key: high 1 and low 2
// give 4294967298.
std::uint64_t display_luid(platform::AdapterLuid luid) {
  return (std::uint64_t{static_cast<std::uint32_t>(luid.high_part)} << 32) | luid.low_part;
}

// Paths point into modes by index, so both vectors must come from the same query and keep their
// order.
struct DisplayPaths {
  std::vector<platform::DisplayPath> paths;
  std::vector<platform::DisplayModeInfo> modes;
};

// The configuration can change between the sizes and the query (a monitor plugged in): ask again.
std::optional<DisplayPaths> read_display_paths(const platform::Display& display) {
  for (int attempt = 0; attempt < kDisplayConfigAttempts; ++attempt) {
    const auto sizes = display.display_config_sizes(platform::kQdcAllPaths);
    if (!sizes) return std::nullopt;
    auto config = display.query_display_config(platform::kQdcAllPaths, sizes->paths, sizes->modes);
    if (!config) {
      // A buffer that is too small means the configuration grew since the sizes were read, and the
      // next round asks for new sizes. Other errors would not go away by asking again.
      if (config.error().code == platform::win_error::insufficient_buffer) continue;
      return std::nullopt;
    }
    DisplayPaths out{std::move(config->paths), std::move(config->modes)};
    // The smallest of the three counts wins, so entries that the query did not fill are not taken
    // for real paths. The modes are cut the same way.
    out.paths.resize(std::min<std::size_t>({out.paths.size(), config->path_count, sizes->paths}));
    out.modes.resize(std::min<std::size_t>({out.modes.size(), config->mode_count, sizes->modes}));
    return out;
  }
  return std::nullopt;
}

// Keyed by the monitor's device name, which read_display_target looks up with the name of a path's
// source. A monitor with DPI 0 is left out, and its target then has no scale.
std::map<std::string, std::uint32_t> read_monitor_scales(const platform::Display& display) {
  std::map<std::string, std::uint32_t> out;
  for (const platform::MonitorInfo& monitor : display.monitors()) {
    if (monitor.dpi == 0) continue;
    out.insert_or_assign(monitor.device_name, scale_from_dpi(monitor.dpi));
  }
  return out;
}

// An inactive target gets just its technology, name and native size. Position, rotation, refresh
// rate, HDR and scale describe a picture being shown, so they are filled in for active paths
// alone.
DisplayTarget read_display_target(const platform::Display& display, const platform::DisplayPath& path,
                          const std::vector<platform::DisplayModeInfo>& modes,
                          const std::map<std::string, std::uint32_t>& scales) {
  DisplayTarget target;
  const auto& info = path.target;
  target.output_technology = info.output_technology;
  target.active = (path.flags & platform::kDisplayConfigPathActive) != 0;
  if (auto name = display.target_name(info.adapter_id, info.id)) target.name = clean_display_name(*name);
  if (const auto preferred = display.target_preferred_mode(info.adapter_id, info.id);
      preferred && preferred->width != 0 && preferred->height != 0) {
    target.native_size = DisplaySize{preferred->width, preferred->height};
  }
  if (!target.active) return target;

  const auto& source = path.source;
  // A path without a source mode carries an index past the end of the list, so the bound must be
  // tested before the entry is looked at.
  if (source.mode_info_idx < modes.size() &&
      modes[source.mode_info_idx].info_type == platform::kDisplayConfigModeSource) {
    const auto& mode = modes[source.mode_info_idx];
    target.desktop_size = DisplaySize{mode.width, mode.height};
    target.position_x = mode.position_x;
    target.position_y = mode.position_y;
    // Windows places the main display's upper left corner at the origin of the desktop.
    target.main = mode.position_x == 0 && mode.position_y == 0;
  }
  target.source = DisplaySource{display_luid(source.adapter_id), source.id};
  target.rotation_degrees = rotation_degrees(info.rotation);
  target.refresh_hz = refresh_rate_hz(info.refresh_numerator, info.refresh_denominator);

  // The newer query is tried first and the older one steps in when it fails. If neither answers,
  // hdr keeps its default.
  if (const auto color2 = display.advanced_color_info_2(info.adapter_id, info.id)) {
    target.hdr = hdr_from_color_info_2(*color2);
  } else if (const auto color = display.advanced_color_info(info.adapter_id, info.id)) {
    target.hdr = hdr_from_color_info(*color);
  }

  const auto gdi_name = display.source_name(source.adapter_id, source.id);
  if (gdi_name) {
    if (const auto it = scales.find(*gdi_name); it != scales.end()) target.scale_percent = it->second;
  }
  if (const auto steps = display.source_scale_steps(source.adapter_id, source.id)) {
    target.scale_step = steps->current;
    // Needs scale_percent from the lookup above; without it the steps count as not matching.
    target.scale_step_matches = scale_step_matches(*steps, target.scale_percent);
  }
  // Listing the modes needs the source's device name, and choosing among them needs the native
  // size.
  if (gdi_name && target.native_size) target.best_hz = best_refresh_rate(display, *gdi_name, *target.native_size);
  return target;
}

// The power manager's reports travel from its thread to the probe through this channel; the
// callbacks hold it too, so it outlives every report even if one came late.
struct DisplayPowerReports {
  std::mutex mutex;
  std::condition_variable arrived;
  // Pairs of setting name and value in order of arrival, guarded by mutex. A queue keeps reports
  // that come in before the probe starts to wait.
  std::deque<std::pair<std::string, std::uint32_t>> queue;
};

// Subscribes to the lid and console display settings and collects the value reported for each.
// Waiting ends once there are as many values as registrations, or when one wait passes without a
// new report. A setting that never reported is missing from the map.
std::map<std::string, std::uint32_t> read_display_power_reports(const platform::PowerSettings& power,
                                                        std::chrono::milliseconds wait) {
  auto reports = std::make_shared<DisplayPowerReports>();
  std::vector<std::unique_ptr<platform::PowerSettingSubscription>> registrations;
  for (const std::string_view setting : {platform::kGuidLidSwitchStateChange, platform::kGuidConsoleDisplayState}) {
    // The callback owns its share of the channel and its own copy of the setting's name, so it
    // refers to nothing on this function's stack.
    auto subscription = power.subscribe(
        setting, [reports, name = std::string(setting)](std::uint32_t type, std::span<const std::uint8_t> data) {
          // The value is read from the first four bytes, so shorter data and other event types are
          // ignored.
          if (type != platform::kPbtPowerSettingChange || data.size() < 4) return;
          const std::uint32_t value = std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                                      std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24;
          {
            std::lock_guard lock(reports->mutex);
            reports->queue.emplace_back(name, value);
          }
          reports->arrived.notify_all();
        });
    // A failed subscription is not counted below, so no time is spent waiting for its report. If
    // both fail, the loop does not run at all.
    if (subscription && *subscription) registrations.push_back(std::move(*subscription));
  }
  std::map<std::string, std::uint32_t> values;
  {
    // The lock must be gone before registrations.clear(). Clearing waits for a running callback,
    // and that callback could be waiting for this mutex, so neither would get on.
    std::unique_lock lock(reports->mutex);
    while (values.size() < registrations.size()) {
      // The deadline starts afresh in each round: with a wait of 500 ms and the second report
      // coming late, the total can approach a second.
      const auto deadline = std::chrono::steady_clock::now() + wait;
      // The predicate catches reports that were queued before the wait began and ignores wake-ups
      // without a report.
      if (!reports->arrived.wait_until(lock, deadline, [&] { return !reports->queue.empty(); })) break;
      while (!reports->queue.empty()) {
        // When a setting reported more than once, its latest value wins.
        values.insert_or_assign(std::move(reports->queue.front().first), reports->queue.front().second);
        reports->queue.pop_front();
      }
    }
  }
  // Ending a registration waits for its callback if one runs; none runs after this line.
  registrations.clear();
  return values;
}

// Asks once, without the retries of read_display_paths; a failure or a topology of 0 leaves the
// value empty.
std::optional<std::uint32_t> read_display_topology(const platform::Display& display) {
  const auto sizes = display.display_config_sizes(platform::kQdcDatabaseCurrent);
  if (!sizes) return std::nullopt;
  const auto config = display.query_display_config(platform::kQdcDatabaseCurrent, sizes->paths, sizes->modes);
  if (!config || config->topology == 0) return std::nullopt;
  return config->topology;
}

}  // namespace

// The codes are Windows' output technology values. The built-in and wireless groups must stay in
// step with display_connection. Codes not listed count as external, among them 16 and 18, for
// which display_connection answers usb and usb_c.
std::string_view display_kind(std::uint32_t output_technology) {
  switch (output_technology) {
    case 6:
    case 11:
    case 13:
    case 0x80000000u:
      return "built_in";
    case 15:
      return "wireless";
    case 17:
      return "unknown";
    default:
      return "external";
  }
}

// Codes without a name of their own give "unknown" here even where display_kind says "external",
// as with 12.
std::string_view display_connection(std::uint32_t output_technology) {
  switch (output_technology) {
    case 0:
      return "vga";
    case 4:
      return "dvi";
    case 5:
      return "hdmi";
    case 6:
    case 11:
    case 13:
    case 0x80000000u:
      return "built_in";
    case 10:
      return "displayport";
    case 15:
      return "wireless";
    case 16:
      return "usb";
    case 18:
      return "usb_c";
    default:
      return "unknown";
  }
}

// Removes control characters, cuts to 60 characters and trims the ends. Returns nullopt when
// nothing visible is left, so a blank name is not shown as a name.
std::optional<std::string> clean_display_name(std::string_view name) {
  std::string kept;
  std::size_t count = 0;
  for (std::size_t at = 0; at < name.size() && count < kDisplayNameKept;) {
    const auto c = text::decode_utf8_char(name.substr(at));
    at += c.length;
    // The position has already moved on, so a dropped control character costs no place among the
    // 60.
    if (c.value < 0x20 || (c.value >= 0x7F && c.value <= 0x9F)) continue;
    text::append_utf8(kept, c.value);
    ++count;
  }
  // Trimming comes after the cut, because the cut itself can leave a space at the end.
  const std::string_view trimmed = text::trim_text(kept);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Rounds to the nearest whole hertz: 59940 over 1000 becomes 60440 / 1000, which is 60. A zero in
// either part means the rate is not known.
std::optional<std::uint32_t> refresh_rate_hz(std::uint32_t numerator, std::uint32_t denominator) {
  if (numerator == 0 || denominator == 0) return std::nullopt;
  // In 64 bits: numerator + denominator / 2 passes 2^32 for a numerator near it.
  const std::uint64_t rounded = (std::uint64_t{numerator} + denominator / 2) / denominator;
  return static_cast<std::uint32_t>(rounded);  // at most the numerator
}

// Windows numbers the rotations from 1, which means upright; that and unlisted values give 0.
std::uint32_t rotation_degrees(std::uint32_t rotation) {
  switch (rotation) {
    case 2:
      return 90;
    case 3:
      return 180;
    case 4:
      return 270;
    default:
      return 0;
  }
}

// 96 DPI is 100 percent, and adding 48, half the divisor, rounds to the nearest: 144 gives 14448 /
// 96, which is 150. The 64-bit product cannot overflow, and the result is capped to fit 32 bits.
std::uint32_t scale_from_dpi(std::uint32_t dpi) {
  const std::uint64_t scale = (std::uint64_t{dpi} * 100 + 48) / 96;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(scale, std::numeric_limits<std::uint32_t>::max()));
}

// Checks the driver's step against the scale worked out from the DPI. Steps are counted relative
// to a recommended one, with minimum as the distance down to 100 percent. A minimum of -2 and a
// current step of 0 give index 2, so 150 percent matches.
bool scale_step_matches(const platform::ScaleSteps& steps, std::optional<std::uint32_t> scale_percent) {
  if (steps.minimum > 0 || !scale_percent) return false;
  // The step numbers come from the driver: their difference can pass the 32-bit range.
  const std::int64_t index = std::int64_t{steps.current} - steps.minimum;
  if (index < 0 || index >= static_cast<std::int64_t>(kDisplayScaleSteps.size())) return false;
  return kDisplayScaleSteps[static_cast<std::size_t>(index)] == *scale_percent;
}

HdrState hdr_from_color_info_2(const platform::AdvancedColorInfo2& info) {
  constexpr std::uint32_t kHighDynamicRangeSupported = 1u << 4, kHighDynamicRangeUserEnabled = 1u << 5;
  constexpr std::uint32_t kAdvancedColorModeHdr = 2;
  if ((info.value & kHighDynamicRangeSupported) == 0) return HdrState::not_supported;
  // Either sign is enough for "on": the user's switch, or HDR as the mode active right now.
  if ((info.value & kHighDynamicRangeUserEnabled) == 0 && info.active_color_mode != kAdvancedColorModeHdr)
    return HdrState::off;
  return HdrState::on;
}

// Fallback for the older query, which answers with bare flags: 1 is off, 3 is on, and without bit
// 0 HDR is not supported.
HdrState hdr_from_color_info(std::uint32_t value) {
  constexpr std::uint32_t kAdvancedColorSupported = 1u << 0, kAdvancedColorEnabled = 1u << 1;
  if ((value & kAdvancedColorSupported) == 0) return HdrState::not_supported;
  return (value & kAdvancedColorEnabled) != 0 ? HdrState::on : HdrState::off;
}

// Walks the numbered modes until the driver has no more and keeps the highest rate at the native
// size. Returns nullopt when no mode qualifies.
std::optional<std::uint32_t> best_refresh_rate(const platform::Display& display, std::string_view gdi_device,
                                               DisplaySize native) {
  std::optional<std::uint32_t> best;
  for (std::uint32_t number = 0; number < kDisplayModesAsked; ++number) {
    const auto mode = display.display_mode(gdi_device, number);
    if (!mode) break;
    // Both orientations count, since a rotated display lists its modes with the sides swapped:
    // 1080 x 1920 matches a native 1920 x 1080.
    const bool native_size = (mode->width == native.width && mode->height == native.height) ||
                             (mode->width == native.height && mode->height == native.width);
    // Windows uses the frequencies 0 and 1 for the hardware's default rate, so they are not real
    // values in hertz.
    if (native_size && mode->frequency >= 2) best = std::max(best.value_or(0), mode->frequency);
  }
  return best;
}

// Answers "none" when no matching adapter is present or the list cannot be read, "needs_app" when
// one of them reports a problem, and otherwise "ok".
std::string displaylink_state(const platform::Devices& devices) {
  constexpr std::uint32_t kUsbPresent = platform::kCmGetIdListFilterEnumerator | platform::kCmGetIdListFilterPresent;
  const auto size = devices.filtered_id_list_size(u"USB", kUsbPresent);
  if (size.result != platform::config_ret::success || size.units == 0) return "none";
  const auto list = devices.filtered_id_list(u"USB", kUsbPresent, size.units);
  if (list.result != platform::config_ret::success) return "none";
  std::vector<std::u16string> kept;
  const std::u16string_view units = list.units;
  for (std::size_t at = 0; at < units.size();) {
    // The list is a run of strings separated by null units. If the last one has no terminator,
    // find returns npos and the end of the list is used instead.
    const std::size_t end = std::min(units.find(u'\0', at), units.size());
    const std::u16string_view id = units.substr(at, end - at);
    at = end + 1;
    if (id.empty()) continue;
    const std::string upper = text::ascii_uppercase(text::utf16_to_utf8(id));
    // The uppercase copy serves the comparison alone; the ID is kept as Windows spelled it for
    // locate().
    if (upper.size() > 12 && upper.starts_with(kDisplayLinkPrefix)) kept.emplace_back(id);
  }
  if (kept.empty()) return "none";
  // The first device with a problem code settles the answer. One that cannot be located or queried
  // is skipped and does not count as a problem.
  for (const std::u16string& id : kept) {
    const auto node = devices.locate(id);
    if (node.result != platform::config_ret::success) continue;
    const auto status = devices.node_status(node.handle);
    if (status.result == platform::config_ret::success && status.problem != 0) return "needs_app";
  }
  return "ok";
}

// The display, power_settings and devices ports must be present, because they are used without a
// check. Failing to read the paths is the one case that gives nullopt; later readings that fail
// just leave their fields unset.
std::optional<DisplayProbe> enumerate_displays(const platform::Platform& windows, DisplayLimits limits) {
  const platform::Display& display = *windows.display;
  auto paths = read_display_paths(display);
  if (!paths) return std::nullopt;
  const auto scales = read_monitor_scales(display);

  // Active paths go first. The query returns possible paths too, so one target can occur several
  // times, and the first occurrence claims it. The pointers refer into paths->paths, which must
  // not change while they are in use.
  std::vector<const platform::DisplayPath*> ordered;
  for (const auto& path : paths->paths) {
    if ((path.flags & platform::kDisplayConfigPathActive) != 0) ordered.push_back(&path);
  }
  for (const auto& path : paths->paths) {
    if ((path.flags & platform::kDisplayConfigPathActive) == 0) ordered.push_back(&path);
  }

  DisplayProbe probe;
  std::set<std::pair<std::uint64_t, std::uint32_t>> taken;
  for (const platform::DisplayPath* path : ordered) {
    const bool active = (path->flags & platform::kDisplayConfigPathActive) != 0;
    // An inactive path to a target that is not available has no display on it. An active path is
    // kept even then.
    if (path->target.target_available == 0 && !active) continue;
    // A target is identified by adapter and target ID together, as IDs are unique within one
    // adapter only.
    if (!taken.emplace(display_luid(path->target.adapter_id), path->target.id).second) continue;
    probe.targets.push_back(read_display_target(display, *path, paths->modes, scales));
  }

  const auto reports = read_display_power_reports(*windows.power_settings, limits.power_wait);
  const auto lid_present = windows.power_settings->lid_present();
  // On a PC without a lid, or when its presence is not known, probe.lid keeps its default.
  if (lid_present && *lid_present) {
    if (const auto it = reports.find(std::string(platform::kGuidLidSwitchStateChange)); it != reports.end()) {
      probe.lid = it->second == 0 ? LidState::closed : LidState::open;
    } else {
      // Without a report the lid is inferred: a built-in display among the targets means open,
      // none means closed.
      const bool built_in = std::ranges::any_of(
          probe.targets, [](const DisplayTarget& t) { return display_kind(t.output_technology) == "built_in"; });
      probe.lid = built_in ? LidState::open : LidState::closed;
    }
  }
  // Zero means the console display is off. A dimmed display has a nonzero value and counts as
  // awake, and without a report asleep keeps its default.
  if (const auto it = reports.find(std::string(platform::kGuidConsoleDisplayState)); it != reports.end())
    probe.asleep = it->second == 0;

  probe.topology = read_display_topology(display);
  probe.displaylink = displaylink_state(*windows.devices);
  return probe;
}

}  // namespace mendly::app::functions
