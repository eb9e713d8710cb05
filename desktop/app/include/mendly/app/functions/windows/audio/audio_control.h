#pragma once
// The sound tools that change something: the speaker volume and the microphone level in fixed
// steps, with undos that put the saved level and mute state back, and Windows' notification sound
// played once as a test. The bodies reach the sound system only through AudioControl.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/audio/audio_status.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/platform/audio.h"
#include "mendly/platform/file_system.h"
#include "mendly/platform/known_folders.h"

namespace mendly::app::functions {

// 0 not muted, 1 muted, 2 no default endpoint for the flow, 255 no answer.
inline constexpr std::uint8_t kMuteNoDevice = 2;
inline constexpr std::uint8_t kMuteNoAnswer = 255;

struct VolumeReading {
  std::uint32_t percent = 0;
  std::uint8_t state = kMuteNoAnswer;
  friend bool operator==(const VolumeReading&, const VolumeReading&) = default;
};

enum class SoundPlayed : std::uint8_t { played, not_played, no_sound_file };

// The default (console) endpoints' volume and Windows' test sound. Each call answers within its
// own time limit.
class AudioControl {
 public:
  virtual ~AudioControl() = default;
  [[nodiscard]] virtual VolumeReading read_volume(AudioFlow flow) const = 0;
  [[nodiscard]] virtual bool set_level(AudioFlow flow, std::uint32_t percent) const = 0;
  [[nodiscard]] virtual bool set_muted(AudioFlow flow, bool muted) const = 0;
  [[nodiscard]] virtual SoundPlayed play_notify_sound() const = 0;
};

// The results of the two setters and their undos. A new state of 2 (or 255) is a failed read-back.
[[nodiscard]] nlohmann::json volume_result(std::uint32_t previous_percent, std::uint8_t previous_state,
                                           std::uint32_t percent, std::uint8_t state);
[[nodiscard]] nlohmann::json mic_level_result(std::uint32_t previous_percent, std::uint8_t previous_state,
                                              std::uint32_t percent, std::uint8_t state);

// Levels: mute, unmute, quarter, half, three_quarters, full (exact words).
// Both tell `note` the level and mute state they put back before they change either.
[[nodiscard]] ToolResult set_volume_level(const AudioControl& control, std::string_view level,
                                          const UndoNote& note = {});
// Levels: half, three_quarters, full.
[[nodiscard]] ToolResult set_mic_level(const AudioControl& control, std::string_view level,
                                       const UndoNote& note = {});
[[nodiscard]] ToolResult play_test_sound(const AudioControl& control);
// `saved` is the run's record {params, result}.
[[nodiscard]] ToolResult undo_volume(const AudioControl& control, const nlohmann::json& saved);
[[nodiscard]] ToolResult undo_mic_level(const AudioControl& control, const nlohmann::json& saved);

}  // namespace mendly::app::functions

namespace mendly::app::functions {

struct AudioControlLimits {
  std::chrono::milliseconds settings{4000};
  std::chrono::milliseconds sound{8000};
};

// The sound system of the audio port, each call on a worker of its own within its limit; a
// worker that does not answer in time is left to end by itself.
class WindowsAudio final : public AudioControl {
 public:
  WindowsAudio(std::shared_ptr<const platform::Audio> audio, std::shared_ptr<const platform::KnownFolders> folders,
               std::shared_ptr<const platform::FileSystem> files, AudioControlLimits limits = {});
  [[nodiscard]] VolumeReading read_volume(AudioFlow flow) const override;
  [[nodiscard]] bool set_level(AudioFlow flow, std::uint32_t percent) const override;
  [[nodiscard]] bool set_muted(AudioFlow flow, bool muted) const override;
  [[nodiscard]] SoundPlayed play_notify_sound() const override;

 private:
  std::shared_ptr<const platform::Audio> audio_;
  std::shared_ptr<const platform::KnownFolders> folders_;
  std::shared_ptr<const platform::FileSystem> files_;
  AudioControlLimits limits_;
};

// The file Windows' notification sound is played from, under the Windows folder.
[[nodiscard]] std::string notify_sound_path(const platform::KnownFolders& folders);

}  // namespace mendly::app::functions
