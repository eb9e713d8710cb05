#pragma once
// SMBIOS structure bytes from a profile's fields, laid out as DMTF's SMBIOS 3.x layout has them,
// wrapped in the RawSMBIOSData header that
// GetSystemFirmwareTable('RSMB') gives: BIOS (type 0), system (1), base board (2), chassis (3),
// end of table (127). An empty text field is string number 0 ("no string").
#include <cstdint>
#include <vector>

#include "mendly/platform/sim/sim_profile.h"

namespace mendly::platform::sim {

std::vector<std::uint8_t> build_smbios_table(const SmbiosProfile& profile);

}  // namespace mendly::platform::sim
