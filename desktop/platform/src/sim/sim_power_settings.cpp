// The simulated PC's power-setting notifications: the profile's "power_settings", the lid and
// its switch and the console display, reported from a thread of the PC's own as Windows does.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "mendly/base/text.h"
#include "mendly/platform/power_settings.h"
#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

using nlohmann::json;

// Plays the power side of a simulated PC: whether it has a lid, and reports of the lid switch and
// the console display. read_power_settings turns the profile section into a SimPowerSettings,
// make_sim_power_settings gives a copy to the port, and subscribe picks the one value that a
// setting reports. Each subscription owns a thread that sends this value and ends when the
// subscription is destroyed. The value is fixed when subscribing, so a repeat sends the same bytes
// again.
constexpr std::uint32_t kPowerFailed = 31;  // ERROR_GEN_FAILURE
constexpr auto kFirstReport = std::chrono::milliseconds(2);
// read_power_settings casts a word's index straight to SimLid, so the words must keep that enum's
// order.
constexpr std::string_view kLidWords[] = {"absent", "open", "closed"};

// The notifier's thread calls back with `mutex` held, so ending a subscription (which takes it)
// waits for a callback that is running, and no callback starts after.
class SimPowerSubscription final : public PowerSettingSubscription {
 public:
  // A callback must not destroy its own subscription: the thread would lock a mutex it already
  // holds and then join itself.
  SimPowerSubscription(PowerSettingCallback callback, std::optional<std::uint32_t> value,
                       std::chrono::milliseconds repeat)
      : shared_(std::make_shared<Shared>()) {
    thread_ = std::thread([shared = shared_, callback = std::move(callback), value, repeat] {
      std::unique_lock lock(shared->mutex);
      const auto stopped = [&] { return shared->stop; };
      // With nothing to report, the thread sleeps until the destructor sets `stop`, and the
      // callback is not called.
      if (!value) {
        shared->changed.wait(lock, stopped);
        return;
      }
      // The value goes out as four bytes, lowest first, whatever the host's order: 2 becomes 02 00
      // 00 00.
      const std::uint8_t data[4] = {static_cast<std::uint8_t>(*value), static_cast<std::uint8_t>(*value >> 8),
                                    static_cast<std::uint8_t>(*value >> 16),
                                    static_cast<std::uint8_t>(*value >> 24)};
      auto wait = kFirstReport;
      for (;;) {
        // True means stopped, before or during the wait; false means the time ran out and a report
        // is due.
        if (shared->changed.wait_for(lock, wait, stopped)) return;
        callback(kPbtPowerSettingChange, data);
        // A repeat of 0 asks for a single report.
        if (repeat.count() == 0) {
          shared->changed.wait(lock, stopped);
          return;
        }
        wait = repeat;
      }
    });
  }

  ~SimPowerSubscription() override {
    {
      // Set under the mutex, so the thread cannot test `stop`, miss the change and then sleep
      // through the notify.
      std::lock_guard lock(shared_->mutex);
      shared_->stop = true;
    }
    shared_->changed.notify_all();
    thread_.join();
  }

  SimPowerSubscription(const SimPowerSubscription&) = delete;
  SimPowerSubscription& operator=(const SimPowerSubscription&) = delete;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
  };
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

class SimPowerSettingsPort final : public PowerSettings {
 public:
  explicit SimPowerSettingsPort(SimPowerSettings settings) : settings_(settings) {}

  OsResult<bool> lid_present() const override {
    if (settings_.capabilities_fail) return std::unexpected(os_error("GetPwrCapabilities", kPowerFailed));
    return settings_.lid != SimLid::absent;
  }

  OsResult<std::unique_ptr<PowerSettingSubscription>> subscribe(
      std::string_view setting, PowerSettingCallback callback) const override {
    if (settings_.register_fails || !callback)
      return std::unexpected(os_error("PowerSettingRegisterNotification", win_error::invalid_parameter));
    std::optional<std::uint32_t> value;
    if (base::text::equals_ignore_ascii_case(setting, kGuidLidSwitchStateChange) &&
        settings_.lid != SimLid::absent && !settings_.silent) {
      // An open lid reports 1, a closed one 0. With no lid, a silent PC or an unknown setting,
      // `value` stays empty: subscribing succeeds but no report comes.
      value = settings_.lid == SimLid::open ? 1U : 0U;
    }
    if (base::text::equals_ignore_ascii_case(setting, kGuidConsoleDisplayState) && !settings_.silent)
      value = settings_.console_display;
    return std::make_unique<SimPowerSubscription>(std::move(callback), value,
                                                  std::chrono::milliseconds(settings_.repeat_ms));
  }

 private:
  SimPowerSettings settings_;
};

base::Result<bool> power_flag(const json& object, std::string_view name, std::string_view where) {
  // A missing flag counts as false, while an explicit null is not a boolean and gives an error.
  const json* value = find_member(object, name);
  if (value == nullptr) return false;
  if (!value->is_boolean())
    return std::unexpected(profile_error(member_path(where, name), "must be true or false"));
  return value->get<bool>();
}

base::Result<void> read_power_settings(const json& section, std::string_view where, SimProfile& out) {
  MENDLY_TRY_VOID(
      only_members(section, where, {"lid", "capabilities_fail", "register_fails", "silent", "repeat_ms", "console_display"}));
  // Filled locally and stored at the end, so a bad member leaves `out` untouched.
  SimPowerSettings settings;
  MENDLY_TRY(auto lid, optional_word(section, "lid", where, kLidWords));
  if (lid) settings.lid = static_cast<SimLid>(*lid);
  MENDLY_TRY(settings.capabilities_fail, power_flag(section, "capabilities_fail", where));
  MENDLY_TRY(settings.register_fails, power_flag(section, "register_fails", where));
  MENDLY_TRY(settings.silent, power_flag(section, "silent", where));
  MENDLY_TRY_VOID(read_unsigned_into(section, "repeat_ms", where, settings.repeat_ms));
  // Null means the display state is not reported, a missing member keeps the default of
  // SimPowerSettings, and a number replaces it.
  if (const json* display = find_member(section, "console_display"); display != nullptr && display->is_null()) {
    settings.console_display = std::nullopt;
  } else {
    MENDLY_TRY(auto state, optional_unsigned(section, "console_display", where, 2));
    if (state) settings.console_display = static_cast<std::uint32_t>(*state);
  }
  out.power_settings = settings;
  return {};
}

constexpr ProfileSection kPowerSettingsSections[] = {{"power_settings", &read_power_settings}};

}  // namespace

std::span<const ProfileSection> sim_power_settings_sections() {
  return kPowerSettingsSections;
}

base::Result<std::shared_ptr<PowerSettings>> make_sim_power_settings(SimBuild& build) {
  return std::make_shared<SimPowerSettingsPort>(build.profile.power_settings);
}

}  // namespace mendly::platform::sim
