// apps.app_status: the four apps' state from one process list.
#include "mendly/app/functions/windows/apps/app_status.h"

#include <memory>

#include "mendly/app/core/windows/pc_description.h"
#include "mendly/app/functions/cleanup/holding.h"
#include "mendly/app/functions/windows/apps/restart.h"
#include "mendly/app/functions/windows/apps/teams_cache.h"
#include "mendly/base/slow_probe.h"
#include "mendly/common/windows_paths.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using platform::Hive;

constexpr std::string_view kOneDriveAccounts = "Software\\Microsoft\\OneDrive\\Accounts";

// The sizes of the new Teams' cache folders in whole MiB; none past the wait.
std::optional<std::uint64_t> teams_cache_mb(const platform::Platform& windows, const AppStatusLimits& limits) {
  if (!windows.file_system || !windows.known_folders) return std::nullopt;
  const auto local = common::known_folder_path(*windows.known_folders, platform::KnownFolder::local_app_data);
  if (!local) return std::nullopt;
  // The worker owns what it reads: a walk that outlives the wait touches nothing of this call.
  std::shared_ptr<const platform::FileSystem> files = windows.file_system;
  return base::run_slow_probe(
      [files, folder = teams_webview_folder(*local)] {
        std::uint64_t bytes = 0;
        // The listed names are relative to the folder, so each must be joined to it before
        // measuring.
        for (const std::string& relative : list_teams_cache_folders(*files, folder)) {
          bytes += folder_size(*files, join_path(folder, relative));
        }
        // Shifting by 20 divides by 1,048,576 and rounds down: 5,767,168 bytes (5.5 MiB) give 5. A
        // cache below 1 MiB gives 0, which is a real answer and not the same as none.
        return bytes >> 20;
      },
      limits.cache_wait);
}

// One of Desktop, Documents or Pictures inside one account's folder is enough for true. Folders
// and accounts that cannot be read are skipped, so false also covers the case where nothing could
// be read.
bool folders_in_onedrive(const platform::Platform& windows, const SystemView& view) {
  std::vector<std::string> user_folders;
  if (windows.known_folders) {
    for (const auto folder : {platform::KnownFolder::desktop, platform::KnownFolder::documents,
                              platform::KnownFolder::pictures}) {
      if (auto path = common::known_folder_path(*windows.known_folders, folder)) user_folders.push_back(*path);
    }
  }
  std::vector<std::string> accounts;
  for (const std::string& name : view.reg_subkeys(Hive::current_user, kOneDriveAccounts)) {
    auto folder = view.reg_string(Hive::current_user, std::string(kOneDriveAccounts) + "\\" + name, "UserFolder");
    // Three characters is the length of a drive root such as "C:\"; as an account folder it would
    // make everything on that drive count as being in OneDrive.
    if (folder && folder->size() > 3) accounts.push_back(*folder);
  }
  for (const std::string& user : user_folders) {
    for (const std::string& account : accounts) {
      if (path_is_inside(user, account)) return true;
    }
  }
  return false;
}

}  // namespace

// An unknown build counts as supported, so a failed version reading never marks an app as
// unsupported. Outlook is held to the higher minimum unless classic_outlook was found: build 17134
// passes for classic_outlook, but fails for new_outlook or when no Outlook is installed.
bool maker_supports_build(AppId app, const std::optional<AppInstall>& install, std::optional<std::uint32_t> build) {
  if (!build) return true;
  std::uint32_t minimum = 10240;
  if (app == AppId::teams) minimum = 19041;
  if (app == AppId::outlook && (!install || install->variant != "classic_outlook")) minimum = 17763;
  return *build >= minimum;
}

// The Windows version and the running processes are read once, before the loop, so the four
// entries describe the same moment. An app that is not found still gets its entry, with installed
// false.
json app_status_result(const platform::Platform& windows, const AppStatusLimits& limits) {
  const std::optional<std::string> version =
      windows.registry ? core::windows_version(*windows.registry) : std::nullopt;
  const std::optional<std::uint32_t> build = version ? windows_build_number(*version) : std::nullopt;
  const std::optional<RunningApps> running = running_apps_and_session(windows);
  const StandardSystemView view(windows);
  json apps = json::array();
  for (const AppId app : kAllApps) {
    const std::optional<AppInstall> install = detect_app(view, app, running_test(running));
    // The running test matters when both Outlooks are installed, because detect_outlook uses it to
    // choose between them.
    json cache_mb = nullptr;
    // Measuring can take up to limits.cache_wait, so it is done for new_teams alone. A null
    // cache_mb therefore means either that it does not apply or that no size was obtained in time.
    if (app == AppId::teams && install && install->variant == "new_teams") {
      if (auto mb = teams_cache_mb(windows, limits)) cache_mb = *mb;
    }
    json in_onedrive = nullptr;
    if (app == AppId::onedrive && install) in_onedrive = folders_in_onedrive(windows, view);
    // This has three outcomes: false for an app that is not installed, null when it is installed
    // but the process list could not be read, and otherwise the result of the session check.
    json runs = false;
    if (install) {
      runs = running ? json(app_running_in_session(running->processes, running->session_id, *install)) : json(nullptr);
    }
    apps.push_back(json{{"app", app_text_id(app)},
                        {"cache_mb", cache_mb},
                        {"folders_in_onedrive", in_onedrive},
                        {"installed", install.has_value()},
                        {"maker_supports_this_macos", maker_supports_build(app, install, build)},
                        {"running", runs},
                        {"variant", install && install->variant ? json(*install->variant) : json(nullptr)},
                        {"version", install && install->version ? json(*install->version) : json(nullptr)}});
  }
  // When the version is "unknown", build is empty too, so every entry above reports the app as
  // supported.
  return json{{"apps", std::move(apps)}, {"macos", version.value_or("unknown")}};
}

}  // namespace mendly::app::functions
