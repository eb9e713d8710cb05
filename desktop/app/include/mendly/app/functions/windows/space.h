#pragma once
// cleanup.space_report: where the space of the startup disk goes, in places a user recognises
// (installed apps, the Recycle Bin, the holding folder, Temp, the six user folders, OneDrive). It
// reads directory listings, the registry and the Recycle Bin's totals, and changes nothing. One
// time budget bounds all its folder walks together; a place it did not reach in time is listed
// without a size, after the others.
//
// What callers rely on: it never fails. Folder walks never follow a junction or link, count a
// cloud placeholder as 0 bytes, open no file, and walk without recursion. A folder inside another
// measured place (a user folder in OneDrive, say) is measured once, as itself.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/apps.h"
#include "mendly/platform/file_system.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

struct SpaceReportLimits {
  std::chrono::milliseconds budget{std::chrono::seconds{25}};
};

struct MeasuredPlace {
  std::string key;
  bool known = false;
  std::uint64_t bytes = 0;
};

struct StartupVolume {
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
};

[[nodiscard]] std::uint64_t installed_apps_bytes(const SystemView& facts);

// The bytes below `folder`, none when the deadline passed before a folder was listed. Exclusions
// are folders compared as whole paths, ASCII letters without case.
[[nodiscard]] std::optional<std::uint64_t> measure_folder(const platform::FileSystem& files, std::string_view folder,
                                                          std::span<const std::string> exclusions,
                                                          std::chrono::steady_clock::time_point deadline);

// The path is the folder or lies below it (full Unicode lower-casing; trailing backslashes of the
// folder ignored).
[[nodiscard]] bool is_inside_folder(std::string_view path, std::string_view folder);

[[nodiscard]] nlohmann::json space_report_json(std::optional<StartupVolume> volume,
                                               std::span<const MeasuredPlace> places);

[[nodiscard]] nlohmann::json build_space_report(const platform::Platform& windows, const SystemView& facts,
                                                SpaceReportLimits limits = {});

}  // namespace mendly::app::functions
