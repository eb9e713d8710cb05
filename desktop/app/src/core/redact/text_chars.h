#pragma once
// The characters on either side of a byte offset of a UTF-8 text. An ill-formed sequence reads
// as U+FFFD, which is no word character, so a stray byte never glues a name to its neighbours.
#include <cstddef>
#include <string_view>

#include "mendly/base/text.h"

namespace mendly::app::core::redact::detail {

// The character that starts at `at` (at < text.size()).
[[nodiscard]] inline base::text::DecodedChar char_at(std::string_view text, std::size_t at) noexcept {
  return base::text::decode_utf8_char(text.substr(at));
}

// The character that ends at `at` (0 < at <= text.size()).
[[nodiscard]] inline char32_t char_before(std::string_view text, std::size_t at) noexcept {
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const auto decoded = base::text::decode_utf8_char(text.substr(start, at - start));
  if (!decoded.valid || start + decoded.length != at) return base::text::kReplacementCharacter;
  return decoded.value;
}

}  // namespace mendly::app::core::redact::detail
