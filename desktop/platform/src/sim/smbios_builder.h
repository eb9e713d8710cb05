#pragma once
// SMBIOS structure bytes from a profile's fields, laid out as DMTF's SMBIOS 3.x layout has them,
// wrapped in the RawSMBIOSData header that
// GetSystemFirmwareTable('RSMB') gives: BIOS (type 0), system (1), base board (2), chassis (3),
// end of table (127). An empty text field is string number 0 ("no string").
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "mendly/platform/sim/sim_profile.h"

namespace mendly::platform::sim {

std::vector<std::uint8_t> build_smbios_table(const SmbiosProfile& profile);

// HKLM\HARDWARE\DESCRIPTION\System\BIOS, which Windows fills at start from the same table. A
// profile gives these facts once, in "smbios"; the registry's copy is derived from it.
inline constexpr std::string_view kBiosRegistryKey = "HARDWARE\\DESCRIPTION\\System\\BIOS";

// The values Windows writes there from the table's BIOS, system and base board structures: a
// text only when the table has it (an empty field is "no string"), the two release numbers as
// dwords. Nothing for a table given as raw bytes: its fixtures are about malformed tables.
std::optional<SimRegistryKey> bios_registry_key(const SmbiosProfile& profile);

}  // namespace mendly::platform::sim
