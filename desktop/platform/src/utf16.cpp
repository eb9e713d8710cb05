/*
 * Converts UTF-16 code units to bytes, low byte first, and back, whatever the machine's own byte
 * order: 0x20AC becomes AC 20.
 */
#include "utf16.h"

namespace mendly::platform::detail {

std::vector<std::uint8_t> utf16le_bytes(std::u16string_view units) {
  std::vector<std::uint8_t> out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

std::u16string utf16_from_le_bytes(std::span<const std::uint8_t> bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // Testing i + 1 keeps the second index in range: five bytes give two units, and no bytes give
  // none.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return out;
}

}  // namespace mendly::platform::detail
