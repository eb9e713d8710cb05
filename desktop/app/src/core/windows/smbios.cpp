#include "mendly/app/core/windows/smbios.h"

#include <algorithm>
#include <array>

#include "mendly/base/text.h"

namespace mendly::app::core {
namespace {

constexpr std::size_t kHeaderSize = 4;     // type, length, handle
constexpr std::size_t kRawHeaderSize = 8;  // RawSMBIOSData before the table
constexpr std::size_t kSerialField = 7;    // in system, base board and chassis structures

// Texts vendors leave where a serial number belongs.
constexpr std::array<std::string_view, 12> kSerialPlaceholders = {
    "none",
    "invalid",
    "123456789",
    "0123456789",
    "not specified",
    "serial number",
    "not applicable",
    "default string",
    "system serial number",
    "chassis serial number",
    "to be filled by o.e.m.",
    "base board serial number",
};

// The string set after a formatted area, and where the next structure starts; nothing when the
// data ends inside the set.
struct StringSet {
  std::vector<std::string> strings;
  std::size_t end = 0;
};

std::optional<StringSet> read_string_set(std::span<const std::uint8_t> table, std::size_t at) {
  StringSet set;
  for (;;) {
    if (at >= table.size()) return std::nullopt;
    const auto rest = table.subspan(at);
    const auto nul = std::ranges::find(rest, std::uint8_t{0});
    if (nul == rest.end()) return std::nullopt;
    const auto length = static_cast<std::size_t>(nul - rest.begin());
    if (length == 0) {
      at += 1;
      break;
    }
    set.strings.emplace_back(reinterpret_cast<const char*>(rest.data()), length);
    at += length + 1;
  }
  // A structure without strings ends with two zero bytes, the second of which is not a structure.
  if (set.strings.empty() && at < table.size() && table[at] == 0) at += 1;
  set.end = at;
  return set;
}

}  // namespace

std::optional<std::string_view> SmbiosStructure::string_number(std::uint8_t number) const {
  if (number == 0 || number > strings.size()) return std::nullopt;
  return strings[number - 1];
}

std::vector<SmbiosStructure> parse_smbios_tables(std::span<const std::uint8_t> table) {
  std::vector<SmbiosStructure> out;
  std::size_t at = 0;
  while (table.size() - at >= kHeaderSize) {
    const std::uint8_t type = table[at];
    const std::uint8_t length = table[at + 1];
    if (length < kHeaderSize || length > table.size() - at) break;
    auto set = read_string_set(table, at + length);
    if (!set) break;
    const auto formatted = table.subspan(at, length);
    out.push_back({type, length, {formatted.begin(), formatted.end()}, std::move(set->strings)});
    at = set->end;
    if (type == kSmbiosEndOfTable) break;
  }
  return out;
}

std::span<const std::uint8_t> smbios_table_data(std::span<const std::uint8_t> raw) {
  if (raw.size() < kRawHeaderSize) return {};
  const std::uint32_t length = static_cast<std::uint32_t>(raw[4]) | static_cast<std::uint32_t>(raw[5]) << 8 |
                               static_cast<std::uint32_t>(raw[6]) << 16 |
                               static_cast<std::uint32_t>(raw[7]) << 24;
  const auto table = raw.subspan(kRawHeaderSize);
  return table.first(std::min<std::size_t>(length, table.size()));
}

bool is_placeholder_serial(std::string_view serial) {
  const std::string_view trimmed = base::text::trim_text(serial);
  if (trimmed.empty()) return true;
  const std::string lower = base::text::ascii_lowercase(trimmed);
  if (lower.size() <= 3) return true;
  // All zeros and all F's, with or without separators: boards that were never programmed.
  if (lower.find_first_not_of("-.0f ") == std::string::npos) return true;
  return std::ranges::find(kSerialPlaceholders, std::string_view(lower)) != kSerialPlaceholders.end();
}

std::vector<std::string> smbios_serials(std::span<const SmbiosStructure> structures) {
  // The system's serial is the one on the PC's label; chassis and board serials stand in for it.
  std::vector<std::string> serials;
  for (const std::uint8_t type : {std::uint8_t{1}, std::uint8_t{3}, std::uint8_t{2}}) {
    for (const auto& structure : structures) {
      if (structure.type != type || structure.length <= kSerialField) continue;
      const auto raw = structure.string_number(structure.formatted[kSerialField]);
      if (!raw) continue;
      const std::string decoded = base::text::decode_utf8_lossy(*raw);
      const std::string_view serial = base::text::trim_text(decoded);
      if (is_placeholder_serial(serial) || std::ranges::find(serials, serial) != serials.end()) continue;
      serials.emplace_back(serial);
    }
  }
  return serials;
}

std::optional<std::string> smbios_serial(std::span<const SmbiosStructure> structures) {
  auto serials = smbios_serials(structures);
  if (serials.empty()) return std::nullopt;
  return std::move(serials.front());
}

std::vector<std::string> firmware_serials(const platform::Firmware& firmware) {
  const auto raw = firmware.smbios_table();
  if (!raw) return {};
  const auto structures = parse_smbios_tables(smbios_table_data(*raw));
  return smbios_serials(structures);
}

std::optional<std::string> firmware_serial(const platform::Firmware& firmware) {
  auto serials = firmware_serials(firmware);
  if (serials.empty()) return std::nullopt;
  return std::move(serials.front());
}

}  // namespace mendly::app::core
