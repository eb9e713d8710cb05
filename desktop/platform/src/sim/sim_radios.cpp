// The simulated PC's radios: the profile's "radios", switched on and off for the life of the PC
// and answered as the Windows Runtime's Radio does.
#include <fmt/format.h>

#include <mutex>

#include "mendly/platform/radios.h"
#include "profile_json.h"
#include "sim_backend.h"
#include "sim_wifi_world.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;

// A word's place in these three tables is the number the profile keeps, later cast to RadioKind,
// RadioState or RadioAccessStatus, so each table must keep the order of its enum; "bluetooth" is
// stored as 3.
constexpr std::string_view kRadioKinds[] = {"other", "wifi", "mobile_broadband", "bluetooth", "fm"};
constexpr std::string_view kRadioStates[] = {"unknown", "on", "off", "disabled"};
constexpr std::string_view kRadioAnswers[] = {"unspecified", "allowed", "denied_by_user", "denied_by_system"};

// The radios' states, shared by every list the port gives. The n-th Wi-Fi radio is the radio of
// the WLAN service's n-th interface: switching it drops or brings back that interface's network.
struct SimRadioStates {
  std::mutex mutex;
  std::vector<SimRadio> radios;
  std::shared_ptr<SimWifiWorld> wifi;  // none on a PC built without the WLAN port

  // Counts the Wi-Fi radios listed before this one: with Wi-Fi, Bluetooth, Wi-Fi, index 2 gives 1
  // and index 1 gives none. It takes no lock itself, since set_state calls it with the mutex
  // already held.
  std::optional<std::size_t> wifi_index(std::size_t index) const {
    if (radios[index].kind != static_cast<std::int32_t>(RadioKind::wifi)) return std::nullopt;
    std::size_t n = 0;
    for (std::size_t i = 0; i < index; ++i) {
      if (radios[i].kind == static_cast<std::int32_t>(RadioKind::wifi)) ++n;
    }
    return n;
  }
};

// A device is only a place in the shared list, so a switch made through one object shows in every
// other object for the same radio. The list keeps its length once the port is built, which keeps
// the index valid.
class SimRadioDevice final : public RadioDevice {
 public:
  SimRadioDevice(std::shared_ptr<SimRadioStates> states, std::size_t index)
      : states_(std::move(states)), index_(index) {}

  OsResult<RadioKind> kind() const override {
    std::lock_guard lock(states_->mutex);
    return static_cast<RadioKind>(states_->radios[index_].kind);
  }

  OsResult<RadioState> state() const override {
    std::lock_guard lock(states_->mutex);
    const SimRadio& radio = states_->radios[index_];
    // A radio with an error in the profile fails here and in set_state alike, whatever its state
    // and answer say.
    if (radio.error) return std::unexpected(os_error("Radio.State", *radio.error));
    return static_cast<RadioState>(radio.state);
  }

  // Const because the device itself does not change, only the shared state behind the pointer.
  OsResult<RadioAccessStatus> set_state(RadioState state) const override {
    std::lock_guard lock(states_->mutex);
    SimRadio& radio = states_->radios[index_];
    if (radio.error) return std::unexpected(os_error("Radio.SetStateAsync", *radio.error));
    const auto answer = static_cast<RadioAccessStatus>(radio.answer);
    // A radio the PC's own switch or key turned off does not come back on from software.
    const bool disabled = radio.state == static_cast<std::int32_t>(RadioState::disabled);
    // The state moves only when all of this holds, but the answer goes back either way: an allowed
    // request on a disabled radio returns allowed and leaves it disabled. A request for unknown or
    // disabled changes nothing.
    if (answer == RadioAccessStatus::allowed && !disabled &&
        (state == RadioState::on || state == RadioState::off)) {
      radio.state = static_cast<std::int32_t>(state);
      // Done while the lock is still held, so two switches at once reach the interface in the same
      // order as they reach the state above.
      if (const auto wifi = states_->wifi_index(index_); wifi && states_->wifi) {
        (void)states_->wifi->set_radio(*wifi, state == RadioState::on);
      }
    }
    return answer;
  }

 private:
  std::shared_ptr<SimRadioStates> states_;
  std::size_t index_;
};

class SimRadiosPort final : public Radios {
 public:
  SimRadiosPort(const SimRadios& radios, std::shared_ptr<SimWifiWorld> wifi)
      : access_(radios.access),
        error_(radios.error),
        access_error_(radios.access_error),
        states_(std::make_shared<SimRadioStates>()) {
    // No lock is needed in the constructor, as no device shares the states yet.
    states_->radios = radios.devices;
    states_->wifi = std::move(wifi);
    if (!states_->wifi) return;
    // The profile's Wi-Fi radios set the interfaces' radios from the start.
    for (std::size_t i = 0; i < states_->radios.size(); ++i) {
      const auto wifi_index = states_->wifi_index(i);
      if (!wifi_index) continue;
      const auto state = static_cast<RadioState>(states_->radios[i].state);
      // Unknown starts the interface switched on, just as on does; only off and disabled hold it
      // down.
      states_->wifi->start_radio(*wifi_index, state == RadioState::disabled ? SimWifiRadio::hardware_off
                                              : state == RadioState::off    ? SimWifiRadio::software_off
                                                                            : SimWifiRadio::on);
    }
  }

  OsResult<RadioAccessStatus> request_access() const override {
    if (access_error_) return std::unexpected(os_error("Radio.RequestAccessAsync", *access_error_));
    return static_cast<RadioAccessStatus>(access_);
  }

  // Each call makes new device objects over the same states, in the profile's order. The error is
  // tested before locking because it is fixed at construction.
  OsResult<std::vector<std::shared_ptr<RadioDevice>>> list() const override {
    if (error_) return std::unexpected(os_error("Radio.GetRadiosAsync", *error_));
    std::vector<std::shared_ptr<RadioDevice>> out;
    std::lock_guard lock(states_->mutex);
    for (std::size_t i = 0; i < states_->radios.size(); ++i) {
      out.push_back(std::make_shared<SimRadioDevice>(states_, i));
    }
    return out;
  }

 private:
  std::int32_t access_;
  std::optional<std::uint32_t> error_, access_error_;
  std::shared_ptr<SimRadioStates> states_;
};

// An absent member means the call does not fail. Zero is refused because it is Windows' success
// code and could not stand for a failure, and the upper limit keeps the cast to 32 bits lossless.
base::Result<std::optional<std::uint32_t>> radio_error_member(const json& object, std::string_view name,
                                                              std::string_view where) {
  MENDLY_TRY(auto code, optional_unsigned(object, name, where, UINT32_MAX));
  if (!code) return std::nullopt;
  if (*code == 0) return std::unexpected(profile_error(member_path(where, name), "must not be 0"));
  return static_cast<std::uint32_t>(*code);
}

// Fills a local value and moves it out at the end, so a section refused halfway leaves the
// profile's radios as they were.
base::Result<void> read_radios(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(only_members(section, where, {"devices", "access", "error", "access_error"}));
  SimRadios radios;
  MENDLY_TRY(auto access, optional_word(section, "access", where, kRadioAnswers));
  if (access) radios.access = static_cast<std::int32_t>(*access);
  MENDLY_TRY(radios.error, radio_error_member(section, "error", where));
  MENDLY_TRY(radios.access_error, radio_error_member(section, "access_error", where));
  if (const json* list = find_member(section, "devices"); list != nullptr) {
    const std::string at = member_path(where, "devices");
    if (!list->is_array()) return std::unexpected(profile_error(at, "must be an array"));
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string p = fmt::format("{}[{}]", at, i);
      const json& entry = (*list)[i];
      MENDLY_TRY_VOID(only_members(entry, p, {"kind", "state", "answer", "error"}));
      SimRadio radio;
      MENDLY_TRY(auto kind, optional_word(entry, "kind", p, kRadioKinds));
      // Only the kind must be given; a state, answer or error left out keeps SimRadio's default.
      if (!kind) return std::unexpected(profile_error(member_path(p, "kind"), "is required"));
      radio.kind = static_cast<std::int32_t>(*kind);
      MENDLY_TRY(auto state, optional_word(entry, "state", p, kRadioStates));
      if (state) radio.state = static_cast<std::int32_t>(*state);
      MENDLY_TRY(auto answer, optional_word(entry, "answer", p, kRadioAnswers));
      if (answer) radio.answer = static_cast<std::int32_t>(*answer);
      MENDLY_TRY(radio.error, radio_error_member(entry, "error", p));
      radios.devices.push_back(radio);
    }
  }
  out.radios = std::move(radios);
  return {};
}

constexpr ProfileSection kRadiosSections[] = {{"radios", &read_radios}};

}  // namespace

std::span<const ProfileSection> sim_radios_sections() {
  return kRadiosSections;
}

// The Wi-Fi world is taken as it stands at this call, so it has to be in the build already for the
// radios to drive its interfaces.
base::Result<std::shared_ptr<Radios>> make_sim_radios(SimBuild& build) {
  return std::make_shared<SimRadiosPort>(build.profile.radios, build.wifi_world);
}

}  // namespace mendly::platform::sim
