#pragma once
// Power: Windows' power status and the battery devices. Raw answers only: which values count,
// the walk's limits and the reading of the answer bytes are the caller's.
//
// What callers rely on:
// - power_status() is GetSystemPowerStatus: the SYSTEM_POWER_STATUS fields as Windows gives them
//   (255 and 0xFFFFFFFF where it does not know), or the call's error.
// - battery_interfaces() is SetupDiGetClassDevsW(GUID_DEVCLASS_BATTERY interface class
//   {72631E54-78A4-11D0-BCF7-00AA00B7B32A}, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE); the list is
//   released with the object (SetupDiDestroyDeviceInfoList). interface_at(i) is
//   SetupDiEnumDeviceInterfaces for index i (no_more when that fails) and
//   SetupDiGetDeviceInterfaceDetailW (unreadable when the size asked is not above 7 or the
//   detail cannot be read), giving the device path up to its first NUL.
// - open_battery() is CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
//   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL); the handle closes with the object. Its controls answer
//   the bytes Windows returned (at most `answer_size`): IOCTL_BATTERY_QUERY_TAG (0x294040),
//   IOCTL_BATTERY_QUERY_INFORMATION (0x294044) and IOCTL_BATTERY_QUERY_STATUS (0x29404C), their
//   input built from the arguments in Windows' layout.
// - execution_state() is CallNtPowerInformation(SystemExecutionState (16), no input, a 4-byte
//   output): the EXECUTION_STATE flags that hold the PC or its screen awake, or the call's failure.
// - lcd_brightness() is CreateFileW("\\.\LCD", 0 access, FILE_SHARE_READ | FILE_SHARE_WRITE,
//   OPEN_EXISTING, 0 attributes) and IOCTL_VIDEO_QUERY_DISPLAY_BRIGHTNESS (0x230498) with no input
//   and an answer of at most `answer_size` bytes, then CloseHandle: the bytes the driver returned
//   (display policy, AC level, DC level). A PC without a built-in panel fails the open (2) and
//   sends no control.
// - The battery walk, the controls and the panel's driver may take long: callers read them on a
//   worker thread.
// - A backend without execution_state or lcd_brightness gives 120 for them.
//
// Win32 backend: GetSystemPowerStatus, SetupDiGetClassDevsW + SetupDiEnumDeviceInterfaces +
// SetupDiGetDeviceInterfaceDetailW + SetupDiDestroyDeviceInfoList, CreateFileW + DeviceIoControl
// + CloseHandle, CallNtPowerInformation.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

// SYSTEM_POWER_STATUS, its fields in their order.
struct SystemPowerStatus {
  std::uint8_t ac_line_status = 255;  // 0 offline, 1 online, 255 unknown
  std::uint8_t battery_flag = 255;    // 1 high, 2 low, 4 critical, 8 charging, 128 no battery, 255 unknown
  std::uint8_t battery_life_percent = 255;            // 0 to 100, 255 unknown
  std::uint8_t system_status_flag = 0;                // 1 battery saver on
  std::uint32_t battery_life_time = 0xFFFFFFFF;       // seconds, 0xFFFFFFFF unknown
  std::uint32_t battery_full_life_time = 0xFFFFFFFF;  // seconds, 0xFFFFFFFF unknown
  friend bool operator==(const SystemPowerStatus&, const SystemPowerStatus&) = default;
};

// EXECUTION_STATE flags.
namespace execution_flag {
inline constexpr std::uint32_t system_required = 0x1;      // ES_SYSTEM_REQUIRED
inline constexpr std::uint32_t display_required = 0x2;     // ES_DISPLAY_REQUIRED
inline constexpr std::uint32_t away_mode_required = 0x40;  // ES_AWAYMODE_REQUIRED
}  // namespace execution_flag

// BATTERY_QUERY_INFORMATION_LEVEL values the program asks for.
namespace battery_level {
inline constexpr std::uint32_t information = 0;     // BatteryInformation: BATTERY_INFORMATION, 36 bytes
inline constexpr std::uint32_t temperature = 2;     // BatteryTemperature: tenths of a kelvin, 4 bytes
inline constexpr std::uint32_t estimated_time = 3;  // BatteryEstimatedTime: seconds, 4 bytes
}  // namespace battery_level

enum class InterfaceMiss { no_more, unreadable };

class BatteryInterfaces {
 public:
  virtual ~BatteryInterfaces() = default;
  [[nodiscard]] virtual std::expected<std::string, InterfaceMiss> interface_at(std::uint32_t index) const = 0;
};

class BatteryDevice {
 public:
  virtual ~BatteryDevice() = default;
  // IOCTL_BATTERY_QUERY_TAG with the 32-bit wait time in milliseconds.
  [[nodiscard]] virtual OsResult<std::vector<std::uint8_t>> query_tag(std::uint32_t wait_ms,
                                                                      std::size_t answer_size) const = 0;
  // IOCTL_BATTERY_QUERY_INFORMATION with BATTERY_QUERY_INFORMATION {tag, level, at_rate}.
  [[nodiscard]] virtual OsResult<std::vector<std::uint8_t>> query_information(
      std::uint32_t tag, std::uint32_t level, std::int32_t at_rate, std::size_t answer_size) const = 0;
  // IOCTL_BATTERY_QUERY_STATUS with BATTERY_WAIT_STATUS {tag, timeout, power state, low and high
  // capacity}.
  [[nodiscard]] virtual OsResult<std::vector<std::uint8_t>> query_status(
      std::uint32_t tag, std::uint32_t timeout_ms, std::uint32_t power_state, std::uint32_t low_capacity,
      std::uint32_t high_capacity, std::size_t answer_size) const = 0;
};

class Power {
 public:
  virtual ~Power() = default;

  [[nodiscard]] virtual OsResult<SystemPowerStatus> power_status() const = 0;
  [[nodiscard]] virtual OsResult<std::unique_ptr<BatteryInterfaces>> battery_interfaces() const = 0;
  [[nodiscard]] virtual OsResult<std::unique_ptr<BatteryDevice>> open_battery(
      std::string_view path) const = 0;
  [[nodiscard]] virtual OsResult<std::uint32_t> execution_state() const;
  [[nodiscard]] virtual OsResult<std::vector<std::uint8_t>> lcd_brightness(std::size_t answer_size) const;
};

}  // namespace mendly::platform
