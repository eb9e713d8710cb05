// Settings windows, their capture and the private names in them, on a small simulated PC: a
// laptop panel at 125 % with a larger display to its left, a topmost taskbar, an app's dialog
// over part of Settings, the program's own windows and a cloaked window.
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "mendly/control/settings_capture.h"
#include "mendly/control/settings_finder.h"
#include "mendly/platform/process_table.h"
#include "mendly/platform/shell.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_screen.h"
#include "mendly/platform/ui_automation.h"
#include "mendly/testing/temp_folder.h"

namespace mendly::control {
namespace {

using namespace std::chrono_literals;
using platform::sim::SimElement;
using platform::sim::SimProcess;
using platform::sim::SimRect;
using platform::sim::SimWindow;

constexpr SimRect kSettingsRect{100, 100, 1000, 700};

platform::sim::SimProfile screen_profile(bool settings_shown) {
  platform::sim::SimProfile p;
  p.user_name = "ana";
  p.displays = {{.rect = {0, 0, 1920, 1080}, .dpi = 120, .primary = true}, {.rect = {-2560, 0, 2560, 1440}}};
  p.processes = {
      SimProcess{.pid = 500, .name = "explorer.exe", .path = "C:\\Windows\\explorer.exe",
                 .windows = {SimWindow{.title = "", .rect = SimRect{0, 1032, 1920, 48}, .topmost = true}}},
      SimProcess{.pid = 520, .name = "notepad.exe", .path = "C:\\Windows\\notepad.exe",
                 .windows = {SimWindow{.title = "Save?", .rect = SimRect{900, 150, 400, 300}}}},
      SimProcess{.pid = 600, .name = "ApplicationFrameHost.exe",
                 .path = "C:\\Windows\\System32\\ApplicationFrameHost.exe",
                 .windows = {SimWindow{.title = "Settings", .visible = settings_shown, .foreground = settings_shown,
                                       .core_window_pid = 610, .rect = kSettingsRect}}},
      SimProcess{.pid = 610, .name = "SystemSettings.exe",
                 .path = "C:\\Windows\\ImmersiveControlPanel\\SystemSettings.exe"},
      SimProcess{.pid = 700, .name = "mendly-desktop.exe", .path = "C:\\Users\\ana\\mendly-desktop.exe", .own = true,
                 .windows = {SimWindow{.title = "", .rect = SimRect{100, 100, 1000, 700}, .topmost = true,
                                       .transparent = true, .capture_excluded = true},
                             SimWindow{.title = "Mendly", .rect = SimRect{-2000, 100, 800, 600}}}},
      SimProcess{.pid = 800, .name = "Other.exe", .path = "C:\\Other.exe",
                 .windows = {SimWindow{.title = "Elsewhere", .rect = SimRect{0, 0, 1920, 1080}, .cloaked = true}}},
  };
  // The side pane: the exact name in a small card, the e-mail address; the page: a hardware
  // address, a password field with the focus, the name again inside a large panel.
  SimElement card{.rect = SimRect{0, 0, 300, 80}};
  card.children = {SimElement{.name = "Ana O'Neill", .rect = SimRect{10, 10, 200, 30}},
                   SimElement{.name = "ana@example.com", .rect = SimRect{10, 45, 200, 20}}};
  p.settings_app.side_pane = {card};
  p.settings_app.page = "network-wifi";
  SimElement panel{.rect = SimRect{320, 400, 650, 250}};
  panel.children = {SimElement{.name = "Ana O'Neill", .rect = SimRect{340, 420, 150, 20}}};
  p.settings_app.pages["network-wifi"] = {
      SimElement{.name = "Physical address (MAC):", .value = "3C-22-FB-0A-11-9E", .rect = SimRect{320, 100, 300, 20}},
      SimElement{.name = "Network security key", .rect = SimRect{320, 200, 300, 30}, .password = true,
                 .focused = true},
      panel};
  return p;
}

class SettingsWindowsTest : public ::testing::Test {
 protected:
  void open(bool settings_shown) {
    pc_ = platform::sim::SimPc::open(screen_profile(settings_shown), temp_.path()).value();
    finder_.emplace(pc_->ports(), base::real_clock());
  }
  void show_settings_at(std::string page) {
    platform::sim::sim_settings_open_delay(pc_->ports(), 0ms);
    (void)pc_->shell()->open("ms-settings:" + page);
  }
  std::array<std::uint8_t, 3> pixel(const RgbPicture& p, double screen_x, double screen_y) const {
    const auto x = static_cast<std::size_t>(screen_x), y = static_cast<std::size_t>(screen_y);
    const std::uint8_t* at = p.pixels.data() + (y * p.width + x) * 3;
    return {at[0], at[1], at[2]};
  }

  test_support::TempFolder temp_{"ctl"};
  std::shared_ptr<platform::sim::SimPc> pc_;
  std::optional<SettingsFinder> finder_;
};

constexpr std::array<std::uint8_t, 3> kBlack{0, 0, 0};

TEST_F(SettingsWindowsTest, ListsWindowsInZOrderWithTheFrameHostsSettingsInsetByItsBorder) {
  open(true);
  const auto windows = finder_->screen_windows().value();
  ASSERT_EQ(windows.size(), 4u);  // no cloaked window, no click-through presence window
  EXPECT_TRUE(windows[0].topmost);
  EXPECT_EQ(windows[0].process_id, 500u);
  EXPECT_EQ(windows[1].process_id, 520u);
  EXPECT_FALSE(windows[1].is_settings);
  // 125 %: a border of 2 pixels on every side.
  EXPECT_EQ(windows[2], (ScreenWindow{102, 102, 996, 696, 600, false, true, windows[2].handle}));
  EXPECT_EQ(windows[3].process_id, 700u);  // the program's own ordinary window stays
  EXPECT_FALSE(windows[3].is_settings);
  EXPECT_EQ(finder_->process_kind(610), ProcessKind::Settings);
  EXPECT_EQ(finder_->process_kind(600), ProcessKind::FrameHost);
  EXPECT_EQ(finder_->process_kind(520), ProcessKind::Other);
  EXPECT_EQ(finder_->process_kind(99999), ProcessKind::Other);
}

TEST_F(SettingsWindowsTest, DisplaysAndFocus) {
  open(true);
  EXPECT_EQ(finder_->monitor_rect_at(50, 50), (DisplayRect{0, 0, 1920, 1080}));
  EXPECT_EQ(finder_->monitor_rect_at(-10, 5), (DisplayRect{-2560, 0, 2560, 1440}));
  EXPECT_EQ(finder_->monitor_rect_at(1e12, std::nan("")), (DisplayRect{0, 0, 1920, 1080}));  // the nearest
  show_settings_at("network-wifi");
  EXPECT_EQ(finder_->focused_element_kind(), kFocusOnPassword);
  show_settings_at("bluetooth");  // nothing focused on this page: the Settings content has it
  EXPECT_EQ(finder_->focused_element_kind(), kFocusInSettings);
  platform::sim::sim_ui_automation(pc_->ports(), false);
  EXPECT_EQ(SettingsFinder(pc_->ports(), base::real_clock()).focused_element_kind(), kFocusElsewhere);
}

TEST_F(SettingsWindowsTest, OpensSettingsAndWaitsForItsWindow) {
  open(false);
  platform::sim::sim_settings_open_delay(pc_->ports(), 100ms);
  const auto start = std::chrono::steady_clock::now();
  const SettingsOpenLimits limits{.poll = 20ms, .wait = 2000ms, .settle = 50ms};
  ASSERT_TRUE(finder_->open_settings_uri("ms-settings:network-wifi", limits));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);  // the delay, then the settling wait
  EXPECT_EQ(platform::sim::sim_settings_page(pc_->ports()), "network-wifi");

  platform::sim::SimProfile none = screen_profile(false);
  none.processes.erase(none.processes.begin() + 3);  // no SystemSettings.exe: nothing shows
  test_support::TempFolder other{"ctl"};
  auto bare = platform::sim::SimPc::open(none, other.path()).value();
  SettingsFinder finder(bare->ports(), base::real_clock());
  EXPECT_EQ(finder.open_settings_uri("ms-settings:", {.poll = 20ms, .wait = 100ms, .settle = 1ms}),
            std::unexpected(std::string(kSettingsDidNotOpen)));
}

TEST_F(SettingsWindowsTest, CaptureShowsOnlySettingsWithItsPrivateNamesBlack) {
  open(true);
  const IdentityNames names{"Ana O'Neill", {"Ana", "O'Neill", "ana"}};
  auto result = capture_settings_picture(*finder_, names);
  ASSERT_TRUE(std::holds_alternative<SettingsCapture>(result));
  const auto& shot = std::get<SettingsCapture>(result);
  EXPECT_EQ(shot.display, (DisplayRect{0, 0, 1920, 1080}));
  EXPECT_EQ(shot.shot_width, 1280u);
  EXPECT_EQ(shot.shot_height, 720u);
  const RgbPicture& p = shot.picture;
  // Settings shows; the presence window over it is neither in the list nor in the picture.
  EXPECT_NE(pixel(p, 150, 700), kBlack);
  EXPECT_NE(pixel(p, 700, 300), kBlack);
  // The desktop and its taskbar are black; Settings' own border too.
  EXPECT_EQ(pixel(p, 1500, 900), kBlack);
  EXPECT_EQ(pixel(p, 500, 1050), kBlack);
  EXPECT_EQ(pixel(p, 101, 500), kBlack);
  // The dialog over Settings is black.
  EXPECT_EQ(pixel(p, 1000, 300), kBlack);
  // The exact name and its small card, the e-mail address, the hardware address.
  EXPECT_EQ(pixel(p, 120, 120), kBlack);
  EXPECT_EQ(pixel(p, 395, 175), kBlack);   // inside the card, beside the name
  EXPECT_EQ(pixel(p, 150, 150), kBlack);
  EXPECT_EQ(pixel(p, 500, 205), kBlack);
  // In a large panel only the name goes black, not the panel.
  EXPECT_EQ(pixel(p, 450, 525), kBlack);
  EXPECT_NE(pixel(p, 800, 650), kBlack);

  // With no name known, the e-mail and hardware addresses still go.
  auto anonymous = capture_settings_picture(*finder_, IdentityNames{});
  ASSERT_TRUE(std::holds_alternative<SettingsCapture>(anonymous));
  const RgbPicture& q = std::get<SettingsCapture>(anonymous).picture;
  EXPECT_EQ(pixel(q, 150, 150), kBlack);
  EXPECT_EQ(pixel(q, 500, 205), kBlack);
  EXPECT_NE(pixel(q, 120, 120), kBlack);
}

TEST_F(SettingsWindowsTest, CaptureFailsWithoutUiAutomationAndIsNotOpenWithoutSettings) {
  open(false);
  auto closed = capture_settings_picture(*finder_, IdentityNames{});
  ASSERT_TRUE(std::holds_alternative<SettingsNotOpen>(closed));
  EXPECT_EQ(std::get<SettingsNotOpen>(closed).message,
            "Settings is not open on the screen. Stop, and say so with finish.");

  show_settings_at("network-wifi");
  platform::sim::sim_ui_automation(pc_->ports(), false);
  SettingsFinder without(pc_->ports(), base::real_clock());
  for (const IdentityNames& names : {IdentityNames{}, IdentityNames{"Ana", {"Ana"}}}) {
    auto failed = capture_settings_picture(without, names);
    ASSERT_TRUE(std::holds_alternative<CaptureFailed>(failed));
    EXPECT_EQ(std::get<CaptureFailed>(failed).message, kNoUiAutomation);
  }

  platform::sim::sim_ui_automation(pc_->ports(), true);
  EXPECT_EQ(read_settings_names(*finder_, IdentityNames{}, {.max_elements = 3}),
            std::unexpected(std::string(kTooMuchToRead)));
}

TEST(SettingsMaskTest, BlacksOutWindowsOnTopBeforeOrAfter) {
  const DisplayRect display{0, 0, 100, 100};
  const ScreenWindow settings{10, 10, 80, 80, 1, false, true, 1};
  const ScreenWindow dialog{50, 50, 20, 20, 2, false, false, 2};
  const auto before = settings_visibility_mask({settings}, display, 50, 50);  // a half-size picture
  const auto after = settings_visibility_mask({dialog, settings}, display, 50, 50);
  EXPECT_EQ(before[4 * 50 + 4], 0);    // (8, 8) on screen: outside Settings
  EXPECT_EQ(before[5 * 50 + 5], 1);    // (10, 10)
  EXPECT_EQ(before[30 * 50 + 30], 1);  // (60, 60): the dialog had not opened yet
  EXPECT_EQ(after[30 * 50 + 30], 0);   // it had after
  EXPECT_EQ(after[44 * 50 + 44], 1);   // (88, 88)
  EXPECT_EQ(after[45 * 50 + 45], 0);   // (90, 90): past Settings' edge
}

// The process cache must not carry a Settings answer over to a later process that got the same
// id; a hand-made process table, since the simulated PC never reuses an id.
class ReusingTable final : public platform::ProcessTable {
 public:
  std::map<std::uint32_t, std::pair<std::string, std::int64_t>> processes;
  int path_reads = 0;

  platform::NtQueryAnswer query_processes(std::span<std::uint8_t>) const override { return {}; }
  platform::OsResult<std::string> image_path(std::uint32_t pid) const override {
    ++const_cast<ReusingTable*>(this)->path_reads;
    const auto it = processes.find(pid);
    if (it == processes.end()) return std::unexpected(platform::os_error("OpenProcess", 87));
    return it->second.first;
  }
  platform::ImageNameAnswer image_device_path(std::uint32_t) const override { return {}; }
  platform::OsResult<std::string> dos_device(std::string_view) const override {
    return std::unexpected(platform::os_error("QueryDosDeviceW", 2));
  }
  std::uint32_t own_process_id() const override { return 1; }
  platform::OsResult<platform::ModelIdAnswer> app_user_model_id(std::uint32_t) const override { return {}; }
  platform::OsResult<std::int64_t> creation_time(std::uint32_t pid) const override {
    const auto it = processes.find(pid);
    if (it == processes.end()) return std::unexpected(platform::os_error("OpenProcess", 87));
    return it->second.second;
  }
  std::uint32_t active_processor_count() const override { return 1; }
  std::uint32_t system_processor_count() const override { return 1; }
};

TEST(SettingsProcessCacheTest, AReusedIdIsClassifiedAfresh) {
  test_support::TempFolder temp{"ctl"};
  auto pc = platform::sim::SimPc::open(platform::sim::SimProfile{}, temp.path()).value();
  platform::Platform ports = pc->ports();
  auto table = std::make_shared<ReusingTable>();
  table->processes[610] = {"C:\\WINDOWS\\ImmersiveControlPanel\\SystemSettings.exe", 100};
  ports.process_table = table;
  SettingsFinder finder(ports, base::real_clock());
  EXPECT_EQ(finder.process_kind(610), ProcessKind::Settings);
  EXPECT_EQ(finder.process_kind(610), ProcessKind::Settings);
  EXPECT_EQ(table->path_reads, 1);  // cached
  table->processes[610] = {"C:\\Users\\ana\\evil.exe", 200};
  EXPECT_EQ(finder.process_kind(610), ProcessKind::Other);
}

}  // namespace
}  // namespace mendly::control
