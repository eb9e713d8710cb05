#pragma once
// system.memory_pressure: how hard the PC's memory is pressed, and the page-file use it shares
// with the health scan. Nothing here fails: a reading Windows refuses has its fixed fallback.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "mendly/platform/platform.h"
#include "mendly/platform/system_info.h"

namespace mendly::app::functions {

// "normal", "warn" or "critical" for a memory status; "normal" without one (or with a total of 0).
[[nodiscard]] std::string_view memory_pressure_level(const std::optional<platform::MemoryStatus>& status);

// Installed memory in whole GB: the firmware's figure, else the visible memory, else 0.
[[nodiscard]] std::uint64_t installed_memory_gb(const platform::Platform& windows,
                                                const std::optional<platform::MemoryStatus>& status);

// GlobalMemoryStatusEx when it answers with a total other than 0.
[[nodiscard]] std::optional<platform::MemoryStatus> memory_reading(const platform::Platform& windows);

// The in-use pages of a SYSTEM_PAGEFILE_INFORMATION answer: the first entry and each following
// one while the next-entry offset is not 0 and the next entry's first 32 bytes lie inside the
// bytes. Offsets are added in 64 bits, so none wraps or walks back.
[[nodiscard]] std::uint64_t page_file_pages_in_use(std::span<const std::uint8_t> answer) noexcept;

// Bytes of page file in use; nothing when Windows does not answer (at most four queries).
[[nodiscard]] std::optional<std::uint64_t> page_file_in_use(const platform::SystemInfo& info);

// {"pressure", "total_gb", "used_gb", "swap_used_gb"}.
[[nodiscard]] nlohmann::json measure_memory_pressure(const platform::Platform& windows);

}  // namespace mendly::app::functions
