#pragma once
// Unicode text helpers. Texts are UTF-8 in std::string / std::string_view; UTF-16 appears only at
// the edge to Windows calls. Bytes from outside go through decode_utf8_lossy (or is_valid_utf8)
// before they are treated as text.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mendly::base::text {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD. A sequence is replaced by
// its maximal subpart: the longest start of a well-formed sequence, or one byte when none starts
// there (Unicode's recommended practice, as in WHATWG's decoder and ICU's).
[[nodiscard]] std::string decode_utf8_lossy(std::string_view bytes);
[[nodiscard]] std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

// Whether a code point has the Unicode White_Space property: U+0009 to U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
[[nodiscard]] bool is_white_space(char32_t c) noexcept;

// Whether a code point has the Unicode Alphabetic property (letters, letter numbers such as "Ⅻ",
// and the marks that Unicode counts as alphabetic). False past U+10FFFF.
[[nodiscard]] bool is_alphabetic(char32_t c) noexcept;

// Whether a code point is of the Unicode general category Number (Nd, Nl, No): the ASCII digits,
// other scripts' digits, "²", "½", "Ⅻ" and so on. False past U+10FFFF.
[[nodiscard]] bool is_numeric(char32_t c) noexcept;

// The text without White_Space at its start and end; a view into the argument, empty when the text
// is all white space. Never fails.
[[nodiscard]] std::string_view trim_text(std::string_view text) noexcept;
// The text without every leading and every trailing occurrence of one byte (a double quote around
// a path read from the registry); a view into the argument.
[[nodiscard]] std::string_view trim_char(std::string_view text, char c) noexcept;

// At most the first n Unicode scalar values of the text (not bytes). Never fails; an ill-formed
// sequence in the input counts as one character and is kept as it is.
[[nodiscard]] std::string take_chars(std::string_view text, std::size_t n);

// Number of Unicode scalar values, counted as take_chars does.
[[nodiscard]] std::size_t count_chars(std::string_view text) noexcept;

// Full Unicode lower-casing with the root locale's rules ("İ" becomes "i̇", "ẞ" becomes "ß", a
// final sigma becomes "ς"). Ill-formed input is decoded lossily first.
[[nodiscard]] std::string to_lowercase(std::string_view text);

// UTF-8 to UTF-16; ill-formed input becomes U+FFFD as in decode_utf8_lossy.
[[nodiscard]] std::u16string utf8_to_utf16(std::string_view text);
// UTF-16 to UTF-8; each unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string utf16_to_utf8(std::u16string_view text);
// The UTF-16 units for a Windows call, followed by one terminating zero unit. Never fails.
[[nodiscard]] std::vector<char16_t> utf8_to_wide(std::string_view text);

// ASCII-only case mapping: A-Z and a-z change, every other byte (including UTF-8) stays as it is.
[[nodiscard]] constexpr char ascii_to_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
[[nodiscard]] constexpr char ascii_to_upper(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
[[nodiscard]] std::string ascii_lowercase(std::string_view text);
[[nodiscard]] std::string ascii_uppercase(std::string_view text);
// Byte-by-byte equality with the ASCII letters folded to lower case.
[[nodiscard]] bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept;

// One step of UTF-8 decoding: the scalar value at the start of `bytes` and how many bytes it took.
// For an ill-formed sequence, `valid` is false, `value` is U+FFFD and `length` is its maximal
// subpart (at least 1). `bytes` must not be empty.
struct DecodedChar {
  char32_t value;
  std::size_t length;
  bool valid;
};
[[nodiscard]] DecodedChar decode_utf8_char(std::string_view bytes) noexcept;

// The UTF-8 sequence that starts at bytes[at] (at < bytes.size()), checked against Unicode's table
// of well-formed sequences (table 3-7): C2..DF take one continuation byte, E0..EF two (second byte
// A0..BF after E0, 80..9F after ED), F0..F4 three (90..BF after F0, 80..8F after F4). `length` is
// the sequence's byte count when `valid`, otherwise its maximal subpart (at least 1). Inline
// because the JSON reader and writer check every non-ASCII sequence with it.
struct Utf8Sequence {
  std::size_t length;
  bool valid;
};
[[nodiscard]] constexpr Utf8Sequence utf8_sequence(std::string_view bytes, std::size_t at) noexcept {
  const auto in_range = [](unsigned char b, unsigned char low, unsigned char high) {
    return b >= low && b <= high;
  };
  const auto b0 = static_cast<unsigned char>(bytes[at]);
  if (b0 < 0x80) return {1, true};
  std::size_t length = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (in_range(b0, 0xC2, 0xDF)) {
    length = 2;
  } else if (in_range(b0, 0xE0, 0xEF)) {
    length = 3;
    if (b0 == 0xE0) second_low = 0xA0;   // no overlong forms
    if (b0 == 0xED) second_high = 0x9F;  // no surrogates
  } else if (in_range(b0, 0xF0, 0xF4)) {
    length = 4;
    if (b0 == 0xF0) second_low = 0x90;   // no overlong forms
    if (b0 == 0xF4) second_high = 0x8F;  // nothing past U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) return {i, false};
    const auto b = static_cast<unsigned char>(bytes[at + i]);
    const bool fits = i == 1 ? in_range(b, second_low, second_high) : in_range(b, 0x80, 0xBF);
    if (!fits) return {i, false};
  }
  return {length, true};
}

// Byte count of the well-formed sequence at bytes[at], or 0 when the sequence there is ill-formed.
[[nodiscard]] constexpr std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) noexcept {
  const auto sequence = utf8_sequence(bytes, at);
  return sequence.valid ? sequence.length : 0;
}

// Appends the UTF-8 form of a scalar value; surrogates and values past U+10FFFF append U+FFFD.
void append_utf8(std::string& out, char32_t c);

// A text in double quotes with `"`, `\`, line breaks, tabs, NUL and other control characters
// escaped, the debug form our log lines and reader messages show ("a\"b" for a"b).
[[nodiscard]] std::string debug_quote(std::string_view text);

// Replaces every `from` in `text` by `to`, left to right, never inside a replacement already made;
// an empty `from` changes nothing.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// The value of an ASCII hexadecimal digit of either case, or -1 for any other byte.
[[nodiscard]] constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
[[nodiscard]] constexpr bool is_ascii_hex_digit(char c) noexcept { return hex_digit_value(c) >= 0; }

}  // namespace mendly::base::text
