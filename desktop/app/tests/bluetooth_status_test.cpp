// bluetooth.status from hand-made probes: device kinds, vendor ids, the typed-value rule, the
// input summary and the result's order and caps.
#include <gtest/gtest.h>

#include "mendly/app/functions/windows/bluetooth/bluetooth_status.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using platform::DevicePropertyValue;

// The major class picks a group and the minor class refines it. The appearance is asked when the
// class gives no kind, as for the microphone (4, 4), or when there is no class. A missing minor is
// not the same as an unlisted one: audio/video without a minor is already a "speaker".
TEST(BluetoothKind, ClassOfDeviceFirstThenAppearance) {
  struct Case {
    const char* note;
    PairedDevice device;
    std::string_view want;
  };
  // Peripheral minors are bit fields: 0x10 is a keyboard, 0x20 a mouse, and 0x30 has both bits,
  // where the keyboard wins. An appearance holds its category above the low six bits: 0x03C2 is 15
  // * 64 + 2, category 15 and subcategory 2, a mouse. The accepted range is 64 to 2687, categories
  // 1 to 41, so 63 (category 0) and 2688 (42 * 64) both fall outside.
  const Case cases[] = {
      {"computer", {.cod_major = 1}, "computer"},
      {"phone", {.cod_major = 2, .cod_minor = 3}, "phone"},
      {"audio/video without a minor is a speaker", {.cod_major = 4}, "speaker"},
      {"loudspeaker", {.cod_major = 4, .cod_minor = 5}, "speaker"},
      {"headphones", {.cod_major = 4, .cod_minor = 6}, "headphones"},
      {"hands-free", {.cod_major = 4, .cod_minor = 2}, "headphones"},
      {"audio/video game toy", {.cod_major = 4, .cod_minor = 18}, "game_controller"},
      {"peripheral keyboard", {.cod_major = 5, .cod_minor = 0x10}, "keyboard"},
      {"peripheral combo", {.cod_major = 5, .cod_minor = 0x30}, "keyboard"},
      {"peripheral mouse", {.cod_major = 5, .cod_minor = 0x20}, "mouse"},
      {"peripheral gamepad", {.cod_major = 5, .cod_minor = 0x02}, "game_controller"},
      {"peripheral remote", {.cod_major = 5, .cod_minor = 0x03}, "other"},
      {"wrist watch", {.cod_major = 7, .cod_minor = 1}, "watch"},
      {"toy controller", {.cod_major = 8, .cod_minor = 4}, "game_controller"},
      {"a microphone falls back to the appearance",
       {.cod_major = 4, .cod_minor = 4, .appearance = 0x03C2},
       "mouse"},
      {"imaging with no appearance", {.cod_major = 3}, "other"},
      {"HID subcategory 5 is nothing listed", {.appearance = 0x03C5}, "other"},
      {"appearance keyboard", {.appearance = 0x03C1}, "keyboard"},
      {"appearance trackpad", {.appearance = 0x03C9}, "trackpad"},
      {"appearance headphones", {.appearance = 37 << 6}, "headphones"},
      {"appearance hearing aid", {.appearance = 41 << 6 | 1}, "hearing_aid"},
      {"appearance 63 is below the range", {.appearance = 63}, "other"},
      {"appearance 2688 is past the range", {.appearance = 2688}, "other"},
      {"nothing known", {}, "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(bluetooth_kind(c.device), c.want);
  }
}

// The vendor is the last four hex digits after _VID&; the digits before them are a prefix of four
// or two. 0001004C gives 0x004C and 02046d gives 0x046D, and the case of the marker does not
// matter. Five digits fit neither form, so 1004C gives nothing rather than a cut number. An id
// without the marker is passed over, and the first one that yields a vendor ends the search.
TEST(BluetoothVendorId, SixOrEightDigitsAfterVid) {
  struct Case {
    const char* note;
    std::vector<std::string> ids;
    std::optional<std::uint32_t> want;
  };
  const Case cases[] = {
      {"eight digits", {"BTHENUM\\{0000111e-0000-1000-8000-00805f9b34fb}_VID&0001004C_PID&200E"}, 0x004C},
      {"six digits in lower case", {"bthle\\dev_vid&02046d_pid&b034"}, 0x046D},
      {"five digits are none", {"BTHENUM\\X_VID&1004C_PID&1"}, std::nullopt},
      {"the first id that gives one decides", {"BTHENUM\\NONE", "A_VID&000105AC", "B_VID&0001004C"}, 0x05AC},
      {"no ids", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(bluetooth_vendor_id(c.ids), c.want);
  }
}

// The stored type counts, not just the value. There is no conversion between numbers, flags and
// text: the string "5" is no number, true is not 1, and a byte of 1 is not a flag.
TEST(WinRtValues, OnlyTheTypesTheRuleNames) {
  EXPECT_EQ(winrt_number(DevicePropertyValue{std::uint8_t{7}}), 7u);
  EXPECT_EQ(winrt_number(DevicePropertyValue{std::uint16_t{900}}), 900u);
  EXPECT_EQ(winrt_number(DevicePropertyValue{std::uint32_t{70000}}), 70000u);
  EXPECT_EQ(winrt_number(DevicePropertyValue{std::int16_t{5}}), 5u);
  // A negative number has no unsigned form here. Wrapping it would give 4294967295, so the result
  // is empty instead.
  EXPECT_EQ(winrt_number(DevicePropertyValue{std::int32_t{-1}}), std::nullopt);
  // Refused for its type: the value 1 would fit in the result without loss.
  EXPECT_EQ(winrt_number(DevicePropertyValue{std::uint64_t{1}}), std::nullopt);
  EXPECT_EQ(winrt_number(DevicePropertyValue{std::string("5")}), std::nullopt);
  EXPECT_EQ(winrt_number(DevicePropertyValue{true}), std::nullopt);
  EXPECT_EQ(winrt_flag(DevicePropertyValue{true}), true);
  EXPECT_EQ(winrt_flag(DevicePropertyValue{std::uint8_t{1}}), std::nullopt);
  // Letters are upper case. The last eight bytes split in two: 8A 61 makes the fourth group, and
  // the other six make the fifth.
  EXPECT_EQ(braced_guid({0x7C2E5A10, 0x3B9D, 0x4F0E, {0x8A, 0x61, 0x52, 0xC0, 0xD9, 0xE3, 0xF4, 0xA1}}),
            "{7C2E5A10-3B9D-4F0E-8A61-52C0D9E3F4A1}");
}

// The ids must be given as read_input_devices returns them: the device's own first, then its
// ancestors from the nearest up.
InputDevice keyboard(std::vector<std::string> ids, bool built_in = false) {
  return {.ids = std::move(ids), .kind = InputKind::keyboard, .built_in = built_in};
}
InputDevice pointer(std::vector<std::string> ids, bool built_in = false) {
  return {.ids = std::move(ids), .kind = InputKind::pointer, .built_in = built_in};
}

// The expected values read keyboard, pointer, whether Bluetooth input is in use, and whether a
// restart is safe. In these cases a restart is unsafe when the keyboard or the pointer comes down
// to Bluetooth, or when no devices are known.
TEST(InputSummary, TellsWhatRemainsWithoutBluetooth) {
  const InputDevice built_in_keyboard = keyboard({"ACPI\\MSFT0001\\1", "ACPI\\PNP0C09\\0"}, true);
  const InputDevice touchpad = pointer({"HID\\ELAN0712&COL01\\5", "ACPI\\ELAN0712\\4"}, true);
  // Bluetooth and USB devices alike have an id of their own that begins with HID\, so that prefix
  // does not tell them apart. The bus shows in the ancestors: BTHENUM for classic, BTHLE for low
  // energy, USB for wired.
  const InputDevice bt_keyboard =
      keyboard({"HID\\{00001124}_VID&0002046D&COL01\\9", "BTHENUM\\{00001124}\\8"});
  const InputDevice bt_mouse =
      pointer({"HID\\{00001812}&COL01\\9", "BTHLEDevice\\{00001812}\\8", "BTHLE\\DEV\\7"});
  // The third id is the physical keyboard above its interfaces. The pointing device below ends in
  // the same id in lower case, so the two can be recognised as one piece of hardware only if case
  // is ignored.
  const InputDevice usb_keyboard = keyboard(
      {"HID\\VID_046D&PID_C31C&MI_00\\7", "USB\\VID_046D&PID_C31C&MI_00\\6", "USB\\VID_046D&PID_C31C\\5"});
  // The same keyboard's second interface offers a pointing collection.
  const InputDevice usb_keyboard_pointer =
      pointer({"HID\\VID_046D&PID_C31C&MI_01&COL01\\7", "USB\\VID_046D&PID_C31C&MI_01\\6",
               "usb\\vid_046d&pid_c31c\\5"});
  // Shares no ancestor with the keyboard, so unlike the keyboard's own pointing collection it
  // counts as a wired mouse.
  const InputDevice usb_mouse = pointer({"HID\\VID_1BCF&PID_0005\\7", "USB\\VID_1BCF&PID_0005\\6"});
  using List = std::vector<InputDevice>;
  struct Case {
    const char* note;
    std::optional<List> devices;
    std::uint8_t lid;
    InputSummary want;
  };
  // A missing list and an empty one both mean "unknown", which is not the same as "none". With an
  // unknown lid the built-in devices do not count, so both answers are "none", yet a restart is
  // safe because no Bluetooth input would be lost by it.
  const Case cases[] = {
      {"no list", std::nullopt, kLidOpen, {"unknown", "unknown", false, false}},
      {"an empty list", List{}, kLidOpen, {"unknown", "unknown", false, false}},
      {"lid closed, Bluetooth keyboard and mouse",
       List{built_in_keyboard, touchpad, bt_keyboard, bt_mouse},
       kLidClosed,
       {"bluetooth", "bluetooth", true, false}},
      {"the same with the lid open",
       List{built_in_keyboard, touchpad, bt_keyboard, bt_mouse},
       kLidOpen,
       {"built_in", "built_in", true, true}},
      {"an unknown lid leaves the built-in devices uncounted",
       List{built_in_keyboard, touchpad},
       kLidUnknown,
       {"none", "none", false, true}},
      {"a USB keyboard's pointing collection is not a mouse",
       List{usb_keyboard, usb_keyboard_pointer, bt_mouse},
       kNoLid,
       {"wired", "bluetooth", true, false}},
      {"a desktop with a USB keyboard and mouse",
       List{usb_keyboard, usb_mouse},
       kNoLid,
       {"wired", "wired", false, true}},
      {"wired beats Bluetooth",
       List{usb_keyboard, bt_keyboard, usb_mouse},
       kNoLid,
       {"wired", "wired", true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(input_summary(c.devices, c.lid), c.want);
  }
}

TEST(BluetoothResult, ConnectedFirstEightAtMostAndNoRadio) {
  BluetoothProbe probe;
  probe.radio = kBluetoothRadioOff;
  // The battery level doubles as a serial number from 0 to 9, so the checks can tell where each
  // device went. Devices 3 and 9 are connected, and device 9 alone has the vendor id that yields
  // "apple".
  for (std::uint32_t i = 0; i < 10; ++i) {
    probe.devices.push_back({.cod_major = 4,
                             .cod_minor = 6,
                             .vendor_id = i == 9 ? 0x05ACU : 0x1234U,
                             .battery_percent = i,
                             .connected = i == 3 || i == 9});
  }
  const json result = bluetooth_status_result(probe);
  EXPECT_EQ(result["hardware"], true);
  EXPECT_EQ(result["bluetooth_on"], false);
  // The order becomes 3, 9, 0, 1, 2, 4, 5, 6, and then 7 and 8 are cut. Device 9 would be lost if
  // the list were cut to eight before the connected ones moved up.
  EXPECT_EQ(result["more_devices"], 2);
  ASSERT_EQ(result["devices"].size(), 8u);
  EXPECT_EQ(result["devices"][0],
            json::parse(R"({"kind":"headphones","maker":"other","connected":true,"battery_percent":3})"));
  EXPECT_EQ(result["devices"][1],
            json::parse(R"({"kind":"headphones","maker":"apple","connected":true,"battery_percent":9})"));
  EXPECT_EQ(result["devices"][2]["battery_percent"], 0) << "the others keep the worker's order";
  EXPECT_EQ(result["devices"][7]["battery_percent"], 6);

  // A default probe stands for a PC where nothing was found. Its result still has every key, with
  // null or "unknown" where there is no answer.
  const json none = bluetooth_status_result(BluetoothProbe{});
  EXPECT_EQ(none, json::parse(R"({"hardware":false,"bluetooth_on":null,"devices":[],"more_devices":0,
      "keyboard":"unknown","pointer":"unknown","bluetooth_input":false,"safe_to_restart":false})"));
  probe.radio = kBluetoothRadioUnknown;
  // A device with no class, appearance or battery is still listed, as "other" and with a null
  // battery, which a caller can tell from a flat one at 0.
  probe.devices = {{.connected = false}};
  const json unknown = bluetooth_status_result(probe);
  EXPECT_EQ(unknown["bluetooth_on"], nullptr);
  EXPECT_EQ(unknown["devices"][0]["battery_percent"], nullptr);
  EXPECT_EQ(unknown["devices"][0]["kind"], "other");
}

}  // namespace
}  // namespace mendly::app::functions
