/*
 * Reads UTF-8 strictly, trims Unicode white space from it and turns UTF-16 into it. The validator
 * and the trimmer both step through text with decode_front, so they agree on what is well formed.
 * The UTF-16 conversion runs the other way: it joins surrogate pairs itself and hands whole
 * scalars to append_utf8. Trimming copies nothing, so its result points into the caller's bytes
 * and lives only as long as they do.
 */
#include "unicode_bits.h"

#include <cstdint>

namespace mendly::app::core::detail {

namespace {

// Decodes one scalar at the front of bytes; none for a malformed, overlong or surrogate form.
std::optional<std::pair<char32_t, std::size_t>> decode_front(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto b0 = static_cast<std::uint8_t>(bytes[0]);
  if (b0 < 0x80) return std::pair{char32_t{b0}, std::size_t{1}};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((b0 & 0xE0) == 0xC0) {
    // Each length has a smallest value, so a longer form of a shorter scalar is refused below: C0
    // AF decodes to 0x2F, under 0x80.
    length = 2, value = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, value = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, value = b0 & 0x07, minimum = 0x10000;
  } else {
    // Reached by a continuation byte (0x80 to 0xBF) in lead position and by 0xF8 and above.
    return std::nullopt;
  }
  // A sequence cut off at the end stops here, before the loop could read past the view.
  if (bytes.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // Each byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return std::pair{value, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Does not check c: a surrogate or a value over 0x10FFFF would come out as malformed UTF-8, so the
// caller must rule them out.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto decoded = decode_front(bytes);
    if (!decoded) return false;
    bytes.remove_prefix(decoded->second);
  }
  return true;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  while (true) {
    const auto decoded = decode_front(text);
    if (!decoded || !is_white_space(decoded->first)) break;
    text.remove_prefix(decoded->second);
  }
  while (!text.empty()) {
    // Walk back to the start of the last scalar (at most four bytes).
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const auto decoded = decode_front(text.substr(start));
    // The length must reach exactly to the end: in a space followed by a stray 0x80 the walk stops
    // at the space, which decodes as one byte of two, and nothing is trimmed.
    if (!decoded || start + decoded->second != text.size() || !is_white_space(decoded->first)) break;
    text.remove_suffix(decoded->second);
  }
  return text;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      const char32_t c = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
      append_utf8(out, c);
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace mendly::app::core::detail
