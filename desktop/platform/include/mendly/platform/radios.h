#pragma once
// Radios: the PC's radios as the Windows Runtime's Windows.Devices.Radios.Radio gives them (Wi-Fi,
// Bluetooth, mobile broadband, ...), as raw answers. Which kinds count, what a set of states adds
// up to, and every time limit are the caller's.
//
// What callers rely on:
// - request_access() is Radio::RequestAccessAsync, waited for to its end: the access the app has
//   to switch radios, or the failure of the call.
// - list() is Radio::GetRadiosAsync, waited for to its end: every radio in Windows' order, or the
//   failure of the call. An operation that completes without a list is a failure too.
// - RadioDevice: kind() is Kind and state() is State, read when asked (a radio another program
//   switches shows its new state); set_state(state) is SetStateAsync(state), waited for, and gives
//   the RadioAccessStatus Windows answers (only Allowed means the switch was made). Numbers that
//   Windows adds later come through as they are, so callers switch with a default.
// - The objects may be used from any thread, but the calls block: callers make them on a thread
//   of their own.
//
// Windows Runtime backend: Windows.Devices.Radios.Radio (RequestAccessAsync, GetRadiosAsync,
// Kind, State, SetStateAsync).
#include <cstdint>
#include <memory>
#include <vector>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

// Windows.Devices.Radios.RadioKind.
enum class RadioKind : std::int32_t { other = 0, wifi = 1, mobile_broadband = 2, bluetooth = 3, fm = 4 };

// Windows.Devices.Radios.RadioState.
enum class RadioState : std::int32_t { unknown = 0, on = 1, off = 2, disabled = 3 };

// Windows.Devices.Radios.RadioAccessStatus.
enum class RadioAccessStatus : std::int32_t {
  unspecified = 0,
  allowed = 1,
  denied_by_user = 2,
  denied_by_system = 3
};

class RadioDevice {
 public:
  virtual ~RadioDevice() = default;
  [[nodiscard]] virtual OsResult<RadioKind> kind() const = 0;
  [[nodiscard]] virtual OsResult<RadioState> state() const = 0;
  [[nodiscard]] virtual OsResult<RadioAccessStatus> set_state(RadioState state) const = 0;
};

class Radios {
 public:
  virtual ~Radios() = default;
  [[nodiscard]] virtual OsResult<RadioAccessStatus> request_access() const = 0;
  [[nodiscard]] virtual OsResult<std::vector<std::shared_ptr<RadioDevice>>> list() const = 0;
};

}  // namespace mendly::platform
