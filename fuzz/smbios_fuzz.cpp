// The SMBIOS walk over any bytes, both as a bare table and as the RawSMBIOSData block Windows
// hands over. Every structure it gives is whole: a length of at least 4 bytes, the formatted area
// exactly that long, and an end-of-table structure only in last place.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.h"
#include "mendly/app/core/windows/smbios.h"

namespace core = mendly::app::core;

namespace {

void walk(std::span<const std::uint8_t> table) {
  const auto structures = core::parse_smbios_tables(table);
  std::size_t consumed = 0;
  for (std::size_t i = 0; i < structures.size(); ++i) {
    const auto& structure = structures[i];
    MENDLY_FUZZ_CHECK(structure.length >= 4);
    MENDLY_FUZZ_CHECK(structure.formatted.size() == structure.length);
    MENDLY_FUZZ_CHECK(structure.formatted[0] == structure.type);
    if (structure.type == core::kSmbiosEndOfTable) MENDLY_FUZZ_CHECK(i + 1 == structures.size());
    // The formatted area, each string and its NUL, and the NUL closing the set all came from
    // the table.
    consumed += structure.length + 1;
    for (const auto& text : structure.strings) consumed += text.size() + 1;
    MENDLY_FUZZ_CHECK(consumed <= table.size());
    for (unsigned number = 0; number <= 255; ++number) {
      const auto text = structure.string_number(static_cast<std::uint8_t>(number));
      MENDLY_FUZZ_CHECK(text.has_value() == (number >= 1 && number <= structure.strings.size()));
    }
    for (const auto& text : structure.strings) (void)core::is_placeholder_serial(text);
  }
  if (const auto serial = core::smbios_serial(structures))
    MENDLY_FUZZ_CHECK(!core::is_placeholder_serial(*serial));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  walk(bytes);
  const auto table = core::smbios_table_data(bytes);
  if (!table.empty()) {
    MENDLY_FUZZ_CHECK(table.data() >= bytes.data() &&
                      table.data() + table.size() <= bytes.data() + bytes.size());
    walk(table);
  }
  return 0;
}
