#pragma once
// The drives Windows lists (removable and fixed ones that can be measured), and
// system.disk_space. Shared with the device info, the health scan and the space report. Nothing
// here fails: a drive that cannot be measured is left out, and no drive list is an empty one.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/platform/platform.h"

namespace mendly::app::functions {

struct VolumeInfo {
  std::string root;   // exactly as Windows lists it, C:\ and the like
  std::string label;  // empty when Windows does not give it
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;  // available to the calling user, quotas included
  bool is_system = false;        // holds the Windows folder
  friend bool operator==(const VolumeInfo&, const VolumeInfo&) = default;
};

// The first three characters of the Windows folder (C:\Windows when Windows cannot give one of
// 1 to 259 units), upper-cased: C:\.
[[nodiscard]] std::string system_root(const platform::KnownFolders& folders);

// The roots of a GetLogicalDriveStringsW answer, in order, empty ones skipped.
[[nodiscard]] std::vector<std::string> drive_roots(std::span<const char16_t> strings);

// One drive, or nothing when it is not a removable or fixed drive, or cannot be measured.
[[nodiscard]] std::optional<VolumeInfo> read_volume(const platform::Storage& storage, std::string_view root,
                                                    std::string_view system_root);

// Every drive worth listing, the system volume first, the others in Windows' order. Critical
// error dialogs are off for the walk and the thread's mode is put back after it.
[[nodiscard]] std::vector<VolumeInfo> list_volumes(const platform::Platform& windows);

// "Windows (C:)" for the label Windows on C:\, "D:" for an unlabelled or blank-labelled D:\.
[[nodiscard]] std::string volume_display_name(std::string_view root, std::string_view label);

// {"volumes": [{"name", "total_gb", "free_gb", "is_startup"}]} of the volumes in their order.
[[nodiscard]] nlohmann::json disk_space_result(std::span<const VolumeInfo> volumes);

// system.disk_space on this PC.
[[nodiscard]] nlohmann::json list_fixed_volumes(const platform::Platform& windows);

}  // namespace mendly::app::functions
