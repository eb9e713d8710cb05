/*
 * Decodes, validates and converts UTF-8, and builds trimming, word splitting, counting, case
 * mapping and quoting on it. Walks over characters go through decode_utf8_char, which turns an
 * ill-formed sequence into a replacement character with a length to skip, so bad input is stepped
 * over and not rejected. Unicode properties come from ICU, as does lower-casing of non-ASCII text,
 * which takes a detour through UTF-16. Nothing here keeps state, and functions that return views
 * point into the caller's text.
 */
#include "mendly/base/text.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "mendly/base/words.h"

namespace mendly::base::text {
// On ill-formed input the length still says how many bytes to skip, and `valid` tells a
// substituted U+FFFD from one that was really in the text.
DecodedChar decode_utf8_char(std::string_view bytes) noexcept {
  const auto sequence = utf8_sequence(bytes, 0);
  if (!sequence.valid) return {kReplacementCharacter, sequence.length, false};
  // The lead byte carries 7 - length value bits (5, 4 or 3); each continuation byte six more.
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (sequence.length == 1) return {b0, 1, true};
  // For E2 82 AC the length is 3 and the mask 0x0F, leaving 0x2; the next bytes add 0x02 and 0x2C,
  // giving 0x82 and then 0x20AC, the euro sign.
  char32_t value = b0 & (0x7FU >> sequence.length);
  for (std::size_t i = 1; i < sequence.length; ++i) {
    value = (value << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3FU);
  }
  return {value, sequence.length, true};
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them first keeps the output
  // well-formed for any input.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E9 splits into 0x3 and 0x29, which gives C3 A9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // U+1F600 splits into 0, 0x1F, 0x18 and 0, which gives F0 9F 98 80.
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

// The end of the run of ASCII bytes that starts at `i`, looked at sixteen bytes at a time with
// SSE2 where the target has it (every x86-64 does), else eight at a time in a 64-bit word: the
// JSON texts the program checks before it sends them are almost nothing else.
std::size_t ascii_run_end(std::string_view bytes, std::size_t i) noexcept {
#if defined(__SSE2__) || defined(_M_X64)
  // Only whole blocks are loaded, so nothing past the end of the view is read; the byte loop below
  // handles the last few bytes.
  while (i + 16 <= bytes.size()) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    // The high bit of every byte: set for each one from 0x80 up.
    const int high = _mm_movemask_epi8(block);
    // Bit k of the mask belongs to byte i + k, so the lowest set bit is the first non-ASCII byte:
    // a mask of 0x0008 gives i + 3.
    if (high != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(high)));
    i += 16;
  }
#else
  while (i + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    // The word only shows that a non-ASCII byte is among the eight, not which one, so the byte
    // loop finds it. That also makes the test independent of byte order.
    if ((word & 0x8080808080808080ULL) != 0) break;
    i += 8;
  }
#endif
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

}  // namespace

// Alternates between skipping an ASCII run and checking one multi-byte sequence, where a length of
// 0 marks an ill-formed one. Empty input is valid.
bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size()) {
    i = ascii_run_end(bytes, i);
    if (i == bytes.size()) break;
    const std::size_t length = utf8_sequence_length(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  // A guess, not a bound: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto decoded = decode_utf8_char(bytes);
    if (decoded.valid) {
      out.append(bytes.substr(0, decoded.length));
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    bytes.remove_prefix(decoded.length);
  }
  return out;
}

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  return decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool is_white_space(char32_t c) noexcept {
  // The range check comes before the cast because ICU's code point type is signed, and a huge
  // value would turn negative.
  return c <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

bool is_alphabetic(char32_t c) noexcept {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return c <= 0x10FFFF && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t c) noexcept {
  if (c < 0x80) return c >= '0' && c <= '9';
  if (c > 0x10FFFF) return false;
  // Accepts all three number categories, decimal digits, letter numbers and others, so "½" and "Ⅳ"
  // count as well as "7".
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

// Splits on runs of Unicode white space and yields no empty words. `start` is npos between words
// and otherwise the offset where the current word began: " a  bc" gives "a" and "bc". The views
// are valid only as long as the text behind `t`.
std::vector<std::string_view> white_space_words(std::string_view t) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  std::size_t at = 0;
  while (at < t.size()) {
    const auto c = decode_utf8_char(t.substr(at));
    // At least one byte is consumed per round, so the loop ends whatever length the decoder
    // reports.
    const std::size_t length = std::max<std::size_t>(c.length, 1);
    if (is_white_space(c.value)) {
      if (start != std::string_view::npos) words.push_back(t.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
    at += length;
  }
  if (start != std::string_view::npos) words.push_back(t.substr(start));
  return words;
}

std::string_view trim_text(std::string_view text) noexcept {
  // Leading side: decode forwards.
  while (!text.empty()) {
    const auto decoded = decode_utf8_char(text);
    // An ill-formed sequence counts as text and stops the trimming.
    if (!decoded.valid || !is_white_space(decoded.value)) break;
    text.remove_prefix(decoded.length);
  }
  // Trailing side: every White_Space character is 1 to 3 bytes long, so try the last 1, 2 and 3
  // bytes as a whole character.
  while (!text.empty()) {
    std::size_t cut = 0;
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
      const auto tail = text.substr(text.size() - length);
      const auto decoded = decode_utf8_char(tail);
      // The decoded length must fill the whole tail. For a trailing no-break space, C2 A0, the
      // one-byte try sees a lone A0 and fails, and the two-byte try matches.
      if (decoded.valid && decoded.length == length && is_white_space(decoded.value)) {
        cut = length;
        break;
      }
    }
    if (cut == 0) break;
    text.remove_suffix(cut);
  }
  return text;
}

// Compares single bytes, so `c` should be ASCII; a byte from 0x80 up could cut into a multi-byte
// character.
std::string_view trim_char(std::string_view text, char c) noexcept {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

// Counts code points, not bytes, and so does not cut a character in half: one character of "é1" is
// two bytes. An ill-formed sequence counts as one and is copied as it stands; a text shorter than
// `n` comes back whole.
std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < n && end < text.size(); ++taken) {
    end += decode_utf8_char(text.substr(end)).length;
  }
  return std::string(text.substr(0, end));
}

std::size_t count_chars(std::string_view text) noexcept {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(decode_utf8_char(text).length);
    ++count;
  }
  return count;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // Enough for any input: a sequence of one to three bytes becomes one unit, and one of four bytes
  // becomes two.
  out.reserve(text.size());
  while (!text.empty()) {
    const auto decoded = decode_utf8_char(text);
    const char32_t c = decoded.value;
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // U+1F600 less 0x10000 is 0xF600; its upper bits, 0x3D, give D83D and its lower ten, 0x200,
      // give DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
    text.remove_prefix(decoded.length);
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // Only a high surrogate directly followed by a low one forms a pair; the index check keeps a
    // high one at the very end from reading past the text.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      append_utf8(out, unit);  // a lone surrogate comes out as U+FFFD
    }
  }
  return out;
}

// The terminator is part of the vector, so its size is one more than the number of units, and an
// empty text still gives one element.
std::vector<char16_t> utf8_to_wide(std::string_view text) {
  const auto units = utf8_to_utf16(text);
  std::vector<char16_t> out(units.begin(), units.end());
  out.push_back(u'\0');
  return out;
}

// Uses the root locale, so the result does not depend on the user's language. Ill-formed sequences
// in non-ASCII text come out as U+FFFD because of the trip through UTF-16.
std::string to_lowercase(std::string_view text) {
  // ASCII lower-cases to ASCII under every rule of the root locale: no need for UTF-16 and ICU.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return ascii_lowercase(text);
  }
  const auto source = utf8_to_utf16(text);
  if (source.empty()) return {};
  // Lower-casing can lengthen a text ("İ" is one unit, "i̇" two); ask ICU for the size on overflow.
  std::u16string lowered(source.size() + source.size() / 2 + 8, u'\0');
  // Two rounds are enough: an overflow reports the exact length needed, and the second round has a
  // buffer of that size. It leaves no room for a terminator, which ICU reports as a warning and
  // not as a failure.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), source.data(),
                                        static_cast<int32_t>(source.size()), "" /*root locale*/, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lowered.assign(static_cast<std::size_t>(length), u'\0');
      continue;
    }
    if (U_FAILURE(status)) break;
    lowered.resize(static_cast<std::size_t>(length));
    return utf16_to_utf8(lowered);
  }
  // ICU fails here only on memory exhaustion; the text unchanged is the least surprising answer.
  return utf16_to_utf8(source);
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_to_lower(c);
  return out;
}

std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_to_upper(c);
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_to_lower(a[i]) != ascii_to_lower(b[i])) return false;
  }
  return true;
}

// Works byte by byte: bytes from 0x80 up are copied as they are, without a UTF-8 check.
std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out += '"';
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop below would never end.
  if (from.empty()) return;
  // The search resumes after the inserted text, so replacing "a" with "aa" ends and does not match
  // its own output.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace mendly::base::text
