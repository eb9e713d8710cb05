#pragma once
// camera.status: which cameras Windows knows and which cannot be used and why, whether the PC
// should have a built-in camera, whether switches, policies or management keep apps from the
// camera, which app uses it now, which camera apps are open and what the user answered when apps
// asked. It only reads. Every Windows query runs in one probe on a worker thread with a time
// limit; the answer is built from the probe's record.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/camera/camera_apps.h"
#include "mendly/app/functions/windows/camera/camera_devices.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/base/slow_probe.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

struct CameraProbe {
  std::vector<CameraDevice> devices;
  std::vector<CameraProcess> processes;
  std::optional<CameraConsent> consent;  // without its desktop paths
  AppDisplayNames display_names;
  std::optional<std::uint8_t> chassis_type;
  AccessSwitch camera_access = AccessSwitch::unknown;
  AccessSwitch apps_access = AccessSwitch::unknown;
  AccessSwitch desktop_apps_access = AccessSwitch::unknown;
  bool blocked_by_profile = false;
  bool managed = false;
};

struct CameraStatusLimits {
  std::chrono::milliseconds worker{20'000};
  base::WorkerStarter start_worker = &base::start_worker_thread;
};

// The SMBIOS chassis type of what GetSystemFirmwareTable('RSMB') wrote: byte 5 of the first
// system-enclosure structure; none without one or when it is too short.
[[nodiscard]] std::optional<std::uint8_t> smbios_chassis_type(std::span<const std::uint8_t> raw);
// Whether a chassis of this SMBIOS type comes with a built-in camera (the lock bit ignored);
// none for types that do not tell.
[[nodiscard]] std::optional<bool> chassis_has_built_in_camera(std::uint8_t chassis_type);

[[nodiscard]] CameraProbe probe_cameras(const platform::Platform& windows);
[[nodiscard]] nlohmann::json camera_status_result(const CameraProbe& probe);
// The probe on its worker; "read_failed" when it does not answer within the limit.
[[nodiscard]] ToolResult camera_status(const platform::Platform& windows, const CameraStatusLimits& limits = {});
[[nodiscard]] ToolResult run_camera_status(const platform::Platform& windows, const nlohmann::json& params);

}  // namespace mendly::app::functions
