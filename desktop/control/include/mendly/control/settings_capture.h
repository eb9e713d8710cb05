#pragma once
// Settings screenshots: the whole display on which Settings shows, black wherever Settings is
// not the topmost window and wherever it shows a private name, with the size it is sent at.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mendly/control/geometry.h"
#include "mendly/control/picture.h"
#include "mendly/control/private_names.h"
#include "mendly/control/settings_finder.h"

namespace mendly::control {

struct SettingsCapture {
  DisplayRect display;
  std::uint32_t shot_width = 0, shot_height = 0;
  RgbPicture picture;  // masked, at the display's full resolution
};

// Settings is not on the screen: the message for the service.
struct SettingsNotOpen {
  std::string message;
};

// Windows or UI Automation failed: the message for the service.
struct CaptureFailed {
  std::string message;
};

using SettingsCaptureResult = std::variant<SettingsCapture, SettingsNotOpen, CaptureFailed>;

// One byte per picture pixel: 1 where a Settings window is the topmost window, else 0.
[[nodiscard]] std::vector<std::uint8_t> settings_visibility_mask(const std::vector<ScreenWindow>& windows,
                                                                 const DisplayRect& display, std::uint32_t width,
                                                                 std::uint32_t height);

// The private names are always looked for: an e-mail or hardware address is found by its shape
// even when no name is known, and a failed look fails the capture, so no screenshot leaves the
// PC unchecked.
[[nodiscard]] SettingsCaptureResult capture_settings_picture(SettingsFinder& finder, const IdentityNames& names,
                                                             std::string_view app_name = "Settings",
                                                             const NameReadLimits& limits = {});

}  // namespace mendly::control
