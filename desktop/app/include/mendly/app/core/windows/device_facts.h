#pragma once
// DeviceFacts: what the program tells the service about this PC (the session's device record and
// the sign-in requests). Read once at start-up; what cannot be read is absent. The MachineGuid
// itself is never kept, only the hardware id made from it.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "mendly/platform/platform.h"

namespace mendly::app::core {

struct DeviceFacts {
  std::optional<std::uint64_t> memory_gb;  // whole GiB, rounded down
  std::optional<std::string> model;        // bios_model
  std::optional<std::string> os_version;   // windows_version
  std::optional<std::string> cpu;          // cpu_name
  std::optional<std::string> hardware_id;  // hardware_id of the MachineGuid

  friend bool operator==(const DeviceFacts&, const DeviceFacts&) = default;
};

inline constexpr std::string_view kMachineGuidKey = "SOFTWARE\\Microsoft\\Cryptography";

// Installed memory in kibibytes to whole GiB, rounded down (so under 1 GiB gives 0); absent when
// the firmware reports 0.
[[nodiscard]] std::optional<std::uint64_t> memory_gb_from_kib(std::uint64_t kib);

// Reads the facts through the platform's registry and firmware. Never fails: a port the platform
// lacks leaves its facts absent.
[[nodiscard]] DeviceFacts device_facts(const platform::Platform& windows);

// The "device" member of the sign-in requests: id, platform "windows", the public key in padded
// Base64, the program's version, and model, os_version and hardware_id only where known (an
// absent fact leaves its member out rather than writing null).
[[nodiscard]] nlohmann::json sign_in_device_fields(std::string_view device_id,
                                                   std::span<const std::uint8_t, 32> public_key,
                                                   const DeviceFacts& facts);

}  // namespace mendly::app::core
