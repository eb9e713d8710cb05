#pragma once
// Reading an open registry key, and telling Windows' own programs by their folders. None of these
// reports an error: an enumeration error ends a list early, a folder Windows does not name is left
// out of the prefix list. Callers open the key for reading and close it themselves.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mendly/platform/known_folders.h"
#include "mendly/platform/registry.h"

namespace mendly::app::functions {

// A value's data by its registry type.
struct RegText {  // REG_SZ and REG_EXPAND_SZ (not expanded), up to the first NUL unit
  std::string text;
  friend bool operator==(const RegText&, const RegText&) = default;
};
struct RegDword {  // REG_DWORD with at least 4 bytes: the first four, little-endian
  std::uint32_t value = 0;
  friend bool operator==(const RegDword&, const RegDword&) = default;
};
struct RegBytes {  // REG_BINARY as stored
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const RegBytes&, const RegBytes&) = default;
};
struct RegOther {  // every other type, a short REG_DWORD, REG_MULTI_SZ and REG_QWORD included
  friend bool operator==(const RegOther&, const RegOther&) = default;
};
using RegData = std::variant<RegText, RegDword, RegBytes, RegOther>;

struct RegValue {
  std::string name;
  RegData data;
  friend bool operator==(const RegValue&, const RegValue&) = default;
};

// The data of a value of REG_* type `type` stored as `data`. Texts are UTF-16LE up to the first
// NUL unit (all of it without one, an odd last byte dropped), ill-formed UTF-16 as U+FFFD.
[[nodiscard]] RegData decode_reg_data(std::uint32_t type, std::span<const std::uint8_t> data);

// Every named value of the key in enumeration order; the key's default value (empty name) is
// left out. Names of up to 16,383 units; data read into 1,024 bytes, grown when Windows asks.
[[nodiscard]] std::vector<RegValue> list_reg_values(const platform::RegistryKey& key);

// The first value whose name equals `name` with ASCII letters taken as lower case (other bytes
// must match); never the default value.
[[nodiscard]] std::optional<RegData> find_reg_value(const platform::RegistryKey& key, std::string_view name);

// The names of the key's subkeys in enumeration order (names of up to 255 units).
[[nodiscard]] std::vector<std::string> list_reg_subkeys(const platform::RegistryKey& key);

// Lower-case folder prefixes of Windows' own programs: the Windows folder, the Defender folders
// under ProgramData and the Program Files folders, and the start of the packaged Windows
// components' folder names (WindowsApps\MicrosoftWindows.).
[[nodiscard]] std::vector<std::string> windows_component_prefixes(const platform::KnownFolders& folders);

// Whether the path, lower-cased, begins with one of the prefixes.
[[nodiscard]] bool is_windows_component_path(std::string_view path, std::span<const std::string> prefixes);

}  // namespace mendly::app::functions
