#include "mendly/base/json_writer.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#include <nlohmann/json.hpp>

#include "mendly/base/text.h"

namespace mendly::base::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The shortest digits that read back, laid out as serde_json (ryu) lays them out.
void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc{}) {
    out += "null";
    return;
  }
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const auto e_pos = sci.find('e');
  std::string digits;
  for (const char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point relative to the digits
  if (negative) out.push_back('-');
  if (length <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

// Whether a byte goes out as it is, with neither an escape nor a UTF-8 check.
constexpr bool is_plain(unsigned char b) noexcept {
  return b >= 0x20 && b < 0x80 && b != '"' && b != '\\';
}

// The end of the run of plain bytes that starts at `i`, looked at sixteen bytes at a time with
// SSE2 where the target has it (every x86-64 does), else eight at a time in a 64-bit word: a
// screenshot's Base64 is megabytes of nothing else. The word test may report a byte that is in
// fact plain, never miss one that is not; the byte loop at the end decides.
std::size_t plain_run_end(std::string_view text, std::size_t i) noexcept {
#if defined(__SSE2__) || defined(_M_X64)
  // As signed bytes, everything from 0x80 up is negative: one "less than 0x20" finds both the
  // control characters and the bytes that need a UTF-8 check.
  const __m128i below = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (i + 16 <= text.size()) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i special =
        _mm_or_si128(_mm_cmplt_epi8(bytes, below),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    i += 16;
  }
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero_byte = [](std::uint64_t word) { return (word - kOnes) & ~word & kHighs; };
  while (i + 8 <= text.size()) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    const std::uint64_t special = (word & kHighs) | ((word - kOnes * 0x20) & ~word & kHighs) |
                                  has_zero_byte(word ^ (kOnes * '"')) | has_zero_byte(word ^ (kOnes * '\\'));
    if (special != 0) break;
    i += 8;
  }
#endif
  while (i < text.size() && is_plain(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of bytes that need no escape and no UTF-8 check are copied whole; long texts (a
    // screenshot's Base64) are nothing else.
    const std::size_t run = plain_run_end(text, i);
    if (run > i) {
      out.append(text.substr(i, run - i));
      i = run;
      if (i == text.size()) break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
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
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // An ill-formed sequence becomes one U+FFFD per maximal subpart, as decode_utf8_lossy does.
    const auto sequence = base::text::utf8_sequence(text, i);
    if (sequence.valid) {
      out.append(text.substr(i, sequence.length));
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD
    }
    i += sequence.length;
  }
  out.push_back('"');
}

void append_compact(std::string& out, const nlohmann::json& value) {
  using V = nlohmann::json::value_t;
  switch (value.type()) {
    case V::null:
      out += "null";
      return;
    case V::boolean:
      out += value.get_ref<const nlohmann::json::boolean_t&>() ? "true" : "false";
      return;
    case V::number_unsigned:
      out += std::to_string(value.get_ref<const nlohmann::json::number_unsigned_t&>());
      return;
    case V::number_integer:
      out += std::to_string(value.get_ref<const nlohmann::json::number_integer_t&>());
      return;
    case V::number_float:
      append_float(out, value.get_ref<const nlohmann::json::number_float_t&>());
      return;
    case V::string:
      append_string(out, value.get_ref<const nlohmann::json::string_t&>());
      return;
    case V::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.get_ref<const nlohmann::json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_compact(out, element);
      }
      out.push_back(']');
      return;
    }
    case V::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_string(out, key);
        out.push_back(':');
        append_compact(out, member);
      }
      out.push_back('}');
      return;
    }
    case V::binary:
    case V::discarded:
    default:
      // Neither can come from a JSON text; nothing we write holds them.
      out += "null";
      return;
  }
}

std::string write_compact(const nlohmann::json& value) noexcept {
  // Allocation failure is the only thing that can go wrong here, and then there is no better
  // answer than stopping.
  std::string out;
  append_compact(out, value);
  return out;
}

void ObjectWriter::key(std::string_view name) {
  if (!empty_) text_.push_back(',');
  empty_ = false;
  append_string(text_, name);
  text_.push_back(':');
}

ObjectWriter& ObjectWriter::field(std::string_view name, const nlohmann::json& value) {
  key(name);
  append_compact(text_, value);
  return *this;
}

ObjectWriter& ObjectWriter::field(std::string_view name, std::string_view text) {
  key(name);
  append_string(text_, text);
  return *this;
}

ObjectWriter& ObjectWriter::raw_field(std::string_view name, std::string_view json_text) {
  key(name);
  text_.append(json_text);
  return *this;
}

std::string ObjectWriter::finish() && {
  text_.push_back('}');
  return std::move(text_);
}

}  // namespace mendly::base::json
