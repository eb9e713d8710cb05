#pragma once
// A simulated Windows PC as data: what a profile file (sim/profiles/*.json) says, or what a test
// builds with SimPcBuilder. SimPc turns it into the PC's starting state; later changes live in
// the PC's state folder, not here.
//
// Profile file, one JSON object; every section is optional and has defaults:
//   "format": 1
//   "computer":  {"netbios_name", "dns_host_name", "dns_domain"}
//   "user":      {"name", "profile"}                        profile: Windows path of the profile
//   "windows_folder": "C:\\Windows"
//   "known_folders": {"<known folder name>": "C:\\..." | null}  null: the folder is unknown
//   "environment":   {"NAME": "value" | null}                 on top of the derived variables
//   "ui_languages":  ["de-DE", "en-US"]
//   "memory":        {"installed_kib": 16777216}
//   "smbios":        {"version": "3.4", "bios": {...}, "system": {...}, "baseboard": {...},
//                     "chassis": {...}}  or  {"raw_hex": "..."}  (the whole RawSMBIOSData)
//   "registry":      [{"key": "HKLM\\SOFTWARE\\...", "values": [{"name", "type", "data"}]}]
//                     type: sz, expand_sz, multi_sz, dword, qword, binary, none; data: a string,
//                     an array of strings, a number or hex text; "hex" in place of "data" gives
//                     the stored bytes exactly (say, a string without its terminating NUL).
//   "credentials":   [{"target", "user", "secret"}]        secret: text, stored as UTF-16LE
// Windows paths in a profile must be drive-absolute and stay inside their drive. A member the
// reader does not know is refused with its path ("user.nmae"), so a misspelling never loads as if
// the member were absent. Each top-level member is read by the backend of the port that owns it.
// HKLM\HARDWARE\DESCRIPTION\System\BIOS is derived from "smbios" (as Windows fills it from the
// firmware table); a profile with both is refused.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mendly/base/expected.h"
#include "mendly/platform/known_folders.h"
#include "mendly/platform/registry.h"

namespace mendly::platform::sim {

struct SimRegistryValue {
  std::string name;
  ValueType type = ValueType::sz;
  std::vector<std::uint8_t> data;  // as Windows stores it: strings in UTF-16LE with their NULs
};

struct SimRegistryKey {
  Hive hive = Hive::local_machine;
  std::string path;  // below the hive, backslash-separated
  std::vector<SimRegistryValue> values;
};

struct SmbiosBios {
  std::string vendor, version, release_date;
  std::uint8_t major_release = 0, minor_release = 0;
};
struct SmbiosSystem {
  std::string manufacturer, product, version, serial, sku, family;
  std::string uuid;  // 8-4-4-4-12 hexadecimal text, or empty for "not present"
};
struct SmbiosBaseboard {
  std::string manufacturer, product, version, serial, asset_tag;
};
struct SmbiosChassis {
  std::string manufacturer, version, serial, asset_tag;
  std::uint8_t type = 0x0A;  // notebook
};
struct SmbiosProfile {
  std::uint8_t major = 3, minor = 4;
  std::optional<SmbiosBios> bios;
  std::optional<SmbiosSystem> system;
  std::optional<SmbiosBaseboard> baseboard;
  std::optional<SmbiosChassis> chassis;
  // When set, the firmware table is exactly these bytes (header included) and the fields above
  // are not used: fixtures for malformed tables.
  std::optional<std::vector<std::uint8_t>> raw;
};

struct SimCredential {
  std::string target, user, secret;
};

struct SimProfile {
  std::string netbios_name = "DESKTOP-SIM";
  std::string dns_host_name = "desktop-sim";
  std::string dns_domain;
  std::string user_name = "user";
  std::string user_profile;  // empty: C:\Users\<user_name>
  std::string windows_folder = "C:\\Windows";
  // Overrides of the folders derived from the user profile; nullopt: Windows does not know it.
  std::map<KnownFolder, std::optional<std::string>> known_folders;
  // Overrides of the derived variables (names without letter case); nullopt: not set at all.
  std::map<std::string, std::optional<std::string>> environment;
  // The raw multi-string Windows gives: names each ended by NUL, the list by one more NUL. An
  // empty text is an empty list.
  std::u16string ui_languages_raw;
  std::optional<std::uint64_t> installed_memory_kib;
  std::optional<SmbiosProfile> smbios;
  std::vector<SimRegistryKey> registry;
  std::vector<SimCredential> credentials;
};

// Reads a profile document. Code "sim_profile_invalid" with the reason (and the member) for
// every problem; paths are checked here, so a profile that escapes its drive never loads.
[[nodiscard]] base::Result<SimProfile> parse_sim_profile(std::string_view text);
[[nodiscard]] base::Result<SimProfile> load_sim_profile(const std::filesystem::path& file);

// Checks a profile however it was made (file or builder): every Windows path drive-absolute and
// inside its drive (made canonical: C:\Users\ana), the user's name usable as a folder name.
[[nodiscard]] base::Result<void> check_sim_profile(SimProfile& profile);

// The raw multi-string for a list of language names.
std::u16string ui_languages_multi_string(const std::vector<std::string>& names);

}  // namespace mendly::platform::sim
