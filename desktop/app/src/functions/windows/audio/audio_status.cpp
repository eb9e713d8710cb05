/*
 * Turns an AudioSnapshot into the JSON the status tool reports: the default output and input, a
 * list of finding codes, and other active endpoints as far as space allows. audio_findings drives
 * it: it looks up the defaults by id, has endpoint_kind sort devices into kinds, and lets
 * collect_findings set one flag per problem. The snapshot must already be filled, including the
 * service state and microphone consent, which audio_services_state and microphone_blocked work out
 * here. Pointers to the defaults point into the snapshot, so it has to outlive them.
 */
#include "mendly/app/functions/windows/audio/audio_status.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <variant>

#include "mendly/app/functions/windows/registry.h"
#include "mendly/base/text.h"

namespace mendly::app::functions {
namespace {

namespace text = base::text;

// The jack texts are compared with an uppercased subtype, so these constants have to stay in
// uppercase.
constexpr std::string_view kJackHeadset = "{DFF21DE2-F70F-11D0-B917-00A0C9223196}";
constexpr std::string_view kJackLineConnector = "{DFF21FE3-F70F-11D0-B917-00A0C9223196}";
constexpr std::string_view kJackAnalogConnector = "{DFF21FE1-F70F-11D0-B917-00A0C9223196}";
constexpr std::string_view kJackDisplayPort = "{E47E4031-3EA6-418D-8F9B-B73843CCBA97}";
constexpr std::string_view kJackHdmi = "{D1B9CC2A-F519-417F-91C9-55FA65481001}";
constexpr std::string_view kJackHeadphones = "{DFF21CE2-F70F-11D0-B917-00A0C9223196}";
// 36 characters of GUID text plus the two braces; a subtype of another length is treated as
// missing.
constexpr std::size_t kJackGuidLength = 38;
// Measured on the JSON text, quotes included: a plain name of 60 characters fits and one of 61
// doesn't. Escapes and multi-byte characters use up more.
constexpr std::size_t kEndpointNameJsonMax = 62;
constexpr std::size_t kAudioResultBudget = 1024;
constexpr std::size_t kOtherEndpointsMax = 6;
constexpr std::size_t kAudioFindingsMax = 12;

// Broken UTF-8 is replaced rather than thrown on, so an odd device name can't make the whole
// status fail.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// None when there is no id, when the id isn't in the list, or when that endpoint is disabled.
const AudioEndpoint* find_default(const AudioSnapshot& snapshot, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  for (const AudioEndpoint& endpoint : snapshot.endpoints)
    if (endpoint.id == *id && !endpoint.disabled) return &endpoint;
  return nullptr;
}

std::string_view kind_of(const AudioEndpoint& endpoint) {
  return endpoint_kind(!endpoint.is_output, endpoint.enumerator, endpoint.form_factor, endpoint.jack_subtype);
}

bool is_active_with_id(const AudioSnapshot& snapshot, std::string_view id) {
  for (const AudioEndpoint& endpoint : snapshot.endpoints)
    if (endpoint.id == id && !endpoint.disabled) return true;
  return false;
}

// The finding codes in the order they are reported.
enum AudioFinding : std::size_t {
  // The order matters twice: each value is the index of its text in kAudioFindingCodes, and when
  // more than kAudioFindingsMax are found, the later ones are dropped. A new finding needs its
  // text at the same position.
  kFindingMuted,
  kFindingVolumeLow,
  kFindingNoVolumeControl,
  kFindingOutputIsDisplay,
  kFindingOutputIsVirtual,
  kFindingBluetoothNotSelected,
  kFindingNoOutputDevice,
  kFindingOutputNotListed,
  kFindingOutputDisabled,
  kFindingCallsElsewhere,
  kFindingNoInputDevice,
  kFindingMicLevelLow,
  kFindingNoMicLevelControl,
  kFindingMicMuted,
  kFindingMicBlocked,
  kFindingInputDisabled,
  kFindingCallsMicElsewhere,
  kFindingAlertsQuiet,
  kFindingAppMuted,
  kFindingServiceNotAnswering,
  kAudioFindingCount,
};
constexpr std::array<std::string_view, kAudioFindingCount> kAudioFindingCodes = {
    "muted",           "volume_low",         "no_volume_control",   "output_is_display",
    "output_is_virtual", "bluetooth_not_selected", "no_output_device", "output_not_listed",
    "output_disabled", "calls_elsewhere",    "no_input_device",     "mic_level_low",
    "no_mic_level_control", "mic_muted",     "mic_blocked",         "input_disabled",
    "calls_mic_elsewhere", "alerts_quiet",   "app_muted",           "service_not_answering",
};

std::array<bool, kAudioFindingCount> collect_findings(const AudioSnapshot& s, const AudioEndpoint* out,
                                                      const AudioEndpoint* in) {
  std::array<bool, kAudioFindingCount> f{};
  // A service state of 2, meaning it could not be found out, still counts as answering; only a
  // definite 0 counts against it.
  const bool answering = s.complete && s.services_state != 0;
  bool active_output = false;
  bool active_input = false;
  for (const AudioEndpoint& e : s.endpoints) {
    const std::string_view kind = kind_of(e);
    if (e.disabled) {
      // Disabled virtual and unclassified devices are passed over, so they raise no finding.
      if (kind != "virtual" && kind != "other") f[e.is_output ? kFindingOutputDisabled : kFindingInputDisabled] = true;
      continue;
    }
    (e.is_output ? active_output : active_input) = true;
    // Raised when a Bluetooth output is active but the sound goes to a default of another kind.
    // One Bluetooth default next to another is fine.
    if (e.is_output && out != nullptr && e.id != out->id && kind == "bluetooth" && kind_of(*out) != "bluetooth")
      f[kFindingBluetoothNotSelected] = true;
  }
  // With no usable default, an active output elsewhere in the list gives output_not_listed, and
  // none at all gives no_output_device. An incomplete snapshot gives neither, since the list can't
  // prove that something is absent.
  if (out != nullptr) {
    const std::string_view kind = kind_of(*out);
    f[kFindingMuted] = s.output_state == kLevelMuted;
    // The <= test lets both readable states through, so muted sound at 5 percent is reported as
    // muted and as low. 9 counts as low, 10 doesn't.
    f[kFindingVolumeLow] = s.output_state <= kLevelMuted && s.output_percent < 10;
    // Held back when the service isn't answering, because that alone can explain a missing level
    // and has its own finding.
    f[kFindingNoVolumeControl] = s.output_state == kLevelNone && answering;
    f[kFindingOutputIsDisplay] = kind == "hdmi" || kind == "displayport";
    f[kFindingOutputIsVirtual] = kind == "virtual";
    f[kFindingCallsElsewhere] = s.comms_output_id && *s.comms_output_id != out->id &&
                         is_active_with_id(s, *s.comms_output_id);
  } else if (s.complete) {
    (active_output ? f[kFindingOutputNotListed] : f[kFindingNoOutputDevice]) = true;
  }
  // Here an active input without a usable default raises nothing; no_input_device needs a complete
  // list with no active input.
  if (in != nullptr) {
    f[kFindingMicLevelLow] = s.input_state <= kLevelMuted && s.input_percent < 10;
    f[kFindingNoMicLevelControl] = s.input_state == kLevelNone && answering;
    f[kFindingMicMuted] = s.input_state == kLevelMuted;
    f[kFindingCallsMicElsewhere] = s.comms_input_id && *s.comms_input_id != in->id &&
                            is_active_with_id(s, *s.comms_input_id);
  } else if (s.complete && !active_input) {
    f[kFindingNoInputDevice] = true;
  }
  f[kFindingMicBlocked] = s.mic_blocked;
  f[kFindingAlertsQuiet] = s.alert_percent && *s.alert_percent < 10;
  f[kFindingAppMuted] = s.app_muted;
  f[kFindingServiceNotAnswering] = !answering;
  return f;
}

nlohmann::json level_muted(std::uint8_t state) {
  if (state == kLevelNone) return nullptr;
  return state == kLevelMuted;
}

}  // namespace

std::optional<std::uint32_t> volume_scalar_percent(float scalar) noexcept {
  // Has to come first: NaN fails both comparisons below, and converting it to an integer is
  // undefined.
  if (std::isnan(scalar)) return std::nullopt;
  const double clamped = scalar < 0.0F ? 0.0 : (scalar > 1.0F ? 1.0 : static_cast<double>(scalar));
  // Rounds rather than truncates, because 0.29 stored as a float is slightly less and would
  // otherwise come out as 28.
  return static_cast<std::uint32_t>(std::round(clamped * 100.0));
}

std::string_view endpoint_kind(bool is_input, std::string_view enumerator, std::optional<std::uint32_t> form_factor,
                               const std::optional<std::string>& jack_subtype) {
  // The enumerator decides first, then the form factor, and the jack subtype last. A Bluetooth
  // device is therefore "bluetooth" whatever its other properties say.
  const std::string upper = text::ascii_uppercase(enumerator);
  if (upper.starts_with("BTH")) return "bluetooth";
  if (upper == "ROOT" || upper == "SWD") return form_factor == 0U ? "other" : "virtual";
  if (upper == "USB") return "usb";
  if (upper.empty()) return "other";
  const std::optional<std::string> jack =
      jack_subtype ? std::optional<std::string>(text::ascii_uppercase(*jack_subtype)) : std::nullopt;
  const bool no_jack = !jack || jack->size() != kJackGuidLength;
  if (is_input) {
    // Form factors not listed here fall through to the jack subtype, as does a missing one.
    if (form_factor) {
      switch (*form_factor) {
        case 0: case 7: case 8: case 10: return "other";
        case 2: case 3: case 5: return "headphone_jack";
        default: break;
      }
    }
    if (no_jack) return "built_in";
    if (*jack == kJackHeadset || *jack == kJackLineConnector) return "headphone_jack";
    if (*jack == kJackAnalogConnector) return "other";
    return "built_in";
  }
  if (form_factor) {
    switch (*form_factor) {
      case 2: case 3: case 5: return "headphone_jack";
      case 0: case 7: case 8: return "other";
      // HDMI is the fallback: a missing or different jack subtype also gives "hdmi".
      case 9: return jack == kJackDisplayPort ? "displayport" : "hdmi";
      default: break;
    }
  }
  if (no_jack) return "built_in";
  if (*jack == kJackHdmi) return "hdmi";
  if (*jack == kJackDisplayPort) return "displayport";
  if (*jack == kJackHeadphones || *jack == kJackLineConnector) return "headphone_jack";
  return "built_in";
}

nlohmann::json endpoint_name_value(std::string_view kind, const std::optional<std::string>& name) {
  // Names of Bluetooth, virtual and other devices are held back, and the result carries null for
  // them.
  const bool shown = kind == "usb" || kind == "hdmi" || kind == "displayport" || kind == "built_in" ||
                     kind == "headphone_jack";
  if (!shown || !name) return nullptr;
  std::string cleaned;
  cleaned.reserve(name->size());
  const std::string_view raw = *name;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const auto byte = static_cast<unsigned char>(raw[i]);
    // Control characters become spaces instead of vanishing, so the words around them stay apart.
    if (byte < 0x20 || byte == 0x7F) {
      cleaned += ' ';
    } else if (byte == 0xC2 && i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(raw[i + 1]) <= 0x9F) {
      cleaned += ' ';  // U+0080 to U+009F
      ++i;
    } else {
      cleaned += raw[i];
    }
  }
  const std::string_view trimmed = text::trim_text(cleaned);
  if (trimmed.empty()) return nullptr;
  nlohmann::json value = std::string(trimmed);
  // A name that is too long is dropped whole, not cut, so no partial name or split character gets
  // out.
  if (compact(value).size() > kEndpointNameJsonMax) return nullptr;
  return value;
}

std::vector<nlohmann::json> other_endpoints(const AudioSnapshot& snapshot, const AudioEndpoint* default_endpoint,
                                            bool want_input) {
  std::vector<nlohmann::json> others;
  for (const AudioEndpoint& e : snapshot.endpoints) {
    // The two flags have opposite senses, so equal values mean the wrong direction: when outputs
    // are wanted (want_input false), an input has is_output false and is skipped.
    if (e.is_output == want_input || e.disabled) continue;
    if (default_endpoint != nullptr && e.id == default_endpoint->id) continue;
    const std::string_view kind = kind_of(e);
    others.push_back({{"kind", kind}, {"name", endpoint_name_value(kind, e.name)}});
  }
  return others;
}

nlohmann::json audio_findings(const AudioSnapshot& snapshot) {
  const AudioEndpoint* out = find_default(snapshot, snapshot.default_output_id);
  const AudioEndpoint* in = find_default(snapshot, snapshot.default_input_id);

  nlohmann::json result = nlohmann::json::object();
  if (out != nullptr) {
    const std::string_view kind = kind_of(*out);
    result["output"] = {
        {"kind", kind},
        {"name", endpoint_name_value(kind, out->name)},
        {"volume_percent",
         snapshot.output_state == kLevelNone ? nlohmann::json(nullptr) : nlohmann::json(snapshot.output_percent)},
        {"muted", level_muted(snapshot.output_state)},
    };
  } else {
    result["output"] = nullptr;
  }
  if (in != nullptr) {
    const std::string_view kind = kind_of(*in);
    nlohmann::json input = {
        {"kind", kind},
        {"name", endpoint_name_value(kind, in->name)},
        {"level_percent",
         snapshot.input_state == kLevelNone ? nlohmann::json(nullptr) : nlohmann::json(snapshot.input_percent)},
    };
    // The input leaves "muted" out when there is no reading, while the output above gives null.
    if (snapshot.input_state != kLevelNone) input["muted"] = snapshot.input_state == kLevelMuted;
    result["input"] = std::move(input);
  } else {
    result["input"] = nullptr;
  }
  result["alert_volume_percent"] =
      snapshot.alert_percent ? nlohmann::json(*snapshot.alert_percent) : nlohmann::json(nullptr);

  const std::array<bool, kAudioFindingCount> found = collect_findings(snapshot, out, in);
  nlohmann::json findings = nlohmann::json::array();
  for (std::size_t i = 0; i < kAudioFindingCount && findings.size() < kAudioFindingsMax; ++i)
    if (found[i]) findings.push_back(kAudioFindingCodes[i]);
  result["findings"] = std::move(findings);

  // The other endpoints go in alternately, output first, while the whole result stays in budget.
  result["other_outputs"] = nlohmann::json::array();
  // Both empty lists go in before measuring, so their keys and brackets are already part of the
  // length.
  result["other_inputs"] = nlohmann::json::array();
  std::size_t length = compact(result).size();
  const std::array<std::vector<nlohmann::json>, 2> sources = {other_endpoints(snapshot, out, false),
                                                              other_endpoints(snapshot, in, true)};
  std::array<nlohmann::json, 2> filled = {nlohmann::json::array(), nlohmann::json::array()};
  std::array<bool, 2> stopped = {false, false};
  std::array<std::size_t, 2> next = {0, 0};
  while (!stopped[0] || !stopped[1]) {
    for (std::size_t list = 0; list < 2; ++list) {
      if (stopped[list]) continue;
      // Checked before the entry is looked at, so an empty or used-up source is never indexed.
      // Each turn either adds an entry or stops its list, which is what ends the loop.
      if (next[list] >= sources[list].size()) {
        stopped[list] = true;
        continue;
      }
      // The extra 1 is for the comma: at length 983 a 40-byte entry brings it to exactly 1024 and
      // still fits. The first entry of a list needs no comma, so the sum can be slightly high but
      // not low.
      const std::size_t n = compact(sources[list][next[list]]).size();
      // The first entry that doesn't fit closes its list, even if a shorter one follows, so
      // devices keep their order without gaps. The other list may go on.
      if (filled[list].size() >= kOtherEndpointsMax || length + 1 + n > kAudioResultBudget) {
        stopped[list] = true;
        continue;
      }
      filled[list].push_back(sources[list][next[list]++]);
      length += 1 + n;
    }
  }
  result["other_outputs"] = std::move(filled[0]);
  result["other_inputs"] = std::move(filled[1]);
  return result;
}

// 1 is running and 2 means the manager or the service couldn't be opened. 0 covers a service in
// another state as well as a failed status query.
std::uint8_t service_running(platform::Services& services, std::string_view name) {
  auto manager = services.open_manager(platform::manager_access::connect);
  if (!manager) return 2;
  auto service = (*manager)->open_service(name, platform::service_access::query_status);
  if (!service) return 2;
  const auto status = (*service)->query_status();
  return status && status->current_state == platform::service_state::running ? 1 : 0;
}

std::uint8_t audio_services_state(platform::Services& services) {
  const std::uint8_t audio = service_running(services, "Audiosrv");
  const std::uint8_t builder = service_running(services, "AudioEndpointBuilder");
  // Unknown wins over stopped: with 0 and 2 the answer is 2, which collect_findings doesn't count
  // as a service failure.
  if (audio == 2 || builder == 2) return 2;
  return audio == 1 && builder == 1 ? 1 : 0;
}

bool microphone_blocked(const platform::Registry& registry) {
  struct ConsentKey {
    platform::Hive hive;
    std::string_view key;
  };
  static constexpr ConsentKey kMicConsentKeys[] = {
      {platform::Hive::local_machine,
       R"(SOFTWARE\Microsoft\Windows\CurrentVersion\CapabilityAccessManager\ConsentStore\microphone)"},
      {platform::Hive::current_user,
       R"(Software\Microsoft\Windows\CurrentVersion\CapabilityAccessManager\ConsentStore\microphone)"},
      {platform::Hive::current_user,
       R"(Software\Microsoft\Windows\CurrentVersion\CapabilityAccessManager\ConsentStore\microphone\NonPackaged)"},
  };
  // One "Deny" in any of the three places is enough. A missing key, a missing value or one that
  // isn't text doesn't count as blocked.
  for (const ConsentKey& consent : kMicConsentKeys) {
    const auto key = registry.open_key(consent.hive, consent.key);
    if (!key) continue;
    const auto value = find_reg_value(**key, "Value");
    const auto* text = value ? std::get_if<RegText>(&*value) : nullptr;
    if (text != nullptr && text->text.size() == 4 && text::equals_ignore_ascii_case(text->text, "Deny")) return true;
  }
  return false;
}

// Gives one condition per id in the same order, not joined together; {abc} becomes
// System.Devices.ContainerId:="{abc}". No ids give an empty list.
std::vector<std::string> container_id_filter(const std::vector<std::string>& ids) {
  std::vector<std::string> conditions;
  conditions.reserve(ids.size());
  for (const std::string& id : ids) conditions.push_back("System.Devices.ContainerId:=\"" + id + "\"");
  return conditions;
}

}  // namespace mendly::app::functions
