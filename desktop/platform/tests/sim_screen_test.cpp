// The simulated PC's screen from a profile: its displays, its composed pixels and its Settings app.
#include <gtest/gtest.h>

#include "mendly/platform/capture.h"
#include "mendly/platform/desktop_windows.h"
#include "mendly/platform/display.h"
#include "mendly/platform/shell.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_screen.h"
#include "mendly/platform/ui_automation.h"
#include "mendly/platform/win_errors.h"
#include "test_support.h"

namespace mendly::platform::sim {
namespace {

// Opens simulated PCs from JSON profiles and checks what their display, capture, window, shell and
// UI automation ports answer. Both tests take the same path: parse_sim_profile turns text into a
// profile, SimPc::open builds a PC in a temporary folder, and the ports are read from that one PC.
// The ports share its state, so opening a settings page through the shell changes the window order
// seen afterwards. Both tests end with profiles that the parser must refuse.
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
  // The point lies left of both displays, so the nearest one answers. Profile rects are x, y,
  // width, height while ScreenRect holds edges: [-50, 0, 50, 50] becomes left -50, top 0, right 0,
  // bottom 50.
  EXPECT_EQ(pc->display()->monitor_at(-500, 10)->rect, (ScreenRect{-50, 0, 0, 50}));
  EXPECT_EQ(pc->display()->virtual_screen().left, -50);

  const auto frame = pc->capture()->capture(-50, 0, 150, 100).value();
  const auto pixel = [&](int x, int y) {
    // Rows are 150 pixels of four bytes, blue first, and column 0 is screen x = -50. So pixel(0,
    // 15) starts at byte (15 * 150 + 50) * 4 = 9200.
    const std::uint8_t* p = frame.data() + ((y * 150) + (x + 50)) * 4;
    return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
  };
  const auto windows = pc->desktop_windows()->top_level_windows().value();
  // The hidden Settings window is listed too, last, behind Ghost and App.
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_NE(windows[0].ex_style & kWsExTopmost, 0u);
  EXPECT_EQ(pixel(0, 15), sim_window_colour(windows[1].handle));  // under the window kept out of captures
  EXPECT_EQ(pixel(-40, 80), 0u);                                  // below the smaller display: nothing
  EXPECT_NE(pixel(80, 80), 0u);                                   // the desktop

  EXPECT_EQ(sim_settings_page(pc->ports()), std::nullopt);
  // As with ShellExecute, a result above 32 means success.
  ASSERT_GT(pc->shell()->open("ms-settings:about"), 32);
  EXPECT_EQ(sim_settings_page(pc->ports()), "about");
  const WindowHandle settings = windows[2].handle;
  // Settings moves from index 2 to 1: it passes App but stays below Ghost, which is topmost.
  EXPECT_EQ(pc->desktop_windows()->top_level_windows().value()[1].handle, settings);  // above the app now
  EXPECT_EQ(pc->desktop_windows()->window_dpi(settings), 144u);
  const auto tree = pc->ui_automation()->element_tree(settings).value();
  ASSERT_EQ(tree->children.size(), 1u);
  // Element rects in a profile are relative to the window: [5, 5] in a window at (50, 50) gives
  // (55, 55) on the screen.
  EXPECT_EQ(tree->children[0].rect, (ElementRect{55, 55, 10, 10}));

  // An unknown key is an error, so a misspelling cannot silently drop part of a profile.
  EXPECT_FALSE(parse_sim_profile(R"({"format": 1, "settings_app": {"pagse": {}}})"));
  EXPECT_FALSE(parse_sim_profile(R"({"format": 1, "displays": [{"rect": [0, 0, 0, 10]}]})"));
}

// The display configuration of a profile: an active path per target, an inactive one beside each
// (as QDC_ALL_PATHS lists), the idle targets, the device-info answers and the GDI modes.
TEST(SimScreenTest, DisplayConfigurationFromTheProfile) {
  testing::TempFolder root{"cfg"};
  auto profile = parse_sim_profile(R"({"format": 1,
    "displays": [{"rect": [0, 0, 1920, 1080], "primary": true, "scale_steps": [-1, 0, 2], "modes": [[1920, 1080, 144]],
                  "targets": [{"technology": 11, "refresh": [144000, 1001], "color2": 48, "color_mode": 2}]}],
    "display_config": {"idle_targets": [{"technology": 10, "name": "LG", "native": [2560, 1440]}],
                       "insufficient_buffer": 1, "topology": 2}})");
  ASSERT_TRUE(profile) << profile.error().message;
  auto pc = SimPc::open(*profile, root.path()).value();
  const Display& display = *pc->display();
  const auto sizes = display.display_config_sizes(kQdcAllPaths).value();
  // Three paths: the panel's active one, its inactive twin and the idle target.
  EXPECT_EQ(sizes.paths, 3u);
  EXPECT_EQ(sizes.modes, 1u);
  // The sizes are exact, yet this query fails because insufficient_buffer is 1 in the profile.
  // That uses up the one forced failure; the next query fails because two paths are too few for
  // three.
  const auto changed = display.query_display_config(kQdcAllPaths, sizes.paths, sizes.modes);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, win_error::insufficient_buffer);
  EXPECT_EQ(display.query_display_config(kQdcAllPaths, 2, 1).error().code, win_error::insufficient_buffer);
  const auto config = display.query_display_config(kQdcAllPaths, 5, 2).value();
  EXPECT_EQ(config.path_count, 3u);
  // The array keeps the five entries asked for, so path_count, not the array's size, tells how
  // many are filled.
  ASSERT_EQ(config.paths.size(), 5u);
  const DisplayPath& panel = config.paths[0];
  EXPECT_EQ(panel.flags, kDisplayConfigPathActive);
  EXPECT_EQ(panel.target.refresh_numerator, 144000u);
  EXPECT_EQ(config.modes[panel.source.mode_info_idx].width, 1920u);
  EXPECT_EQ(config.paths[1].target.id, panel.target.id);
  EXPECT_EQ(config.paths[1].flags, 0u);
  EXPECT_EQ(display.target_name(panel.target.adapter_id, config.paths[2].target.id).value(), "LG");
  // Only the idle target has a name in the profile, and a target without one gives an error, not
  // an empty string.
  EXPECT_FALSE(display.target_name(panel.target.adapter_id, panel.target.id));
  EXPECT_EQ(display.target_preferred_mode(panel.target.adapter_id, panel.target.id)->width, 1920u);
  EXPECT_EQ(display.advanced_color_info_2(panel.target.adapter_id, panel.target.id)->active_color_mode, 2u);
  // The profile gives this target only color2 and color_mode, so the newer query answers and the
  // older one fails.
  EXPECT_FALSE(display.advanced_color_info(panel.target.adapter_id, panel.target.id));
  const std::string gdi = display.source_name(panel.source.adapter_id, panel.source.id).value();
  EXPECT_EQ(gdi, "\\\\.\\DISPLAY1");
  EXPECT_EQ(display.monitors()[0].device_name, gdi);
  EXPECT_EQ(display.source_scale_steps(panel.source.adapter_id, panel.source.id)->minimum, -1);
  EXPECT_EQ(display.display_mode(gdi, 0)->frequency, 144u);
  // The profile lists one mode, so index 1 is past the end, which is how a caller enumerating
  // modes knows to stop.
  EXPECT_FALSE(display.display_mode(gdi, 1));
  EXPECT_EQ(display.query_display_config(kQdcDatabaseCurrent, 1, 1)->topology, 2u);

  EXPECT_FALSE(parse_sim_profile(R"({"format": 1, "display_config": {"topolgy": 2}})"));
  EXPECT_FALSE(parse_sim_profile(R"({"format": 1, "displays": [{"rect": [0, 0, 9, 9], "scale_steps": [1, 2]}]})"));
}

}  // namespace
}  // namespace mendly::platform::sim
