// The read side of the sound tools: one snapshot of Windows' endpoints, defaults, volumes and
// sessions taken on a worker, then the audio services and the microphone consent.
#include <memory>
#include <string>

#include "mendly/app/functions/windows/audio/audio_status.h"
#include "mendly/app/functions/windows/com_apartment.h"
#include "mendly/base/slow_probe.h"
#include "mendly/base/text.h"
#include "mendly/platform/process_table.h"

namespace mendly::app::functions {
namespace {

using platform::AudioDataFlow;

constexpr std::uint32_t kSessionExpired = 2;  // AudioSessionStateExpired

// A GetId answer as UTF-8; none when it holds an unpaired surrogate.
std::optional<std::string> endpoint_id_text(std::u16string_view units) {
  // A high surrogate must be followed by a low one: D83D DE00 passes as a pair, while D83D at the
  // end, or DE00 on its own, gives none.
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      // Steps over the low half, which the next round would otherwise take for an unpaired one.
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return base::text::utf16_to_utf8(units);
}

// GetValue, then PropVariantToBSTR: none for a failure, VT_EMPTY or an empty text.
std::optional<std::string> text_property(const platform::AudioPropertyStore& store,
                                         const platform::AudioPropertyKey& key) {
  auto value = store.text(key);
  if (!value || !*value || (*value)->empty()) return std::nullopt;
  return base::text::utf16_to_utf8(**value);
}

// Listed devices and defaults both get their id text here, so the ids can later be matched by
// plain string comparison.
std::optional<std::string> device_id(const platform::AudioDevice& device) {
  auto id = device.id();
  if (!id) return std::nullopt;
  return endpoint_id_text(*id);
}

// One listed device; none when its id, state or property store cannot be read.
std::optional<AudioEndpoint> read_listed_endpoint(const platform::AudioDevice& device, bool is_output) {
  auto id = device_id(device);
  if (!id) return std::nullopt;
  const auto state = device.state();
  if (!state) return std::nullopt;
  const auto store = device.properties();
  if (!store) return std::nullopt;
  AudioEndpoint endpoint;
  endpoint.id = std::move(*id);
  // Properties from here on are optional. An empty enumerator name makes endpoint_kind answer
  // "other", so the device stays listed.
  endpoint.enumerator = text_property(**store, platform::kPkeyDeviceEnumeratorName).value_or("");
  if (auto form_factor = (*store)->number(platform::kPkeyAudioEndpointFormFactor); form_factor)
    endpoint.form_factor = *form_factor;
  endpoint.jack_subtype = text_property(**store, platform::kPkeyAudioEndpointJackSubType);
  endpoint.name = text_property(**store, platform::kPkeyDeviceDeviceDesc);
  endpoint.is_output = is_output;
  // The listing asks for active and disabled devices only, so a clear bit here means the device is
  // active.
  endpoint.disabled = (*state & platform::audio_device_state::disabled) != 0;
  return endpoint;
}

// The sessions on the default output: the system sounds' level and whether another app is muted.
void read_sessions(const platform::AudioDevice& device, std::uint32_t own_pid, AudioSnapshot& snapshot) {
  // If the manager, the list or its count fails, the snapshot keeps what it had: no alert level
  // and no muted app are added.
  const auto manager = device.session_manager();
  if (!manager) return;
  const auto sessions = (*manager)->sessions();
  if (!sessions) return;
  const auto count = (*sessions)->count();
  if (!count) return;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto session = (*sessions)->session(i);
    if (!session) continue;
    const auto volume = (*session)->volume();
    // A NaN from a driver is no reading.
    const std::optional<std::uint32_t> percent = volume ? volume_scalar_percent(*volume) : std::nullopt;
    const bool muted = (*session)->muted().value_or(false);
    const auto system_sounds = (*session)->is_system_sounds();
    if (system_sounds && *system_sounds) {
      // Muted system sounds count as level 0, whatever their slider says: muted at 60 gives 0,
      // unmuted at 60 gives 60. Without a readable level the answer is none, even when muted.
      if (muted || !percent) {
        snapshot.alert_percent = percent ? std::optional<std::uint32_t>(0) : std::nullopt;
      } else {
        snapshot.alert_percent = percent;
      }
      continue;
    }
    const auto state = (*session)->state();
    // An ended session says nothing about what is audible now. A state or process id that can't be
    // read does not exclude the session.
    if (state && *state == kSessionExpired) continue;
    const auto pid = (*session)->process_id();
    if (pid && *pid == own_pid) continue;
    // A level that rounds to 0 counts as muted, so 0.004 does. An unreadable level is none, which
    // is not equal to 0.
    if (muted || percent == 0U) snapshot.app_muted = true;
  }
}

// One flow: its endpoints, its defaults, the console default's volume and, for the output, its
// sessions. False when the flow's listing fails (and then nothing of it is read).
bool read_flow(const platform::AudioDeviceEnumerator& enumerator, AudioFlow flow, std::uint32_t own_pid,
               AudioSnapshot& snapshot) {
  const bool is_output = flow == AudioFlow::output;
  const AudioDataFlow data_flow = is_output ? AudioDataFlow::render : AudioDataFlow::capture;
  const auto collection = enumerator.endpoints(
      data_flow, platform::audio_device_state::active | platform::audio_device_state::disabled);
  if (!collection) return false;
  // A failed count leaves the list empty but doesn't end the flow; the defaults below are still
  // read.
  if (const auto count = (*collection)->count(); count) {
    for (std::uint32_t i = 0; i < *count; ++i) {
      const auto device = (*collection)->item(i);
      if (!device) continue;
      if (auto endpoint = read_listed_endpoint(**device, is_output))
        snapshot.endpoints.push_back(std::move(*endpoint));
    }
  }
  const auto console = enumerator.default_endpoint(data_flow, platform::AudioRole::console);
  if (console) (is_output ? snapshot.default_output_id : snapshot.default_input_id) = device_id(**console);
  // The communications default is kept apart from the console one, so that collect_findings can
  // tell when calls go to another device.
  if (const auto comms = enumerator.default_endpoint(data_flow, platform::AudioRole::communications); comms)
    (is_output ? snapshot.comms_output_id : snapshot.comms_input_id) = device_id(**comms);
  if (console) {
    const EndpointVolume volume = read_endpoint_volume(**console);
    (is_output ? snapshot.output_percent : snapshot.input_percent) = volume.percent;
    (is_output ? snapshot.output_state : snapshot.input_state) = volume.state;
    // Sessions are read for the default output alone, since the alert level and muted apps concern
    // playback.
    if (is_output) read_sessions(**console, own_pid, snapshot);
  }
  return true;
}

}  // namespace

EndpointVolume read_endpoint_volume(const platform::AudioDevice& device) {
  const auto volume = device.endpoint_volume();
  if (!volume) return {};
  const auto scalar = (*volume)->master_scalar();
  const auto muted = (*volume)->muted();
  const std::optional<std::uint32_t> percent = scalar ? volume_scalar_percent(*scalar) : std::nullopt;
  // Both parts or neither: a level without its mute state is dropped, so callers don't see a
  // half-filled reading.
  if (!percent || !muted) return {};
  return {*percent, *muted ? kLevelMuted : kLevelUnmuted};
}

AudioSnapshot snapshot_audio_endpoints(const platform::Audio& audio, std::uint32_t own_pid) {
  (void)ensure_com_mta(audio);
  const auto enumerator = audio.device_enumerator();
  if (!enumerator) return {};
  AudioSnapshot snapshot;
  // Starts true and is cleared if either flow can't be listed. The other flow is still read, so an
  // incomplete snapshot can hold usable data. Without an enumerator, the default snapshot is
  // returned instead.
  snapshot.complete = true;
  for (const AudioFlow flow : {AudioFlow::output, AudioFlow::input})
    if (!read_flow(**enumerator, flow, own_pid, snapshot)) snapshot.complete = false;
  return snapshot;
}

AudioSnapshot audio_status_probe(const platform::Platform& windows, AudioStatusLimits limits) {
  // With no process table this is 0, and then only sessions reporting process 0 are left out as
  // our own.
  const std::uint32_t own_pid = windows.process_table ? windows.process_table->own_process_id() : 0;
  // The worker gets its own copy of the audio pointer and the process id. If the probe brings back
  // no value, an empty snapshot takes its place.
  AudioSnapshot snapshot =
      base::run_slow_probe(
          [audio = windows.audio, own_pid] { return snapshot_audio_endpoints(*audio, own_pid); },
          limits.snapshot)
          .value_or(AudioSnapshot{});
  // Services and microphone consent don't need the sound system to answer, so they are filled in
  // even when the snapshot came back empty.
  snapshot.services_state = audio_services_state(*windows.services);
  snapshot.mic_blocked = microphone_blocked(*windows.registry);
  return snapshot;
}

}  // namespace mendly::app::functions
