// The simulated PC's notifications (see mendly/platform/sim/sim_toasts.h).
#include "mendly/platform/sim/sim_toasts.h"

#include <map>
#include <memory>
#include <mutex>

#include "profile_json.h"
#include "sim_backend.h"

namespace mendly::platform::sim {
namespace {

// Keeps the notification settings and the shown toasts of the simulated PC in memory, guarded by
// one mutex. A program works through the Toasts interface, while the free functions at the end
// steer and inspect the same object, which they find by dynamic_cast; another backend is left
// alone. A successful show adds a lasting record and hands the caller the owning pointer to the
// toast, of which the entry holds only a weak one. A click therefore reaches the handler only
// while someone still holds that toast.
constexpr std::uint32_t kToastNotFound = 0x80070490;  // HRESULT_FROM_WIN32(ERROR_NOT_FOUND)
constexpr std::uint32_t kToastBadXml = 0xC00CE556;    // what LoadXml answers for a malformed document
constexpr std::uint32_t kToastBadIndex = 0x8000000B;  // E_BOUNDS: no such element in the node list

// An empty setting stands for one that cannot be read: setting() then fails just as it does for an
// unknown app.
struct NotificationWord {
  std::string_view word;
  std::optional<NotificationSetting> setting;
};
constexpr NotificationWord kNotificationWords[] = {
    {"enabled", NotificationSetting::enabled},
    {"disabled_for_application", NotificationSetting::disabled_for_application},
    {"disabled_for_user", NotificationSetting::disabled_for_user},
    {"disabled_by_group_policy", NotificationSetting::disabled_by_group_policy},
    {"disabled_by_manifest", NotificationSetting::disabled_by_manifest},
    {"unreadable", std::nullopt},
};

// The toast object Windows keeps while the program holds it; the click handler lives in it.
class SimShownToast final : public ShownToast {
 public:
  explicit SimShownToast(ToastClick on_click) : on_click_(std::move(on_click)) {}
  void click() const {
    // A toast may be shown without a handler; clicking it then does nothing but still counts as a
    // click.
    if (on_click_) on_click_();
  }

 private:
  ToastClick on_click_;
};

// Counts the empty "text" elements the way GetElementsByTagName would find them; the
// simulated document knows only that form.
std::optional<std::size_t> text_elements(std::string_view xml) {
  // A test of both ends, not a parse. The empty answer means a malformed document, while a count
  // of 0 is a valid toast without text elements.
  if (!xml.starts_with("<toast>") || !xml.ends_with("</toast>")) return std::nullopt;
  std::size_t count = 0;
  // Stepping by one character is enough, as two matches cannot overlap. A toast holding
  // <text/><text/> gives 2.
  for (std::size_t at = xml.find("<text/>"); at != std::string_view::npos; at = xml.find("<text/>", at + 1)) {
    ++count;
  }
  return count;
}

class SimToasts final : public Toasts {
 public:
  explicit SimToasts(std::map<std::string, std::optional<NotificationSetting>> settings)
      : settings_(std::move(settings)) {}

  OsResult<NotificationSetting> setting(std::string_view app_id) override {
    std::lock_guard lock(mutex_);
    const auto it = settings_.find(std::string(app_id));
    if (it == settings_.end() || !it->second) {
      return std::unexpected(os_error("ToastNotifier::get_Setting", kToastNotFound));
    }
    return *it->second;
  }

  OsResult<std::shared_ptr<ShownToast>> show(std::string_view app_id, const ToastDocument& document,
                                             ToastClick on_click) override {
    // The checks follow the order of the calls named in the errors: load the document, fill its
    // nodes, show it. A malformed document is thus reported as such even while fail() has a code
    // set. These two checks read only the arguments and need no lock.
    const auto elements = text_elements(document.xml);
    if (!elements) return std::unexpected(os_error("XmlDocument::LoadXml", kToastBadXml));
    // Fewer texts than elements are accepted; three texts for two elements are an error.
    if (document.texts.size() > *elements) return std::unexpected(os_error("IXmlNodeList::Item", kToastBadIndex));
    std::lock_guard lock(mutex_);
    // The code stays in force for each later show until fail(0) clears it. A failed show leaves no
    // record.
    if (failure_ != 0) return std::unexpected(os_error("ToastNotifier::Show", failure_));
    auto shown = std::make_shared<SimShownToast>(std::move(on_click));
    // Entries are only ever appended, so a position in records() stays valid as the index for
    // click().
    entries_.push_back(Entry{SimToastRecord{std::string(app_id), document.xml, document.texts}, shown});
    return shown;
  }

  std::vector<SimToastRecord> records() const {
    std::lock_guard lock(mutex_);
    std::vector<SimToastRecord> out;
    for (const auto& entry : entries_) out.push_back(entry.record);
    return out;
  }

  void fail(std::uint32_t code) {
    std::lock_guard lock(mutex_);
    failure_ = code;
  }

  void set(std::string_view app_id, std::optional<NotificationSetting> setting) {
    std::lock_guard lock(mutex_);
    settings_[std::string(app_id)] = setting;
  }

  bool click(std::size_t index) const {
    // The handler must run after the lock is released: the mutex is not recursive, and a handler
    // that calls show() or setting() would otherwise deadlock. The shared pointer taken under the
    // lock keeps the toast alive during the call, even if the program drops it meanwhile.
    std::shared_ptr<SimShownToast> shown;
    {
      std::lock_guard lock(mutex_);
      if (index >= entries_.size()) return false;
      shown = entries_[index].shown.lock();
    }
    if (!shown) return false;
    shown->click();
    return true;
  }

 private:
  struct Entry {
    SimToastRecord record;
    std::weak_ptr<SimShownToast> shown;
  };

  mutable std::mutex mutex_;
  std::map<std::string, std::optional<NotificationSetting>> settings_;
  std::vector<Entry> entries_;
  std::uint32_t failure_ = 0;
};

base::Result<void> read_notifications(const nlohmann::json& section, std::string_view where, SimProfile& out) {
  if (!section.is_object()) return std::unexpected(profile_error(where, "must be an object"));
  for (const auto& [app_id, word] : section.items()) {
    const std::string path = std::string(where) + "." + app_id;
    if (!word.is_string()) return std::unexpected(profile_error(path, "must be a text"));
    const NotificationWord* known = nullptr;
    for (const auto& candidate : kNotificationWords) {
      if (candidate.word == word.get_ref<const std::string&>()) known = &candidate;
    }
    if (known == nullptr) return std::unexpected(profile_error(path, "is no notification setting"));
    // The word "unreadable" stores an empty setting under the app's id, so the key exists although
    // reading it fails.
    out.notifications[app_id] = known->setting;
  }
  return {};
}

constexpr ProfileSection kToastsSections[] = {{"notifications", &read_notifications}};

}  // namespace

// Another backend gives an empty list, which looks the same as a simulated PC that has shown
// nothing.
std::vector<SimToastRecord> shown_toasts(Toasts& toasts) {
  auto* sim = dynamic_cast<SimToasts*>(&toasts);
  return sim == nullptr ? std::vector<SimToastRecord>{} : sim->records();
}

bool fail_toasts(Toasts& toasts, std::uint32_t code) {
  auto* sim = dynamic_cast<SimToasts*>(&toasts);
  if (sim == nullptr) return false;
  sim->fail(code);
  return true;
}

bool set_notification_setting(Toasts& toasts, std::string_view app_id, std::optional<NotificationSetting> setting) {
  auto* sim = dynamic_cast<SimToasts*>(&toasts);
  if (sim == nullptr) return false;
  sim->set(app_id, setting);
  return true;
}

bool click_toast(Toasts& toasts, std::size_t index) {
  auto* sim = dynamic_cast<SimToasts*>(&toasts);
  return sim != nullptr && sim->click(index);
}

std::span<const ProfileSection> sim_toasts_sections() {
  return kToastsSections;
}

// The settings are copied, so set_notification_setting does not change the profile.
base::Result<std::shared_ptr<Toasts>> make_sim_toasts(SimBuild& build) {
  return std::make_shared<SimToasts>(build.profile.notifications);
}

}  // namespace mendly::platform::sim
