// The Bluetooth probe on simulated PCs: endpoints merged by container, batteries, a hung worker,
// failed queries, input devices with their ancestors, and the lid's notification with its end.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mendly/app/functions/windows/bluetooth/bluetooth_status.h"
#include "mendly/app/functions/windows/com_apartment.h"
#include "mendly/base/slow_probe.h"
#include "mendly/platform/power_settings.h"
#include "mendly/platform/radios.h"
#include "sim_pc_fixture.h"

namespace mendly::app::functions {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::sim::SimBluetooth;
using platform::sim::SimDeviceNode;
using platform::sim::SimLid;
using platform::sim::SimPcBuilder;
using platform::sim::SimPowerSettings;
using platform::sim::SimProbe;
using platform::sim::SimRadios;

// Windows gives this container id to parts of the computer itself. The ACPI keyboard node in the
// input test carries it and is expected to come out as built_in.
constexpr const char* kNull = "{00000000-0000-0000-FFFF-FFFFFFFFFFFF}";
// The setup class decides the InputKind: a node of this class is expected as a keyboard, one of
// kMice as a pointer. Nodes given neither class appear in the results just as ancestors.
constexpr const char* kKeyboards = "{4D36E96B-E325-11CE-BFC1-08002BE10318}";
constexpr const char* kMice = "{4D36E96F-E325-11CE-BFC1-08002BE10318}";
constexpr const char* kHeadset = "{11111111-2222-3333-4444-555555555555}";
constexpr const char* kBuds = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
// Both waits are bounded, so a simulated PC that does not answer costs a test at most a few
// seconds. The hung-worker test passes its own, much shorter limits instead.
constexpr BluetoothLimits kQuick{.endpoints = 2s, .lid = 500ms};

// Kind 3 is the Bluetooth radio, and its state comes from the caller. The kind 1 radio before it
// is on in every case, so a reader that took the first radio, or any radio that is on, would fail
// the "off" and "unknown" expectations.
SimRadios bluetooth_radio(std::int32_t state) {
  SimRadios radios;
  radios.devices = {{.kind = 1, .state = 1}, {.kind = 3, .state = state}};
  return radios;
}

// Five endpoints that must become three devices: two share kHeadset and merge, the buds stand
// alone, "unpaired" is dropped, and "no-container" has no container to merge by, so its own id
// keys it. The two headset endpoints each know half: the classic one has the class, the LE one has
// the appearance and the connection.
SimBluetooth headset_and_buds() {
  SimBluetooth bt;
  bt.endpoints = {
      {.id = "classic-headset", .connected = false, .container = kHeadset, .cod_major = 4, .cod_minor = 6},
      {.id = "le-headset", .le = true, .connected = true, .container = kHeadset, .appearance = 0x03C2},
      {.id = "classic-buds", .container = kBuds},
      {.id = "unpaired", .paired = false, .connected = true, .cod_major = 1},
      {.id = "no-container", .connected = true, .cod_major = 2},
  };
  // Nodes add what the endpoints lack, joined by container. In the class of device 0x240418 the
  // major class is bits 8 to 12, giving 4, and the minor class is bits 2 to 7, where 0x18 >> 2
  // gives 6. The first buds node has no vendor id, so the vendor has to come from the _VID& part
  // of its hardware id. The battery readings 80, 60 and 255 must reduce to 60.
  bt.nodes = {
      {.container = kBuds,
       .battery = 80,
       .vendor_id = std::nullopt,
       .class_of_device = 0x240418,
       .hardware_ids = {"BTHENUM\\{0000110b}_VID&0001004C_PID&2002"}},
      {.container = kBuds, .battery = 60},
      {.container = kBuds, .battery = 255},
      {.container = kHeadset, .vendor_id = 0x054C},
  };
  return bt;
}

class BluetoothProbeOnASimPc : public core::testing::SimPcTest {
 protected:
  void SetUp() override { forget_com_mta(); }
  // A probe that gives up on time leaves its worker running. Waiting here keeps that worker from
  // overlapping the next test, and one still running after five seconds fails this test rather
  // than disturbing a later one.
  void TearDown() override { EXPECT_TRUE(base::wait_for_slow_probe_workers(5s)); }
};

TEST_F(BluetoothProbeOnASimPc, EndpointsMergeByContainerWithTheLowestBattery) {
  const platform::Platform pc =
      open_pc(SimPcBuilder().radios(bluetooth_radio(2)).bluetooth(headset_and_buds()));
  // The radio and the device list are read in one call but stand apart in the result: state 2
  // gives "off", and the paired devices are still listed.
  const BluetoothEndpoints got = read_bluetooth_endpoints(*pc.radios, *pc.bluetooth);
  EXPECT_EQ(got.radio, kBluetoothRadioOff);
  ASSERT_EQ(got.devices.size(), 3u) << "the unpaired endpoint is passed over";
  // The headset: classic and LE endpoints of one container, connected through the LE one.
  EXPECT_EQ(got.devices[0], (PairedDevice{.cod_major = 4,
                                          .cod_minor = 6,
                                          .appearance = 0x03C2,
                                          .vendor_id = 0x054C,
                                          .battery_percent = std::nullopt,
                                          .connected = true}));
  // The buds: class from the device node's class of device, vendor from its hardware id.
  EXPECT_EQ(got.devices[1], (PairedDevice{.cod_major = 4,
                                          .cod_minor = 6,
                                          .appearance = std::nullopt,
                                          .vendor_id = 0x004C,
                                          .battery_percent = 60,
                                          .connected = false}));
  // This endpoint has neither a container nor a matching node, so the class it reports itself is
  // all there is to check. It comes last because the devices follow the order in which their first
  // endpoint was seen.
  EXPECT_EQ(got.devices[2].cod_major, 2u) << "keyed by its own id";

  SimBluetooth failing = headset_and_buds();
  // The endpoints could still be read here, yet without the nodes the whole device list is
  // expected empty, not a list with batteries and vendors left out.
  failing.nodes_fail = true;
  const platform::Platform broken = open_pc(SimPcBuilder().radios(bluetooth_radio(1)).bluetooth(failing));
  const BluetoothEndpoints empty = read_bluetooth_endpoints(*broken.radios, *broken.bluetooth);
  EXPECT_EQ(empty.radio, kBluetoothRadioOn) << "the radio is sent all the same";
  EXPECT_TRUE(empty.devices.empty());
}

// Only the radio field is checked, so no case sets up any endpoints. A radio list that cannot be
// read gives the same answer as a PC without a Bluetooth radio, while a Bluetooth radio in state 0
// counts as present but unknown.
TEST_F(BluetoothProbeOnASimPc, RadioStates) {
  struct Case {
    const char* note;
    SimRadios radios;
    std::uint8_t want;
  };
  SimRadios wifi_only;
  wifi_only.devices = {{.kind = 1, .state = 1}};
  SimRadios failing;
  failing.error = 5;
  SimRadios mixed;
  // Two Bluetooth radios, one disabled and one unknown. "Off" would claim more than is known, so
  // the unknown one decides. The order, disabled first, also catches a reader that stops at the
  // first Bluetooth radio.
  mixed.devices = {{.kind = 3, .state = 3}, {.kind = 3, .state = 0}};
  const Case cases[] = {
      {"on", bluetooth_radio(1), kBluetoothRadioOn},
      {"disabled", bluetooth_radio(3), kBluetoothRadioOff},
      {"unknown", bluetooth_radio(0), kBluetoothRadioUnknown},
      {"disabled and unknown", mixed, kBluetoothRadioUnknown},
      {"only Wi-Fi", wifi_only, kBluetoothNoRadio},
      {"the radios cannot be asked", failing, kBluetoothNoRadio},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const platform::Platform pc = open_pc(SimPcBuilder().radios(c.radios));
    EXPECT_EQ(read_bluetooth_endpoints(*pc.radios, *pc.bluetooth).radio, c.want);
  }
}

TEST_F(BluetoothProbeOnASimPc, AHungWorkerIsNoBluetoothAndItsLateAnswerIsDropped) {
  SimPcBuilder builder;
  builder.radios(bluetooth_radio(1)).bluetooth(headset_and_buds());
  const auto sim = open_sim(builder);
  ASSERT_NE(sim, nullptr);
  const platform::Platform pc = platform::sim::make_sim_platform(*sim);
  // The hold must be in place before the probe starts, or the worker could answer within the 50
  // ms. The simulated radio is on and has devices, so kBluetoothNoRadio below can come only from
  // the limit running out.
  auto held = sim->controls()->hold(SimProbe::bluetooth);
  const BluetoothProbe probe = probe_bluetooth(pc, {.endpoints = 50ms, .lid = 100ms});
  EXPECT_EQ(probe.radio, kBluetoothNoRadio);
  EXPECT_TRUE(probe.devices.empty());
  EXPECT_EQ(probe.lid, kNoLid);
  // A timeout looks like missing hardware to the caller: "hardware" is false, and "bluetooth_on"
  // is null rather than false.
  const json result = bluetooth_status_result(probe);
  EXPECT_EQ(result["hardware"], false);
  EXPECT_EQ(result["bluetooth_on"], nullptr);
  // Lets the stuck worker run to its end, which TearDown then waits for. The probe's answer was
  // read above, so whatever the worker brings now comes too late to count.
  held.release();
}

TEST_F(BluetoothProbeOnASimPc, InputDevicesWithTheirAncestors) {
  SimPcBuilder builder;
  // Six nodes give three devices. The root and USB nodes have no input class and serve as parents,
  // and HID\GONE is not present. HID\LOOP names itself as its parent, so a walk up the tree
  // without a limit would not end.
  builder.device(SimDeviceNode{.id = "ROOT\\ACPI_HAL\\0000"})
      .device(SimDeviceNode{.id = "ACPI\\KBD\\0",
                            .container_id = kNull,
                            .setup_class = kKeyboards,
                            .parent = "ROOT\\ACPI_HAL\\0000"})
      .device(SimDeviceNode{.id = "USB\\VID_1&PID_2\\5",
                            .container_id = "{12345678-1234-1234-1234-123456789ABC}"})
      .device(
          SimDeviceNode{.id = "HID\\VID_1&PID_2\\7", .setup_class = kMice, .parent = "USB\\VID_1&PID_2\\5"})
      .device(SimDeviceNode{.id = "HID\\GONE\\1", .setup_class = kMice, .present = false})
      .device(SimDeviceNode{.id = "HID\\LOOP\\1", .setup_class = kMice, .parent = "HID\\LOOP\\1"});
  const platform::Platform pc = open_pc(builder);
  const auto devices = read_input_devices(*pc.devices);
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 3u) << "a device not present is not listed";
  // The ids run from the device itself upwards, nearest parent first. input_summary relies on such
  // chains to tell which bus a device hangs on.
  EXPECT_EQ((*devices)[0], (InputDevice{.ids = {"ACPI\\KBD\\0", "ROOT\\ACPI_HAL\\0000"},
                                        .kind = InputKind::keyboard,
                                        .built_in = true}));
  EXPECT_EQ((*devices)[1], (InputDevice{.ids = {"HID\\VID_1&PID_2\\7", "USB\\VID_1&PID_2\\5"},
                                        .kind = InputKind::pointer,
                                        .built_in = false}));
  // The looping node repeats its own id until the limit stops the walk: 1 + 16 = 17 entries.
  EXPECT_EQ((*devices)[2].ids.size(), 17u) << "itself and at most 16 ancestors";
}

TEST_F(BluetoothProbeOnASimPc, TheLidThroughItsNotification) {
  struct Case {
    const char* note;
    SimPowerSettings settings;
    std::uint8_t want;
  };
  // The last three cases have a lid that is really open, so kLidUnknown shows that a failure at
  // any stage is reported as not knowing and not as a guess. kNoLid is a definite answer and
  // differs from kLidUnknown.
  const Case cases[] = {
      {"open", {.lid = SimLid::open}, kLidOpen},
      {"closed", {.lid = SimLid::closed}, kLidClosed},
      {"no lid", {.lid = SimLid::absent}, kNoLid},
      {"capabilities cannot be read", {.lid = SimLid::open, .capabilities_fail = true}, kLidUnknown},
      {"the registration fails", {.lid = SimLid::open, .register_fails = true}, kLidUnknown},
      {"Windows never reports", {.lid = SimLid::open, .silent = true}, kLidUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    const platform::Platform pc = open_pc(SimPcBuilder().power_settings(c.settings));
    // The silent case has to wait out these 200 ms, since no notification arrives to end the wait
    // earlier.
    EXPECT_EQ(read_lid_state(*pc.power_settings, 200ms), c.want);
  }
}

// Ending a subscription while its callback runs waits for that callback, and none runs after.
TEST_F(BluetoothProbeOnASimPc, EndingASubscriptionWaitsForItsCallback) {
  // The notification repeats every millisecond, so callbacks keep coming for as long as the
  // subscription lives. With a single notification the checks after the reset would pass even if
  // ending it did nothing.
  const platform::Platform pc =
      open_pc(SimPcBuilder().power_settings({.lid = SimLid::closed, .repeat_ms = 1}));
  // Written by the callback and read by the test while both run, hence the atomics. The callback
  // holds its own shared_ptr, so the state stays valid even if a call were to outlive the test
  // body.
  struct State {
    std::atomic<int> inside{0};
    std::atomic<int> calls{0};
    std::atomic<bool> ended{false};
    std::atomic<bool> late{false};
  };
  auto state = std::make_shared<State>();
  auto subscription = pc.power_settings->subscribe(platform::kGuidLidSwitchStateChange,
                                                   [state](std::uint32_t, std::span<const std::uint8_t>) {
                                                     // Set first and cleared last, so "inside" is 1 for
                                                     // the whole run of the callback, including its 20 ms
                                                     // sleep. The sleep makes it very likely that the
                                                     // reset below falls within a call.
                                                     state->inside = 1;
                                                     if (state->ended) state->late = true;
                                                     std::this_thread::sleep_for(20ms);
                                                     ++state->calls;
                                                     state->inside = 0;
                                                   });
  ASSERT_TRUE(subscription.has_value());
  while (state->inside == 0) std::this_thread::sleep_for(1ms);
  // The loop above has seen a callback start. If the reset returned without waiting for it,
  // "inside" would still be 1 at the check that follows.
  subscription->reset();  // the callback is in its sleep now
  // Set only after the reset has returned. A callback that begins from here on sees it and sets
  // "late"; one that was already running has passed that test.
  state->ended = true;
  EXPECT_EQ(state->inside, 0) << "the running callback finished before the subscription ended";
  const int calls = state->calls;
  // Longer than the 20 ms a callback sleeps, so a stray call begun just after the reset would have
  // finished and raised the count by now.
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(state->calls, calls);
  EXPECT_FALSE(state->late);
}

TEST_F(BluetoothProbeOnASimPc, ThePcWithoutBluetoothAndTheLaptop) {
  const platform::Platform bare = open_pc(SimPcBuilder());
  EXPECT_EQ(bluetooth_status_result(probe_bluetooth(bare, kQuick)),
            json::parse(R"({"hardware":false,"bluetooth_on":null,"devices":[],"more_devices":0,
                "keyboard":"unknown","pointer":"unknown","bluetooth_input":false,"safe_to_restart":false})"));

  const auto laptop = open_laptop();
  ASSERT_NE(laptop, nullptr);
  const json result =
      bluetooth_status_result(probe_bluetooth(platform::sim::make_sim_platform(*laptop), kQuick));
  // Bluetooth input is in use here, yet a restart is safe because the built-in keyboard and
  // pointer remain. Connected devices come before the unconnected ones, and an unknown battery is
  // null, not 0.
  EXPECT_EQ(result, json::parse(R"({"hardware":true,"bluetooth_on":true,"more_devices":0,
      "keyboard":"built_in","pointer":"built_in","bluetooth_input":true,"safe_to_restart":true,
      "devices":[
        {"kind":"headphones","maker":"other","connected":true,"battery_percent":45},
        {"kind":"mouse","maker":"other","connected":true,"battery_percent":72},
        {"kind":"headphones","maker":"apple","connected":false,"battery_percent":60},
        {"kind":"keyboard","maker":"other","connected":false,"battery_percent":null}]})"));
}

// The laptop with its lid shut: only the Bluetooth mouse is at hand, so a restart is not safe.
TEST_F(BluetoothProbeOnASimPc, TheLaptopWithItsLidClosed) {
  auto profile =
      platform::sim::load_sim_profile(std::filesystem::path(MENDLY_SOURCE_ROOT) / "sim/profiles/laptop.json");
  ASSERT_TRUE(profile.has_value()) << profile.error().message;
  // The lid is the one thing changed from the laptop profile, so each difference from the open-lid
  // result comes from it: the built-in keyboard and pointer no longer count. The profile's
  // Bluetooth keyboard is not connected, which leaves "none" for the keyboard.
  profile->power_settings.lid = SimLid::closed;
  const platform::Platform pc = open_pc(SimPcBuilder(std::move(*profile)));
  const json result = bluetooth_status_result(probe_bluetooth(pc, kQuick));
  EXPECT_EQ(result["keyboard"], "none");
  EXPECT_EQ(result["pointer"], "bluetooth");
  EXPECT_EQ(result["bluetooth_input"], true);
  EXPECT_EQ(result["safe_to_restart"], false);
}

}  // namespace
}  // namespace mendly::app::functions
