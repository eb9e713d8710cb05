#pragma once
// Wlan: the native Wi-Fi client of Windows. Raw answers only: the order of interfaces and what a
// query's or a list's bytes mean is the caller's.
//
// What callers rely on:
// - open(client_version) is WlanOpenHandle: the client handle, closed (WlanCloseHandle) when the
//   object goes; 1062 (ERROR_SERVICE_NOT_ACTIVE) when the WLAN service does not run.
// - WlanClient::interfaces() is WlanEnumInterfaces: each interface's GUID (16 bytes as Windows
//   stores the GUID: Data1, Data2 and Data3 little-endian, then Data4) and its state, in
//   Windows' order; the list's memory is released (WlanFreeMemory) before it returns.
// - WlanClient::query(guid, opcode) is WlanQueryInterface: the answer's bytes (copied before
//   WlanFreeMemory), or the call's error (5 while desktop apps may not use the location).
// - bss_list(guid) is WlanGetNetworkBssList (no SSID, dot11_BSS_type_any, security false),
//   available_networks(guid, flags) WlanGetAvailableNetworkList, profile_list(guid)
//   WlanGetProfileList: the block's bytes exactly as Windows lays out WLAN_BSS_LIST,
//   WLAN_AVAILABLE_NETWORK_LIST and WLAN_PROFILE_INFO_LIST, item counts and all, copied before
//   WlanFreeMemory. Nothing here checks that the counts fit the bytes. The first two answer 5
//   while desktop apps may not use the location.
// - profile_xml(guid, name, flags) is WlanGetProfile: the profile's XML as the UTF-16 code units
//   Windows gives (its terminating NUL included when Windows gives one). With flags 0 a key in
//   the XML is still there, encrypted: callers read the network name from it and nothing else.
// - connect(guid, profile_name) is WlanConnect in wlan_connection_mode_profile with that name, no
//   SSID, no BSSID list, dot11_BSS_type_infrastructure and flags 0; delete_profile(guid, name) is
//   WlanDeleteProfile. Both answer the call's return code (0 for accepted or deleted; 5 for a
//   profile Windows does not let this user delete). Names are UTF-16 without their NUL.
// - register_notification(source, callback, context) is WlanRegisterNotification with duplicates
//   ignored: from then on the service calls `callback` on a thread of its own with every
//   notification of `source` and `context.get()`. Source 0 (WLAN_NOTIFICATION_SOURCE_NONE)
//   cancels the registration. The client holds its own reference to `context` until the
//   registration is cancelled and no call made with it is still running, so a late call never
//   sees a released context; the caller keeps its reference until after it cancelled.
// - scan(guid) is WlanScan with no SSID and no extra data: the service then searches and ends
//   with a scan-complete (7) or scan-fail (8) notification of source ACM.
//
// Win32 backend: WlanOpenHandle, WlanCloseHandle, WlanEnumInterfaces, WlanQueryInterface,
// WlanGetNetworkBssList, WlanGetAvailableNetworkList, WlanGetProfileList, WlanGetProfile,
// WlanConnect, WlanDeleteProfile, WlanRegisterNotification, WlanScan, WlanFreeMemory.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

inline constexpr std::uint32_t kWlanClientVersion2 = 2;
inline constexpr std::uint32_t kWlanOpcodeRadioState = 4;         // wlan_intf_opcode_radio_state
inline constexpr std::uint32_t kWlanOpcodeCurrentConnection = 7;  // wlan_intf_opcode_current_connection
inline constexpr std::uint32_t kWlanOpcodeChannelNumber = 8;      // wlan_intf_opcode_channel_number
inline constexpr std::uint32_t kWlanOpcodeRssi = 0x10000102;      // wlan_intf_opcode_rssi
inline constexpr std::uint32_t kWlanInterfaceStateConnected = 1;  // wlan_interface_state_connected
inline constexpr std::uint32_t kWlanInterfaceStateDisconnected = 4;
inline constexpr std::uint32_t kWlanInterfaceStateAssociating = 5;

inline constexpr std::uint32_t kWlanNotificationSourceNone = 0;
inline constexpr std::uint32_t kWlanNotificationSourceAcm = 0x8;
inline constexpr std::uint32_t kWlanNotificationAcmScanComplete = 7;
inline constexpr std::uint32_t kWlanNotificationAcmScanFail = 8;

using WlanGuid = std::array<std::uint8_t, 16>;

struct WlanInterfaceInfo {
  WlanGuid guid{};
  std::uint32_t state = kWlanInterfaceStateDisconnected;
  friend bool operator==(const WlanInterfaceInfo&, const WlanInterfaceInfo&) = default;
};

// WLAN_NOTIFICATION_DATA without its payload, which no caller reads.
struct WlanNotification {
  std::uint32_t source = 0;
  std::uint32_t code = 0;
  WlanGuid interface_guid{};
};

// WLAN_NOTIFICATION_CALLBACK.
using WlanNotificationCallback = void (*)(const WlanNotification* data, void* context);

class WlanClient {
 public:
  virtual ~WlanClient() = default;
  [[nodiscard]] virtual OsResult<std::vector<WlanInterfaceInfo>> interfaces() const = 0;
  [[nodiscard]] virtual OsResult<std::vector<std::uint8_t>> query(const WlanGuid& guid,
                                                                  std::uint32_t opcode) const = 0;
  [[nodiscard]] virtual OsResult<std::vector<std::uint8_t>> bss_list(const WlanGuid& guid) const = 0;
  [[nodiscard]] virtual OsResult<std::vector<std::uint8_t>> available_networks(const WlanGuid& guid,
                                                                               std::uint32_t flags) const = 0;
  [[nodiscard]] virtual OsResult<std::vector<std::uint8_t>> profile_list(const WlanGuid& guid) const = 0;
  [[nodiscard]] virtual OsResult<std::u16string> profile_xml(const WlanGuid& guid, const std::u16string& name,
                                                             std::uint32_t flags) const = 0;
  [[nodiscard]] virtual std::uint32_t connect(const WlanGuid& guid, const std::u16string& profile_name) const = 0;
  [[nodiscard]] virtual std::uint32_t delete_profile(const WlanGuid& guid, const std::u16string& name) const = 0;
  [[nodiscard]] virtual OsResult<void> register_notification(std::uint32_t source, WlanNotificationCallback callback,
                                                             std::shared_ptr<void> context) const = 0;
  [[nodiscard]] virtual OsResult<void> scan(const WlanGuid& guid) const = 0;
};

class Wlan {
 public:
  virtual ~Wlan() = default;
  [[nodiscard]] virtual OsResult<std::unique_ptr<WlanClient>> open(std::uint32_t client_version) const = 0;
};

}  // namespace mendly::platform
