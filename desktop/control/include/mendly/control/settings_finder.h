#pragma once
// Settings windows: which windows on the screen belong to the Windows Settings app, where they
// are, which display is under a point, what has the keyboard focus, and opening Settings at an
// ms-settings: address. One SettingsFinder serves one control session on the control worker's
// thread; the Windows backend makes that thread per-monitor DPI aware (v2) and joins it to the
// multithreaded COM apartment before the first call, so every coordinate is a physical pixel.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mendly/base/time.h"
#include "mendly/control/geometry.h"
#include "mendly/control/picture.h"
#include "mendly/platform/desktop_windows.h"
#include "mendly/platform/platform.h"

namespace mendly::control {

enum class ProcessKind { Settings, FrameHost, Other };

// One on-screen top-level window; lists are in Z order, topmost first.
struct ScreenWindow {
  double left = 0, top = 0, width = 0, height = 0;
  std::uint32_t process_id = 0;
  bool topmost = false;
  bool is_settings = false;
  platform::WindowHandle handle = 0;
  friend bool operator==(const ScreenWindow&, const ScreenWindow&) = default;
};

struct SettingsOpenLimits {
  std::chrono::milliseconds poll{200};
  std::chrono::milliseconds wait{8000};
  std::chrono::milliseconds settle{800};  // after the window shows, for its content to draw
};

inline constexpr std::string_view kNoDisplayThere = "Windows named no display there";
inline constexpr std::string_view kSettingsDidNotOpen = "Settings did not open";
inline constexpr std::string_view kWindowsUnlisted = "Windows did not list the windows on the screen";

// focused_element_kind's answers.
inline constexpr int kFocusInSettings = 0;
inline constexpr int kFocusOnPassword = 1;
inline constexpr int kFocusElsewhere = 2;

class SettingsFinder {
 public:
  // new_settings_finder: never fails; what cannot be had is left out.
  SettingsFinder(platform::Platform ports, std::shared_ptr<const base::Clock> clock);

  [[nodiscard]] ProcessKind process_kind(std::uint32_t pid);
  [[nodiscard]] bool is_settings_window(platform::WindowHandle window, std::uint32_t pid);
  // Visible, uncloaked top-level windows in Z order; kWindowsUnlisted and Windows' words when
  // Windows gives no list at all.
  [[nodiscard]] std::expected<std::vector<platform::WindowHandle>, std::string> visible_windows() const;
  // Fails only as visible_windows() does: a window Windows says nothing about is left out or
  // counts as not Settings.
  [[nodiscard]] std::expected<std::vector<ScreenWindow>, std::string> screen_windows();
  [[nodiscard]] std::expected<DisplayRect, std::string> monitor_rect_at(double x, double y) const;
  [[nodiscard]] int focused_element_kind();
  [[nodiscard]] std::expected<void, std::string> open_settings_uri(std::string_view uri,
                                                                   const SettingsOpenLimits& limits = {});

  [[nodiscard]] bool has_ui_automation() const { return ui_automation_; }
  [[nodiscard]] const std::optional<std::string>& settings_program_path() const { return settings_path_; }
  [[nodiscard]] const platform::Platform& ports() const { return ports_; }
  [[nodiscard]] const base::Clock& clock() const { return *clock_; }

 private:
  struct KnownProcess {
    std::int64_t created = 0;
    ProcessKind kind = ProcessKind::Other;
  };

  [[nodiscard]] ProcessKind classify(std::uint32_t pid) const;

  platform::Platform ports_;
  std::shared_ptr<const base::Clock> clock_;
  std::optional<std::string> settings_path_;
  bool ui_automation_ = false;
  // By process id, each with its creation time: an id that Windows gives to a later process
  // names another process, and is classified afresh.
  std::unordered_map<std::uint32_t, KnownProcess> kinds_;
};

// The screen's pixels of that area in 8-bit RGB, or "Windows made no bitmap for the capture" /
// "Windows copied nothing from the screen".
[[nodiscard]] std::expected<RgbPicture, std::string> capture_screen_rect(const platform::Platform& ports,
                                                                         const DisplayRect& area);

}  // namespace mendly::control
