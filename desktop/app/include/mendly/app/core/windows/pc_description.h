#pragma once
// The Windows version, the PC's maker and model and its processor, as Windows records them in
// the registry. Each reader gives absent for what it cannot read or what holds only a vendor's
// placeholder ("To be filled by O.E.M."); none fails or logs.
#include <optional>
#include <string>
#include <string_view>

#include "mendly/platform/registry.h"

namespace mendly::app::core {

inline constexpr std::string_view kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
inline constexpr std::string_view kBiosKey = "HARDWARE\\DESCRIPTION\\System\\BIOS";
inline constexpr std::string_view kProcessorKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

// "major.minor.build[.revision]", e.g. "10.0.22631.4317"; absent without both version numbers or
// without a build made only of ASCII digits. The build is kept as written, leading zeros included.
[[nodiscard]] std::optional<std::string> windows_version(const platform::Registry& registry);

// Maker and model from the system pair of values, else from the base-board pair.
[[nodiscard]] std::optional<std::string> bios_model(const platform::Registry& registry);

// The model alone when there is no usable maker or the model already starts with the maker's name
// (in any letter case), else "maker model". Absent when the model is absent or a placeholder.
[[nodiscard]] std::optional<std::string> maker_model_text(std::optional<std::string_view> maker,
                                                    std::optional<std::string_view> model);

// The text unless it is one of the firmware vendors' placeholders ("OEM", "Default string",
// "System Product Name", ...), compared whole and without ASCII letter case.
[[nodiscard]] std::optional<std::string_view> drop_placeholder(std::optional<std::string_view> text);

// The processor's name with every run of white space inside made one space.
[[nodiscard]] std::optional<std::string> cpu_name(const platform::Registry& registry);

}  // namespace mendly::app::core
