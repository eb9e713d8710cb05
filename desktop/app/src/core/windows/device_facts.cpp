/*
 * Collects what can be learned about this Windows PC and turns part of it into the device object
 * for sign-in. Each fact is optional: device_facts reads the registry and the firmware only when
 * the platform offers them, and a failed read leaves its field unset. The machine id goes into the
 * facts only as the hash that hardware_id makes of it.
 */
#include "mendly/app/core/windows/device_facts.h"

#include <nlohmann/json.hpp>

#include "mendly/app/core/program_version.h"
#include "mendly/app/core/windows/hardware_id.h"
#include "mendly/app/core/windows/hklm.h"
#include "mendly/app/core/windows/pc_description.h"
#include "mendly/base/crypto.h"
#include "mendly/platform/firmware.h"

namespace mendly::app::core {

std::optional<std::uint64_t> memory_gb_from_kib(std::uint64_t kib) {
  // Zero counts as unknown. Other sizes round down to whole GiB: 16777216 KiB gives 16, and
  // 1000000 KiB gives 0, not an unset value.
  if (kib == 0) return std::nullopt;
  return kib >> 20;
}

DeviceFacts device_facts(const platform::Platform& windows) {
  DeviceFacts facts;
  if (windows.registry) {
    const auto& registry = *windows.registry;
    facts.model = bios_model(registry);
    facts.os_version = windows_version(registry);
    facts.cpu = cpu_name(registry);
  }
  if (windows.firmware) {
    if (const auto kib = windows.firmware->installed_memory_kib()) facts.memory_gb = memory_gb_from_kib(*kib);
  }
  if (windows.registry) {
    if (const auto machine_id = hklm_string(*windows.registry, kMachineGuidKey, "MachineGuid")) {
      facts.hardware_id = hardware_id(*machine_id);
    }
  }
  return facts;
}

nlohmann::json sign_in_device_fields(std::string_view device_id, std::span<const std::uint8_t, 32> public_key,
                                     const DeviceFacts& facts) {
  // nlohmann's object keeps its members sorted by key, which is the order the service is sent.
  nlohmann::json device = nlohmann::json::object();
  device["id"] = std::string(device_id);
  device["platform"] = "windows";
  device["public_key"] = base::crypto::base64_encode(public_key);
  device["app_version"] = std::string(kProgramVersion);
  // An unset fact is left out of the object instead of being sent as null.
  if (facts.model) device["model"] = *facts.model;
  if (facts.os_version) device["os_version"] = *facts.os_version;
  if (facts.hardware_id) device["hardware_id"] = *facts.hardware_id;
  return device;
}

}  // namespace mendly::app::core
