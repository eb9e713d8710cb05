#pragma once
// browser.notification_sites: per browser, whether it is installed and running, whether its
// settings were read, how many sites may send notifications and how many look ordinary, what new
// sites get and whether it reopens its tabs; then the sites that look like scams, by their own
// name, as many as keep the result's compact JSON within 1,000 UTF-16 units. Ordinary sites are
// only counted, never named. Reads only.
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/browser/notifications.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

struct BrowserNotifications {
  Browser browser = Browser::chrome;
  bool installed = false;
  RunningState running = RunningState::unknown;
  std::vector<ProfileNotifications> profiles;
};

inline constexpr std::size_t kFlaggedTextLimit = 1'000;  // UTF-16 units of the whole result
inline constexpr std::size_t kFlaggedSiteLimit = 60;     // characters of a listed site name

[[nodiscard]] nlohmann::json notification_sites_check(const std::vector<BrowserNotifications>& browsers, double now);
[[nodiscard]] ToolResult notification_sites_result(const platform::Platform& windows);
[[nodiscard]] ToolResult run_browser_notification_sites(const platform::Platform& windows, const nlohmann::json& params);

// "Mendly couldn't read the browsers' settings." under the code "unreadable".
[[nodiscard]] ToolError browsers_unreadable();

}  // namespace mendly::app::functions
