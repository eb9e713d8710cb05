#pragma once
// PowerSettings: the power facts of Windows' power manager that come as notifications (the lid's
// switch, the console display's state), as raw answers. What a setting's bytes mean and how long
// to wait for them are the caller's.
//
// What callers rely on:
// - lid_present() is GetPwrCapabilities: its LidPresent, or the failure of the call.
// - subscribe(setting, callback) is PowerSettingRegisterNotification(setting,
//   DEVICE_NOTIFY_CALLBACK, ...): Windows reports the setting's current value soon after the
//   registration, and every change later, by calling `callback` with the message type
//   (PBT_POWERSETTINGCHANGE, 0x8013) and the setting's data bytes, on a thread of its own choosing.
// - The subscription ends when its object goes (PowerSettingUnregisterNotification), and that
//   waits for a callback that is running: once the object is gone, no callback runs or will run,
//   so a callback may write into state that lives only as long as the subscription.
// - Several subscriptions, to one setting or to several, may be held at once; each reports on its
//   own, and ending one waits only for its own callback.
//
// Win32 backend: GetPwrCapabilities, PowerSettingRegisterNotification,
// PowerSettingUnregisterNotification.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

inline constexpr std::uint32_t kPbtPowerSettingChange = 0x8013;  // PBT_POWERSETTINGCHANGE
// GUID_LIDSWITCH_STATE_CHANGE: one DWORD, 0 closed, 1 open.
inline constexpr std::string_view kGuidLidSwitchStateChange = "{BA3E0F4D-B817-4094-A2D1-D56379E6A0F3}";
// GUID_CONSOLE_DISPLAY_STATE: one DWORD, 0 off, 1 on, 2 dimmed.
inline constexpr std::string_view kGuidConsoleDisplayState = "{6FE69556-704A-47A0-8F24-C28D936FDA47}";

using PowerSettingCallback =
    std::function<void(std::uint32_t message_type, std::span<const std::uint8_t> data)>;

class PowerSettingSubscription {
 public:
  virtual ~PowerSettingSubscription() = default;
};

class PowerSettings {
 public:
  virtual ~PowerSettings() = default;
  [[nodiscard]] virtual OsResult<bool> lid_present() const = 0;
  // `setting` is the GUID in braces.
  [[nodiscard]] virtual OsResult<std::unique_ptr<PowerSettingSubscription>> subscribe(
      std::string_view setting, PowerSettingCallback callback) const = 0;
};

}  // namespace mendly::platform
