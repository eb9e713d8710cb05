/*
 * Changes the default speaker volume or microphone level, puts an earlier one back, and plays a
 * Windows notification sound. Changes and undos follow one path: check the input, read the current
 * volume, write the level or mute state, then read again and report old and new values as JSON.
 * These functions work against AudioControl; WindowsAudio, in the second half, supplies its calls
 * by running the sound work through run_slow_probe. Before a change, the first reading is handed
 * to the UndoNote under the key names that the undo functions look up.
 */
#include "mendly/app/functions/windows/audio/audio_control.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "mendly/app/functions/windows/com_apartment.h"
#include "mendly/base/slow_probe.h"
#include "mendly/common/script_runner.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

constexpr std::string_view kVolumeBadLevel = "This volume level is not one Mendly can set.";
constexpr std::string_view kNoOutput = "This PC has no speakers or headphones in use, so there's no volume to change.";
constexpr std::string_view kVolumeSetFailed = "Windows didn't accept the new volume.";
// Used when the mute call was accepted but the next reading still shows the sound on; a refused
// call gets kVolumeSetFailed.
constexpr std::string_view kMuteFailed = "Windows didn't mute the sound.";
constexpr std::string_view kVolumeBadUndo = "The volume to put back was not saved, so it can't be undone.";
constexpr std::string_view kMicBadLevel = "This microphone level is not one Mendly can set.";
constexpr std::string_view kNoInput = "This PC has no microphone in use, so there's no level to change.";
constexpr std::string_view kMicSetFailed = "Windows didn't accept the new microphone level.";
constexpr std::string_view kMicBadUndo = "The microphone level to put back was not saved, so it can't be undone.";
constexpr std::string_view kNoSoundFile = "Windows' test sound is missing.";

std::string not_answering_message(std::string_view what) {
  return fmt::format("Windows' sound service isn't answering, so {} can't be changed right now.", what);
}

std::unexpected<ToolError> fail(std::string_view code, std::string_view message) {
  return std::unexpected(make_tool_error(code, message));
}

// What each flow's failures are called.
struct FlowWords {
  AudioFlow flow;
  std::string_view no_device_code;
  std::string_view no_device;
  std::string_view set_failed;
  std::string_view bad_undo;
  // Lands in the middle of the not_answering_message sentence, so it has to be a noun phrase that
  // reads well before "can't be changed".
  std::string_view what;
};
// Filled by position: the five fields after the flow share one type, so two swapped texts would
// still compile and end up in the wrong error.
constexpr FlowWords kOutputWords{AudioFlow::output, "no_output", kNoOutput, kVolumeSetFailed, kVolumeBadUndo,
                                 "the volume"};
constexpr FlowWords kInputWords{AudioFlow::input, "no_input", kNoInput, kMicSetFailed, kMicBadUndo,
                                "the microphone level"};

// The reading before a change; no device and no answer are the tool's failures.
std::expected<VolumeReading, ToolError> read_before(const AudioControl& control, const FlowWords& words) {
  // Both special states become errors here, so callers are left with a real percent and mute state
  // to compare with and save for undo.
  const VolumeReading reading = control.read_volume(words.flow);
  if (reading.state == kMuteNoDevice) return fail(words.no_device_code, words.no_device);
  if (reading.state == kMuteNoAnswer) return fail("not_answering", not_answering_message(words.what));
  return reading;
}

// For readings that must not turn into an error: after a change has gone through, and before the
// test sound. An unanswered reading is folded into the no-device state, and the JSON then shows
// null or leaves the field out.
VolumeReading read_after(const AudioControl& control, AudioFlow flow) {
  VolumeReading reading = control.read_volume(flow);
  if (reading.state == kMuteNoAnswer) reading.state = kMuteNoDevice;
  return reading;
}

// "mute" and "unmute" give none as well, since they name no level; set_volume_level tells them
// apart from unknown words itself.
std::optional<std::uint32_t> volume_percent_of(std::string_view level) {
  if (level == "quarter") return 25;
  if (level == "half") return 50;
  if (level == "three_quarters") return 75;
  if (level == "full") return 100;
  return std::nullopt;
}

// The saved level to put back: a JSON integer from 0 to 100 under result.previous_percent.
std::optional<std::uint32_t> saved_percent(const json& saved) {
  const json* result = find_saved(saved, "/result");
  if (result == nullptr || !result->is_object()) return std::nullopt;
  const std::optional<std::uint64_t> percent = read_saved<std::uint64_t>(saved, "/result/previous_percent");
  // 100 is accepted and 101 refused, so the narrowing cast below can't lose anything.
  if (!percent || *percent > 100) return std::nullopt;
  return static_cast<std::uint32_t>(*percent);
}

// None when the flag can't be read, and both undos then leave the mute state alone.
std::optional<bool> saved_muted(const json& saved) {
  return read_saved<bool>(saved, "/result/previous_muted");
}

// What both undos read, told before the change.
bool keep_previous_level(const UndoNote& note, const VolumeReading& before) {
  // These key names must stay the same as in volume_result and mic_level_result, and in the paths
  // that saved_percent and saved_muted read.
  return note.keep(json{{"previous_muted", before.state == 1}, {"previous_percent", before.percent}});
}

}  // namespace

// A state other than 0 or 1 means the new volume was not read, so percent and muted become null
// instead of a misleading 0. With (30, 1, 50, 0) the result says 30 and muted before, 50 and not
// muted now.
json volume_result(std::uint32_t previous_percent, std::uint8_t previous_state, std::uint32_t percent,
                   std::uint8_t state) {
  const bool read = state == 0 || state == 1;
  return {{"previous_percent", previous_percent},
          {"previous_muted", previous_state == 1},
          {"percent", read ? json(percent) : json(nullptr)},
          {"muted", read ? json(state == 1) : json(nullptr)}};
}

// Unlike volume_result, an unread state leaves the "muted" key out altogether; percent is still
// there as null.
json mic_level_result(std::uint32_t previous_percent, std::uint8_t previous_state, std::uint32_t percent,
                      std::uint8_t state) {
  const bool read = state == 0 || state == 1;
  json result = {{"previous_percent", previous_percent},
                 {"previous_muted", previous_state == 1},
                 {"percent", read ? json(percent) : json(nullptr)}};
  if (read) result["muted"] = state == 1;
  return result;
}

ToolResult set_volume_level(const AudioControl& control, std::string_view level, const UndoNote& note) {
  const std::optional<std::uint32_t> percent = volume_percent_of(level);
  if (!percent && level != "mute" && level != "unmute") return fail("bad_params", kVolumeBadLevel);
  const auto before = read_before(control, kOutputWords);
  if (!before) return std::unexpected(before.error());
  std::optional<std::uint32_t> new_level = percent;
  // Unmuting at a very low level would still be hard to hear, so 4 percent is raised to 25 while
  // 10 percent stays as it is.
  if (level == "unmute" && before->percent < 10) new_level = 25;
  (void)keep_previous_level(note, *before);
  // The level goes first, so sound that was muted comes back at the new level. "mute" has no new
  // level and skips this step. Whether the undo note was kept doesn't hold up the change.
  if (new_level && !control.set_level(AudioFlow::output, *new_level)) return fail("set_failed", kVolumeSetFailed);
  // False for the level words too, so picking "half" also turns muted sound back on.
  const bool mute = level == "mute";
  if (!control.set_muted(AudioFlow::output, mute)) return fail("set_failed", kVolumeSetFailed);
  const VolumeReading after = read_after(control, AudioFlow::output);
  // Only a reading that clearly says "on" is a failure; an unreadable one still succeeds, with
  // nulls in the result.
  if (mute && after.state == 0) return fail("set_failed", kMuteFailed);
  return volume_result(before->percent, before->state, after.percent, after.state);
}

ToolResult set_mic_level(const AudioControl& control, std::string_view level, const UndoNote& note) {
  std::optional<std::uint32_t> percent;
  // volume_percent_of also knows "quarter", which is not offered for the microphone, so the
  // accepted words are listed here first.
  if (level == "half" || level == "three_quarters" || level == "full") percent = volume_percent_of(level);
  if (!percent) return fail("bad_params", kMicBadLevel);
  const auto before = read_before(control, kInputWords);
  if (!before) return std::unexpected(before.error());
  (void)keep_previous_level(note, *before);
  if (!control.set_level(AudioFlow::input, *percent)) return fail("set_failed", kMicSetFailed);
  // Choosing a level also turns a muted microphone on. One that was already on gets no mute call,
  // so a refused call can't fail the change.
  if (before->state == 1 && !control.set_muted(AudioFlow::input, false)) return fail("set_failed", kMicSetFailed);
  const VolumeReading after = read_after(control, AudioFlow::input);
  return mic_level_result(before->percent, before->state, after.percent, after.state);
}

ToolResult play_test_sound(const AudioControl& control) {
  // read_after rather than read_before: with no output or no answer the test goes on, and the
  // fields are null.
  const VolumeReading before = read_after(control, AudioFlow::output);
  const SoundPlayed played = control.play_notify_sound();
  if (played == SoundPlayed::no_sound_file) return fail("no_sound_file", kNoSoundFile);
  const bool read = before.state == 0 || before.state == 1;
  return json{{"played", played == SoundPlayed::played},
              {"volume_percent", read ? json(before.percent) : json(nullptr)},
              {"muted", read ? json(before.state == 1) : json(nullptr)}};
}

ToolResult undo_volume(const AudioControl& control, const json& saved) {
  const std::optional<std::uint32_t> percent = saved_percent(saved);
  if (!percent) return fail("bad_undo_data", kVolumeBadUndo);
  const auto before = read_before(control, kOutputWords);
  if (!before) return std::unexpected(before.error());
  if (!control.set_level(AudioFlow::output, *percent)) return fail("set_failed", kVolumeSetFailed);
  // Level and mute are separate: without a saved flag the level still goes back, and with one,
  // either value is written.
  if (const std::optional<bool> muted = saved_muted(saved);
      muted && !control.set_muted(AudioFlow::output, *muted))
    return fail("set_failed", kVolumeSetFailed);
  const VolumeReading after = read_after(control, AudioFlow::output);
  // The previous values are those found just before the undo, not the saved ones: going from 25
  // back to a saved 80 reports 25, then 80.
  return volume_result(before->percent, before->state, after.percent, after.state);
}

ToolResult undo_mic_level(const AudioControl& control, const json& saved) {
  const std::optional<std::uint32_t> percent = saved_percent(saved);
  if (!percent) return fail("bad_undo_data", kMicBadUndo);
  const auto before = read_before(control, kInputWords);
  if (!before) return std::unexpected(before.error());
  if (!control.set_level(AudioFlow::input, *percent)) return fail("set_failed", kMicSetFailed);
  // Only a saved mute is written back. If the saved flag is false or missing, a microphone muted
  // since the change stays muted.
  if (saved_muted(saved) == true && !control.set_muted(AudioFlow::input, true))
    return fail("set_failed", kMicSetFailed);
  const VolumeReading after = read_after(control, AudioFlow::input);
  return mic_level_result(before->percent, before->state, after.percent, after.state);
}

}  // namespace mendly::app::functions

// The sound system through the audio port.

namespace mendly::app::functions {
namespace {

constexpr std::string_view kNotifySoundFile = R"(Media\Windows Notify System Generic.wav)";

platform::AudioDataFlow data_flow(AudioFlow flow) {
  return flow == AudioFlow::output ? platform::AudioDataFlow::render : platform::AudioDataFlow::capture;
}

// The endpoint volume of the flow's console default; none when any step fails.
std::unique_ptr<platform::AudioEndpointVolume> default_volume(const platform::Audio& audio, AudioFlow flow) {
  (void)ensure_com_mta(audio);
  // COM is set up per thread, so the call above has to come first on whichever worker runs this.
  auto enumerator = audio.device_enumerator();
  if (!enumerator) return nullptr;
  auto device = (*enumerator)->default_endpoint(data_flow(flow), platform::AudioRole::console);
  if (!device) return nullptr;
  auto volume = (*device)->endpoint_volume();
  if (!volume) return nullptr;
  return std::move(*volume);
}

// Takes the same steps as default_volume but keeps the reason for stopping: no default endpoint
// means no device, any other failed step means no answer. read_before turns the two into different
// errors.
VolumeReading read_on_worker(const platform::Audio& audio, AudioFlow flow) {
  (void)ensure_com_mta(audio);
  auto enumerator = audio.device_enumerator();
  if (!enumerator) return {0, kMuteNoAnswer};
  auto device = (*enumerator)->default_endpoint(data_flow(flow), platform::AudioRole::console);
  if (!device) return {0, kMuteNoDevice};
  auto volume = (*device)->endpoint_volume();
  if (!volume) return {0, kMuteNoAnswer};
  const auto scalar = (*volume)->master_scalar();
  const auto muted = (*volume)->muted();
  const std::optional<std::uint32_t> percent = scalar ? volume_scalar_percent(*scalar) : std::nullopt;
  if (!percent || !muted) return {0, kMuteNoAnswer};  // an unreadable (or NaN) volume
  return {*percent, *muted ? std::uint8_t{1} : std::uint8_t{0}};
}

}  // namespace

WindowsAudio::WindowsAudio(std::shared_ptr<const platform::Audio> audio,
                           std::shared_ptr<const platform::KnownFolders> folders,
                           std::shared_ptr<const platform::FileSystem> files, AudioControlLimits limits)
    : audio_(std::move(audio)), folders_(std::move(folders)), files_(std::move(files)), limits_(limits) {}

VolumeReading WindowsAudio::read_volume(AudioFlow flow) const {
  // The lambda holds its own shared_ptr to the audio port instead of this, so it doesn't depend on
  // the object staying alive.
  return base::run_slow_probe([audio = audio_, flow] { return read_on_worker(*audio, flow); }, limits_.settings)
      .value_or(VolumeReading{0, kMuteNoAnswer});
}

bool WindowsAudio::set_level(AudioFlow flow, std::uint32_t percent) const {
  // 75 becomes 0.75, and anything over 100 is cut to 1.0.
  const float level = static_cast<float>(std::min<std::uint32_t>(percent, 100)) / 100.0F;
  return base::run_slow_probe(
             [audio = audio_, flow, level] {
               // The default is looked up afresh, so if it changed since the reading, the write
               // goes to the new device.
               const auto volume = default_volume(*audio, flow);
               return volume != nullptr && volume->set_master_scalar(level).has_value();
             },
             limits_.settings)
      .value_or(false);
}

bool WindowsAudio::set_muted(AudioFlow flow, bool muted) const {
  return base::run_slow_probe(
             [audio = audio_, flow, muted] {
               const auto volume = default_volume(*audio, flow);
               return volume != nullptr && volume->set_muted(muted).has_value();
             },
             limits_.settings)
      .value_or(false);
}

std::string notify_sound_path(const platform::KnownFolders& folders) {
  // With C:\Windows as the folder this gives C:\Windows\Media\Windows Notify System Generic.wav.
  return common::windows_folder(folders) + "\\" + std::string(kNotifySoundFile);
}

SoundPlayed WindowsAudio::play_notify_sound() const {
  std::string path = notify_sound_path(*folders_);
  // Only a regular file: not a folder, and not a link to somewhere else.
  const auto facts = files_->facts(path, platform::Follow::no);
  if (!facts || facts->is_directory() || facts->is_reparse_point()) return SoundPlayed::no_sound_file;
  // The path is moved into the lambda and must not be used after this point.
  return base::run_slow_probe(
             [audio = audio_, path = std::move(path)] {
               const auto played = audio->play_sound_file(path);
               // A failed call and an answer of false both count as not played, which
               // play_test_sound reports as a result, not an error.
               return played && *played ? SoundPlayed::played : SoundPlayed::not_played;
             },
             limits_.sound)
      .value_or(SoundPlayed::not_played);
}

}  // namespace mendly::app::functions
