#pragma once
// The sound setup as one snapshot of Windows' endpoints, defaults, levels and services, and the
// small result of audio.status made from it: kinds, the names that may be shown, the findings in
// their fixed order, and the other endpoints within the result's size budget.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/platform/audio.h"
#include "mendly/platform/platform.h"
#include "mendly/platform/registry.h"
#include "mendly/platform/services.h"

namespace mendly::app::functions {

enum class AudioFlow : std::uint8_t { output = 0, input = 1 };

struct AudioEndpoint {
  std::string id;
  std::string enumerator;                   // empty when Windows gives none
  std::optional<std::string> jack_subtype;  // a GUID text
  std::optional<std::string> name;
  std::optional<std::uint32_t> form_factor;  // Windows' EndpointFormFactor
  bool is_output = true;
  bool disabled = false;
  friend bool operator==(const AudioEndpoint&, const AudioEndpoint&) = default;
};

// Level states: 0 not muted, 1 muted, 2 no volume control.
inline constexpr std::uint8_t kLevelUnmuted = 0;
inline constexpr std::uint8_t kLevelMuted = 1;
inline constexpr std::uint8_t kLevelNone = 2;

struct AudioSnapshot {
  std::vector<AudioEndpoint> endpoints;  // outputs in Windows' order, then inputs
  std::optional<std::string> default_output_id;
  std::optional<std::string> default_input_id;
  std::optional<std::string> comms_output_id;
  std::optional<std::string> comms_input_id;
  std::optional<std::uint32_t> alert_percent;
  std::uint32_t output_percent = 0;
  std::uint8_t output_state = kLevelNone;
  std::uint32_t input_percent = 0;
  std::uint8_t input_state = kLevelNone;
  bool complete = false;
  bool app_muted = false;
  bool mic_blocked = false;
  std::uint8_t services_state = 2;  // 0 one audio service stopped, 1 both run, 2 unknown
  friend bool operator==(const AudioSnapshot&, const AudioSnapshot&) = default;
};

// A volume scalar as Windows gives it, in whole percent: clamped to 0..1, times 100, rounded half
// away from zero. A NaN from a driver is no reading at all.
[[nodiscard]] std::optional<std::uint32_t> volume_scalar_percent(float scalar) noexcept;

// `bluetooth`, `usb`, `virtual`, `other`, `built_in`, `headphone_jack`, `hdmi` or `displayport`.
[[nodiscard]] std::string_view endpoint_kind(bool is_input, std::string_view enumerator,
                                             std::optional<std::uint32_t> form_factor,
                                             const std::optional<std::string>& jack_subtype);

// The name when the kind's names may be shown and it is short (at most 62 bytes of JSON), with
// control characters as spaces and trimmed; else null.
[[nodiscard]] nlohmann::json endpoint_name_value(std::string_view kind, const std::optional<std::string>& name);

// The active endpoints of one direction other than the default, in listing order, as {kind, name}.
[[nodiscard]] std::vector<nlohmann::json> other_endpoints(const AudioSnapshot& snapshot,
                                                          const AudioEndpoint* default_endpoint,
                                                          bool want_input);

// The result of audio.status; never fails.
[[nodiscard]] nlohmann::json audio_findings(const AudioSnapshot& snapshot);

// 1 when the service runs, 0 when it does not, 2 when the SCM or the service cannot be opened.
[[nodiscard]] std::uint8_t service_running(platform::Services& services, std::string_view name);
// Audiosrv and AudioEndpointBuilder together: 2 when either is unknown, 1 when both run, else 0.
[[nodiscard]] std::uint8_t audio_services_state(platform::Services& services);
// Whether the microphone privacy setting denies access: the machine's consent, then the user's,
// then the user's for desktop apps; the first "Deny" (any case) decides.
[[nodiscard]] bool microphone_blocked(const platform::Registry& registry);

// An endpoint's volume in percent and its state: 1 muted, 0 not, (0, 2) when anything cannot
// be read (a NaN scalar included).
struct EndpointVolume {
  std::uint32_t percent = 0;
  std::uint8_t state = kLevelNone;
  friend bool operator==(const EndpointVolume&, const EndpointVolume&) = default;
};
[[nodiscard]] EndpointVolume read_endpoint_volume(const platform::AudioDevice& device);

// The whole sound setup as the sound stack gives it, read on the calling thread (a worker):
// both flows' active and disabled endpoints, the defaults, their volumes and the sessions on the
// default output. `own_pid` is this program's process, whose sessions do not count.
[[nodiscard]] AudioSnapshot snapshot_audio_endpoints(const platform::Audio& audio, std::uint32_t own_pid);

struct AudioStatusLimits {
  std::chrono::milliseconds snapshot{10000};
};

// The snapshot taken on a worker within its limit (the empty snapshot when it does not answer),
// then the services and the microphone consent read here. Never fails.
[[nodiscard]] AudioSnapshot audio_status_probe(const platform::Platform& windows, AudioStatusLimits limits = {});

// `System.Devices.ContainerId:="<id>"` for each id, in order.
[[nodiscard]] std::vector<std::string> container_id_filter(const std::vector<std::string>& ids);

}  // namespace mendly::app::functions
