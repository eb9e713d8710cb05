#pragma once
// JSON forms shared by the profile reader and the state files.
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/base/expected.h"
#include "mendly/platform/sim/sim_profile.h"

namespace mendly::platform::sim {

base::Error profile_error(std::string_view where, std::string_view what);

// Helpers of the section readers. `where` is the JSON path of the object being read
// ("smbios.bios", "registry[2].values[0]"); member_path() appends a member's name to it.
std::string member_path(std::string_view where, std::string_view name);
const nlohmann::json* find_member(const nlohmann::json& object, std::string_view name);
// Refuses `object` unless it is an object whose members are all in `known`; an unknown member is
// named by its path, so a misspelled "nmae" is reported as "user.nmae".
[[nodiscard]] base::Result<void> only_members(const nlohmann::json& object, std::string_view where,
                                              std::initializer_list<std::string_view> known);
// The text member `name`, nullopt when absent; anything but a text is refused.
[[nodiscard]] base::Result<std::optional<std::string>> optional_text(const nlohmann::json& object,
                                                                     std::string_view name,
                                                                     std::string_view where);
[[nodiscard]] base::Result<void> read_text_into(const nlohmann::json& object, std::string_view name,
                                                std::string_view where, std::string& out);
// The whole-number member `name` from `min` to `max`; nullopt when absent (and, with
// Null::absent, when null); anything else is refused with its range.
enum class Null { refused, absent };
[[nodiscard]] base::Result<std::optional<std::int64_t>> optional_number(const nlohmann::json& object,
                                                                        std::string_view name,
                                                                        std::string_view where,
                                                                        std::int64_t min, std::int64_t max,
                                                                        Null null = Null::refused);
// The same for numbers up to 2^64 - 1.
[[nodiscard]] base::Result<std::optional<std::uint64_t>> optional_unsigned(const nlohmann::json& object,
                                                                           std::string_view name,
                                                                           std::string_view where,
                                                                           std::uint64_t max,
                                                                           Null null = Null::refused);
// An unsigned member into `out` (of its own type's range) when present.
template <typename T>
[[nodiscard]] base::Result<void> read_unsigned_into(const nlohmann::json& object, std::string_view name,
                                                    std::string_view where, T& out) {
  MENDLY_TRY(auto value, optional_unsigned(object, name, where, std::numeric_limits<T>::max()));
  if (value) out = static_cast<T>(*value);
  return {};
}
// `value` (at the path `at`) as one of `words`: its index.
[[nodiscard]] base::Result<std::size_t> word_value(const nlohmann::json& value, std::string_view at,
                                                   std::span<const std::string_view> words);
// The member `name` as one of `words` (its index), nullopt when absent.
[[nodiscard]] base::Result<std::optional<std::size_t>> optional_word(const nlohmann::json& object,
                                                                     std::string_view name,
                                                                     std::string_view where,
                                                                     std::span<const std::string_view> words);

// The member `name` as [left, top, width, height] (whole numbers, width and height 0 or more);
// nullopt when absent.
[[nodiscard]] base::Result<std::optional<SimRect>> optional_sim_rect(const nlohmann::json& object,
                                                                     std::string_view name,
                                                                     std::string_view where);

// A Windows path of the profile, drive-absolute and inside its drive, made canonical.
[[nodiscard]] base::Result<std::string> checked_path(std::string_view path, std::string_view where);

std::string to_hex(std::span<const std::uint8_t> bytes);
// Pairs of hexadecimal digits; spaces between pairs are allowed for readability.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" as the 16 bytes Windows keeps a GUID in (Data1, Data2
// and Data3 little-endian, then Data4); none for any other text.
std::optional<std::vector<std::uint8_t>> sim_guid_bytes(std::string_view text);

// The "registry" array: [{"key": "HKLM\\...", "values": [{"name", "type", "data" | "hex"}]}].
[[nodiscard]] base::Result<std::vector<SimRegistryKey>> registry_keys_from_json(const nlohmann::json& keys,
                                                                                std::string_view where);
// The same form with every value's bytes as "hex", as the state file keeps them.
nlohmann::json registry_keys_to_json(const std::vector<SimRegistryKey>& keys);

std::optional<ValueType> value_type_from_name(std::string_view name);
std::string_view value_type_name(ValueType type);

}  // namespace mendly::platform::sim
