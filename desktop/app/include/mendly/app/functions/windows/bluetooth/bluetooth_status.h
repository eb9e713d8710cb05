#pragma once
// bluetooth.status: whether the PC has Bluetooth and it is on, the paired devices by kind, maker
// family, connection and battery (never by name), and whether restarting Bluetooth would leave a
// keyboard and a pointing device that do not use it.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/platform/bluetooth.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

// One paired device, all endpoints of one container merged.
struct PairedDevice {
  std::optional<std::uint32_t> cod_major;
  std::optional<std::uint32_t> cod_minor;
  std::optional<std::uint32_t> appearance;
  std::optional<std::uint32_t> vendor_id;
  std::optional<std::uint32_t> battery_percent;
  bool connected = false;
  friend bool operator==(const PairedDevice&, const PairedDevice&) = default;
};

enum class InputKind : std::uint8_t { keyboard, pointer };

struct InputDevice {
  std::vector<std::string> ids;  // its own instance id, then up to 16 ancestors, nearest first
  InputKind kind = InputKind::keyboard;
  bool built_in = false;  // in the null container: part of the PC itself
  friend bool operator==(const InputDevice&, const InputDevice&) = default;
};

// The radio: 0 a Bluetooth radio is on, 1 all are off or disabled, 2 unknown, 255 none (or the
// radios cannot be asked).
inline constexpr std::uint8_t kBluetoothRadioOn = 0;
inline constexpr std::uint8_t kBluetoothRadioOff = 1;
inline constexpr std::uint8_t kBluetoothRadioUnknown = 2;
inline constexpr std::uint8_t kBluetoothNoRadio = 255;
// The lid: 0 open, 1 closed, 2 no lid, 3 unknown.
inline constexpr std::uint8_t kLidOpen = 0;
inline constexpr std::uint8_t kLidClosed = 1;
inline constexpr std::uint8_t kNoLid = 2;
inline constexpr std::uint8_t kLidUnknown = 3;

struct BluetoothProbe {
  std::vector<PairedDevice> devices;
  std::optional<std::vector<InputDevice>> input_devices;  // none: a device class cannot be listed
  std::uint8_t radio = kBluetoothNoRadio;
  std::uint8_t lid = kLidUnknown;
};

struct InputSummary {
  std::string_view keyboard;  // built_in, wired, bluetooth, none or unknown
  std::string_view pointer;
  bool bluetooth_input = false;
  bool safe_to_restart = false;
  friend bool operator==(const InputSummary&, const InputSummary&) = default;
};

// What the endpoint worker sends.
struct BluetoothEndpoints {
  std::uint8_t radio = kBluetoothNoRadio;
  std::vector<PairedDevice> devices;
};

struct BluetoothLimits {
  std::chrono::milliseconds endpoints{12000};
  std::chrono::milliseconds lid{1000};
};

// The Windows Runtime's typed-value rule: a number only from an unsigned 8-, 16- or 32-bit value
// or a signed 16- or 32-bit one that is not negative; a flag only from a Boolean.
[[nodiscard]] std::optional<std::uint32_t> winrt_number(const platform::DevicePropertyValue& value);
[[nodiscard]] std::optional<bool> winrt_flag(const platform::DevicePropertyValue& value);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
[[nodiscard]] std::string braced_guid(const platform::WinRtGuid& guid);

[[nodiscard]] std::string_view bluetooth_kind(const PairedDevice& device);
[[nodiscard]] std::optional<std::uint32_t> bluetooth_vendor_id(const std::vector<std::string>& hardware_ids);
[[nodiscard]] InputSummary input_summary(const std::optional<std::vector<InputDevice>>& input_devices,
                                         std::uint8_t lid);
[[nodiscard]] nlohmann::json bluetooth_status_result(const BluetoothProbe& probe);

// The endpoint worker's body: the radios' state and the paired devices merged by container.
[[nodiscard]] BluetoothEndpoints read_bluetooth_endpoints(const platform::Radios& radios,
                                                          const platform::Bluetooth& bluetooth);
// The present keyboards, then pointing devices, with their ancestors; none when a class cannot be listed.
[[nodiscard]] std::optional<std::vector<InputDevice>> read_input_devices(const platform::Devices& devices);
// The lid's state as the power manager reports it after registering, within `limit`.
[[nodiscard]] std::uint8_t read_lid_state(const platform::PowerSettings& power,
                                          std::chrono::milliseconds limit);

[[nodiscard]] BluetoothProbe probe_bluetooth(const platform::Platform& windows, BluetoothLimits limits = {});

}  // namespace mendly::app::functions
