// The simulated PC's screen from a profile: its displays, its composed pixels and its Settings app.
#include <gtest/gtest.h>

#include "mendly/platform/capture.h"
#include "mendly/platform/desktop_windows.h"
#include "mendly/platform/display.h"
#include "mendly/platform/shell.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_screen.h"
#include "mendly/platform/ui_automation.h"
#include "test_support.h"

namespace mendly::platform::sim {
namespace {

constexpr std::string_view kScreenProfile = R"({
  "format": 1,
  "displays": [{"rect": [0, 0, 100, 100], "dpi": 144, "primary": true}, {"rect": [-50, 0, 50, 50]}],
  "processes": [
    {"pid": 10, "name": "app.exe", "path": "C:\\app.exe",
     "windows": [{"title": "Ghost", "rect": [0, 0, 100, 100], "capture_excluded": true, "topmost": true},
                 {"title": "App", "rect": [-20, 10, 40, 20]}]},
    {"pid": 20, "name": "ApplicationFrameHost.exe", "path": "C:\\Windows\\System32\\ApplicationFrameHost.exe",
     "windows": [{"title": "Settings", "visible": false, "core_window_pid": 30, "rect": [50, 50, 40, 40]}]},
    {"pid": 30, "name": "SystemSettings.exe", "path": "C:\\Windows\\ImmersiveControlPanel\\SystemSettings.exe"}
  ],
  "settings_app": {"pages": {"about": [{"name": "PC", "rect": [5, 5, 10, 10]}]}}
})";

TEST(SimScreenTest, ComposesTheScreenFromItsWindowsAndShowsSettingsWhenOpened) {
  testing::TempFolder root{"scr"};
  auto profile = parse_sim_profile(kScreenProfile);
  ASSERT_TRUE(profile) << profile.error().message;
  auto pc = SimPc::open(*profile, root.path()).value();
  EXPECT_EQ(pc->display()->monitor_at(-500, 10)->rect, (ScreenRect{-50, 0, 0, 50}));
  EXPECT_EQ(pc->display()->virtual_screen().left, -50);

  const auto frame = pc->capture()->capture(-50, 0, 150, 100).value();
  const auto pixel = [&](int x, int y) {
    const std::uint8_t* p = frame.data() + ((y * 150) + (x + 50)) * 4;
    return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
  };
  const auto windows = pc->desktop_windows()->top_level_windows();
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_NE(windows[0].ex_style & kWsExTopmost, 0u);
  EXPECT_EQ(pixel(0, 15), sim_window_colour(windows[1].handle));  // under the window kept out of captures
  EXPECT_EQ(pixel(-40, 80), 0u);                                  // below the smaller display: nothing
  EXPECT_NE(pixel(80, 80), 0u);                                   // the desktop

  EXPECT_EQ(sim_settings_page(pc->ports()), std::nullopt);
  ASSERT_GT(pc->shell()->open("ms-settings:about"), 32);
  EXPECT_EQ(sim_settings_page(pc->ports()), "about");
  const WindowHandle settings = windows[2].handle;
  EXPECT_EQ(pc->desktop_windows()->top_level_windows()[1].handle, settings);  // above the app now
  EXPECT_EQ(pc->desktop_windows()->window_dpi(settings), 144u);
  const auto tree = pc->ui_automation()->element_tree(settings).value();
  ASSERT_EQ(tree->children.size(), 1u);
  EXPECT_EQ(tree->children[0].rect, (ElementRect{55, 55, 10, 10}));

  EXPECT_FALSE(parse_sim_profile(R"({"format": 1, "settings_app": {"pagse": {}}})"));
  EXPECT_FALSE(parse_sim_profile(R"({"format": 1, "displays": [{"rect": [0, 0, 0, 10]}]})"));
}

}  // namespace
}  // namespace mendly::platform::sim
