// bluetooth.status from a probe: the device kinds and maker families, the input summary and the
// result object. Pure computation; the probe is in bluetooth_probe.cpp.
#include "mendly/app/functions/windows/bluetooth/bluetooth_status.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

namespace text = base::text;

constexpr std::size_t kBluetoothDevicesShown = 8;

// The part of an instance id before its first backslash, in ASCII upper case.
std::string id_enumerator(std::string_view id) {
  // An id without a backslash is returned whole, since substr accepts npos as a length.
  return text::ascii_uppercase(id.substr(0, id.find('\\')));
}

// The ids include the ancestors, so a HID device counts as Bluetooth if a node above it has an
// enumerator such as BTHENUM or BTHLE.
bool has_bluetooth_id(const InputDevice& device) {
  return std::ranges::any_of(device.ids,
                             [](const std::string& id) { return id_enumerator(id).starts_with("BTH"); });
}

// The USB device of an input device: its first USB id that is not one interface (&MI_) of a
// composite device, else its first USB id; in ASCII upper case.
std::optional<std::string> usb_device(const InputDevice& device) {
  std::optional<std::string> first;
  for (const std::string& id : device.ids) {
    // Ids of other enumerators, such as HID, are passed over. For USB\VID_1234&PID_5678&MI_01 the
    // search goes on to the parent USB\VID_1234&PID_5678, so the keyboard and mouse interfaces of
    // one device yield the same text.
    if (id_enumerator(id) != "USB") continue;
    std::string upper = text::ascii_uppercase(id);
    if (upper.find("&MI_") == std::string::npos) return upper;
    if (!first) first = std::move(upper);
  }
  return first;
}

std::string_view strongest_word(const std::vector<std::string_view>& words) {
  // The order of this list is the ranking: a built-in device hides a wired one, and both hide
  // Bluetooth.
  for (std::string_view want : {"built_in", "wired", "bluetooth"})
    if (std::ranges::find(words, want) != words.end()) return want;
  return "none";
}

bool is_hex_digit(char c) {
  // isxdigit is undefined for negative values other than EOF, which a plain char can hold, hence
  // the cast.
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

// Accepts the integer types that fit 32 unsigned bits. Negative numbers and other types give an
// empty result instead of a wrapped value.
std::optional<std::uint32_t> winrt_number(const platform::DevicePropertyValue& value) {
  if (const auto* v = std::get_if<std::uint8_t>(&value)) return *v;
  if (const auto* v = std::get_if<std::uint16_t>(&value)) return *v;
  if (const auto* v = std::get_if<std::uint32_t>(&value)) return *v;
  if (const auto* v = std::get_if<std::int16_t>(&value); v != nullptr && *v >= 0)
    return static_cast<std::uint32_t>(*v);
  if (const auto* v = std::get_if<std::int32_t>(&value); v != nullptr && *v >= 0)
    return static_cast<std::uint32_t>(*v);
  return std::nullopt;
}

std::optional<bool> winrt_flag(const platform::DevicePropertyValue& value) {
  if (const auto* v = std::get_if<bool>(&value)) return *v;
  return std::nullopt;
}

std::string braced_guid(const platform::WinRtGuid& g) {
  // In the format string a doubled brace prints one. The leading brace is also how
  // read_device_nodes tells container keys from endpoint ids.
  return fmt::format("{{{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}}}", g.data1,
                     g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5],
                     g.data4[6], g.data4[7]);
}

// The class of device is tried first. If it yields no kind, control falls out of the switch to the
// low-energy appearance, and then to "other".
std::string_view bluetooth_kind(const PairedDevice& device) {
  if (device.cod_major) {
    // A missing minor counts as 0, so an audio device with just a major class is a "speaker".
    const std::uint32_t minor = device.cod_minor.value_or(0);
    switch (*device.cod_major) {
      case 1:
        return "computer";
      case 2:
        return "phone";
      case 4:
        switch (minor) {
          case 0:
          case 5:
          case 7:
          case 8:
          case 10:
          case 15:
            return "speaker";
          case 1:
          case 2:
          case 6:
            return "headphones";
          case 18:
            return "game_controller";
          default:
            break;
        }
        break;
      case 5: {
        // The upper two of the six bits tell keyboard (1), pointer (2) or both (3); a combination
        // counts as a keyboard. Minor 0x10 gives "keyboard" and 0x20 "mouse". With neither set,
        // the lower four bits are checked for a controller.
        const std::uint32_t kind = (minor >> 4) & 0x3;
        if (kind == 1 || kind == 3) return "keyboard";
        if (kind == 2) return "mouse";
        if ((minor & 0xF) == 1 || (minor & 0xF) == 2) return "game_controller";
        break;
      }
      case 7:
        if (minor == 1) return "watch";
        break;
      case 8:
        if (minor == 4) return "game_controller";
        break;
      default:
        break;
    }
  }
  // The bits above the lowest six are the category, so this range spans categories 1 to 41. 961 is
  // 15 * 64 + 1: category 15, subtype 1, a keyboard.
  if (device.appearance && *device.appearance >= 64 && *device.appearance <= 2687) {
    switch (*device.appearance >> 6) {
      case 1:
        return "phone";
      case 2:
        return "computer";
      case 3:
        return "watch";
      case 33:
        return "speaker";
      case 37:
        return "headphones";
      case 41:
        return "hearing_aid";
      case 15:
        switch (*device.appearance & 0x3F) {
          case 1:
            return "keyboard";
          case 2:
            return "mouse";
          case 3:
          case 4:
            return "game_controller";
          case 9:
            return "trackpad";
          default:
            break;
        }
        break;
      default:
        break;
    }
  }
  return "other";
}

// Finds the vendor in the first id with a well-formed number: in ..._VID&00011234_PID&... the
// eight digits end at the underscore and the last four give 0x1234. The digits before them are
// ignored.
std::optional<std::uint32_t> bluetooth_vendor_id(const std::vector<std::string>& hardware_ids) {
  constexpr std::string_view kVid = "_VID&";
  for (const std::string& id : hardware_ids) {
    const std::string upper = text::ascii_uppercase(id);
    const auto at = upper.find(kVid);
    if (at == std::string::npos) continue;
    const std::size_t start = at + kVid.size();
    std::size_t end = start;
    while (end < upper.size() && is_hex_digit(upper[end])) ++end;
    const std::size_t length = end - start;
    // Another length moves on to the next id. The check also ensures that four digits exist for
    // the substr and that stoul gets valid input.
    if (length != 6 && length != 8) continue;
    return static_cast<std::uint32_t>(std::stoul(upper.substr(end - 4, 4), nullptr, 16));
  }
  return std::nullopt;
}

// Works in two passes: the first collects the USB devices of the keyboards, the second gives each
// device a word. They cannot be merged, as a pointer may be listed before its keyboard.
InputSummary input_summary(const std::optional<std::vector<InputDevice>>& input_devices, std::uint8_t lid) {
  // With no input devices known, a restart is not reported as safe.
  if (!input_devices || input_devices->empty()) return {"unknown", "unknown", false, false};
  std::vector<std::string> keyboard_usb;
  for (const InputDevice& d : *input_devices) {
    if (d.kind != InputKind::keyboard || has_bluetooth_id(d)) continue;
    if (auto usb = usb_device(d)) keyboard_usb.push_back(std::move(*usb));
  }
  std::vector<std::string_view> keyboard_words;
  std::vector<std::string_view> pointer_words;
  for (const InputDevice& d : *input_devices) {
    auto& words = d.kind == InputKind::keyboard ? keyboard_words : pointer_words;
    // Bluetooth is tested first, so a device below a Bluetooth node does not count as built in or
    // wired.
    if (has_bluetooth_id(d)) {
      words.push_back("bluetooth");
    } else if (d.built_in) {
      // A built-in device adds a word just when the lid is known to be open. With the lid closed,
      // unknown or absent it is left out, and the summary may say "none".
      if (lid == kLidOpen) words.push_back("built_in");
    } else if (d.kind == InputKind::keyboard) {
      words.push_back("wired");
    } else {
      // A keyboard's own pointing collection is not a mouse of its own.
      const auto usb = usb_device(d);
      // A pointer without a USB id cannot be matched to a keyboard and counts as wired.
      if (!usb || std::ranges::find(keyboard_usb, *usb) == keyboard_usb.end()) words.push_back("wired");
    }
  }
  InputSummary summary{strongest_word(keyboard_words), strongest_word(pointer_words), false, false};
  // The lists are searched as well because the strongest word hides the weaker ones: a wired and a
  // Bluetooth mouse give "wired", yet Bluetooth input is in use.
  summary.bluetooth_input = summary.keyboard == "bluetooth" || summary.pointer == "bluetooth" ||
                            std::ranges::find(keyboard_words, "bluetooth") != keyboard_words.end() ||
                            std::ranges::find(pointer_words, "bluetooth") != pointer_words.end();
  const auto local = [](std::string_view word) { return word == "built_in" || word == "wired"; };
  // With Bluetooth input in use, both keyboard and pointer need a local device: a wired keyboard
  // with just a Bluetooth mouse gives false. Without Bluetooth input the result is true, even if a
  // word is "none".
  summary.safe_to_restart = !summary.bluetooth_input || (local(summary.keyboard) && local(summary.pointer));
  return summary;
}

nlohmann::json bluetooth_status_result(const BluetoothProbe& probe) {
  std::vector<PairedDevice> ordered = probe.devices;
  // Connected devices move to the front so that the cut to eight drops unconnected ones first;
  // being stable, the sort keeps the probe's order within both groups.
  std::ranges::stable_sort(
      ordered, [](const PairedDevice& a, const PairedDevice& b) { return a.connected && !b.connected; });
  nlohmann::json devices = nlohmann::json::array();
  for (std::size_t i = 0; i < ordered.size() && i < kBluetoothDevicesShown; ++i) {
    const PairedDevice& d = ordered[i];
    // An empty vendor id equals neither number, so an unknown maker is shown as "other".
    const bool apple = d.vendor_id == 0x004CU || d.vendor_id == 0x05ACU;
    devices.push_back({
        {"kind", bluetooth_kind(d)},
        {"maker", apple ? "apple" : "other"},
        {"connected", d.connected},
        {"battery_percent", d.battery_percent ? nlohmann::json(*d.battery_percent) : nlohmann::json(nullptr)},
    });
  }
  const InputSummary summary = input_summary(probe.input_devices, probe.lid);
  nlohmann::json result = nlohmann::json::object();
  result["hardware"] = probe.radio != kBluetoothNoRadio;
  // Null covers both an unknown state and a missing radio; "hardware" tells the two apart.
  result["bluetooth_on"] = probe.radio == kBluetoothRadioOn    ? nlohmann::json(true)
                           : probe.radio == kBluetoothRadioOff ? nlohmann::json(false)
                                                               : nlohmann::json(nullptr);
  result["devices"] = std::move(devices);
  // Eleven devices give 3. The comparison keeps the unsigned subtraction from wrapping when there
  // are fewer than eight.
  result["more_devices"] =
      ordered.size() > kBluetoothDevicesShown ? ordered.size() - kBluetoothDevicesShown : 0;
  result["keyboard"] = summary.keyboard;
  result["pointer"] = summary.pointer;
  result["bluetooth_input"] = summary.bluetooth_input;
  result["safe_to_restart"] = summary.safe_to_restart;
  return result;
}

}  // namespace mendly::app::functions
