/*
 * Enumerates the values and subkeys of an open registry key, turns raw value bytes into typed
 * data, and builds and tests path prefixes for folders that belong to Windows. A lookup by name
 * runs the whole enumeration, which passes every named value through the decoder. Errors are not
 * reported: a failed read just ends the list with what was gathered so far. The path test expects
 * prefixes that are already lowercase, as the builder returns them.
 */
#include "mendly/app/functions/windows/registry.h"

#include <algorithm>
#include <new>

#include "mendly/base/text.h"
#include "mendly/common/script_runner.h"
#include "mendly/common/windows_paths.h"

namespace mendly::app::functions {
namespace {

constexpr std::uint32_t kValueNameUnits = 16'384;
constexpr std::size_t kFirstDataBytes = 1'024;
constexpr std::uint32_t kSubkeyNameUnits = 256;

constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;

std::string utf16le_text(std::span<const std::uint8_t> data) {
  std::u16string units;
  units.reserve(data.size() / 2);
  // An odd trailing byte is dropped: with 5 bytes the loop reads pairs at 0 and 2, then stops
  // because 4 + 1 is not below 5.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == u'\0') break;
    units.push_back(unit);
  }
  return base::text::utf16_to_utf8(units);
}

bool equal_ascii_folded(std::string_view a, std::string_view b) {
  return base::text::equals_ignore_ascii_case(a, b);
}

std::string with_backslash(std::string folder) {
  if (!folder.ends_with('\\')) folder.push_back('\\');
  return folder;
}

}  // namespace

RegData decode_reg_data(std::uint32_t type, std::span<const std::uint8_t> data) {
  switch (type) {
    case kRegSz:
    case kRegExpandSz:
      return RegText{utf16le_text(data)};
    case kRegDword:
      // A short DWORD becomes RegOther, which also keeps the four byte reads below in range.
      if (data.size() < 4) return RegOther{};
      return RegDword{static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
                      (static_cast<std::uint32_t>(data[2]) << 16) |
                      (static_cast<std::uint32_t>(data[3]) << 24)};
    case kRegBinary:
      return RegBytes{{data.begin(), data.end()}};
    default:
      return RegOther{};
  }
}

std::vector<RegValue> list_reg_values(const platform::RegistryKey& key) {
  std::vector<RegValue> values;
  try {
    std::vector<std::uint8_t> data(kFirstDataBytes, 0);
    for (std::uint32_t index = 0;;) {
      const platform::EnumeratedValue value = key.enum_value(index, kValueNameUnits, data);
      if (value.status == platform::win_error::more_data) {
        // Only a larger size is worth asking again for; a name too long for its buffer is not.
        if (value.data_size <= data.size()) break;
        // The index stays put, so the same value is asked for again with enough room. The larger
        // buffer is kept for the values after it.
        data.assign(value.data_size, 0);
        continue;
      }
      if (value.status != 0) break;
      // The key's default value has no name; it is left out, but the index still moves past it.
      if (!value.name.empty()) {
        const std::size_t size = std::min<std::size_t>(value.data_size, data.size());
        values.push_back({value.name, decode_reg_data(value.type, std::span(data).first(size))});
      }
      ++index;
    }
  } catch (const std::bad_alloc&) {
    // A value larger than the memory left ends the list like any other error.
  }
  return values;
}

// ASCII case is ignored and the first match wins. Each call enumerates the key afresh, so several
// lookups on one key repeat that work.
std::optional<RegData> find_reg_value(const platform::RegistryKey& key, std::string_view name) {
  for (RegValue& value : list_reg_values(key)) {
    if (equal_ascii_folded(value.name, name)) return std::move(value.data);
  }
  return std::nullopt;
}

std::vector<std::string> list_reg_subkeys(const platform::RegistryKey& key) {
  std::vector<std::string> names;
  for (std::uint32_t index = 0;; ++index) {
    auto name = key.enum_subkey(index, kSubkeyNameUnits);
    if (!name) break;
    names.push_back(std::move(*name));
  }
  return names;
}

std::vector<std::string> windows_component_prefixes(const platform::KnownFolders& folders) {
  std::vector<std::string> prefixes;
  prefixes.push_back(with_backslash(common::windows_folder(folders)));
  if (auto data = common::known_folder_path(folders, platform::KnownFolder::program_data)) {
    const std::string base = with_backslash(*data);
    prefixes.push_back(base + "Microsoft\\Windows Defender\\");
    prefixes.push_back(base + "Microsoft\\Windows Defender Advanced Threat Protection\\");
  }
  for (const std::string& dir : common::program_files_dirs(folders)) {
    const std::string base = with_backslash(dir);
    prefixes.push_back(base + "Windows Defender\\");
    prefixes.push_back(base + "Windows Defender Advanced Threat Protection\\");
    prefixes.push_back(base + "Microsoft Defender\\");
    // No closing backslash here, so this matches every package folder whose name begins with
    // "MicrosoftWindows.". The other prefixes end in one, which keeps "c:\windows\" from matching
    // "c:\windows2\".
    prefixes.push_back(base + "WindowsApps\\MicrosoftWindows.");
  }
  for (std::string& prefix : prefixes) prefix = base::text::to_lowercase(prefix);
  return prefixes;
}

// Only the path is lowercased here; a prefix containing a capital letter would never match.
bool is_windows_component_path(std::string_view path, std::span<const std::string> prefixes) {
  const std::string lowered = base::text::to_lowercase(path);
  return std::ranges::any_of(prefixes,
                             [&](const std::string& prefix) { return lowered.starts_with(prefix); });
}

}  // namespace mendly::app::functions
