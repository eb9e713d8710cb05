#include "mendly/app/core/redact/word_boundary.h"

#include "mendly/base/text.h"

namespace mendly::app::core::redact {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range kLatinRanges[] = {
    {0x00C0, 0x024F}, {0x1E00, 0x1EFF}, {0x2C60, 0x2C7F}, {0xA720, 0xA7FF}, {0xAB30, 0xAB6F},
};

// Thai to Tibetan, Myanmar, Hangul Jamo, Khmer and its symbols, the CJK radicals, symbols and
// punctuation, kana to the katakana extensions, CJK Extension A and the unified ideographs, Yi,
// Hangul Jamo Extended-A, Myanmar Extended-B and -A, Hangul syllables, CJK compatibility
// ideographs, half- and full-width forms, ideographic symbols, the kana supplements, and the
// supplementary ideographic planes.
constexpr Range kUnspacedRanges[] = {
    {0x0E00, 0x0FFF}, {0x1000, 0x109F}, {0x1100, 0x11FF},   {0x1780, 0x17FF},   {0x19E0, 0x19FF},
    {0x2E80, 0x2FDF}, {0x3000, 0x303F}, {0x3040, 0x31FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xA960, 0xA97F}, {0xA9E0, 0xA9FF},   {0xAA60, 0xAA7F},   {0xAC00, 0xD7FF},
    {0xF900, 0xFAFF}, {0xFF00, 0xFFEF}, {0x16FE0, 0x16FFF}, {0x1B000, 0x1B16F}, {0x20000, 0x3FFFF},
};

template <std::size_t N>
constexpr bool in_ranges(const Range (&ranges)[N], char32_t c) noexcept {
  for (const Range& range : ranges) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

bool is_digit_or_underscore(char32_t c) noexcept {
  return c == U'_' || base::text::is_numeric(c);
}

}  // namespace

bool is_word_char(char32_t c) noexcept {
  if (c < 0x80) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
  }
  return base::text::is_alphabetic(c) || base::text::is_numeric(c);
}

bool is_latin_letter(char32_t c) noexcept {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  return in_ranges(kLatinRanges, c);
}

bool is_unspaced_script_char(char32_t c) noexcept {
  if (c < 0x0E00) return false;
  return in_ranges(kUnspacedRanges, c);
}

bool joins_word(char32_t a, char32_t b) noexcept {
  if (!is_word_char(a) || !is_word_char(b)) return false;
  if (is_unspaced_script_char(a) || is_unspaced_script_char(b)) return false;
  return is_digit_or_underscore(a) || is_digit_or_underscore(b) || is_latin_letter(a) == is_latin_letter(b);
}

}  // namespace mendly::app::core::redact
