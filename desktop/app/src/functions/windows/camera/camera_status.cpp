/*
 * Gathers what Windows knows about the PC's cameras and turns it into one JSON answer.
 * probe_cameras does the reading through the platform ports and fills a CameraProbe;
 * camera_status_result then works from that probe alone and touches no port. camera_status runs
 * the probe on a worker with a time limit and builds the JSON once a probe has come back. An
 * absent port leaves its part of the probe at the default value while the remaining parts are
 * still read.
 */
#include "mendly/app/functions/windows/camera/camera_status.h"

#include <algorithm>

#include "mendly/app/core/windows/hklm.h"
#include "mendly/app/core/windows/smbios.h"
#include "mendly/app/functions/windows/camera/managed_device.h"
#include "mendly/base/slow_probe.h"
#include "mendly/platform/firmware.h"
#include "mendly/platform/registry.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

constexpr std::string_view kCameraReadFailed = "Windows did not say in time which cameras it has.";
constexpr std::string_view kCameraDeviceConsentStore =
    R"(Software\Microsoft\Windows\CurrentVersion\CapabilityAccessManager\ConsentStore\webcam)";
// SMBIOS structure type 3 describes the system enclosure; its byte at offset 5 is the chassis
// type.
constexpr std::uint8_t kCameraSmbiosEnclosure = 3;
// Ceiling for both USB counts in the answer: 20 is reported as 16.
constexpr std::size_t kCameraUsbCountMax = 16;
// FILETIME of the Unix epoch.
constexpr std::uint64_t kCameraEpochFileTime = 116'444'736'000'000'000;

// A policy blocks the camera when its registry value equals blocks_when exactly. A missing value
// or a different number does not block, so LetAppsAccessCamera = 1 passes while 2 blocks.
struct CameraPolicy {
  std::string_view key;
  std::string_view value;
  std::uint32_t blocks_when;
};
constexpr CameraPolicy kCameraPolicies[] = {
    {R"(SOFTWARE\Policies\Microsoft\Camera)", "AllowCamera", 0},
    {R"(SOFTWARE\Microsoft\PolicyManager\current\device\Camera)", "AllowCamera", 0},
    {R"(SOFTWARE\Policies\Microsoft\Windows\AppPrivacy)", "LetAppsAccessCamera", 2},  // force deny
    {R"(SOFTWARE\Microsoft\PolicyManager\current\device\Privacy)", "LetAppsAccessCamera", 2},
};

// FILETIME counts steps of 100 ns, hence the division by 100: one second after the Unix epoch adds
// 10,000,000.
std::uint64_t camera_now_filetime() {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives a negative count, which would wrap to a huge number in the
  // unsigned cast; it is held at 0 instead.
  return kCameraEpochFileTime + static_cast<std::uint64_t>(std::max<std::int64_t>(0, since_epoch.count() / 100));
}

// A state that is neither allowed nor denied becomes null, which keeps "not known" apart from
// "denied".
json camera_switch_json(AccessSwitch value) {
  switch (value) {
    case AccessSwitch::allowed:
      return true;
    case AccessSwitch::denied:
      return false;
    default:
      return nullptr;
  }
}

// Starting from json::array() makes an empty input come out as [] and not as null.
json camera_json_list(std::vector<json> items) {
  json list = json::array();
  for (auto& item : items) list.push_back(std::move(item));
  return list;
}

}  // namespace

// The first enclosure structure decides. If it is too short to hold offset 5, the answer is
// nullopt and later enclosures are not tried.
std::optional<std::uint8_t> smbios_chassis_type(std::span<const std::uint8_t> raw) {
  if (raw.size() < 8) return std::nullopt;
  for (const core::SmbiosStructure& s : core::parse_smbios_tables(core::smbios_table_data(raw))) {
    if (s.type != kCameraSmbiosEnclosure) continue;
    if (s.formatted.size() < 6) return std::nullopt;
    return s.formatted[5];
  }
  return std::nullopt;
}

// Works on the low seven bits: 0x8A (a locked type 10) becomes 10 and gives true. Types outside
// the listed ranges, such as 1 or 2, give nullopt, so the caller can tell "no camera expected"
// from "cannot say".
std::optional<bool> chassis_has_built_in_camera(std::uint8_t chassis_type) {
  // Bit 7 only tells whether the chassis has a lock.
  const std::uint8_t type = chassis_type & 0x7F;
  if (type >= 3 && type <= 7) return false;    // desktops and towers
  if (type >= 8 && type <= 14) return true;    // portables, laptops, all in ones
  if (type >= 15 && type <= 17) return false;  // space-saving, lunch box, server
  if (type == 23 || type == 24) return false;  // rack mount, sealed-case PC
  if (type >= 30 && type <= 32) return true;   // tablet, convertible, detachable
  if (type == 35 || type == 36) return false;  // mini PC, stick PC
  return std::nullopt;
}

// Consent is read first because it decides how the processes are listed later on.
CameraProbe probe_cameras(const platform::Platform& windows) {
  CameraProbe probe;
  bool families_wanted = false;
  if (windows.registry) {
    if (auto consent = read_camera_consent(*windows.registry)) {
      probe.apps_access = consent->apps_access;
      probe.desktop_apps_access = consent->desktop_apps_access;
      // Package families are requested from the process listing just when a packaged app is using
      // the camera now.
      families_wanted = std::ranges::any_of(consent->packaged, &ConsentEntry::in_use_now);
      probe.display_names = collect_app_display_names(windows, *consent);
      // The paths are dropped after the display names were collected from the full consent record;
      // the probe carries the record on without them.
      consent->desktop_paths.clear();
      probe.consent = std::move(consent);
    }
  }
  if (windows.devices) probe.devices = list_camera_devices(*windows.devices, camera_now_filetime());
  if (windows.firmware) {
    if (const auto table = windows.firmware->smbios_table()) probe.chassis_type = smbios_chassis_type(*table);
  }
  if (windows.registry) {
    // This is the machine-wide switch, read from the local machine hive. If the key cannot be
    // opened, camera_access keeps its default.
    if (const auto key = windows.registry->open_key(platform::Hive::local_machine, kCameraDeviceConsentStore))
      probe.camera_access = read_access_switch(**key);
  }
  probe.processes =
      list_session_processes(windows, families_wanted ? PackageFamilies::wanted : PackageFamilies::not_wanted);
  if (windows.registry) {
    // Every policy value is read, in order.
    for (const CameraPolicy& policy : kCameraPolicies) {
      const auto value = core::hklm_dword(*windows.registry, policy.key, policy.value);
      // One matching policy is enough, and a later policy that does not match never clears the
      // flag.
      if (value && *value == policy.blocks_when) probe.blocked_by_profile = true;
    }
  }
  if (windows.identity && windows.registry) probe.managed = managed_device_info(*windows.identity, *windows.registry);
  return probe;
}

json camera_status_result(const CameraProbe& probe) {
  const std::vector<CameraDevice> cameras = listed_cameras(probe.devices);
  const UsbCameraCounts usb = usb_camera_counts(cameras);
  json result = json::object();
  result["apps_access"] = camera_switch_json(probe.apps_access);
  result["blocked_by_profile"] = probe.blocked_by_profile;
  // A built-in camera that was found outranks the chassis type. The chassis is consulted when none
  // is listed, and null remains when it is absent or says nothing definite.
  if (has_built_in_camera(cameras)) {
    result["built_in_expected"] = true;
  } else if (const auto expected = probe.chassis_type ? chassis_has_built_in_camera(*probe.chassis_type)
                                                      : std::nullopt) {
    result["built_in_expected"] = *expected;
  } else {
    result["built_in_expected"] = nullptr;
  }
  result["camera_access"] = camera_switch_json(probe.camera_access);
  result["camera_addons"] = json::array();
  result["camera_apps_open"] = camera_json_list(list_open_camera_apps(probe.processes));
  result["cameras"] = camera_json_list(working_camera_views(cameras));
  result["cameras_not_usable"] = camera_json_list(unusable_camera_views(cameras));
  result["desktop_apps_access"] = camera_switch_json(probe.desktop_apps_access);
  // Without a consent record the three fields are null, so the reader does not mistake "could not
  // look" for "nobody is using the camera".
  if (probe.consent) {
    json users = camera_json_list(camera_in_use_by(*probe.consent, probe.processes, probe.display_names));
    // Has to come before the move on the next line, which empties users.
    result["in_use"] = !users.empty();
    result["in_use_by"] = std::move(users);
    result["permission_answers"] = camera_json_list(list_permission_answers(*probe.consent, probe.display_names));
  } else {
    result["in_use"] = nullptr;
    result["in_use_by"] = nullptr;
    result["permission_answers"] = nullptr;
  }
  result["log_readable"] = probe.consent.has_value();
  result["managed"] = probe.managed;
  result["usb_cameras_not_seen"] = std::min(usb.not_seen, kCameraUsbCountMax);
  result["usb_cameras_plugged"] = std::min(usb.plugged, kCameraUsbCountMax);
  return result;
}

ToolResult camera_status(const platform::Platform& windows, const CameraStatusLimits& limits) {
  // The worker keeps its own share of every port it reads; a worker that cannot be started
  // answers as one that did not answer in time.
  auto probe = base::run_slow_probe([windows] { return probe_cameras(windows); }, limits.worker, std::nullopt,
                                     limits.start_worker);
  // The single error of this tool: no probe came back. Reads that failed inside a finished probe
  // show up as null or default fields instead.
  if (!probe) return std::unexpected(make_tool_error("read_failed", kCameraReadFailed));
  return camera_status_result(*probe);
}

ToolResult run_camera_status(const platform::Platform& windows, const nlohmann::json& /*params*/) {
  return camera_status(windows);
}

}  // namespace mendly::app::functions
