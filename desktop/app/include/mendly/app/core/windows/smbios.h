#pragma once
// The SMBIOS table the firmware hands to Windows (DMTF System Management BIOS layout) and the
// PC's serial number in it. The parsers are pure and take any bytes: a malformed table ends the
// walk at the last whole structure, never reads past the end of the span.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/platform/firmware.h"

namespace mendly::app::core {

struct SmbiosStructure {
  std::uint8_t type = 0;
  std::uint8_t length = 0;              // of the formatted area, header included
  std::vector<std::uint8_t> formatted;  // `length` bytes from the structure's first byte
  std::vector<std::string> strings;     // raw bytes without their NUL; string number n is [n - 1]

  // The string a formatted-area field names by its number (1-based); absent for 0 ("no string")
  // and for a number past the end of the set.
  [[nodiscard]] std::optional<std::string_view> string_number(std::uint8_t number) const;
};

inline constexpr std::uint8_t kSmbiosEndOfTable = 127;

// The structures in table order, up to and including an end-of-table structure. The walk stops
// without the structure it is in when that structure is cut short: fewer than 4 bytes left, a
// length under 4 or past the end, or a string set that the data ends inside of.
[[nodiscard]] std::vector<SmbiosStructure> parse_smbios_tables(std::span<const std::uint8_t> table);

// The table inside what GetSystemFirmwareTable('RSMB') writes: the bytes after the 8-byte
// RawSMBIOSData header, as many as its table length says but no further than the data. Empty
// when the data is shorter than the header.
[[nodiscard]] std::span<const std::uint8_t> smbios_table_data(std::span<const std::uint8_t> raw);

// True when a serial number is not usable: empty, 3 bytes or fewer, only "-", ".", "0", "F" and
// spaces, or one of the texts vendors leave in place of a serial ("Default string", ...).
[[nodiscard]] bool is_placeholder_serial(std::string_view serial);

// Every usable serial of the system structures, then the chassis, then the base board (in table
// order within each), trimmed, each once.
[[nodiscard]] std::vector<std::string> smbios_serials(std::span<const SmbiosStructure> structures);
// The first of them: the PC's serial number.
[[nodiscard]] std::optional<std::string> smbios_serial(std::span<const SmbiosStructure> structures);

// smbios_serials and smbios_serial of the firmware's SMBIOS table; none when the firmware gives
// none.
[[nodiscard]] std::vector<std::string> firmware_serials(const platform::Firmware& firmware);
[[nodiscard]] std::optional<std::string> firmware_serial(const platform::Firmware& firmware);

}  // namespace mendly::app::core
