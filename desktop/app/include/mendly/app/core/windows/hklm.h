#pragma once
// Readers of values under HKEY_LOCAL_MACHINE for the facts of this PC and for the tools. Both are
// best-effort: any error of the registry (missing key or value, another type, a value that changed
// size between the two reads) gives absent. They neither log nor retry and keep no state, so any
// thread may call them at any time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mendly/platform/registry.h"

namespace mendly::app::core {

// A REG_DWORD value.
[[nodiscard]] std::optional<std::uint32_t> hklm_dword(const platform::Registry& registry,
                                                      std::string_view key, std::string_view name);

// A REG_SZ value up to its first NUL, trimmed of Unicode white space at both ends; absent when
// nothing is left.
[[nodiscard]] std::optional<std::string> hklm_string(const platform::Registry& registry, std::string_view key,
                                                     std::string_view name);

}  // namespace mendly::app::core
