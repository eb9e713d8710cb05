#pragma once
// The simulated PC's notifications (the platform port, see mendly/platform/toasts.h): the
// setting of each app id comes from the profile's "notifications" (an id it does not list cannot
// be read, as for an app Windows does not know), every toast shown is recorded in memory, and a
// test can switch failures on, change a setting, and click a toast from any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/platform/toasts.h"

namespace mendly::platform::sim {

struct SimToastRecord {
  std::string app_id;
  std::string xml;
  std::vector<std::string> texts;
  friend bool operator==(const SimToastRecord&, const SimToastRecord&) = default;
};

// Each function answers false (or nothing) when `toasts` is not a simulated PC's port.

// Every toast shown so far, in order.
[[nodiscard]] std::vector<SimToastRecord> shown_toasts(Toasts& toasts);
// From now on show() fails with `code` (an HRESULT); 0 lets toasts through again.
bool fail_toasts(Toasts& toasts, std::uint32_t code);
// The setting of `app_id` from now on; nullopt: it cannot be read.
bool set_notification_setting(Toasts& toasts, std::string_view app_id,
                              std::optional<NotificationSetting> setting);
// Clicks the `index`-th toast shown, on the calling thread, as Windows would on one of its own:
// true when its handler ran, false when the toast's token has been let go (or no such toast).
bool click_toast(Toasts& toasts, std::size_t index);

}  // namespace mendly::platform::sim
