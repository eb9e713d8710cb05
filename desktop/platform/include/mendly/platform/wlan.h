#pragma once
// Wlan: the native Wi-Fi client of Windows. Raw answers only: the order of interfaces and what a
// query's bytes mean is the caller's.
//
// What callers rely on:
// - open(client_version) is WlanOpenHandle: the client handle, closed (WlanCloseHandle) when the
//   object goes; 1062 (ERROR_SERVICE_NOT_ACTIVE) when the WLAN service does not run.
// - WlanClient::interfaces() is WlanEnumInterfaces: each interface's GUID (16 bytes as Windows
//   stores the GUID: Data1, Data2 and Data3 little-endian, then Data4) and its state, in
//   Windows' order; the list's memory is released (WlanFreeMemory) before it returns.
// - WlanClient::query(guid, opcode) is WlanQueryInterface: the answer's bytes (copied before
//   WlanFreeMemory), or the call's error (5 while desktop apps may not use the location).
//
// Win32 backend: WlanOpenHandle, WlanCloseHandle, WlanEnumInterfaces, WlanQueryInterface,
// WlanFreeMemory.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

inline constexpr std::uint32_t kWlanClientVersion2 = 2;
inline constexpr std::uint32_t kWlanOpcodeCurrentConnection = 7;  // wlan_intf_opcode_current_connection
inline constexpr std::uint32_t kWlanOpcodeRssi = 0x10000102;      // wlan_intf_opcode_rssi
inline constexpr std::uint32_t kWlanInterfaceStateConnected = 1;  // wlan_interface_state_connected
inline constexpr std::uint32_t kWlanInterfaceStateDisconnected = 4;

using WlanGuid = std::array<std::uint8_t, 16>;

struct WlanInterfaceInfo {
  WlanGuid guid{};
  std::uint32_t state = kWlanInterfaceStateDisconnected;
  friend bool operator==(const WlanInterfaceInfo&, const WlanInterfaceInfo&) = default;
};

class WlanClient {
 public:
  virtual ~WlanClient() = default;
  [[nodiscard]] virtual OsResult<std::vector<WlanInterfaceInfo>> interfaces() const = 0;
  [[nodiscard]] virtual OsResult<std::vector<std::uint8_t>> query(const WlanGuid& guid,
                                                                  std::uint32_t opcode) const = 0;
};

class Wlan {
 public:
  virtual ~Wlan() = default;
  [[nodiscard]] virtual OsResult<std::unique_ptr<WlanClient>> open(std::uint32_t client_version) const = 0;
};

}  // namespace mendly::platform
