// The simulated PC's sound stack: the profile's "audio", its active playback endpoints and their
// sound sessions, answered one COM call at a time as Core Audio does.
#include <fmt/format.h>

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

class SimAudioPort final : public Audio {
 public:
  SimAudioPort(SimAudio audio, std::shared_ptr<SimControls> controls)
      : audio_(std::move(audio)), controls_(std::move(controls)) {}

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

base::Result<void> read_audio(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where, {"join_fails", "enumerator_fails", "render_endpoints"}));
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
  return std::make_shared<SimAudioPort>(build.profile.audio, build.controls);
}

}  // namespace mendly::platform::sim
