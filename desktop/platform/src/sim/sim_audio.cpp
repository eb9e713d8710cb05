// The simulated PC's sound stack: the profile's "audio", its active playback endpoints and their
// sound sessions, answered one COM call at a time as Core Audio does.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

#include "mendly/base/text.h"
#include "mendly/platform/audio.h"
#include "mendly/platform/win_errors.h"
#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;

// The failure codes are real Windows HRESULTs; os_error() gets them along with the name of the API
// call that a real PC would have failed in.
constexpr std::uint32_t kClassNotRegistered = 0x80040154;  // REGDB_E_CLASSNOTREG
constexpr std::uint32_t kAudioFailed = 0x80004005;         // E_FAIL
constexpr std::uint32_t kInvalidArgument = 0x80070057;     // E_INVALIDARG
constexpr std::uint32_t kTypeMismatch = 0x80020005;        // DISP_E_TYPEMISMATCH
// Order matters: read_endpoint() uses a word's place as a bit number, so the four words become 1,
// 2, 4 and 8, the DEVICE_STATE_ values of Core Audio.
constexpr std::string_view kEndpointStates[] = {"active", "disabled", "not_present", "unplugged"};
// Here the place is the value itself, 0, 1 and 2 as in Core Audio's AudioSessionState, with no
// shift.
constexpr std::string_view kSessionStates[] = {"inactive", "active", "expired"};

// One session as a snapshot: it holds its own copy, so it outlives the list it came from and does
// not change afterwards.
class SimAudioSessionPort final : public AudioSession {
 public:
  explicit SimAudioSessionPort(SimAudioSession session) : session_(session) {}
  OsResult<std::uint32_t> state() const override { return session_.state; }
  OsResult<bool> is_system_sounds() const override { return session_.system_sounds; }
  OsResult<std::uint32_t> process_id() const override { return session_.pid; }
  OsResult<float> volume() const override {
    // A session without a volume stands for one whose volume cannot be read. The profile asks for
    // this with "volume": null.
    if (!session_.volume) return std::unexpected(os_error("GetMasterVolume", kAudioFailed));
    return *session_.volume;
  }
  OsResult<bool> muted() const override { return session_.muted; }

 private:
  SimAudioSession session_;
};

class SimAudioSessionList final : public AudioSessionList {
 public:
  explicit SimAudioSessionList(std::vector<SimAudioSession> sessions) : sessions_(std::move(sessions)) {}
  OsResult<std::uint32_t> count() const override { return static_cast<std::uint32_t>(sessions_.size()); }
  OsResult<std::unique_ptr<AudioSession>> session(std::uint32_t index) const override {
    // Valid places run from 0 to count() - 1. On an empty list even 0 is refused.
    if (index >= sessions_.size()) return std::unexpected(os_error("GetSession", kInvalidArgument));
    return std::make_unique<SimAudioSessionPort>(sessions_[index]);
  }

 private:
  std::vector<SimAudioSession> sessions_;
};

// Holds a copy of its endpoint. Activation failures are dealt with before this object is made, so
// the failure left to play here is that of listing the sessions.
class SimAudioSessionManager final : public AudioSessionManager {
 public:
  explicit SimAudioSessionManager(SimAudioEndpoint endpoint) : endpoint_(std::move(endpoint)) {}
  OsResult<std::unique_ptr<AudioSessionList>> sessions() const override {
    if (endpoint_.sessions_fail) return std::unexpected(os_error("GetSessionEnumerator", kAudioFailed));
    return std::make_unique<SimAudioSessionList>(endpoint_.sessions);
  }

 private:
  SimAudioEndpoint endpoint_;
};

// The short way to the playback endpoints: it goes from a place in the list straight to a session
// manager, without a device object between.
class SimAudioEndpointList final : public AudioEndpointList {
 public:
  explicit SimAudioEndpointList(const std::vector<SimAudioEndpoint>& endpoints) {
    // Places count active endpoints alone. If the profile lists an active, an unplugged and
    // another active one, count() is 2 and place 1 is the third entry of the profile.
    for (const auto& endpoint : endpoints)
      if (endpoint.state == audio_device_state::active) endpoints_.push_back(endpoint);
  }
  OsResult<std::uint32_t> count() const override { return static_cast<std::uint32_t>(endpoints_.size()); }
  OsResult<std::unique_ptr<AudioSessionManager>> session_manager(std::uint32_t index) const override {
    if (index >= endpoints_.size()) return std::unexpected(os_error("Item", kInvalidArgument));
    // The failure shows up when this endpoint is asked for, so the other endpoints in the list can
    // still be used.
    if (endpoints_[index].activate_fails) return std::unexpected(os_error("Activate", kAudioFailed));
    return std::make_unique<SimAudioSessionManager>(endpoints_[index]);
  }

 private:
  std::vector<SimAudioEndpoint> endpoints_;
};

// The two default endpoints' volumes, changed by the port's setters for the life of the PC.
struct SimVolumes {
  // Guards both volumes below. Every access takes it, because volume ports, devices and
  // enumerators made from one audio port share this object and may be used from different threads.
  std::mutex mutex;
  std::optional<SimEndpointVolume> output;
  std::optional<SimEndpointVolume> input;
  // The caller must hold the mutex and know that the chosen volume exists, since an empty optional
  // is dereferenced without a check. SimAudioDevice::endpoint_volume() makes sure of that before
  // it creates a port, and nothing empties the optionals later.
  SimEndpointVolume& of(AudioDataFlow flow) { return flow == AudioDataFlow::render ? *output : *input; }
};

// The setters are const yet change the volume, because the state lives behind the shared pointer.
// Two ports of the same flow therefore see each other's changes at once.
class SimEndpointVolumePort final : public AudioEndpointVolume {
 public:
  SimEndpointVolumePort(std::shared_ptr<SimVolumes> volumes, AudioDataFlow flow,
                        std::shared_ptr<SimControls> controls)
      : volumes_(std::move(volumes)), flow_(flow), controls_(std::move(controls)) {}
  OsResult<float> master_scalar() const override {
    // Called before the lock is taken, so however long it takes, other users of the volumes are
    // not held up by it. The setters keep the same order.
    controls_->pass(SimProbe::audio);
    std::lock_guard lock(volumes_->mutex);
    const SimEndpointVolume& v = volumes_->of(flow_);
    // An exact scalar, when there is one, wins over the whole percent; otherwise 35 percent reads
    // as 0.35.
    return v.scalar ? *v.scalar : static_cast<float>(v.percent) / 100.0F;
  }
  OsResult<bool> muted() const override {
    std::lock_guard lock(volumes_->mutex);
    return volumes_->of(flow_).muted;
  }
  OsResult<void> set_master_scalar(float level) const override {
    controls_->pass(SimProbe::audio);
    std::lock_guard lock(volumes_->mutex);
    SimEndpointVolume& v = volumes_->of(flow_);
    // Tested before the level, so an endpoint set to fail answers with the general failure even
    // for a level out of range.
    if (v.set_fails) return std::unexpected(os_error("SetMasterVolumeLevelScalar", kAudioFailed));
    // Written as a negated "in range" so that NaN is refused as well: each comparison with NaN is
    // false, whereas `level < 0 || level > 1` would let it through.
    if (!(level >= 0.0F && level <= 1.0F))
      return std::unexpected(os_error("SetMasterVolumeLevelScalar", kInvalidArgument));
    // Rounds to the nearest whole percent, so setting 0.337 stores 34 and master_scalar() then
    // gives 0.34.
    v.percent = static_cast<std::uint32_t>(std::lround(level * 100.0F));
    // The old exact scalar has to go, or master_scalar() would keep returning it and the change
    // would never show.
    v.scalar.reset();
    return {};
  }
  OsResult<void> set_muted(bool muted) const override {
    controls_->pass(SimProbe::audio);
    std::lock_guard lock(volumes_->mutex);
    SimEndpointVolume& v = volumes_->of(flow_);
    if (v.set_fails) return std::unexpected(os_error("SetMute", kAudioFailed));
    v.muted = muted;
    return {};
  }

 private:
  std::shared_ptr<SimVolumes> volumes_;
  AudioDataFlow flow_;
  std::shared_ptr<SimControls> controls_;
};

// What the sound stack knows of the PC's endpoints, shared by every object the port gives.
struct SimAudioWorld {
  // Not changed once SimAudioPort's constructor has filled it, so it is read without a lock, and
  // pointers from find() stay good as long as the world lives.
  SimAudio audio;
  // The part that does change. Objects hold the world as const, but through this pointer they can
  // still lock the mutex and alter the volumes.
  std::shared_ptr<SimVolumes> volumes = std::make_shared<SimVolumes>();
  std::shared_ptr<SimControls> controls;

  const std::vector<SimAudioEndpoint>& endpoints(AudioDataFlow flow) const {
    return flow == AudioDataFlow::render ? audio.render_endpoints : audio.capture_endpoints;
  }
  // Gives the first endpoint with this id in the given flow, or nullptr. A default endpoint need
  // not be listed, so callers have to handle nullptr.
  const SimAudioEndpoint* find(AudioDataFlow flow, std::string_view id) const {
    for (const auto& endpoint : endpoints(flow))
      if (endpoint.id == id) return &endpoint;
    return nullptr;
  }
};

class SimPropertyStore final : public AudioPropertyStore {
 public:
  explicit SimPropertyStore(SimAudioEndpoint endpoint) : endpoint_(std::move(endpoint)) {}
  // Answers four known keys from the endpoint's fields and treats any other key as empty. The form
  // factor is also given as decimal text, so 3 reads as "3".
  OsResult<std::optional<std::u16string>> text(const AudioPropertyKey& key) const override {
    const auto same = [&](const AudioPropertyKey& other) {
      return key.fmtid == other.fmtid && key.pid == other.pid;
    };
    std::optional<std::string> value;
    if (same(kPkeyDeviceEnumeratorName) && !endpoint_.enumerator.empty()) value = endpoint_.enumerator;
    // Copied with no test for emptiness: an empty jack subtype counts as a value, while an empty
    // enumerator or name above and below counts as not set.
    if (same(kPkeyAudioEndpointJackSubType)) value = endpoint_.jack_subtype;
    if (same(kPkeyDeviceDeviceDesc) && !endpoint_.name.empty()) value = endpoint_.name;
    if (same(kPkeyAudioEndpointFormFactor) && endpoint_.form_factor)
      value = std::to_string(*endpoint_.form_factor);
    if (!value) return std::nullopt;  // VT_EMPTY
    return base::text::utf8_to_utf16(*value);
  }
  OsResult<std::optional<std::uint32_t>> number(const AudioPropertyKey& key) const override {
    // Must come before the text lookup, since text() also knows the form factor and the number
    // would otherwise end in a type mismatch. An endpoint without one answers with an empty
    // optional.
    if (key.fmtid == kPkeyAudioEndpointFormFactor.fmtid && key.pid == kPkeyAudioEndpointFormFactor.pid)
      return endpoint_.form_factor;
    auto text = this->text(key);
    if (!text || !*text) return std::optional<std::uint32_t>{};
    // PropVariantToUInt32 of a text that is not a number.
    return std::unexpected(os_error("PropVariantToUInt32", kTypeMismatch));
  }

 private:
  SimAudioEndpoint endpoint_;
};

// A default endpoint (by flow) or a listed one (by flow and place).
class SimAudioDevice final : public AudioDevice {
 public:
  // Keeps just the flow and the id, and looks the endpoint up on each call. The shared world keeps
  // the data alive even after the audio port itself is gone.
  SimAudioDevice(std::shared_ptr<const SimAudioWorld> world, AudioDataFlow flow, std::string id)
      : world_(std::move(world)), flow_(flow), id_(std::move(id)) {}

  OsResult<std::u16string> id() const override { return base::text::utf8_to_utf16(id_); }
  OsResult<std::uint32_t> state() const override {
    const SimAudioEndpoint* endpoint = world_->find(flow_, id_);
    // A default endpoint that the profile does not list has no state of its own and counts as
    // active.
    return endpoint != nullptr ? endpoint->state : audio_device_state::active;
  }
  OsResult<std::unique_ptr<AudioPropertyStore>> properties() const override {
    const SimAudioEndpoint* endpoint = world_->find(flow_, id_);
    // An unlisted endpoint gets a store over a default-made endpoint rather than an error.
    return std::make_unique<SimPropertyStore>(endpoint != nullptr ? *endpoint : SimAudioEndpoint{});
  }
  // Only a default endpoint has a volume here; the others' cannot be had.
  OsResult<std::unique_ptr<AudioEndpointVolume>> endpoint_volume() const override {
    {
      // The inner block lets go of the mutex before the port is created; the port needs only the
      // shared pointer and locks again on each call.
      std::lock_guard lock(world_->volumes->mutex);
      const auto& volume = flow_ == AudioDataFlow::render ? world_->volumes->output : world_->volumes->input;
      // The id is compared with the default's main endpoint. A separate communications endpoint
      // therefore has no volume, even though default_endpoint() can hand it out.
      if (!volume || volume->endpoint != id_ || volume->activate_fails)
        return std::unexpected(os_error("Activate", kAudioFailed));
    }
    return std::make_unique<SimEndpointVolumePort>(world_->volumes, flow_, world_->controls);
  }
  OsResult<std::unique_ptr<AudioSessionManager>> session_manager() const override {
    const SimAudioEndpoint* endpoint = world_->find(flow_, id_);
    // Capture endpoints and unlisted ones get a manager over a default-made endpoint. Their
    // "activate_fails" and "sessions" from the profile play no part here.
    if (endpoint == nullptr || flow_ != AudioDataFlow::render) {
      return std::make_unique<SimAudioSessionManager>(SimAudioEndpoint{});
    }
    if (endpoint->activate_fails) return std::unexpected(os_error("Activate", kAudioFailed));
    return std::make_unique<SimAudioSessionManager>(*endpoint);
  }

 private:
  std::shared_ptr<const SimAudioWorld> world_;
  AudioDataFlow flow_;
  std::string id_;
};

// The ids are fixed when the collection is made, and each item() call builds a new device from one
// of them.
class SimDeviceCollection final : public AudioDeviceCollection {
 public:
  SimDeviceCollection(std::shared_ptr<const SimAudioWorld> world, AudioDataFlow flow,
                      std::vector<std::string> ids)
      : world_(std::move(world)), flow_(flow), ids_(std::move(ids)) {}
  OsResult<std::uint32_t> count() const override { return static_cast<std::uint32_t>(ids_.size()); }
  OsResult<std::unique_ptr<AudioDevice>> item(std::uint32_t index) const override {
    if (index >= ids_.size()) return std::unexpected(os_error("Item", kInvalidArgument));
    return std::make_unique<SimAudioDevice>(world_, flow_, ids_[index]);
  }

 private:
  std::shared_ptr<const SimAudioWorld> world_;
  AudioDataFlow flow_;
  std::vector<std::string> ids_;
};

class SimDeviceEnumerator final : public AudioDeviceEnumerator {
 public:
  explicit SimDeviceEnumerator(std::shared_ptr<const SimAudioWorld> world) : world_(std::move(world)) {}
  OsResult<std::unique_ptr<AudioDevice>> default_endpoint(AudioDataFlow flow, AudioRole role) const override {
    std::string id;
    {
      std::lock_guard lock(world_->volumes->mutex);
      // Reads the live copy in the volumes, under their lock. A flow without a default answers as
      // Windows does on a PC that has no such device.
      const auto& volume = flow == AudioDataFlow::render ? world_->volumes->output : world_->volumes->input;
      if (!volume) return std::unexpected(os_error("GetDefaultAudioEndpoint", kAudioNoDefaultEndpoint));
      // The communications role gets its own endpoint if the profile names one; the other roles,
      // and a profile without one, get the main default.
      id = role == AudioRole::communications && volume->communications ? *volume->communications
                                                                       : volume->endpoint;
    }
    return std::make_unique<SimAudioDevice>(world_, flow, std::move(id));
  }
  OsResult<std::unique_ptr<AudioDeviceCollection>> endpoints(AudioDataFlow flow,
                                                             std::uint32_t state_mask) const override {
    world_->controls->pass(SimProbe::audio);
    const bool fails = flow == AudioDataFlow::render ? world_->audio.render_listing_fails
                                                     : world_->audio.capture_listing_fails;
    if (fails) return std::unexpected(os_error("EnumAudioEndpoints", kAudioFailed));
    std::vector<std::string> ids;
    for (const auto& endpoint : world_->endpoints(flow))
      if ((endpoint.state & state_mask) != 0) ids.push_back(endpoint.id);
    return std::make_unique<SimDeviceCollection>(world_, flow, std::move(ids));
  }

 private:
  std::shared_ptr<const SimAudioWorld> world_;
};

// Caps how long play_sound_file() can block its caller, however long the file is.
constexpr auto kSimSoundLongest = std::chrono::milliseconds(2000);

// How long a WAV file plays: its data after the 44-byte header at the header's byte rate.
std::chrono::milliseconds wav_length(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char header[44] = {};
  // A file shorter than the header counts as 0 ms, so it is "played" without waiting.
  if (!in.read(header, sizeof header)) return std::chrono::milliseconds(0);
  // Goes through unsigned char because char may be signed: a byte such as 0xB1 would otherwise
  // widen to a negative number and set all the higher bits of the rate.
  const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])); };
  // Bytes 28 to 31 of a plain WAV header hold the byte rate, lowest byte first.
  const std::uint32_t rate = byte(28) | byte(29) << 8 | byte(30) << 16 | byte(31) << 24;
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  // Keeps the next line sound: no division by a zero rate, and no unsigned subtraction that wraps
  // when there is no data after the header.
  if (ec || rate == 0 || size <= sizeof header) return std::chrono::milliseconds(0);
  // Multiplies before dividing so that fractions of a second are kept. At 176400 bytes per second,
  // a file of 88244 bytes has 88200 bytes of data and lasts 500 ms.
  const auto ms = std::chrono::milliseconds((size - sizeof header) * 1000 / rate);
  return std::min(ms, std::chrono::duration_cast<std::chrono::milliseconds>(kSimSoundLongest));
}

class SimAudioPort final : public Audio {
 public:
  SimAudioPort(SimAudio audio, std::shared_ptr<SimControls> controls, std::shared_ptr<FilePaths> paths)
      : paths_(std::move(paths)) {
    auto world = std::make_shared<SimAudioWorld>();
    // Comes before the volumes are filled: after the move the parameter no longer holds the data,
    // so the defaults are read from world->audio.
    world->audio = std::move(audio);
    world->controls = std::move(controls);
    // The profile's defaults are starting values. From here on the devices read and change the
    // copies in the volumes.
    world->volumes->output = world->audio.default_output;
    world->volumes->input = world->audio.default_input;
    world_ = std::move(world);
  }

  OsResult<std::unique_ptr<AudioDeviceEnumerator>> device_enumerator() const override {
    world_->controls->pass(SimProbe::audio);
    if (world_->audio.enumerator_fails)
      return std::unexpected(os_error("CoCreateInstance", kClassNotRegistered));
    return std::make_unique<SimDeviceEnumerator>(world_);
  }

  // PlaySoundW without a default sound: a file that cannot be read plays nothing.
  OsResult<bool> play_sound_file(std::string_view path) const override {
    world_->controls->pass(SimProbe::audio);
    // Without file paths there is no way to map the simulated Windows path to a real file, so
    // nothing plays.
    if (!paths_) return false;
    const auto local = paths_->local_path(path);
    std::error_code ec;
    // The error_code overload reports a file that cannot be examined as "not a regular file"
    // instead of throwing.
    if (!local || !std::filesystem::is_regular_file(*local, ec)) return false;
    // Blocks the calling thread for the sound's length, as a synchronous PlaySoundW does. A file
    // with an unusable header waits 0 ms and still counts as played.
    std::this_thread::sleep_for(wav_length(*local));
    return true;
  }

  OsResult<void> join_mta() const override {
    if (world_->audio.join_fails) return std::unexpected(os_error("CoIncrementMTAUsage", kAudioFailed));
    return {};
  }

  OsResult<std::unique_ptr<AudioEndpointList>> render_endpoints() const override {
    world_->controls->pass(SimProbe::audio);
    // The two failures are tested in the order the real calls happen, creating the enumerator and
    // then listing, so when both are set the first one is reported.
    if (world_->audio.enumerator_fails)
      return std::unexpected(os_error("CoCreateInstance", kClassNotRegistered));
    if (world_->audio.render_listing_fails)
      return std::unexpected(os_error("EnumAudioEndpoints", kAudioFailed));
    return std::make_unique<SimAudioEndpointList>(world_->audio.render_endpoints);
  }

 private:
  std::shared_ptr<FilePaths> paths_;
  std::shared_ptr<const SimAudioWorld> world_;
};

// Absent means false, so each flag in the profile is off unless written. Null, 0 and "true" are
// refused, not converted.
base::Result<bool> optional_flag(const json& object, std::string_view name, std::string_view where) {
  const json* value = find_member(object, name);
  if (value == nullptr) return false;
  if (!value->is_boolean())
    return std::unexpected(profile_error(member_path(where, name), "must be true or false"));
  return value->get<bool>();
}

base::Result<SimAudioEndpoint> read_endpoint(const json& entry, const std::string& where) {
  MENDLY_TRY_VOID(only_members(entry, where,
                               {"id", "name", "state", "enumerator", "jack_subtype", "form_factor",
                                "activate_fails", "sessions_fail", "sessions"}));
  SimAudioEndpoint endpoint;
  MENDLY_TRY_VOID(read_text_into(entry, "id", where, endpoint.id));
  MENDLY_TRY_VOID(read_text_into(entry, "name", where, endpoint.name));
  MENDLY_TRY(auto state, optional_word(entry, "state", where, kEndpointStates));
  // The word's place becomes a bit: "unplugged" is place 3 and gives 8. An absent state keeps the
  // default of SimAudioEndpoint.
  if (state) endpoint.state = 1U << *state;
  MENDLY_TRY_VOID(read_text_into(entry, "enumerator", where, endpoint.enumerator));
  MENDLY_TRY(endpoint.jack_subtype, optional_text(entry, "jack_subtype", where));
  // The upper limit is the largest 32-bit number, so the cast on the next line loses nothing.
  MENDLY_TRY(auto form_factor, optional_unsigned(entry, "form_factor", where, UINT32_MAX));
  if (form_factor) endpoint.form_factor = static_cast<std::uint32_t>(*form_factor);
  MENDLY_TRY(endpoint.activate_fails, optional_flag(entry, "activate_fails", where));
  MENDLY_TRY(endpoint.sessions_fail, optional_flag(entry, "sessions_fail", where));
  if (const json* sessions = find_member(entry, "sessions"); sessions != nullptr) {
    const std::string at = member_path(where, "sessions");
    if (!sessions->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    for (std::size_t i = 0; i < sessions->size(); ++i) {
      const json& s = (*sessions)[i];
      const std::string here = fmt::format("{}[{}]", at, i);
      MENDLY_TRY_VOID(only_members(s, here, {"pid", "state", "system_sounds", "volume", "muted"}));
      SimAudioSession session;
      MENDLY_TRY_VOID(read_unsigned_into(s, "pid", here, session.pid));
      MENDLY_TRY(auto session_state, optional_word(s, "state", here, kSessionStates));
      // Stored without a shift, unlike the endpoint's state: "expired" is place 2 and stays 2.
      if (session_state) session.state = static_cast<std::uint32_t>(*session_state);
      MENDLY_TRY(session.system_sounds, optional_flag(s, "system_sounds", here));
      // Three cases: an absent volume keeps the session's default, null clears it so that reading
      // it fails, and a number sets it.
      if (const json* volume = find_member(s, "volume"); volume != nullptr) {
        if (volume->is_null()) {
          session.volume.reset();
        } else if (volume->is_number()) {
          session.volume = volume->get<float>();
        } else {
          return std::unexpected(profile_error(member_path(here, "volume"), "must be a number or null"));
        }
      }
      MENDLY_TRY(session.muted, optional_flag(s, "muted", here));
      endpoint.sessions.push_back(session);
    }
  }
  return endpoint;
}

base::Result<std::optional<SimEndpointVolume>> read_default(const json& section, std::string_view name,
                                                            std::string_view where) {
  const json* entry = find_member(section, name);
  // No entry means that the PC has no default device in this direction, which default_endpoint()
  // later reports as an error.
  if (entry == nullptr) return std::nullopt;
  const std::string at = member_path(where, name);
  MENDLY_TRY_VOID(only_members(
      *entry, at, {"endpoint", "communications", "percent", "muted", "activate_fails", "set_fails"}));
  SimEndpointVolume volume;
  MENDLY_TRY_VOID(read_text_into(*entry, "endpoint", at, volume.endpoint));
  MENDLY_TRY(volume.communications, optional_text(*entry, "communications", at));
  MENDLY_TRY_VOID(read_unsigned_into(*entry, "percent", at, volume.percent));
  // read_unsigned_into() checks only against the range of the field's type, so the limit of 100
  // has to be applied here.
  if (volume.percent > 100)
    return std::unexpected(profile_error(member_path(at, "percent"), "must be 0 to 100"));
  MENDLY_TRY(volume.muted, optional_flag(*entry, "muted", at));
  MENDLY_TRY(volume.activate_fails, optional_flag(*entry, "activate_fails", at));
  MENDLY_TRY(volume.set_fails, optional_flag(*entry, "set_fails", at));
  return volume;
}

base::Result<std::vector<SimAudioEndpoint>> read_endpoints(const json& section, std::string_view name,
                                                           std::string_view where) {
  std::vector<SimAudioEndpoint> out;
  const json* endpoints = find_member(section, name);
  if (endpoints == nullptr) return out;
  const std::string at = member_path(where, name);
  if (!endpoints->is_array()) return std::unexpected(profile_error(at, "must be an array"));
  for (std::size_t i = 0; i < endpoints->size(); ++i) {
    MENDLY_TRY(auto endpoint, read_endpoint((*endpoints)[i], fmt::format("{}[{}]", at, i)));
    out.push_back(std::move(endpoint));
  }
  return out;
}

// Fills out.audio member by member, so after an error some members may already be set; the result
// is complete only on success.
base::Result<void> read_audio(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(
      only_members(section, where,
                   {"join_fails", "enumerator_fails", "render_endpoints", "capture_endpoints",
                    "render_listing_fails", "capture_listing_fails", "default_output", "default_input"}));
  MENDLY_TRY(out.audio.default_output, read_default(section, "default_output", where));
  MENDLY_TRY(out.audio.default_input, read_default(section, "default_input", where));
  MENDLY_TRY(out.audio.join_fails, optional_flag(section, "join_fails", where));
  MENDLY_TRY(out.audio.enumerator_fails, optional_flag(section, "enumerator_fails", where));
  MENDLY_TRY(out.audio.render_listing_fails, optional_flag(section, "render_listing_fails", where));
  MENDLY_TRY(out.audio.capture_listing_fails, optional_flag(section, "capture_listing_fails", where));
  MENDLY_TRY(out.audio.render_endpoints, read_endpoints(section, "render_endpoints", where));
  MENDLY_TRY(out.audio.capture_endpoints, read_endpoints(section, "capture_endpoints", where));
  return {};
}

// Ties the profile's "audio" member to its reader. The array has static storage, so the span that
// sim_audio_sections() gives out stays valid.
constexpr ProfileSection kAudioSections[] = {{"audio", &read_audio}};

}  // namespace

std::span<const ProfileSection> sim_audio_sections() {
  return kAudioSections;
}

base::Result<std::shared_ptr<Audio>> make_sim_audio(SimBuild& build) {
  // A copy, so the ids filled in below do not show up in the build's profile.
  SimAudio audio = build.profile.audio;
  // Endpoints without an id get one of Windows' form, from their flow and place.
  const auto name_ids = [](std::vector<SimAudioEndpoint>& endpoints, std::string_view flow) {
    for (std::size_t i = 0; i < endpoints.size(); ++i)
      if (endpoints[i].id.empty()) endpoints[i].id = fmt::format("{{0.0.{}.00000000}}.{{sim-{}}}", flow, i);
  };
  name_ids(audio.render_endpoints, "0");
  name_ids(audio.capture_endpoints, "1");
  if (audio.default_output && audio.default_output->endpoint.empty())
    audio.default_output->endpoint = "{0.0.0.00000000}.{sim-default}";
  if (audio.default_input && audio.default_input->endpoint.empty())
    audio.default_input->endpoint = "{0.0.1.00000000}.{sim-default}";
  return std::make_shared<SimAudioPort>(std::move(audio), build.controls, build.ports.file_paths);
}

}  // namespace mendly::platform::sim
