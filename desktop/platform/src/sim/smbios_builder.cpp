/*
 * Turns a hardware profile into the two forms in which Windows programs look for firmware facts.
 * build_smbios_table fills one Structure per profile section, appends each to a shared byte table
 * and puts the length-bearing header in front at the end. Handles are given out in the order of
 * writing, so a section left out shifts the later ones down. bios_registry_key reads the same
 * profile but not the finished table, so a field added to one has to be considered for the other.
 */
#include "smbios_builder.h"

#include <string>

namespace mendly::platform::sim {
namespace {

// One structure under assembly: a formatted area whose size is fixed at construction, and the
// strings that will follow it. Offsets count from the structure's first byte, header included, and
// are not checked, so every field has to end within the length given to the constructor.
class Structure {
 public:
  // The length covers the four header bytes, so it is at least 4. The zero fill gives a meaning to
  // fields nobody sets: number 0, or "no string" for a text. The handle goes low byte first.
  Structure(std::uint8_t type, std::uint8_t length, std::uint16_t handle) : bytes_(length, 0) {
    bytes_[0] = type;
    bytes_[1] = length;
    bytes_[2] = static_cast<std::uint8_t>(handle);
    bytes_[3] = static_cast<std::uint8_t>(handle >> 8);
  }
  void byte(std::size_t offset, std::uint8_t value) { bytes_[offset] = value; }
  void word(std::size_t offset, std::uint16_t value) {
    bytes_[offset] = static_cast<std::uint8_t>(value);
    bytes_[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  // A string field: its number in the string set, 0 when the text is empty.
  void text(std::size_t offset, const std::string& value) {
    // An empty text must stay out of the set, where its lone zero byte would read as the end of
    // all strings.
    if (value.empty()) return;
    strings_.push_back(value);
    // Taking the size after the push makes numbering start at 1. With an empty vendor and version
    // "1.0", the vendor byte stays 0 and the version byte becomes 1. The number has one byte, so a
    // structure can refer to at most 255 strings.
    bytes_[offset] = static_cast<std::uint8_t>(strings_.size());
  }
  void copy(std::size_t offset, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) bytes_[offset + i] = data[i];
  }
  void append_to(std::vector<std::uint8_t>& out) const {
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    for (const auto& s : strings_) {
      out.insert(out.end(), s.begin(), s.end());
      out.push_back(0);
    }
    // The set ends with an empty string; a structure without strings has two zero bytes.
    if (strings_.empty()) out.push_back(0);
    // With strings "A" and "B" the set is 41 00 42 00 00; without strings it is 00 00.
    out.push_back(0);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::string> strings_;
};

// SMBIOS keeps the first three UUID fields little-endian (since 2.6), the rest as written.
bool parse_uuid(const std::string& text, std::uint8_t out[16]) {
  std::uint8_t raw[16];
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '-') continue;
    // The count is checked before a pair is stored, so a 17th byte fails instead of running past
    // raw. A lone last digit fails too. Hyphens are skipped between pairs wherever they stand, but
    // one inside a pair is not a hex digit and fails below.
    if (n == 16 || i + 1 >= text.size()) return false;
    unsigned value = 0;
    for (int k = 0; k < 2; ++k) {
      const char c = text[i + k];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= c - '0';
      else if (c >= 'a' && c <= 'f')
        value |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        value |= c - 'A' + 10;
      else
        return false;
    }
    raw[n++] = static_cast<std::uint8_t>(value);
    // The loop's own step passes the first digit of the pair, this one the second.
    ++i;
  }
  if (n != 16) return false;
  // "00112233-4455-6677-8899-AABBCCDDEEFF" becomes 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE
  // FF. The output is touched only here, after all checks, so a failed parse leaves the caller's
  // buffer as it was.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) out[i] = raw[order[i]];
  return true;
}

}  // namespace

std::vector<std::uint8_t> build_smbios_table(const SmbiosProfile& profile) {
  // Raw bytes go out unchanged and get no header here, so they must already contain one if the
  // reader is to find it.
  if (profile.raw) return *profile.raw;
  std::vector<std::uint8_t> table;
  std::uint16_t handle = 0;
  if (profile.bios) {
    const auto& b = *profile.bios;
    Structure s(0, 0x18, handle++);
    s.text(0x04, b.vendor);
    s.text(0x05, b.version);
    s.word(0x06, 0xE800);  // starting address segment
    s.text(0x08, b.release_date);
    s.byte(0x09, 0xFF);  // ROM size: see the extended size
    s.byte(0x0A, 0x80);  // characteristics: PCI, upgradeable, ...
    s.byte(0x0B, 0x98);
    s.byte(0x14, b.major_release);
    s.byte(0x15, b.minor_release);
    s.byte(0x16, 0xFF);  // no embedded controller firmware
    s.byte(0x17, 0xFF);
    s.append_to(table);
  }
  if (profile.system) {
    const auto& y = *profile.system;
    Structure s(1, 0x1B, handle++);
    s.text(0x04, y.manufacturer);
    s.text(0x05, y.product);
    s.text(0x06, y.version);
    s.text(0x07, y.serial);
    std::uint8_t uuid[16] = {};
    // A UUID that is empty or does not parse leaves the field all zero; the table is built either
    // way. The 16 bytes fill 0x08 to 0x17, right up to the next field.
    if (!y.uuid.empty() && parse_uuid(y.uuid, uuid)) s.copy(0x08, uuid, 16);
    s.byte(0x18, 0x06);  // woken by the power switch
    s.text(0x19, y.sku);
    s.text(0x1A, y.family);
    s.append_to(table);
  }
  // The board is written before the chassis but refers to it, so the chassis handle is worked out
  // in advance. With BIOS 0 and system 1 present, the board takes 2 and this value is 3. The
  // chassis must stay the next structure after the board for it to hold.
  const std::uint16_t chassis_handle = static_cast<std::uint16_t>(handle + (profile.baseboard ? 1 : 0));
  if (profile.baseboard) {
    const auto& b = *profile.baseboard;
    Structure s(2, 0x0F, handle++);
    s.text(0x04, b.manufacturer);
    s.text(0x05, b.product);
    s.text(0x06, b.version);
    s.text(0x07, b.serial);
    s.text(0x08, b.asset_tag);
    s.byte(0x09, 0x01);  // a hosting board
    s.word(0x0B, chassis_handle);
    s.byte(0x0D, 0x0A);  // motherboard
    s.append_to(table);
  }
  if (profile.chassis) {
    const auto& c = *profile.chassis;
    Structure s(3, 0x15, handle++);
    s.text(0x04, c.manufacturer);
    s.byte(0x05, c.type);
    s.text(0x06, c.version);
    s.text(0x07, c.serial);
    s.text(0x08, c.asset_tag);
    s.byte(0x09, 0x03);  // boot-up state: safe
    s.byte(0x0A, 0x03);  // power supply state: safe
    s.byte(0x0B, 0x03);  // thermal state: safe
    s.byte(0x0C, 0x03);  // security: none
    s.append_to(table);
  }
  // Written even for an empty profile: four header bytes and two zeros, 6 bytes in all.
  Structure(127, 4, handle).append_to(table);

  std::vector<std::uint8_t> out = {0, profile.major, profile.minor, 0};
  // The size counts the structures alone, not the eight header bytes before them. An empty profile
  // gives 14 bytes whose size field reads 06 00 00 00.
  const auto size = static_cast<std::uint32_t>(table.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  out.insert(out.end(), table.begin(), table.end());
  return out;
}

}  // namespace mendly::platform::sim

namespace mendly::platform::sim {

std::optional<SimRegistryKey> bios_registry_key(const SmbiosProfile& profile) {
  if (profile.raw) return std::nullopt;
  SimRegistryKey key{Hive::local_machine, std::string(kBiosRegistryKey), {}};
  auto text = [&](std::string name, const std::string& value) {
    if (!value.empty()) key.values.push_back({std::move(name), ValueType::sz, registry_string_bytes(value)});
  };
  // Unlike a text, a number is written even when it is 0, since zero is a valid release number.
  // Bytes go low first: 5 becomes 05 00 00 00.
  auto dword = [&](std::string name, std::uint32_t value) {
    std::vector<std::uint8_t> bytes(4);
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    key.values.push_back({std::move(name), ValueType::dword, std::move(bytes)});
  };
  if (const auto& board = profile.baseboard) {
    text("BaseBoardManufacturer", board->manufacturer);
    text("BaseBoardProduct", board->product);
    text("BaseBoardVersion", board->version);
  }
  if (const auto& bios = profile.bios) {
    text("BIOSVendor", bios->vendor);
    text("BIOSVersion", bios->version);
    text("BIOSReleaseDate", bios->release_date);
    dword("BiosMajorRelease", bios->major_release);
    dword("BiosMinorRelease", bios->minor_release);
  }
  if (const auto& system = profile.system) {
    text("SystemFamily", system->family);
    text("SystemManufacturer", system->manufacturer);
    text("SystemProductName", system->product);
    text("SystemSKU", system->sku);
    text("SystemVersion", system->version);
  }
  return key;
}

}  // namespace mendly::platform::sim
