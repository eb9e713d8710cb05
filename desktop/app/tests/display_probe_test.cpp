// The display probe on small simulated PCs: a duplicated panel, a closed lid with one monitor, a
// desktop without a lid, USB display adapters, the configuration that changes while it is read,
// the power manager's two reports and their end, and a probe that never answers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mendly/app/functions/windows/display/display_status.h"
#include "mendly/base/slow_probe.h"
#include "mendly/platform/power_settings.h"
#include "mendly/platform/sim/sim_controls.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::sim::SimDeviceNode;
using platform::sim::SimDisplay;
using platform::sim::SimDisplayConfig;
using platform::sim::SimDisplayTarget;
using platform::sim::SimLid;
using platform::sim::SimPcBuilder;
using platform::sim::SimPowerSettings;
using platform::sim::SimProbe;

// The first limit bounds the whole read and the second the wait for the power manager. A read that
// passes the first one ends in an error, as the held probe further down shows with 50 ms.
constexpr DisplayLimits kQuickDisplays{.probe = 5s, .power_wait = 300ms};

// 144000/1001 is 143.86 Hz and is reported as 144. No native size is given, so the simulator's
// default applies, which the open-laptop test reads back as 1920x1080.
SimDisplayTarget display_panel_target() {
  return SimDisplayTarget{.output_technology = 11, .refresh_numerator = 144000, .refresh_denominator = 1001};
}

// The native 2560x1440 decides sharpness: a 1920x1080 desktop on this monitor is not sharp, a
// 2560x1440 one is.
SimDisplayTarget display_monitor_target(std::string name) {
  return SimDisplayTarget{.output_technology = 10, .name = std::move(name), .native = std::array<std::uint32_t, 2>{2560, 1440}};
}

class DisplayProbeOnASimPc : public core::testing::SimPcTest {
 protected:
  // A read that timed out leaves its worker running after the caller has its error. Waiting here
  // keeps that worker from running on into the next test.
  void TearDown() override { EXPECT_TRUE(base::wait_for_slow_probe_workers(5s)); }

  json status_of(const SimPcBuilder& builder) {
    const platform::Platform pc = open_pc(builder);
    auto result = run_display_status(pc, json::object(), kQuickDisplays);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
    // one. After a failure the test body goes on with a null json.
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
    return result ? *result : json();
  }
};

TEST_F(DisplayProbeOnASimPc, DuplicatedPanelAndMonitor) {
  SimPcBuilder builder;
  // One SimDisplay is one desktop source, and its two targets make it a duplicate. 144 DPI is 144
  // * 100 / 96 = 150 percent. The scale steps are minimum, current and maximum: current 0 less
  // minimum -2 is index 2, which is also 150, so the step is believed, and step 0 reads as the
  // default text size.
  builder.power_settings(SimPowerSettings{.lid = SimLid::open})
      .displays({SimDisplay{.rect = {0, 0, 1920, 1080},
                            .dpi = 144,
                            .primary = true,
                            .targets = {display_monitor_target("Office monitor"), display_panel_target()},
                            .scale_steps = std::array<std::int32_t, 3>{-2, 0, 2}}})
      .display_config(SimDisplayConfig{.topology = 2});
  const json result = status_of(builder);
  ASSERT_EQ(result["displays"].size(), 2u);
  // The panel was configured second but is listed first, because built-in screens sort before the
  // others.
  const json& panel = result["displays"][0];
  const json& monitor = result["displays"][1];
  EXPECT_EQ(panel["kind"], "built_in");
  EXPECT_EQ(panel["hz"], 144);
  EXPECT_EQ(panel["scale"], 150);
  EXPECT_EQ(panel["text_size"], "default");
  EXPECT_EQ(panel["main"], true);
  EXPECT_EQ(monitor["name"], "Office monitor");
  // mirror_of counts from 1, so this points at displays[0]. The monitor is main as well, since it
  // shows the same primary source.
  EXPECT_EQ(monitor["mirror_of"], 1);
  EXPECT_EQ(monitor["main"], true);
  EXPECT_EQ(monitor["sharp"], false);
  EXPECT_EQ(monitor["pixels"], "2560x1440");
  EXPECT_EQ(result["mode"], "duplicate");
  EXPECT_EQ(result["lid"], "open");
  EXPECT_EQ(result["external_count"], 1);
}

TEST_F(DisplayProbeOnASimPc, ClosedLidWithOneMonitor) {
  SimPcBuilder builder;
  // The lid is closed and the only active target is the monitor. Neither idle target may appear in
  // not_shown: the panel is left out because of the lid, the other because it is not available.
  // Without the panel one screen remains, so the mode is one_screen.
  builder.power_settings(SimPowerSettings{.lid = SimLid::closed})
      .displays({SimDisplay{.rect = {0, 0, 2560, 1440}, .primary = true, .targets = {display_monitor_target("LG")}}})
      .display_config(SimDisplayConfig{.idle_targets = {display_panel_target(), SimDisplayTarget{.available = false}}});
  const json result = status_of(builder);
  EXPECT_EQ(result["lid"], "closed");
  EXPECT_EQ(result["mode"], "one_screen");
  EXPECT_EQ(result["not_shown"], json::array());
  EXPECT_EQ(result["online_count"], 1);
  EXPECT_EQ(result["displays"][0]["sharp"], true);
  EXPECT_EQ(result["displays"][0]["text_size"], "unknown") << "no scale steps";
}

TEST_F(DisplayProbeOnASimPc, TheProbesTargetsOnAnOpenLaptop) {
  SimPcBuilder builder;
  // The panel's mode list tests the best rate at the native size, in either orientation: 1920x1080
  // gives 60 and 1080x1920 gives 75, while the 120 Hz mode has another size. Windows uses a
  // frequency of 1 for the hardware's default rate, so that entry is no real rate. The second
  // display turns its picture, sits partly above the first and cannot give its source's name.
  builder.power_settings(SimPowerSettings{.lid = SimLid::open})
      .displays({SimDisplay{.rect = {0, 0, 1920, 1080},
                            .dpi = 120,
                            .primary = true,
                            .targets = {display_panel_target()},
                            .scale_steps = std::array<std::int32_t, 3>{-1, 0, 2},
                            .modes = {{1920, 1080, 60}, {1080, 1920, 75}, {1680, 1050, 120}, {1920, 1080, 1}}},
                 SimDisplay{.rect = {1920, -200, 1280, 1024},
                            .targets = {SimDisplayTarget{.output_technology = 0, .rotation = 2}},
                            .source_name_fails = true}})
      .display_config(SimDisplayConfig{.idle_targets = {display_monitor_target("Spare")}});
  const platform::Platform pc = open_pc(builder);
  // The probe is read directly, because the json result changes some values. The panel runs at 144
  // Hz and still has a best_hz of 75 here; display_status_result raises it to the current rate
  // when the picture is sharp.
  const auto probe = enumerate_displays(pc, kQuickDisplays);
  ASSERT_TRUE(probe.has_value());
  // Each target once, though QDC_ALL_PATHS lists an inactive path beside every active one.
  ASSERT_EQ(probe->targets.size(), 3u);
  const DisplayTarget& panel = probe->targets[0];
  EXPECT_EQ(panel.best_hz, 75u) << "1080x1920 counts, 1680x1050 and 1 Hz do not";
  EXPECT_EQ(panel.scale_percent, 125u);
  // 120 DPI is 125 percent, and step 0 less minimum -1 is index 1, also 125.
  EXPECT_TRUE(panel.scale_step_matches);
  EXPECT_EQ(panel.native_size, (DisplaySize{1920, 1080}));
  const DisplayTarget& vga = probe->targets[1];
  EXPECT_EQ(vga.rotation_degrees, 90u);
  EXPECT_EQ(vga.position_y, -200);
  EXPECT_FALSE(vga.main);
  // Values that could not be read stay empty and do not become 0. Position and rotation are still
  // filled in for the same target.
  EXPECT_EQ(vga.scale_percent, std::nullopt) << "the source's name was not read";
  EXPECT_EQ(vga.best_hz, std::nullopt);
  const DisplayTarget& spare = probe->targets[2];
  EXPECT_FALSE(spare.active);
  // An idle target drives no part of the desktop, so it has no source, but its name is still read.
  EXPECT_EQ(spare.source, std::nullopt);
  EXPECT_EQ(spare.name, "Spare");
  EXPECT_EQ(spare.hdr, HdrState::unknown);
  // The configuration above sets no topology, so 4 is the simulator's default.
  // display_status_result turns it into extend.
  EXPECT_EQ(probe->topology, 4u);
  EXPECT_EQ(probe->lid, LidState::open);
  EXPECT_FALSE(probe->asleep);
}

TEST_F(DisplayProbeOnASimPc, LidWithoutNotificationsAndADesktopWithoutLid) {
  SimPcBuilder laptop;
  // A silent power manager sends no lid report, so the probe has to judge by the targets. The
  // simulated lid is closed, so the answer open can come only from that fallback: a built-in
  // target in use means an open lid.
  laptop.power_settings(SimPowerSettings{.lid = SimLid::closed, .silent = true})
      .displays({SimDisplay{.rect = {0, 0, 1920, 1080}, .primary = true, .targets = {display_panel_target()}}});
  EXPECT_EQ(enumerate_displays(open_pc(laptop), kQuickDisplays)->lid, LidState::open) << "a built-in target";
  SimPcBuilder docked;
  // The reverse case: the lid is open, but the builder's default display is not built in, so the
  // fallback says closed.
  docked.power_settings(SimPowerSettings{.lid = SimLid::open, .silent = true});
  EXPECT_EQ(enumerate_displays(open_pc(docked), kQuickDisplays)->lid, LidState::closed) << "no built-in target";

  // The desktop tower: no lid whatever its screens; its console display reported off.
  SimPcBuilder desktop;
  // With no lid set the answer is none even though the target is built in, so the fallback applies
  // only to a PC that has a lid. Console display state 0 means off, and the display's entry then
  // reads as asleep.
  desktop.power_settings(SimPowerSettings{.console_display = 0})
      .displays({SimDisplay{.rect = {0, 0, 1920, 1080}, .primary = true, .targets = {display_panel_target()}}});
  const json result = status_of(desktop);
  EXPECT_EQ(result["lid"], "none");
  EXPECT_EQ(result["displays"][0]["asleep"], true);
}

TEST_F(DisplayProbeOnASimPc, UsbDisplayAdapters) {
  const auto adapter = [](std::string id, std::uint32_t problem, bool present = true) {
    return SimDeviceNode{.id = std::move(id), .present = present, .problem_code = problem};
  };
  SimPcBuilder none;
  // Four near misses, each with a problem code that would otherwise give needs_app: a longer
  // vendor number, an id with nothing after the vendor, another bus, and a device that is no
  // longer present.
  none.device(adapter("USB\\VID_17E91&PID_4301\\1", 28)).device(adapter("USB\\VID_17E9\\2", 28));
  none.device(adapter("PCI\\VID_17E9&DEV_1\\3", 28)).device(adapter("USB\\VID_17E9&PID_1\\gone", 28, false));
  EXPECT_EQ(displaylink_state(*open_pc(none).devices), "none");

  SimPcBuilder ok;
  ok.device(adapter("usb\\vid_17e9&pid_4301\\1", 0));
  EXPECT_EQ(displaylink_state(*open_pc(ok).devices), "ok") << "an id in lower case counts";

  SimPcBuilder broken;
  // One adapter works and one has a problem. The problem wins, whatever the working one says.
  broken.device(adapter("USB\\VID_17E9&PID_4301\\1", 0)).device(adapter("USB\\VID_17E9&PID_6000\\2", 28));
  EXPECT_EQ(status_of(broken)["displaylink"], "needs_app");
}

TEST_F(DisplayProbeOnASimPc, ConfigurationThatKeepsChanging) {
  SimPcBuilder three;
  // Windows gives the buffer sizes and the configuration in two separate calls, so a change in
  // between makes the buffers too small and both calls must be repeated. Three failures are
  // survived; the fourth attempt is the last, as the next case shows.
  three.display_config(SimDisplayConfig{.insufficient_buffer = 3});
  const auto probe = enumerate_displays(open_pc(three), kQuickDisplays);
  ASSERT_TRUE(probe.has_value()) << "the fourth attempt fits";
  EXPECT_EQ(probe->targets.size(), 1u);

  SimPcBuilder four;
  four.display_config(SimDisplayConfig{.insufficient_buffer = 4});
  EXPECT_FALSE(enumerate_displays(open_pc(four), kQuickDisplays).has_value());
  const auto failed = run_display_status(open_pc(four), json::object(), kQuickDisplays);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "read_failed");
  EXPECT_EQ(failed.error().message, "Windows did not say which screens it uses.");

  SimPcBuilder no_topology;
  // A failed topology read does not fail the probe. The field stays empty, and the mode is then
  // worked out from the number of targets.
  no_topology.display_config(SimDisplayConfig{.database_fails = true});
  EXPECT_EQ(enumerate_displays(open_pc(no_topology), kQuickDisplays)->topology, std::nullopt);
}

TEST_F(DisplayProbeOnASimPc, AProbeThatDoesNotAnswerInTime) {
  // The simulator is opened directly because the test needs its controls to hold the probe.
  const auto sim = open_sim(SimPcBuilder());
  ASSERT_NE(sim, nullptr);
  const platform::Platform pc = platform::sim::make_sim_platform(*sim);
  // The hold must be in place before the call, or the probe could answer within its 50 ms.
  auto held = sim->controls()->hold(SimProbe::display);
  const auto result = run_display_status(pc, json::object(), {.probe = 50ms, .power_wait = 50ms});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "read_failed");
  // The code is the same as for a failed read; only the message tells a timeout apart.
  EXPECT_EQ(result.error().message, "Windows did not say in time which screens it uses.");
  // The worker can finish only after this, and TearDown waits for it.
  held.release();  // the late answer goes nowhere
}

// Both settings registered at once; ending the console display's registration while its callback
// runs waits for that callback, and the lid's keeps reporting.
TEST_F(DisplayProbeOnASimPc, TwoRegistrationsEndWhileACallbackRuns) {
  const platform::Platform pc =
      open_pc(SimPcBuilder().power_settings(SimPowerSettings{.lid = SimLid::open, .repeat_ms = 5}));
  // Both callbacks hold a shared pointer to this state, so it outlives a callback that is still
  // running. The fields are atomic because the callbacks and the test thread use them at the same
  // time.
  struct State {
    std::atomic<int> inside{0}, display_calls{0}, lid_calls{0};
    std::atomic<bool> ended{false}, late{false};
  };
  auto state = std::make_shared<State>();
  auto lid = pc.power_settings->subscribe(platform::kGuidLidSwitchStateChange,
                                          [state](std::uint32_t, std::span<const std::uint8_t>) { ++state->lid_calls; });
  auto display = pc.power_settings->subscribe(platform::kGuidConsoleDisplayState,
                                              [state](std::uint32_t type, std::span<const std::uint8_t> data) {
                                                EXPECT_EQ(type, platform::kPbtPowerSettingChange);
                                                EXPECT_EQ(data.size(), 4u);
                                                // inside is set first and cleared last, so a value
                                                // of 0 after a call has begun means the whole body
                                                // has run. The 20 ms sleep gives the test time to
                                                // end the registration in the middle.
                                                state->inside = 1;
                                                // ended is set only after the reset has returned, so
                                                // a callback that sees it has started too late.
                                                if (state->ended) state->late = true;
                                                std::this_thread::sleep_for(20ms);
                                                ++state->display_calls;
                                                state->inside = 0;
                                              });
  ASSERT_TRUE(lid.has_value());
  ASSERT_TRUE(display.has_value());
  while (state->inside == 0) std::this_thread::sleep_for(1ms);
  display->reset();  // its callback is asleep inside now
  state->ended = true;
  // Had the reset returned without waiting, the callback would still be in its sleep and inside
  // would be 1.
  EXPECT_EQ(state->inside, 0) << "the running callback finished before the registration ended";
  const int display_calls = state->display_calls, lid_calls = state->lid_calls;
  // At one report every 5 ms, 40 ms leaves room for several: the display's count must stand still
  // while the lid's grows.
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(state->display_calls, display_calls);
  EXPECT_FALSE(state->late);
  EXPECT_GT(state->lid_calls, lid_calls) << "the other registration still reports";
  lid->reset();
}

}  // namespace
}  // namespace mendly::app::functions
