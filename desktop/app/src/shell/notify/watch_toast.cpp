/*
 * Shows a system notification for a watch card and brings up the main window when it is clicked.
 * The card picks the texts, the notification setting is checked, and the shown object is then
 * parked in a process-wide slot, replacing the one before. A click travels back through a weak
 * reference to the Shell and is posted to it as queued work.
 */
#include "mendly/app/shell/notify/watch_toast.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "mendly/app/core/ui_texts.h"
#include "mendly/app/core/watch/watch_cards.h"
#include "mendly/app/shell/tray/main_window.h"
#include "mendly/base/log.h"

namespace mendly::app::shell {
namespace {

// The last notification shown: Windows reports a click only while its object lives.
struct LastWatchToast {
  std::mutex mutex;
  std::shared_ptr<platform::ShownToast> toast;
};

// Built on first use, which C++ makes thread-safe, and kept until the process exits.
LastWatchToast& last_watch_toast() {
  static LastWatchToast slot;
  return slot;
}

// Any other card gives nullopt, and show_watch_toast then returns false without logging.
std::optional<std::pair<std::string, std::string>> watch_toast_texts(std::string_view card) {
  const core::UiTexts& texts = core::ui_texts();
  if (card == core::kDiskFailingCard) return std::pair{std::string(texts.disk_failing_title), std::string(texts.disk_failing_text)};
  if (card == core::kDiskFullCard) return std::pair{std::string(texts.disk_full_title), std::string(texts.disk_full_text)};
  return std::nullopt;
}

// Runs on a thread of Windows' choosing: only queue the window work.
void watch_toast_clicked(const std::weak_ptr<Shell>& weak) {
  const auto app = weak.lock();
  if (!app) return;
  // The queued task also holds the Shell weakly and looks again when it runs, so waiting work does
  // not prolong the Shell's life.
  if (auto queued = app->post([weak] {
        if (auto held = weak.lock()) show_main_window(*held);
      });
      !queued) {
    base::log::warn(kNotifyLog, "could not open the window from the notification: {}", queued.error().message);
  }
}

}  // namespace

bool show_watch_toast(const std::shared_ptr<Shell>& app, platform::Toasts* toasts, std::string_view card) {
  auto texts = watch_toast_texts(card);
  if (!texts || !app) return false;
  if (toasts == nullptr) {
    base::log::warn(kNotifyLog, "the watch's notification did not go out: {}", "this PC gives no notifications");
    return false;
  }
  const std::string& app_id = app->identity().identifier;
  // Only a setting that was read and is not enabled stops here; if reading it fails, showing is
  // still tried.
  if (auto setting = toasts->setting(app_id); setting && *setting != platform::NotificationSetting::enabled) {
    base::log::info(kNotifyLog, "notifications are off for Mendly: the watch's toast was not shown");
    return false;
  }
  platform::ToastDocument document{.xml = std::string(kWatchToastTemplate),
                                   .texts = {std::move(texts->first), std::move(texts->second)}};
  auto shown = toasts->show(app_id, document, [weak = std::weak_ptr<Shell>(app)] { watch_toast_clicked(weak); });
  if (!shown) {
    base::log::warn(kNotifyLog, "the watch's notification did not go out: {}", shown.error().rendered());
    return false;
  }
  std::shared_ptr<platform::ShownToast> previous;
  {
    LastWatchToast& slot = last_watch_toast();
    std::lock_guard lock(slot.mutex);
    // The swap comes after a successful show, so a failed one leaves the earlier notification in
    // the slot and its click working.
    previous = std::exchange(slot.toast, std::move(*shown));
  }
  // The one before goes outside the lock: letting it go may call into Windows.
  previous.reset();
  return true;
}

}  // namespace mendly::app::shell
