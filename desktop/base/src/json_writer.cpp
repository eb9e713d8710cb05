#include "mendly/base/json_writer.h"

#include <charconv>
#include <cmath>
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

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of bytes that need no escape and no UTF-8 check are copied whole; long texts (a
    // screenshot's Base64) are nothing else.
    std::size_t run = i;
    while (run < text.size()) {
      const auto b = static_cast<unsigned char>(text[run]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(text.substr(i, run - i));
      i = run;
      if (i == text.size()) break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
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
    case V::null: out += "null"; return;
    case V::boolean: out += value.get_ref<const nlohmann::json::boolean_t&>() ? "true" : "false"; return;
    case V::number_unsigned: out += std::to_string(value.get_ref<const nlohmann::json::number_unsigned_t&>()); return;
    case V::number_integer: out += std::to_string(value.get_ref<const nlohmann::json::number_integer_t&>()); return;
    case V::number_float: append_float(out, value.get_ref<const nlohmann::json::number_float_t&>()); return;
    case V::string: append_string(out, value.get_ref<const nlohmann::json::string_t&>()); return;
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
