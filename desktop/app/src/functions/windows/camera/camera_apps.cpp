/*
 * Turns the webcam consent records that Windows keeps for the current user, together with a
 * process snapshot, into short JSON lists: who is using the camera, which answers packaged apps
 * have, and which camera-capable apps are open. read_camera_consent loads the records,
 * list_session_processes supplies the processes, and collect_app_display_names looks up names for
 * apps that the built-in tables lack. The list builders work on those results alone and do not go
 * back to the registry. Consent must therefore be read before names are collected, and the name
 * map is keyed by lower-case app key so that camera_app_display_name can find its entries.
 */
#include "mendly/app/functions/windows/camera/camera_apps.h"

#include <algorithm>
#include <array>
#include <variant>

#include "mendly/app/functions/windows/apps.h"
#include "mendly/app/functions/windows/camera/camera_devices.h"
#include "mendly/app/functions/windows/processes.h"
#include "mendly/app/functions/windows/registry.h"
#include "mendly/base/text.h"
#include "mendly/platform/process_table.h"

namespace mendly::app::functions {
namespace {

namespace text = base::text;
using platform::Hive;

constexpr std::string_view kCameraConsentStore =
    R"(Software\Microsoft\Windows\CurrentVersion\CapabilityAccessManager\ConsentStore\webcam)";
// This subkey sits among the packaged apps in the store but is the parent of the desktop apps'
// entries, so read_camera_consent skips it in the first loop and opens it separately.
constexpr std::string_view kCameraNonPackaged = "NonPackaged";
constexpr std::string_view kCameraPackageRepository =
    R"(Software\Classes\Local Settings\Software\Microsoft\Windows\CurrentVersion\AppModel\Repository\Packages)";
// The list builders stop at these sizes, so the order in which rows are offered decides which ones
// are dropped.
constexpr std::size_t kCameraInUseByMax = 3;
constexpr std::size_t kCameraPermissionAnswersMax = 4;
constexpr std::size_t kCameraOpenAppsMax = 5;

// Matching is by file name without regard to case, so one app may need several rows. Rows that
// share a display name, such as the two for WhatsApp, collapse into one in list_open_camera_apps.
// A kind that camera_kind_rank does not test for is ranked with the browsers.
constexpr std::array<KnownCameraApp, 22> kKnownCameraApps{{
    {"Zoom.exe", "Zoom", "call"},
    {"ms-teams.exe", "Microsoft Teams", "call"},
    {"Teams.exe", "Microsoft Teams classic", "call"},
    {"slack.exe", "Slack", "call"},
    {"CiscoCollabHost.exe", "Webex", "call"},
    {"atmgr.exe", "Webex Meetings", "call"},
    {"Skype.exe", "Skype", "call"},
    {"Discord.exe", "Discord", "call"},
    {"WhatsApp.exe", "WhatsApp", "call"},
    {"WhatsApp.Root.exe", "WhatsApp", "call"},
    {"Telegram.exe", "Telegram Desktop", "call"},
    {"Signal.exe", "Signal", "call"},
    {"Viber.exe", "Viber", "call"},
    {"WeChat.exe", "WeChat", "call"},
    {"Weixin.exe", "WeChat", "call"},
    {"WindowsCamera.exe", "Camera", "camera"},
    {"obs64.exe", "OBS Studio", "camera"},
    {"Loom.exe", "Loom", "camera"},
    {"chrome.exe", "Google Chrome", "browser"},
    {"msedge.exe", "Microsoft Edge", "browser"},
    {"firefox.exe", "Firefox", "browser"},
    {"brave.exe", "Brave", "browser"},
}};

// Package names stand here without the publisher suffix, because known_camera_package cuts the key
// at its first underscore. The last column lets list_permission_answers report an app that has
// neither an answer nor a recorded use; rows with false are listed there only once denied or used.
constexpr std::array<KnownCameraPackage, 12> kKnownCameraPackages{{
    {"Microsoft.WindowsCamera", "Camera", true},
    {"MSTeams", "Microsoft Teams", true},
    {"5319275A.WhatsAppDesktop", "WhatsApp", true},
    {"Microsoft.SkypeApp", "Skype", true},
    {"TelegramMessengerLLP.TelegramDesktop", "Telegram Desktop", true},
    {"Microsoft.YourPhone", "Phone Link", false},
    {"Microsoft.GamingApp", "Xbox", false},
    {"Microsoft.XboxGamingOverlay", "Game Bar", false},
    {"Microsoft.MicrosoftOfficeHub", "Microsoft 365 Copilot", false},
    {"Clipchamp.Clipchamp", "Clipchamp", false},
    {"Microsoft.Windows.Photos", "Photos", false},
    {"Microsoft.ScreenSketch", "Snipping Tool", false},
}};

std::string consent_subpath(std::string_view base, std::string_view subkey) {
  std::string path(base);
  path += '\\';
  path += subkey;
  return path;
}

// A string value's text, REG_SZ or REG_EXPAND_SZ, as stored.
std::optional<std::string> consent_text(const platform::RegistryKey& key, std::string_view name) {
  const auto value = find_reg_value(key, name);
  if (const auto* t = value ? std::get_if<RegText>(&*value) : nullptr) return t->text;
  return std::nullopt;
}

// A missing value becomes 0, which list_permission_answers takes to mean that no use was recorded.
std::uint64_t consent_time(const platform::Registry& registry, const std::string& path, std::string_view name) {
  return platform::read_qword(registry, Hive::current_user, path, name).value_or(0);
}

nlohmann::json camera_name_json(const std::optional<std::string>& name) {
  return name ? nlohmann::json(*name) : nlohmann::json(nullptr);
}

// The lowest rank sorts first, so when list_open_camera_apps reaches its cap, browsers are the
// first to be dropped.
int camera_kind_rank(std::string_view kind) {
  if (kind == "call") return 0;
  if (kind == "camera") return 1;
  return 2;
}

}  // namespace

// An absent value and any text other than Allow or Deny both count as not decided, so a caller
// cannot tell the two apart.
std::string_view ConsentEntry::permission() const {
  if (answer && text::equals_ignore_ascii_case(*answer, "Allow")) return "allowed";
  if (answer && text::equals_ignore_ascii_case(*answer, "Deny")) return "denied";
  return "not_decided";
}

// Reads the switch on a parent key, not an app's own answer. Anything but Allow or Deny gives
// unknown, so a missing value is not mistaken for a refusal.
AccessSwitch read_access_switch(const platform::RegistryKey& key) {
  const auto value = consent_text(key, "Value");
  if (value && text::equals_ignore_ascii_case(*value, "Allow")) return AccessSwitch::allowed;
  if (value && text::equals_ignore_ascii_case(*value, "Deny")) return AccessSwitch::denied;
  return AccessSwitch::unknown;
}

// The subkey locates the entry in the registry, while app_key is the name the rest of the code
// matches on. They are equal for packaged apps; for desktop apps the subkey is the encoded full
// path and app_key just the file name.
ConsentEntry read_consent_entry(const platform::Registry& registry, std::string_view base_path,
                                std::string_view subkey, std::string app_key) {
  ConsentEntry entry{.app_key = std::move(app_key), .answer = std::nullopt};
  const std::string path = consent_subpath(base_path, subkey);
  // If the key cannot be opened, the answer stays empty and the entry later reads as not decided.
  if (const auto key = registry.open_key(Hive::current_user, path)) entry.answer = consent_text(**key, "Value");
  entry.last_used_start = consent_time(registry, path, "LastUsedTimeStart");
  entry.last_used_stop = consent_time(registry, path, "LastUsedTimeStop");
  entry.last_set = consent_time(registry, path, "LastSetTime");
  return entry;
}

// Returns nullopt only when the store itself cannot be opened. A store without entries gives a
// CameraConsent with empty lists, and a missing desktop branch leaves desktop_apps_access at its
// default.
std::optional<CameraConsent> read_camera_consent(const platform::Registry& registry) {
  const auto store = registry.open_key(Hive::current_user, kCameraConsentStore);
  if (!store) return std::nullopt;
  CameraConsent consent;
  for (const std::string& name : list_reg_subkeys(**store)) {
    if (text::equals_ignore_ascii_case(name, kCameraNonPackaged)) continue;
    consent.packaged.push_back(read_consent_entry(registry, kCameraConsentStore, name, name));
  }
  const std::string desktop_path = consent_subpath(kCameraConsentStore, kCameraNonPackaged);
  if (const auto desktop = registry.open_key(Hive::current_user, desktop_path)) {
    for (const std::string& key : list_reg_subkeys(**desktop)) {
      // The key names the executable's full path with "#" for every "\".
      const auto hash = key.rfind('#');
      // The key "C:#Tools#cam.exe" gives the file "cam.exe" and the path "C:\Tools\cam.exe". A key
      // without "#" is used whole as the file name.
      std::string file = hash == std::string::npos ? key : key.substr(hash + 1);
      std::string path = key;
      std::ranges::replace(path, '#', '\\');
      // Two programs with the same file name in different folders share one slot here, and the one
      // listed last keeps it. Both still get their own entry in the desktop list. The lower-case
      // key must be made before file is moved away on the next line.
      consent.desktop_paths.insert_or_assign(text::to_lowercase(file), std::move(path));
      consent.desktop.push_back(read_consent_entry(registry, desktop_path, key, std::move(file)));
    }
    consent.desktop_apps_access = read_access_switch(**desktop);
  }
  consent.apps_access = read_access_switch(**store);
  return consent;
}

std::optional<KnownCameraApp> known_camera_exe(std::string_view file_name) {
  for (const KnownCameraApp& app : kKnownCameraApps)
    if (text::equals_ignore_ascii_case(app.exe, file_name)) return app;
  return std::nullopt;
}

// Accepts a family name or a bare package name: "Microsoft.WindowsCamera_8wekyb3d8bbwe" is
// compared as "Microsoft.WindowsCamera", and a key without an underscore is compared whole.
std::optional<KnownCameraPackage> known_camera_package(std::string_view key) {
  const std::string_view package = key.substr(0, key.find('_'));
  for (const KnownCameraPackage& row : kKnownCameraPackages)
    if (text::equals_ignore_ascii_case(row.package, package)) return row;
  return std::nullopt;
}

// A full name has the form name, version, architecture, resource id and publisher id, joined by
// underscores; the family name keeps the first and last.
// "Microsoft.WindowsCamera_2024.1.0.0_x64__8wekyb3d8bbwe" splits into five parts, the fourth
// empty, and gives "Microsoft.WindowsCamera_8wekyb3d8bbwe".
std::optional<std::string> package_family_from_full_name(std::string_view full_name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto end = full_name.find('_', start);
    parts.push_back(full_name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Empty parts count towards the five, since the resource id is often blank. Fewer parts mean the
  // text is not a full package name.
  if (parts.size() < 5 || parts.front().empty()) return std::nullopt;
  std::string family(parts.front());
  family += '_';
  family += parts.back();
  return family;
}

// Desktop names come from the version information of the executable, packaged names from the
// package repository in the registry. Both go into one map, under the lower-case file name or
// family name. Apps for which no name is found are simply absent.
AppDisplayNames collect_app_display_names(const platform::Platform& windows, const CameraConsent& consent) {
  AppDisplayNames names;
  for (const ConsentEntry& entry : consent.desktop) {
    // camera_app_display_name prefers the built-in tables, so a name read from disk for a known
    // program would go unused.
    if (known_camera_exe(entry.app_key)) continue;
    const std::string lower = text::to_lowercase(entry.app_key);
    const auto path = consent.desktop_paths.find(lower);
    // Any program may write these keys: a path on another computer would make Windows connect
    // to it with the user's credentials, so only drive paths are read.
    if (path == consent.desktop_paths.end() || !is_drive_absolute_path(path->second)) continue;
    if (auto description = read_file_version_info(windows, path->second))
      names.insert_or_assign(lower, std::move(*description));
  }
  std::vector<std::string> wanted;
  for (const ConsentEntry& entry : consent.packaged)
    if (!known_camera_package(entry.app_key)) wanted.push_back(text::to_lowercase(entry.app_key));
  // With nothing left to look up, or no registry, the desktop names gathered so far are still
  // returned.
  if (wanted.empty() || !windows.registry) return names;
  const auto repository = windows.registry->open_key(Hive::current_user, kCameraPackageRepository);
  if (!repository) return names;
  for (const std::string& full_name : list_reg_subkeys(**repository)) {
    const auto family = package_family_from_full_name(full_name);
    if (!family) continue;
    const std::string lf = text::to_lowercase(*family);
    // Several full names can reduce to the same family, for instance one per architecture. The
    // first that yields a usable name wins; one whose name was rejected leaves the family open for
    // the next.
    if (std::ranges::find(wanted, lf) == wanted.end() || names.contains(lf)) continue;
    const auto key = windows.registry->open_key(Hive::current_user, consent_subpath(kCameraPackageRepository, full_name));
    if (!key) continue;
    const auto display = consent_text(**key, "DisplayName");
    // A resource reference is not a name.
    if (display && !display->starts_with("ms-resource:") && !display->starts_with("@"))
      names.insert_or_assign(lf, *display);
  }
  return names;
}

// Keeps only processes in the same Windows session as this one, so programs of other signed-in
// users are left out. The result is empty if the snapshot fails or this process is not in it,
// because the session is then unknown.
std::vector<CameraProcess> list_session_processes(const platform::Platform& windows, PackageFamilies families) {
  if (!windows.process_table) return {};
  const auto snapshot = snapshot_processes(windows);
  if (!snapshot) return {};
  const std::uint32_t own = windows.process_table->own_process_id();
  const auto self = std::ranges::find(*snapshot, own, &ProcessEntry::pid);
  if (self == snapshot->end()) return {};
  std::vector<CameraProcess> kept;
  for (const ProcessEntry& p : *snapshot) {
    if (p.session_id != self->session_id || p.name.empty()) continue;
    CameraProcess process{.exe_name = p.name, .package_family = std::nullopt};
    // Without this request package_family stays empty for every process, and camera_in_use_by
    // cannot match packaged entries. A failed query leaves it empty too, but the process is kept
    // for matching by file name.
    if (families == PackageFamilies::wanted) {
      if (const auto answer = windows.process_table->package_family_name(p.pid);
          answer && answer->code == 0 && !answer->id.empty())
        process.package_family = answer->id;
    }
    kept.push_back(std::move(process));
  }
  return kept;
}

// The executable table is tried first, then the package table, then the collected names. Whatever
// is chosen must also pass plain_name, so nullopt means either that no name is known or that the
// name was rejected.
std::optional<std::string> camera_app_display_name(std::string_view key, const AppDisplayNames& names) {
  std::optional<std::string> chosen;
  if (const auto app = known_camera_exe(key)) {
    chosen = std::string(app->name);
  } else if (const auto package = known_camera_package(key)) {
    chosen = std::string(package->name);
  } else if (const auto found = names.find(text::to_lowercase(key)); found != names.end()) {
    chosen = found->second;
  }
  if (!chosen) return std::nullopt;
  return plain_name(*chosen);
}

// Joins consent entries marked as in use with running processes. An entry with no matching process
// is left out, so a mark left behind by a program that has ended is not reported. Desktop entries
// are handled first and so take the limited places before packaged ones.
std::vector<nlohmann::json> camera_in_use_by(const CameraConsent& consent, std::span<const CameraProcess> processes,
                                             const AppDisplayNames& names) {
  std::vector<nlohmann::json> users;
  // Once the list is full, further users are dropped silently. An app id that is already listed
  // keeps its first name.
  const auto add = [&](std::string app_id, const std::optional<std::string>& name) {
    if (users.size() >= kCameraInUseByMax) return;
    for (const auto& u : users)
      if (u["app_id"] == app_id) return;
    users.push_back({{"app_id", std::move(app_id)}, {"name", camera_name_json(name)}});
  };
  for (const ConsentEntry& entry : consent.desktop) {
    if (!entry.in_use_now()) continue;
    // The comparison uses the file name alone, because the process records carry no path.
    const auto p = std::ranges::find_if(
        processes, [&](const CameraProcess& c) { return text::equals_ignore_ascii_case(c.exe_name, entry.app_key); });
    if (p == processes.end()) continue;
    add(make_app_id(p->exe_name), camera_app_display_name(p->exe_name, names));
  }
  for (const ConsentEntry& entry : consent.packaged) {
    if (!entry.in_use_now()) continue;
    const auto p = std::ranges::find_if(processes, [&](const CameraProcess& c) {
      return c.package_family && text::equals_ignore_ascii_case(*c.package_family, entry.app_key);
    });
    if (p == processes.end()) continue;
    auto name = camera_app_display_name(entry.app_key, names);
    // A packaged app that has no usable name under its family may still be known by its
    // executable, which is tried before the name is given as null.
    if (!name) name = camera_app_display_name(p->exe_name, names);
    add(make_app_id(p->exe_name), name);
  }
  return users;
}

// Sorts packaged apps into three groups and reports them in the order denied, used, undecided. An
// app that is allowed but has no recorded use is in none of them. Desktop entries are not
// considered.
std::vector<nlohmann::json> list_permission_answers(const CameraConsent& consent, const AppDisplayNames& names) {
  std::vector<const ConsentEntry*> denied, used, undecided;
  for (const ConsentEntry& e : consent.packaged) {
    const std::string_view permission = e.permission();
    if (permission == "denied") {
      denied.push_back(&e);
    } else if (e.last_used_start != 0) {
      used.push_back(&e);
    } else if (permission == "not_decided") {
      if (const auto row = known_camera_package(e.app_key); row && row->reported_undecided) undecided.push_back(&e);
    }
  }
  // The most recently changed refusals come first, so they survive the cap; equal times keep the
  // registry order.
  std::ranges::stable_sort(denied, std::greater<>{}, [](const ConsentEntry* e) { return e->last_set; });
  // The later of the two times ranks an app, so one whose last start is 200 and last stop 100
  // sorts as 200, ahead of one that stopped at 150.
  std::ranges::stable_sort(used, std::greater<>{},
                           [](const ConsentEntry* e) { return std::max(e->last_used_start, e->last_used_stop); });
  std::vector<nlohmann::json> answers;
  // The views point into the entries of consent, which outlive this function's use of them.
  std::vector<std::string_view> taken;
  for (const auto* list : {&denied, &used, &undecided}) {
    for (const ConsentEntry* e : *list) {
      if (answers.size() == kCameraPermissionAnswersMax) return answers;
      if (std::ranges::find(taken, e->app_key) != taken.end()) continue;
      taken.push_back(e->app_key);
      answers.push_back({{"app_id", e->app_key},
                         {"name", camera_name_json(camera_app_display_name(e->app_key, names))},
                         {"permission", e->permission()}});
    }
  }
  return answers;
}

// Reports known apps that are running, whether or not they use the camera. The sort comes before
// the cap, so with four call apps, one camera app and two browsers open, both browsers are
// dropped.
std::vector<nlohmann::json> list_open_camera_apps(std::span<const CameraProcess> processes) {
  std::vector<KnownCameraApp> kept;
  for (const CameraProcess& p : processes) {
    const auto row = known_camera_exe(p.exe_name);
    if (!row) continue;
    // Comparing display names rather than executables also merges different programs of one app.
    // The row seen first stays and supplies the app id.
    if (std::ranges::find(kept, row->name, &KnownCameraApp::name) != kept.end()) continue;
    kept.push_back(*row);
  }
  std::ranges::stable_sort(kept, {}, [](const KnownCameraApp& a) { return camera_kind_rank(a.kind); });
  std::vector<nlohmann::json> apps;
  for (const KnownCameraApp& row : kept) {
    if (apps.size() == kCameraOpenAppsMax) break;
    apps.push_back({{"app_id", make_app_id(row.exe)}, {"name", row.name}, {"kind", row.kind}});
  }
  return apps;
}

}  // namespace mendly::app::functions
