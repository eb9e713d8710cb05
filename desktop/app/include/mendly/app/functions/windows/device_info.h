#pragma once
// system.device_info: the PC's model, processor, Windows edition, memory, time since start and
// system volume size. Nothing here fails: what Windows does not give has its fixed fallback.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "mendly/platform/platform.h"

namespace mendly::app::functions {

// A build number that counts: the whole text an unsigned 32-bit decimal, a leading "+" allowed.
[[nodiscard]] std::optional<std::uint32_t> parse_build_number(std::string_view text);

// "Windows 11 Pro 23H2 (10.0.22631.4602)" from the product name (else "Windows"), the build (from
// 22,000 on, every "Windows 10" of the name reads "Windows 11"), the display version and the
// version line, each of which may be missing.
[[nodiscard]] std::string windows_edition_text(std::optional<std::string_view> product_name,
                                               std::optional<std::uint32_t> build,
                                               std::optional<std::string_view> display_version,
                                               std::optional<std::string_view> version_line);

// {"model", "chip", "os_version", "memory_gb", "uptime_hours"[, "storage_total_gb"]}.
[[nodiscard]] nlohmann::json read_device_info(const platform::Platform& windows);

}  // namespace mendly::app::functions
