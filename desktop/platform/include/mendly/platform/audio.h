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
// - device_enumerator() is the same CoCreateInstance alone. AudioDeviceEnumerator::
//   default_endpoint(flow) is GetDefaultAudioEndpoint(flow, eConsole): E_NOTFOUND (0x80070490)
//   when Windows has no default endpoint for the flow. AudioDevice::endpoint_volume() is Activate
//   of IAudioEndpointVolume {5CDF2C82-841E-4546-9722-0CF74078229A} (CLSCTX_ALL, no parameters):
//   GetMasterVolumeLevelScalar, GetMute, SetMasterVolumeLevelScalar and SetMute, each with no
//   event context. A driver may answer a scalar outside 0..1, or NaN: callers check it.
// - play_sound_file(path) is PlaySoundW(path, nullptr, SND_FILENAME | SND_NODEFAULT): it plays
//   the whole file before it returns; true when PlaySoundW answers nonzero.
// - Every object is used and released on the thread that made it. The sound stack may take long
//   to answer: callers read it on a worker thread.
//
// Win32 backend: CoIncrementMTAUsage, CoCreateInstance, IMMDeviceEnumerator::EnumAudioEndpoints,
// IMMDeviceCollection::GetCount/Item, IMMDevice::Activate, IAudioSessionManager2::
// GetSessionEnumerator, IAudioSessionEnumerator::GetCount/GetSession, IAudioSessionControl::
// GetState, IAudioSessionControl2::IsSystemSoundsSession/GetProcessId, IMMDeviceEnumerator::
// GetDefaultAudioEndpoint, IAudioEndpointVolume, PlaySoundW (winmm).
#include <cstdint>
#include <memory>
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
inline constexpr std::uint32_t kAudioNoDefaultEndpoint = 0x80070490;  // E_NOTFOUND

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
  [[nodiscard]] virtual OsResult<std::unique_ptr<AudioEndpointVolume>> endpoint_volume() const = 0;
};

class AudioDeviceEnumerator {
 public:
  virtual ~AudioDeviceEnumerator() = default;
  [[nodiscard]] virtual OsResult<std::unique_ptr<AudioDevice>> default_endpoint(AudioDataFlow flow) const = 0;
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
