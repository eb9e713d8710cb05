#pragma once
// The app side of camera.status: the user's camera consent store (which apps asked for the
// camera, what the user answered, which use it now), the privacy switches, the processes of this
// program's session and the names the camera apps may be reported by. Readers never fail: what
// Windows does not give is absent, unknown or empty.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/platform/platform.h"
#include "mendly/platform/registry.h"

namespace mendly::app::functions {

// A switch of the privacy settings: its stored "Allow" or "Deny", or unknown.
enum class AccessSwitch { unknown, allowed, denied };

struct ConsentEntry {
  std::string app_key;  // a package family name, or an executable's file name
  std::optional<std::string> answer;
  std::uint64_t last_used_start = 0;
  std::uint64_t last_used_stop = 0;
  std::uint64_t last_set = 0;

  [[nodiscard]] bool in_use_now() const { return last_used_start != 0 && last_used_stop == 0; }
  // "allowed", "denied" or "not_decided".
  [[nodiscard]] std::string_view permission() const;
};

struct CameraConsent {
  std::vector<ConsentEntry> packaged;                // store apps, in registry order
  std::vector<ConsentEntry> desktop;                 // desktop apps, in registry order
  std::map<std::string, std::string> desktop_paths;  // lower-cased file name to full path
  AccessSwitch apps_access = AccessSwitch::unknown;
  AccessSwitch desktop_apps_access = AccessSwitch::unknown;
};

struct CameraProcess {
  std::string exe_name;
  std::optional<std::string> package_family;
  friend bool operator==(const CameraProcess&, const CameraProcess&) = default;
};

// Lower-cased package family or file name to a display name.
using AppDisplayNames = std::map<std::string, std::string>;

struct KnownCameraApp {
  std::string_view exe;
  std::string_view name;
  std::string_view kind;  // "call", "camera" or "browser"
};

struct KnownCameraPackage {
  std::string_view package;
  std::string_view name;
  bool reported_undecided = false;
};

[[nodiscard]] std::optional<CameraConsent> read_camera_consent(const platform::Registry& registry);
[[nodiscard]] ConsentEntry read_consent_entry(const platform::Registry& registry, std::string_view base_path,
                                              std::string_view subkey, std::string app_key);
[[nodiscard]] AccessSwitch read_access_switch(const platform::RegistryKey& key);

[[nodiscard]] std::optional<KnownCameraApp> known_camera_exe(std::string_view file_name);
[[nodiscard]] std::optional<KnownCameraPackage> known_camera_package(std::string_view key);
// The family name (name "_" publisher id) of a package full name of at least five "_" parts.
[[nodiscard]] std::optional<std::string> package_family_from_full_name(std::string_view full_name);

[[nodiscard]] AppDisplayNames collect_app_display_names(const platform::Platform& windows,
                                                        const CameraConsent& consent);
enum class PackageFamilies { wanted, not_wanted };
[[nodiscard]] std::vector<CameraProcess> list_session_processes(const platform::Platform& windows,
                                                                PackageFamilies families);

[[nodiscard]] std::optional<std::string> camera_app_display_name(std::string_view key, const AppDisplayNames& names);
// At most 3 {app_id, name}: apps using the camera now whose process runs in this session.
[[nodiscard]] std::vector<nlohmann::json> camera_in_use_by(const CameraConsent& consent,
                                                           std::span<const CameraProcess> processes,
                                                           const AppDisplayNames& names);
// At most 4 {app_id, name, permission} of the store apps: denied, then used, then undecided.
[[nodiscard]] std::vector<nlohmann::json> list_permission_answers(const CameraConsent& consent,
                                                                  const AppDisplayNames& names);
// At most 5 {app_id, name, kind} of the known camera apps running, call apps first.
[[nodiscard]] std::vector<nlohmann::json> list_open_camera_apps(std::span<const CameraProcess> processes);

}  // namespace mendly::app::functions
