/*
 * Converts secrets between UTF-8 text and little-endian UTF-16 bytes, passing through UTF-16 code
 * units in both directions.
 */
#include "mendly/platform/credentials.h"

#include "utf16.h"

namespace mendly::platform {

std::vector<std::uint8_t> secret_from_text(std::string_view text) {
  return detail::utf16le_bytes(detail::utf8_to_utf16(text));
}

std::string text_from_secret(const std::vector<std::uint8_t>& secret) {
  return detail::utf16_to_utf8(detail::utf16_from_le_bytes(secret));
}

}  // namespace mendly::platform
