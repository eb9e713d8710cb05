/*
 * Decides what a scan result or a usage sample is worth telling the user, without keeping any
 * state between calls. The scan side turns loosely shaped JSON into an attention level or a disk
 * card, and the sample side reads the app list and picks the one app to blame for a busy
 * processor. JSON of the wrong shape is no error here: it counts as nothing found.
 */
#include "mendly/app/core/watch/watch_cards.h"

#include <algorithm>
#include <array>

#include "mendly/base/text.h"

namespace mendly::app::core {
namespace {

// Call and messaging apps (their Windows executables and their macOS bundle ids: the sample may
// name either) and the program itself: a call keeps the processor busy on purpose.
constexpr std::array<std::string_view, 35> kWatchQuietApps = {
    "Zoom.exe",
    "ms-teams.exe",
    "Teams.exe",
    "slack.exe",
    "CiscoCollabHost.exe",
    "atmgr.exe",
    "Skype.exe",
    "Discord.exe",
    "WhatsApp.exe",
    "WhatsApp.Root.exe",
    "Telegram.exe",
    "Signal.exe",
    "Viber.exe",
    "WeChat.exe",
    "Weixin.exe",
    "PhoneExperienceHost.exe",
    "com.apple.FaceTime",
    "us.zoom.xos",
    "com.microsoft.teams2",
    "com.microsoft.teams",
    "com.tinyspeck.slackmacgap",
    "Cisco-Systems.Spark",
    "com.webex.meetingmanager",
    "com.cisco.webexmeetingsapp",
    "com.skype.skype",
    "com.hnc.Discord",
    "net.whatsapp.WhatsApp",
    "ru.keepcoder.Telegram",
    "com.tdesktop.Telegram",
    "org.whispersystems.signal-desktop",
    "com.viber.osx",
    "com.tencent.xinWeChat",
    "mendly-desktop.exe",
    "mendly-helper.exe",
    "app.mendly.desktop",
};

}  // namespace

// Gives 0 without a scan, 1 for a scan with no readable finding, 2 for findings without a critical
// one and 3 as soon as one is "crit". A severity with any other text still counts as 2, while an
// entry without a text severity is skipped.
std::uint8_t scan_attention_level(const std::optional<LastScan>& scan) {
  if (!scan) return 0;
  const nlohmann::json& result = scan->result;
  if (!result.is_object()) return 1;
  const auto attention = result.find("attention");
  if (attention == result.end() || !attention->is_array()) return 1;
  bool any = false;
  for (const auto& finding : *attention) {
    if (!finding.is_object()) continue;
    const auto severity = finding.find("severity");
    if (severity == finding.end() || !severity->is_string()) continue;
    if (severity->get_ref<const std::string&>() == "crit") return 3;
    any = true;
  }
  return any ? 2 : 1;
}

std::optional<std::string_view> disk_watch_card(const LastScan& scan) {
  if (!scan.result.is_object()) return std::nullopt;
  const auto disk = scan.result.find("disk");
  if (disk == scan.result.end() || !disk->is_object()) return std::nullopt;
  // Health is asked before free space, so a disk that is both failing and full gets the failing
  // card.
  if (const auto health = disk->find("health");
      health != disk->end() && health->is_string() && health->get_ref<const std::string&>() == "fail") {
    return kDiskFailingCard;
  }
  if (const auto free = disk->find("free_gb");
      free != disk->end() && free->is_number() && free->get<double>() < kFullDiskGb) {
    return kDiskFullCard;
  }
  return std::nullopt;
}

// The position in `at` is carried from call to call, and the list ends at the first call that
// gives no entry.
std::vector<functions::AppUsage> read_app_usage_list(const nlohmann::json& sample) {
  std::vector<functions::AppUsage> apps;
  if (!sample.is_object()) return apps;
  const auto list = sample.find("apps");
  if (list == sample.end() || !list->is_array()) return apps;
  std::size_t at = 0;
  while (auto entry = functions::next_app_usage_entry(*list, at)) apps.push_back(std::move(*entry));
  return apps;
}

std::optional<BusyApp> find_busy_app(std::span<const functions::AppUsage> apps,
                                     std::optional<std::string_view> leave_out) {
  const functions::AppUsage* best = nullptr;
  for (const auto& app : apps) {
    if (app.kind != "app" || (leave_out && app.app_id == *leave_out) || !watch_may_flag_app(app.app_id)) continue;
    // On equal load the later entry wins: of two apps at 40 percent the second is kept.
    if (best == nullptr || !(best->cpu_percent > app.cpu_percent)) best = &app;
  }
  // The threshold is tested on the busiest candidate alone, since no other could pass if it fails;
  // a load of exactly kBusyPercent counts as busy.
  if (best == nullptr || best->cpu_percent < kBusyPercent) return std::nullopt;
  return BusyApp{.app_id = best->app_id, .name = best->name};
}

// Compares the whole id, ignoring ASCII case: "ZOOM.EXE" is quiet, but plain "Zoom" is not.
bool watch_may_flag_app(std::string_view app_id) {
  return std::ranges::none_of(kWatchQuietApps, [app_id](std::string_view quiet) {
    return base::text::equals_ignore_ascii_case(app_id, quiet);
  });
}

}  // namespace mendly::app::core
