#pragma once
// Bluetooth: the Windows Runtime's device enumeration as the Bluetooth tools use it: the paired
// classic and LE devices' association endpoints and the device nodes of their containers, as raw
// typed property values. Which value types count, merging endpoints by container and every time
// limit are the caller's.
//
// What callers rely on:
// - classic_selector(paired) is BluetoothDevice::GetDeviceSelectorFromPairingState(paired) and
//   le_selector(paired) BluetoothLEDevice::GetDeviceSelectorFromPairingState(paired): the AQS
//   filter texts.
// - find_all(filter, properties, kind) is DeviceInformation::FindAllAsync(filter, properties,
//   kind), waited for to its end: each device's id and the asked-for properties it has, each with
//   the value's own type (a property Windows gives no value for is not in the list), in Windows'
//   order; or the failure of the call (a filter Windows cannot read included). The queries can
//   stall: callers make them on a worker.
//
// Windows Runtime backend: Windows.Devices.Bluetooth.BluetoothDevice,
// Windows.Devices.Bluetooth.BluetoothLEDevice, Windows.Devices.Enumeration.DeviceInformation
// (FindAllAsync, Id, Properties).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

struct WinRtGuid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0, data3 = 0;
  std::array<std::uint8_t, 8> data4{};
  friend bool operator==(const WinRtGuid&, const WinRtGuid&) = default;
};

// A property value with its Windows Runtime type; monostate for a type not listed here.
using DevicePropertyValue =
    std::variant<std::monostate, std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, std::int16_t,
                 std::int32_t, std::int64_t, bool, WinRtGuid, std::string, std::vector<std::string>>;

struct DeviceInformationEntry {
  std::string id;
  std::vector<std::pair<std::string, DevicePropertyValue>> properties;
};

// Windows.Devices.Enumeration.DeviceInformationKind.
enum class DeviceInformationKind : std::int32_t { device = 3, association_endpoint = 5 };

class Bluetooth {
 public:
  virtual ~Bluetooth() = default;
  [[nodiscard]] virtual OsResult<std::string> classic_selector(bool paired) const = 0;
  [[nodiscard]] virtual OsResult<std::string> le_selector(bool paired) const = 0;
  [[nodiscard]] virtual OsResult<std::vector<DeviceInformationEntry>> find_all(
      std::string_view filter, std::span<const std::string_view> properties,
      DeviceInformationKind kind) const = 0;
};

}  // namespace mendly::platform
