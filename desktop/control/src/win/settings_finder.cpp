/*
 * Lists the windows on the desktop and marks those of Settings, opens Settings pages, reports
 * where the focus is and copies a screen rectangle into an RGB picture. A window passes the
 * visibility and cloaking tests first; then its owner's image path decides the kind, which is
 * cached per process. Settings can own a window itself or sit inside one of the frame host, so
 * both are tested. A missing platform port leads to an empty list, a neutral value or an error
 * text, not to a call. Opening a page polls that same window list until Settings shows up.
 */
#include "mendly/control/settings_finder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "mendly/base/expected.h"
#include "mendly/base/text.h"
#include "mendly/control/picture.h"
#include "mendly/platform/capture.h"
#include "mendly/platform/display.h"
#include "mendly/platform/known_folders.h"
#include "mendly/platform/process_table.h"
#include "mendly/platform/shell.h"
#include "mendly/platform/ui_automation.h"

namespace mendly::control {
namespace {

constexpr std::string_view kSettingsProgramTail = "\\ImmersiveControlPanel\\SystemSettings.exe";
// Written in lowercase because classify compares it with a lowercased path. The leading backslash
// makes it match a whole file name, not just the end of a longer one.
constexpr std::string_view kFrameHostTail = "\\applicationframehost.exe";
constexpr std::string_view kCoreWindowClassName = "Windows.UI.Core.CoreWindow";
constexpr std::int64_t kShellOpenFailed = 32;  // ShellExecuteW: 32 or less is a failure

// Saturating, a NaN as 0.
std::int32_t screen_i32(double v) {
  if (std::isnan(v)) return 0;
  // The bounds are tested before the cast because converting a double outside the int32 range is
  // undefined. 3e9 becomes 2147483647, and 2.9 becomes 2.
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::expected<std::vector<platform::TopLevelWindow>, std::string> listed_windows(
    const platform::DesktopWindows& windows) {
  auto listed = windows.top_level_windows();
  if (!listed) return std::unexpected(fmt::format("{}: {}", kWindowsUnlisted, listed.error().rendered()));
  return std::move(*listed);
}

}  // namespace

// Works out once what later calls rely on: whether UI automation can be used, and the full
// lowercased path of the Settings program. If the Windows folder cannot be read, settings_path_
// stays unset and classify reports no process as Settings.
SettingsFinder::SettingsFinder(platform::Platform ports, std::shared_ptr<const base::Clock> clock)
    : ports_(std::move(ports)), clock_(std::move(clock)) {
  ui_automation_ = ports_.ui_automation && ports_.ui_automation->available();
  if (ports_.known_folders) {
    // GetSystemWindowsDirectoryW into 512 units: longer folders are not read.
    const auto folder = ports_.known_folders->windows_folder();
    // Measured in UTF-16 units because the buffer holds those: 511 units and the terminating zero
    // just fit.
    if (folder && !folder->empty() && base::text::utf8_to_utf16(*folder).size() < 512) {
      settings_path_ = base::text::to_lowercase(*folder + std::string(kSettingsProgramTail));
    }
  }
}

// Settings must match by its whole path, so a program of the same name in another folder is Other.
// The frame host is matched by the end of its path. An image path that cannot be read gives Other
// too.
ProcessKind SettingsFinder::classify(std::uint32_t pid) const {
  if (!ports_.process_table) return ProcessKind::Other;
  const auto image = ports_.process_table->image_path(pid);
  if (!image) return ProcessKind::Other;
  const std::string path = base::text::to_lowercase(*image);
  if (settings_path_ && path == *settings_path_) return ProcessKind::Settings;
  if (path.size() >= kFrameHostTail.size() && path.ends_with(kFrameHostTail)) return ProcessKind::FrameHost;
  return ProcessKind::Other;
}

// Caches classify under the process id together with the creation time, because Windows reuses
// ids. If id 40 was stored with time 100 and now reads 900, it is another process: it is
// classified anew and replaces the entry.
ProcessKind SettingsFinder::process_kind(std::uint32_t pid) {
  // Without a process table an error is built here, so one test below handles both a missing table
  // and an unreadable time.
  const auto created = ports_.process_table ? ports_.process_table->creation_time(pid)
                                            : std::expected<std::int64_t, platform::OsError>(std::unexpected(
                                                  platform::os_error("GetProcessTimes", 6)));
  // A process whose creation time cannot be read cannot be told from a later one of the same id:
  // it is classified each time, and not kept.
  if (!created) return classify(pid);
  if (const auto it = kinds_.find(pid); it != kinds_.end() && it->second.created == *created) return it->second.kind;
  const ProcessKind kind = classify(pid);
  kinds_.insert_or_assign(pid, KnownProcess{*created, kind});
  return kind;
}

// For a window of the frame host the answer comes from the core window inside it, whose process
// must be Settings. No such child, or a child whose process id reads 0, gives false.
bool SettingsFinder::is_settings_window(platform::WindowHandle window, std::uint32_t pid) {
  switch (process_kind(pid)) {
    case ProcessKind::Settings:
      return true;
    case ProcessKind::FrameHost: {
      if (!ports_.desktop_windows) return false;
      const auto child = ports_.desktop_windows->find_child(window, kCoreWindowClassName);
      if (child == 0) return false;
      const std::uint32_t child_pid = ports_.desktop_windows->window_process(child);
      return child_pid != 0 && process_kind(child_pid) == ProcessKind::Settings;
    }
    case ProcessKind::Other:
    default:
      return false;
  }
}

// Keeps the listing's order, but without the bounds and Settings checks of screen_windows. A
// missing port gives an empty list, while a failed listing is an error.
std::expected<std::vector<platform::WindowHandle>, std::string> SettingsFinder::visible_windows() const {
  std::vector<platform::WindowHandle> out;
  if (!ports_.desktop_windows) return out;
  MENDLY_TRY(const auto listed, listed_windows(*ports_.desktop_windows));
  for (const auto& w : listed) {
    if (!w.visible) continue;
    const auto cloaked = ports_.desktop_windows->cloaked(w.handle);
    if (cloaked && *cloaked) continue;  // unreadable counts as not cloaked
    out.push_back(w.handle);
  }
  return out;
}

// The result keeps the order of the listing. settings_visibility_mask and the choice among several
// Settings windows depend on it, so it must not be sorted here.
std::expected<std::vector<ScreenWindow>, std::string> SettingsFinder::screen_windows() {
  std::vector<ScreenWindow> out;
  if (!ports_.desktop_windows) return out;
  platform::DesktopWindows& windows = *ports_.desktop_windows;
  MENDLY_TRY(const auto listed, listed_windows(windows));
  const std::uint32_t own = ports_.process_table ? ports_.process_table->own_process_id() : 0;
  for (const auto& w : listed) {
    if (!w.visible) continue;
    if (const auto cloaked = windows.cloaked(w.handle); cloaked && *cloaked) continue;
    // The presence windows: this program's own click-through windows.
    if (w.process_id == own && (w.ex_style & platform::kWsExTransparent) != 0) continue;
    // The plain window rectangle is only the fallback; a window that yields neither is left out.
    auto rect = windows.frame_bounds(w.handle);
    if (!rect) rect = windows.window_rect(w.handle);
    if (!rect) continue;
    ScreenWindow s{static_cast<double>(rect->left), static_cast<double>(rect->top),
                   static_cast<double>(rect->width()), static_cast<double>(rect->height()), w.process_id,
                   (w.ex_style & platform::kWsExTopmost) != 0, is_settings_window(w.handle, w.process_id), w.handle};
    if (s.is_settings) {
      // Leave the window's border out: 1 pixel at 100 %, 2 from 125 % to 200 %.
      const double b = std::ceil(std::max<double>(windows.window_dpi(w.handle), 96) / 96);
      s.left += b;
      s.top += b;
      // The border goes on both sides, hence twice b. The floor at 0 keeps a tiny window from
      // getting a negative size, and the test below then drops it.
      s.width = std::max(s.width - 2 * b, 0.0);
      s.height = std::max(s.height - 2 * b, 0.0);
    }
    if (s.width >= 1 && s.height >= 1) out.push_back(s);
  }
  return out;
}

std::expected<DisplayRect, std::string> SettingsFinder::monitor_rect_at(double x, double y) const {
  if (!ports_.display) return std::unexpected(std::string(kNoDisplayThere));
  // screen_i32 cuts the fraction, so a centre at 960.5 asks for 960.
  const auto monitor = ports_.display->monitor_at(screen_i32(x), screen_i32(y));
  if (!monitor) return std::unexpected(std::string(kNoDisplayThere));
  const auto& r = monitor->rect;
  return DisplayRect{static_cast<double>(r.left), static_cast<double>(r.top), static_cast<double>(r.width()),
                     static_cast<double>(r.height())};
}

int SettingsFinder::focused_element_kind() {
  if (!ui_automation_) return kFocusElsewhere;
  const auto focused = ports_.ui_automation->focused_element();
  // A failed read and the absence of a focused element are treated alike.
  if (!focused || !*focused) return kFocusElsewhere;
  // Tested before the process, so a password field is reported as one in whichever program it
  // belongs to, Settings included.
  if ((*focused)->is_password) return kFocusOnPassword;
  return process_kind((*focused)->process_id) == ProcessKind::Settings ? kFocusInSettings : kFocusElsewhere;
}

// Returns once a Settings window that is not topmost is listed and the settle time has passed. A
// window that was already open ends the wait at the first look.
std::expected<void, std::string> SettingsFinder::open_settings_uri(std::string_view uri,
                                                                   const SettingsOpenLimits& limits) {
  // Without a shell the code is 0, which lies in the failure range tested next.
  const std::int64_t code = ports_.shell ? ports_.shell->open(uri) : 0;
  if (code <= kShellOpenFailed) return std::unexpected(fmt::format("Windows could not open Settings ({})", code));
  const auto start = clock_->now_monotonic();
  for (;;) {
    MENDLY_TRY(const auto windows, screen_windows());
    if (std::ranges::any_of(windows, [](const ScreenWindow& w) { return w.is_settings && !w.topmost; })) {
      std::this_thread::sleep_for(limits.settle);
      return {};
    }
    // Tested after the look at the windows, so even a wait of zero gets one look. The last sleep
    // can overrun the limit: with a wait of 100 ms and a poll of 30 ms, it gives up at about 120
    // ms.
    if (clock_->now_monotonic() - start >= limits.wait) return std::unexpected(std::string(kSettingsDidNotOpen));
    std::this_thread::sleep_for(limits.poll);
  }
}

std::expected<RgbPicture, std::string> capture_screen_rect(const platform::Platform& ports, const DisplayRect& area) {
  const std::int32_t left = screen_i32(area.left), top = screen_i32(area.top);
  const std::int32_t width = screen_i32(area.width), height = screen_i32(area.height);
  if (!ports.capture || width <= 0 || height <= 0) {
    return std::unexpected(std::string("Windows made no bitmap for the capture"));
  }
  auto frame = ports.capture->capture(left, top, width, height);
  if (!frame) {
    return std::unexpected(std::string(frame.error().call == "BitBlt" ? "Windows copied nothing from the screen"
                                                                       : "Windows made no bitmap for the capture"));
  }
  // Widened before the multiplication, so a large area does not overflow 32 bits.
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // The loop below reads four bytes a pixel without checking; a shorter buffer would be read past
  // its end.
  if (frame->size() < pixels * 4) return std::unexpected(std::string("Windows copied nothing from the screen"));
  RgbPicture out{std::vector<std::uint8_t>(pixels * 3), static_cast<std::uint32_t>(width),
                 static_cast<std::uint32_t>(height)};
  const std::uint8_t* in = frame->data();
  std::uint8_t* o = out.pixels.data();
  for (std::size_t i = 0; i < pixels; ++i, in += 4, o += 3) {
    // The source holds blue, green, red and a fourth byte, which is dropped: 10 20 30 0 becomes 30
    // 20 10.
    o[0] = in[2];
    o[1] = in[1];
    o[2] = in[0];
  }
  return out;
}

}  // namespace mendly::control
