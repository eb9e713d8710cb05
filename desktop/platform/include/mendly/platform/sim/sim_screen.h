#pragma once
// What a test steers of a simulated PC's screen beyond its profile: the clipboard, the screen
// clipping of Windows ("ms-screenclip:"), the Settings app and its UI Automation.
//
// The screen's pixels are composed from the window list: the desktop is a colour of its own, each
// window on it is filled with a colour of its own (never black), and the Settings window draws
// each element of its page in a colour of its own, so a test tells by a pixel what shows there.
// Windows that keep themselves out of captures are left out; outside every display is black.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/platform/platform.h"

namespace mendly::platform::sim {

// What ScreenClippingHost.exe does once "ms-screenclip:" starts it: after put_after it puts
// `bytes` on the clipboard in the given format (nothing: it puts nothing), after end_after it
// ends. A clipping host that already runs is not started again; the plan still plays.
struct SimScreenClip {
  enum class Gives { nothing, png, dib, dibv5, text };
  Gives gives = Gives::nothing;
  std::vector<std::uint8_t> bytes;
  std::chrono::milliseconds put_after{100};
  std::chrono::milliseconds end_after{400};
  bool ends = true;  // false: the host runs on
};

void sim_plan_screen_clip(const Platform& ports, SimScreenClip plan);
// Puts one format on the clipboard (emptying it first unless `beside_others`), as a program
// copying would: "PNG", a registered name, or the standard CF_DIB ("8"), CF_DIBV5 ("17") and
// CF_UNICODETEXT ("13").
void sim_clipboard_put(const Platform& ports, std::string_view format, std::vector<std::uint8_t> bytes,
                       bool beside_others = false);
// The next `count` OpenClipboard calls fail, as while another program holds it.
void sim_clipboard_refuse_opens(const Platform& ports, std::size_t count);
// The next `pass` listings of the top-level windows answer as usual, the `fail` after them fail
// as EnumWindows does, with ERROR_ACCESS_DENIED.
void sim_fail_window_lists(const Platform& ports, std::size_t pass, std::size_t fail);
// How long Settings takes to show after "ms-settings:..." was opened.
void sim_settings_open_delay(const Platform& ports, std::chrono::milliseconds delay);
// Whether a UI Automation client can be created.
void sim_ui_automation(const Platform& ports, bool available);
// The page the Settings window shows (what came after "ms-settings:"); none while it is hidden.
[[nodiscard]] std::optional<std::string> sim_settings_page(const Platform& ports);
// Moves the keyboard focus, as the user's click or a page's own script would: with a name, to the
// first element of that name in the Settings window's side pane, then its page (Settings comes to
// the front); without one, out of Settings to the topmost other visible window.
void sim_settings_focus(const Platform& ports, std::optional<std::string_view> element);
// The colour (red, green, blue) the screen shows a window in.
[[nodiscard]] std::uint32_t sim_window_colour(std::uint64_t handle);

}  // namespace mendly::platform::sim
