/*
 * Converts registry values to integers, UTF-8 strings and string lists and back, through the
 * get_value and set_value of the Registry passed in. Text is stored as little-endian UTF-16 and
 * numbers as little-endian bytes put together by shifts, so the host's byte order plays no part.
 * Reads of variable length ask for the size with an empty buffer, then fetch into one of that
 * size. The last two functions translate between hive names and the enum.
 */
#include "mendly/platform/registry.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "mendly/base/expected.h"
#include "mendly/base/text.h"
#include "utf16.h"

namespace mendly::platform {
namespace {

// Two calls as RegGetValueW is meant to be used: ask the size, then read into that many bytes.
// A value that grew in between answers ERROR_MORE_DATA; asking again covers it.
OsResult<RawValue> read_sized(const Registry& registry, Hive hive, std::string_view key,
                              std::string_view name, Accept accept) {
  // Rounds 0 and 1 start over on more_data with a freshly asked size; in round 2 the error goes to
  // the caller, so a value that keeps growing cannot hold the loop forever.
  for (int round = 0;; ++round) {
    MENDLY_TRY(ValueInfo info, registry.get_value(hive, key, name, accept, {}));
    RawValue out;
    out.data.assign(info.size, 0);
    auto got = registry.get_value(hive, key, name, accept, out.data);
    if (!got && got.error().code == win_error::more_data && round < 2) continue;
    if (!got) return std::unexpected(got.error());
    out.type = got->type;
    // The value may have shrunk since its size was asked, so unused zeros are cut off; min keeps a
    // larger reported size from lengthening the data.
    out.data.resize(std::min<std::size_t>(got->size, out.data.size()));
    return out;
  }
}

std::u16string units_of(const std::vector<std::uint8_t>& bytes) {
  return detail::utf16_from_le_bytes(bytes);
}

}  // namespace

OsResult<std::uint32_t> read_dword(const Registry& registry, Hive hive, std::string_view key,
                                   std::string_view name) {
  std::array<std::uint8_t, 4> buffer{};
  MENDLY_TRY(ValueInfo info, registry.get_value(hive, key, name, Accept::dword, buffer));
  (void)info;
  // Bytes 78 56 34 12 give 0x12345678. Each byte is widened to unsigned first, because a plain
  // shift by 24 would work on a signed int and could reach its sign bit.
  return static_cast<std::uint32_t>(buffer[0]) | (static_cast<std::uint32_t>(buffer[1]) << 8) |
         (static_cast<std::uint32_t>(buffer[2]) << 16) | (static_cast<std::uint32_t>(buffer[3]) << 24);
}

OsResult<std::uint64_t> read_qword(const Registry& registry, Hive hive, std::string_view key,
                                   std::string_view name) {
  std::array<std::uint8_t, 8> buffer{};
  MENDLY_TRY(ValueInfo info, registry.get_value(hive, key, name, Accept::qword, buffer));
  (void)info;
  std::uint64_t value = 0;
  // Goes from the highest byte down, so buffer[0] ends up lowest: 01 02 and six zeros give 0x0201,
  // or 513.
  for (int i = 7; i >= 0; --i) value = (value << 8) | buffer[static_cast<std::size_t>(i)];
  return value;
}

OsResult<std::string> read_string(const Registry& registry, Hive hive, std::string_view key,
                                  std::string_view name) {
  MENDLY_TRY(ValueInfo info, registry.get_value(hive, key, name, Accept::sz, {}));
  // An empty value has nothing to fetch, and a second call with an empty buffer would only ask the
  // size again.
  if (info.size == 0) return std::string();
  // Half the size rounded up, in zeroed units: an odd byte count still fits.
  std::vector<char16_t> units((info.size + 1) / 2, u'\0');
  std::span<std::uint8_t> buffer(reinterpret_cast<std::uint8_t*>(units.data()), units.size() * 2);
  MENDLY_TRY(ValueInfo got, registry.get_value(hive, key, name, Accept::sz, buffer));
  (void)got;
  // The buffer holds little-endian units; read them byte by byte to stay independent of the host.
  std::u16string text = detail::utf16_from_le_bytes(buffer);
  // Cuts at the first NUL, which removes the terminator and any zero padding; text stored without
  // a terminator is kept whole.
  if (auto nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
  return detail::utf16_to_utf8(text);
}

OsResult<std::vector<std::string>> read_multi_string(const Registry& registry, Hive hive,
                                                     std::string_view key, std::string_view name) {
  MENDLY_TRY(RawValue raw, read_sized(registry, hive, key, name, Accept::multi_sz));
  const std::u16string units = units_of(raw.data);
  std::vector<std::string> out;
  // For the units a, NUL, b, c, NUL, NUL, start moves 0, 2, 5 and the list is "a", "bc". If the
  // closing NULs are absent, the last string runs to the end of the data and is still returned.
  std::size_t start = 0;
  while (start < units.size()) {
    std::size_t end = units.find(u'\0', start);
    if (end == std::u16string::npos) end = units.size();
    if (end == start) break;  // the empty string that ends the list
    out.push_back(detail::utf16_to_utf8(std::u16string_view(units).substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

OsResult<RawValue> read_raw(const Registry& registry, Hive hive, std::string_view key,
                            std::string_view name) {
  // no_expand keeps variable references as they are stored, so the type and bytes describe the
  // value itself.
  return read_sized(registry, hive, key, name, Accept::any | Accept::no_expand);
}

// The terminating NUL is part of the stored bytes: "ab" becomes 61 00 62 00 00 00, six bytes.
std::vector<std::uint8_t> registry_string_bytes(std::string_view text) {
  std::u16string units = detail::utf8_to_utf16(text);
  units.push_back(u'\0');
  return detail::utf16le_bytes(units);
}

// Each text gets its own NUL and one more closes the list: "a", "bc" takes six units, 12 bytes. An
// empty list is the closing NUL alone, two bytes.
std::vector<std::uint8_t> registry_multi_string_bytes(const std::vector<std::string>& texts) {
  std::u16string units;
  for (const auto& text : texts) {
    units += detail::utf8_to_utf16(text);
    units.push_back(u'\0');
  }
  units.push_back(u'\0');
  return detail::utf16le_bytes(units);
}

// The type only labels the value; the bytes are the same terminated UTF-16 whichever type is
// passed.
OsResult<void> write_string(Registry& registry, Hive hive, std::string_view key, std::string_view name,
                            std::string_view text, ValueType type) {
  return registry.set_value(hive, key, name, type, registry_string_bytes(text));
}

OsResult<void> write_multi_string(Registry& registry, Hive hive, std::string_view key, std::string_view name,
                                  const std::vector<std::string>& texts) {
  return registry.set_value(hive, key, name, ValueType::multi_sz, registry_multi_string_bytes(texts));
}

OsResult<void> write_dword(Registry& registry, Hive hive, std::string_view key, std::string_view name,
                           std::uint32_t value) {
  // Lowest byte first, the order read_dword puts together again: 0x12345678 is written as 78 56 34
  // 12.
  const std::array<std::uint8_t, 4> bytes{
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return registry.set_value(hive, key, name, ValueType::dword, bytes);
}

OsResult<void> write_qword(Registry& registry, Hive hive, std::string_view key, std::string_view name,
                           std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return registry.set_value(hive, key, name, ValueType::qword, bytes);
}

// Takes the short or long form in any ASCII case, but only as the whole name: "hklm" matches,
// while a name followed by a key path gives none.
std::optional<Hive> hive_from_name(std::string_view name) {
  struct Entry {
    std::string_view short_name, long_name;
    Hive hive;
  };
  static constexpr Entry kHives[] = {
      {"HKLM", "HKEY_LOCAL_MACHINE", Hive::local_machine},
      {"HKCU", "HKEY_CURRENT_USER", Hive::current_user},
      {"HKCR", "HKEY_CLASSES_ROOT", Hive::classes_root},
      {"HKU", "HKEY_USERS", Hive::users},
  };
  for (const auto& entry : kHives) {
    if (base::text::equals_ignore_ascii_case(name, entry.short_name) ||
        base::text::equals_ignore_ascii_case(name, entry.long_name)) {
      return entry.hive;
    }
  }
  return std::nullopt;
}

// Gives the short form, which hive_from_name turns back into the same hive.
std::string_view hive_name(Hive hive) {
  switch (hive) {
    case Hive::local_machine:
      return "HKLM";
    case Hive::current_user:
      return "HKCU";
    case Hive::classes_root:
      return "HKCR";
    case Hive::users:
      return "HKU";
  }
  // Reached only by a value that no case above names.
  return "HKLM";
}

}  // namespace mendly::platform
