#pragma once
// The cameras Windows knows, connected now or once, read from the Configuration Manager's device
// tree, and the small views camera.status reports of them. Readers never fail: a device whose
// node cannot be found is skipped, a property that cannot be read is absent.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/platform/devices.h"

namespace mendly::app::functions {

struct CameraDevice {
  std::optional<std::string> name;  // friendly name, else device description; trimmed
  std::string enumerator;           // trimmed; empty when absent
  bool present = false;
  std::uint32_t problem_code = 0;
  bool in_machine_container = false;
  bool sensor = false;                // registers a sensor-camera interface: never reported
  bool has_camera_interface = false;  // an enabled video-camera interface right now
  std::optional<std::uint64_t> removed_days_ago;  // only for a device that is not present
};

struct UsbCameraCounts {
  std::size_t plugged = 0;
  std::size_t not_seen = 0;
};

// Every device of the Camera class and the camera-like devices of the Image class, gone ones
// included, in enumeration order. `now` is the system time as a FILETIME.
[[nodiscard]] std::vector<CameraDevice> list_camera_devices(const platform::Devices& devices, std::uint64_t now);
// A DEVPROP_TYPE_STRING property up to its first NUL, trimmed; absent when empty.
[[nodiscard]] std::optional<std::string> read_devnode_text(const platform::Devices& devices, std::uint32_t node,
                                                           const platform::DevPropKey& key);

// "built_in", "usb", "virtual" or "other".
[[nodiscard]] std::string_view camera_connection_kind(const CameraDevice& camera);
// The trimmed name when it may be reported: at most 48 characters, starting with an ASCII letter
// or digit, made of ASCII letters, digits, space and ()+.&_- only.
[[nodiscard]] std::optional<std::string> plain_name(std::string_view text);
[[nodiscard]] std::optional<std::string> camera_name(const CameraDevice& camera);
[[nodiscard]] bool is_working_camera(const CameraDevice& camera);
// For a camera that is not working: "not_connected", "disabled" or "driver_problem".
[[nodiscard]] std::string_view camera_state(const CameraDevice& camera);

// The devices that are reported at all: those without a sensor-camera interface.
[[nodiscard]] std::vector<CameraDevice> listed_cameras(std::span<const CameraDevice> devices);
// At most 4 objects {kind, name} / {kind, name, state}, over the listed cameras.
[[nodiscard]] std::vector<nlohmann::json> working_camera_views(std::span<const CameraDevice> cameras);
[[nodiscard]] std::vector<nlohmann::json> unusable_camera_views(std::span<const CameraDevice> cameras);
[[nodiscard]] UsbCameraCounts usb_camera_counts(std::span<const CameraDevice> cameras);
[[nodiscard]] bool has_built_in_camera(std::span<const CameraDevice> cameras);

}  // namespace mendly::app::functions
