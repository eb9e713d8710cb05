// The simulated PC's sound stack: the profile's "audio", its active playback endpoints and their
// sound sessions, answered one COM call at a time as Core Audio does.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

#include "mendly/platform/audio.h"
#include "mendly/platform/win_errors.h"
#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;

constexpr std::uint32_t kClassNotRegistered = 0x80040154;  // REGDB_E_CLASSNOTREG
constexpr std::uint32_t kAudioFailed = 0x80004005;         // E_FAIL
constexpr std::uint32_t kInvalidArgument = 0x80070057;     // E_INVALIDARG
constexpr std::string_view kSessionStates[] = {"inactive", "active", "expired"};

class SimAudioSessionPort final : public AudioSession {
 public:
  explicit SimAudioSessionPort(SimAudioSession session) : session_(session) {}
  OsResult<std::uint32_t> state() const override { return session_.state; }
  OsResult<bool> is_system_sounds() const override { return session_.system_sounds; }
  OsResult<std::uint32_t> process_id() const override { return session_.pid; }

 private:
  SimAudioSession session_;
};

class SimAudioSessionList final : public AudioSessionList {
 public:
  explicit SimAudioSessionList(std::vector<SimAudioSession> sessions) : sessions_(std::move(sessions)) {}
  OsResult<std::uint32_t> count() const override { return static_cast<std::uint32_t>(sessions_.size()); }
  OsResult<std::unique_ptr<AudioSession>> session(std::uint32_t index) const override {
    if (index >= sessions_.size()) return std::unexpected(os_error("GetSession", kInvalidArgument));
    return std::make_unique<SimAudioSessionPort>(sessions_[index]);
  }

 private:
  std::vector<SimAudioSession> sessions_;
};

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

class SimAudioEndpointList final : public AudioEndpointList {
 public:
  explicit SimAudioEndpointList(std::vector<SimAudioEndpoint> endpoints) : endpoints_(std::move(endpoints)) {}
  OsResult<std::uint32_t> count() const override { return static_cast<std::uint32_t>(endpoints_.size()); }
  OsResult<std::unique_ptr<AudioSessionManager>> session_manager(std::uint32_t index) const override {
    if (index >= endpoints_.size()) return std::unexpected(os_error("Item", kInvalidArgument));
    if (endpoints_[index].activate_fails) return std::unexpected(os_error("Activate", kAudioFailed));
    return std::make_unique<SimAudioSessionManager>(endpoints_[index]);
  }

 private:
  std::vector<SimAudioEndpoint> endpoints_;
};

// The two default endpoints' volumes, changed by the port's setters for the life of the PC.
struct SimVolumes {
  std::mutex mutex;
  std::optional<SimEndpointVolume> output;
  std::optional<SimEndpointVolume> input;
  SimEndpointVolume& of(AudioDataFlow flow) { return flow == AudioDataFlow::render ? *output : *input; }
};

class SimEndpointVolumePort final : public AudioEndpointVolume {
 public:
  SimEndpointVolumePort(std::shared_ptr<SimVolumes> volumes, AudioDataFlow flow,
                        std::shared_ptr<SimControls> controls)
      : volumes_(std::move(volumes)), flow_(flow), controls_(std::move(controls)) {}
  OsResult<float> master_scalar() const override {
    controls_->pass(SimProbe::audio);
    std::lock_guard lock(volumes_->mutex);
    return static_cast<float>(volumes_->of(flow_).percent) / 100.0F;
  }
  OsResult<bool> muted() const override {
    std::lock_guard lock(volumes_->mutex);
    return volumes_->of(flow_).muted;
  }
  OsResult<void> set_master_scalar(float level) const override {
    controls_->pass(SimProbe::audio);
    std::lock_guard lock(volumes_->mutex);
    SimEndpointVolume& v = volumes_->of(flow_);
    if (v.set_fails) return std::unexpected(os_error("SetMasterVolumeLevelScalar", kAudioFailed));
    if (!(level >= 0.0F && level <= 1.0F))
      return std::unexpected(os_error("SetMasterVolumeLevelScalar", kInvalidArgument));
    v.percent = static_cast<std::uint32_t>(std::lround(level * 100.0F));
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

class SimAudioDevice final : public AudioDevice {
 public:
  SimAudioDevice(std::shared_ptr<SimVolumes> volumes, AudioDataFlow flow, std::shared_ptr<SimControls> controls)
      : volumes_(std::move(volumes)), flow_(flow), controls_(std::move(controls)) {}
  OsResult<std::unique_ptr<AudioEndpointVolume>> endpoint_volume() const override {
    {
      std::lock_guard lock(volumes_->mutex);
      if (volumes_->of(flow_).activate_fails) return std::unexpected(os_error("Activate", kAudioFailed));
    }
    return std::make_unique<SimEndpointVolumePort>(volumes_, flow_, controls_);
  }

 private:
  std::shared_ptr<SimVolumes> volumes_;
  AudioDataFlow flow_;
  std::shared_ptr<SimControls> controls_;
};

class SimDeviceEnumerator final : public AudioDeviceEnumerator {
 public:
  SimDeviceEnumerator(std::shared_ptr<SimVolumes> volumes, std::shared_ptr<SimControls> controls)
      : volumes_(std::move(volumes)), controls_(std::move(controls)) {}
  OsResult<std::unique_ptr<AudioDevice>> default_endpoint(AudioDataFlow flow) const override {
    {
      std::lock_guard lock(volumes_->mutex);
      const auto& volume = flow == AudioDataFlow::render ? volumes_->output : volumes_->input;
      if (!volume) return std::unexpected(os_error("GetDefaultAudioEndpoint", kAudioNoDefaultEndpoint));
    }
    return std::make_unique<SimAudioDevice>(volumes_, flow, controls_);
  }

 private:
  std::shared_ptr<SimVolumes> volumes_;
  std::shared_ptr<SimControls> controls_;
};

constexpr auto kSimSoundLongest = std::chrono::milliseconds(2000);

// How long a WAV file plays: its data after the 44-byte header at the header's byte rate.
std::chrono::milliseconds wav_length(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char header[44] = {};
  if (!in.read(header, sizeof header)) return std::chrono::milliseconds(0);
  const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(header[i])); };
  const std::uint32_t rate = byte(28) | byte(29) << 8 | byte(30) << 16 | byte(31) << 24;
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || rate == 0 || size <= sizeof header) return std::chrono::milliseconds(0);
  const auto ms = std::chrono::milliseconds((size - sizeof header) * 1000 / rate);
  return std::min(ms, std::chrono::duration_cast<std::chrono::milliseconds>(kSimSoundLongest));
}

class SimAudioPort final : public Audio {
 public:
  SimAudioPort(SimAudio audio, std::shared_ptr<SimControls> controls, std::shared_ptr<FilePaths> paths)
      : audio_(std::move(audio)), controls_(std::move(controls)), paths_(std::move(paths)),
        volumes_(std::make_shared<SimVolumes>()) {
    volumes_->output = audio_.default_output;
    volumes_->input = audio_.default_input;
  }

  OsResult<std::unique_ptr<AudioDeviceEnumerator>> device_enumerator() const override {
    controls_->pass(SimProbe::audio);
    if (audio_.enumerator_fails) return std::unexpected(os_error("CoCreateInstance", kClassNotRegistered));
    return std::make_unique<SimDeviceEnumerator>(volumes_, controls_);
  }

  // PlaySoundW without a default sound: a file that cannot be read plays nothing.
  OsResult<bool> play_sound_file(std::string_view path) const override {
    controls_->pass(SimProbe::audio);
    if (!paths_) return false;
    const auto local = paths_->local_path(path);
    std::error_code ec;
    if (!local || !std::filesystem::is_regular_file(*local, ec)) return false;
    std::this_thread::sleep_for(wav_length(*local));
    return true;
  }

  OsResult<void> join_mta() const override {
    if (audio_.join_fails) return std::unexpected(os_error("CoIncrementMTAUsage", kAudioFailed));
    return {};
  }

  OsResult<std::unique_ptr<AudioEndpointList>> render_endpoints() const override {
    controls_->pass(SimProbe::audio);
    if (audio_.enumerator_fails) return std::unexpected(os_error("CoCreateInstance", kClassNotRegistered));
    return std::make_unique<SimAudioEndpointList>(audio_.render_endpoints);
  }

 private:
  SimAudio audio_;
  std::shared_ptr<SimControls> controls_;
  std::shared_ptr<FilePaths> paths_;
  std::shared_ptr<SimVolumes> volumes_;
};

base::Result<bool> optional_flag(const json& object, std::string_view name, std::string_view where) {
  const json* value = find_member(object, name);
  if (value == nullptr) return false;
  if (!value->is_boolean())
    return std::unexpected(profile_error(member_path(where, name), "must be true or false"));
  return value->get<bool>();
}

base::Result<SimAudioEndpoint> read_endpoint(const json& entry, const std::string& where) {
  MENDLY_TRY_VOID(only_members(entry, where, {"name", "activate_fails", "sessions_fail", "sessions"}));
  SimAudioEndpoint endpoint;
  MENDLY_TRY_VOID(read_text_into(entry, "name", where, endpoint.name));
  MENDLY_TRY(endpoint.activate_fails, optional_flag(entry, "activate_fails", where));
  MENDLY_TRY(endpoint.sessions_fail, optional_flag(entry, "sessions_fail", where));
  if (const json* sessions = find_member(entry, "sessions"); sessions != nullptr) {
    const std::string at = member_path(where, "sessions");
    if (!sessions->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    for (std::size_t i = 0; i < sessions->size(); ++i) {
      const json& s = (*sessions)[i];
      const std::string here = fmt::format("{}[{}]", at, i);
      MENDLY_TRY_VOID(only_members(s, here, {"pid", "state", "system_sounds"}));
      SimAudioSession session;
      MENDLY_TRY_VOID(read_unsigned_into(s, "pid", here, session.pid));
      MENDLY_TRY(auto state, optional_word(s, "state", here, kSessionStates));
      if (state) session.state = static_cast<std::uint32_t>(*state);
      MENDLY_TRY(session.system_sounds, optional_flag(s, "system_sounds", here));
      endpoint.sessions.push_back(session);
    }
  }
  return endpoint;
}

base::Result<std::optional<SimEndpointVolume>> read_default(const json& section, std::string_view name,
                                                             std::string_view where) {
  const json* entry = find_member(section, name);
  if (entry == nullptr) return std::nullopt;
  const std::string at = member_path(where, name);
  MENDLY_TRY_VOID(only_members(*entry, at, {"percent", "muted", "activate_fails", "set_fails"}));
  SimEndpointVolume volume;
  MENDLY_TRY_VOID(read_unsigned_into(*entry, "percent", at, volume.percent));
  if (volume.percent > 100) return std::unexpected(profile_error(member_path(at, "percent"), "must be 0 to 100"));
  MENDLY_TRY(volume.muted, optional_flag(*entry, "muted", at));
  MENDLY_TRY(volume.activate_fails, optional_flag(*entry, "activate_fails", at));
  MENDLY_TRY(volume.set_fails, optional_flag(*entry, "set_fails", at));
  return volume;
}

base::Result<void> read_audio(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where,
                               {"join_fails", "enumerator_fails", "render_endpoints", "default_output",
                                "default_input"}));
  MENDLY_TRY(out.audio.default_output, read_default(section, "default_output", where));
  MENDLY_TRY(out.audio.default_input, read_default(section, "default_input", where));
  MENDLY_TRY(out.audio.join_fails, optional_flag(section, "join_fails", where));
  MENDLY_TRY(out.audio.enumerator_fails, optional_flag(section, "enumerator_fails", where));
  out.audio.render_endpoints.clear();
  if (const json* endpoints = find_member(section, "render_endpoints"); endpoints != nullptr) {
    const std::string at = member_path(where, "render_endpoints");
    if (!endpoints->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    for (std::size_t i = 0; i < endpoints->size(); ++i) {
      MENDLY_TRY(auto endpoint, read_endpoint((*endpoints)[i], fmt::format("{}[{}]", at, i)));
      out.audio.render_endpoints.push_back(std::move(endpoint));
    }
  }
  return {};
}

constexpr ProfileSection kAudioSections[] = {{"audio", &read_audio}};

}  // namespace

std::span<const ProfileSection> sim_audio_sections() {
  return kAudioSections;
}

base::Result<std::shared_ptr<Audio>> make_sim_audio(SimBuild& build) {
  return std::make_shared<SimAudioPort>(build.profile.audio, build.controls, build.ports.file_paths);
}

}  // namespace mendly::platform::sim
