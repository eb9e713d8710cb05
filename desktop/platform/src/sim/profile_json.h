#pragma once
// JSON forms shared by the profile reader and the state files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/base/expected.h"
#include "mendly/platform/sim/sim_profile.h"

namespace mendly::platform::sim {

base::Error profile_error(std::string_view where, std::string_view what);

std::string to_hex(std::span<const std::uint8_t> bytes);
// Pairs of hexadecimal digits; spaces between pairs are allowed for readability.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

// The "registry" array: [{"key": "HKLM\\...", "values": [{"name", "type", "data" | "hex"}]}].
[[nodiscard]] base::Result<std::vector<SimRegistryKey>> registry_keys_from_json(
    const nlohmann::json& keys, std::string_view where);
// The same form with every value's bytes as "hex", as the state file keeps them.
nlohmann::json registry_keys_to_json(const std::vector<SimRegistryKey>& keys);

std::optional<ValueType> value_type_from_name(std::string_view name);
std::string_view value_type_name(ValueType type);

}  // namespace mendly::platform::sim
