#pragma once
// Audio: Windows' Core Audio playback endpoints and their sound sessions, as raw answers. Which
// sessions count, and every time limit, are the caller's.
//
// What callers rely on:
// - join_mta() is CoIncrementMTAUsage: the process joins the multithreaded COM apartment for the
//   rest of its life. Callers make it once per process (ensure_com_mta) before any other call and
//   never call CoInitializeEx on the threads that use this port.
// - render_endpoints() is CoCreateInstance(CLSID_MMDeviceEnumerator
//   {BCDE0395-E52F-467C-8E3D-C4579291692E}, CLSCTX_ALL, IID_IMMDeviceEnumerator
//   {A95664D2-9614-4F35-A746-DE8DB63617E6}) and EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE):
//   the active playback endpoints, or the failure of either call.
// - AudioEndpointList: count() is GetCount; session_manager(i) is Item(i) and Activate of
//   IAudioSessionManager2 {77AA99A0-1BD6-484F-8BC7-2C654C9A9B6F} (CLSCTX_ALL, no parameters).
// - AudioSessionManager::sessions() is GetSessionEnumerator; AudioSessionList: count() is
//   GetCount, session(i) is GetSession(i).
// - AudioSession: state() is GetState (0 inactive, 1 active, 2 expired); is_system_sounds() and
//   process_id() query IAudioSessionControl2 {BFB7FF88-7239-4FC9-8FA2-07C950BE9C6D}, then
//   IsSystemSoundsSession (S_OK: true, S_FALSE: false) and GetProcessId.
// - AudioSession: volume() and muted() query ISimpleAudioVolume
//   {87CE5498-68D6-44E5-9215-6DA47EF883D8}, then GetMasterVolume and GetMute.
// - device_enumerator() is the same CoCreateInstance alone. AudioDeviceEnumerator::
//   default_endpoint(flow, role) is GetDefaultAudioEndpoint(flow, role): E_NOTFOUND (0x80070490)
//   when Windows has no default endpoint for the flow and role. endpoints(flow, state_mask) is
//   EnumAudioEndpoints(flow, state_mask); AudioDeviceCollection: count() is GetCount, item(i) is
//   Item(i).
// - AudioDevice: id() is GetId (the UTF-16 units as Windows gives them, CoTaskMemFree'd), state()
//   is GetState (DEVICE_STATE_* bits), properties() is OpenPropertyStore(STGM_READ),
//   session_manager() is Activate of IAudioSessionManager2 (CLSCTX_ALL, no parameters).
//   endpoint_volume() is Activate of IAudioEndpointVolume {5CDF2C82-841E-4546-9722-0CF74078229A}
//   (CLSCTX_ALL, no parameters): GetMasterVolumeLevelScalar, GetMute, SetMasterVolumeLevelScalar
//   and SetMute, each with no event context. A driver may answer a scalar outside 0..1, or NaN:
//   callers check it.
// - AudioPropertyStore: text(key) is GetValue then, unless the value is VT_EMPTY (nullopt),
//   PropVariantToBSTR; number(key) is GetValue then, unless VT_EMPTY, PropVariantToUInt32. A
//   failing GetValue or conversion is the error.
// - play_sound_file(path) is PlaySoundW(path, nullptr, SND_FILENAME | SND_NODEFAULT): it plays
//   the whole file before it returns; true when PlaySoundW answers nonzero.
// - Every object is used and released on the thread that made it. The sound stack may take long
//   to answer: callers read it on a worker thread.
//
// Win32 backend: CoIncrementMTAUsage, CoCreateInstance, IMMDeviceEnumerator::EnumAudioEndpoints,
// IMMDeviceCollection::GetCount/Item, IMMDevice::Activate, IAudioSessionManager2::
// GetSessionEnumerator, IAudioSessionEnumerator::GetCount/GetSession, IAudioSessionControl::
// GetState, IAudioSessionControl2::IsSystemSoundsSession/GetProcessId, IMMDeviceEnumerator::
// GetDefaultAudioEndpoint, IMMDeviceEnumerator::EnumAudioEndpoints, IMMDevice::GetId/GetState/
// OpenPropertyStore, IPropertyStore::GetValue, PropVariantToBSTR, PropVariantToUInt32,
// ISimpleAudioVolume, IAudioEndpointVolume, PlaySoundW (winmm).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/platform/os_error.h"

namespace mendly::platform {

inline constexpr std::uint32_t kAudioSessionActive = 1;  // AudioSessionStateActive

class AudioSession {
 public:
  virtual ~AudioSession() = default;
  [[nodiscard]] virtual OsResult<std::uint32_t> state() const = 0;
  [[nodiscard]] virtual OsResult<bool> is_system_sounds() const = 0;
  [[nodiscard]] virtual OsResult<std::uint32_t> process_id() const = 0;
  [[nodiscard]] virtual OsResult<float> volume() const = 0;
  [[nodiscard]] virtual OsResult<bool> muted() const = 0;
};

class AudioSessionList {
 public:
  virtual ~AudioSessionList() = default;
  [[nodiscard]] virtual OsResult<std::uint32_t> count() const = 0;
  [[nodiscard]] virtual OsResult<std::unique_ptr<AudioSession>> session(std::uint32_t index) const = 0;
};

class AudioSessionManager {
 public:
  virtual ~AudioSessionManager() = default;
  [[nodiscard]] virtual OsResult<std::unique_ptr<AudioSessionList>> sessions() const = 0;
};

class AudioEndpointList {
 public:
  virtual ~AudioEndpointList() = default;
  [[nodiscard]] virtual OsResult<std::uint32_t> count() const = 0;
  [[nodiscard]] virtual OsResult<std::unique_ptr<AudioSessionManager>> session_manager(
      std::uint32_t index) const = 0;
};

// EDataFlow.
enum class AudioDataFlow : std::uint32_t { render = 0, capture = 1 };
// ERole.
enum class AudioRole : std::uint32_t { console = 0, multimedia = 1, communications = 2 };
inline constexpr std::uint32_t kAudioNoDefaultEndpoint = 0x80070490;  // E_NOTFOUND

// DEVICE_STATE_* bits of an endpoint.
namespace audio_device_state {
inline constexpr std::uint32_t active = 0x1;
inline constexpr std::uint32_t disabled = 0x2;
inline constexpr std::uint32_t not_present = 0x4;
inline constexpr std::uint32_t unplugged = 0x8;
}  // namespace audio_device_state

// PROPERTYKEY: the format id as a braced GUID text and the property id.
struct AudioPropertyKey {
  std::string_view fmtid;
  std::uint32_t pid = 0;
};
inline constexpr AudioPropertyKey kPkeyDeviceEnumeratorName{"{A45C254E-DF1C-4EFD-8020-67D146A850E0}", 24};
inline constexpr AudioPropertyKey kPkeyAudioEndpointFormFactor{"{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E}", 0};
inline constexpr AudioPropertyKey kPkeyAudioEndpointJackSubType{"{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E}", 8};
inline constexpr AudioPropertyKey kPkeyDeviceDeviceDesc{"{B3F8FA53-0004-438E-9003-51A46E139BFC}", 6};

class AudioPropertyStore {
 public:
  virtual ~AudioPropertyStore() = default;
  [[nodiscard]] virtual OsResult<std::optional<std::u16string>> text(const AudioPropertyKey& key) const = 0;
  [[nodiscard]] virtual OsResult<std::optional<std::uint32_t>> number(const AudioPropertyKey& key) const = 0;
};

class AudioEndpointVolume {
 public:
  virtual ~AudioEndpointVolume() = default;
  [[nodiscard]] virtual OsResult<float> master_scalar() const = 0;
  [[nodiscard]] virtual OsResult<bool> muted() const = 0;
  [[nodiscard]] virtual OsResult<void> set_master_scalar(float level) const = 0;
  [[nodiscard]] virtual OsResult<void> set_muted(bool muted) const = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  [[nodiscard]] virtual OsResult<std::u16string> id() const = 0;
  [[nodiscard]] virtual OsResult<std::uint32_t> state() const = 0;
  [[nodiscard]] virtual OsResult<std::unique_ptr<AudioPropertyStore>> properties() const = 0;
  [[nodiscard]] virtual OsResult<std::unique_ptr<AudioEndpointVolume>> endpoint_volume() const = 0;
  [[nodiscard]] virtual OsResult<std::unique_ptr<AudioSessionManager>> session_manager() const = 0;
};

class AudioDeviceCollection {
 public:
  virtual ~AudioDeviceCollection() = default;
  [[nodiscard]] virtual OsResult<std::uint32_t> count() const = 0;
  [[nodiscard]] virtual OsResult<std::unique_ptr<AudioDevice>> item(std::uint32_t index) const = 0;
};

class AudioDeviceEnumerator {
 public:
  virtual ~AudioDeviceEnumerator() = default;
  [[nodiscard]] virtual OsResult<std::unique_ptr<AudioDevice>> default_endpoint(AudioDataFlow flow,
                                                                                AudioRole role) const = 0;
  [[nodiscard]] virtual OsResult<std::unique_ptr<AudioDeviceCollection>> endpoints(
      AudioDataFlow flow, std::uint32_t state_mask) const = 0;
};

class Audio {
 public:
  virtual ~Audio() = default;
  [[nodiscard]] virtual OsResult<void> join_mta() const = 0;
  [[nodiscard]] virtual OsResult<std::unique_ptr<AudioEndpointList>> render_endpoints() const = 0;
  [[nodiscard]] virtual OsResult<std::unique_ptr<AudioDeviceEnumerator>> device_enumerator() const = 0;
  [[nodiscard]] virtual OsResult<bool> play_sound_file(std::string_view path) const = 0;
};

}  // namespace mendly::platform
