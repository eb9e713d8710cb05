/*
 * Takes apart the request target and headers and converts query text in both directions. The
 * request accessors return views into the request's own strings, so they hold only while it lives
 * unchanged, whereas the query functions return copies. Decoding is lenient and has no error
 * result: malformed escapes stay in the text as they are.
 */
#include "http_message.h"

#include <cstddef>

#include "mendly/base/text.h"

namespace mendly::devservice {
namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "a%2Bb+c" into "a+b c". An escape that is cut short or has no hex digits, as in "100%" or
// "%zz", is copied character by character.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // The two digits are skipped here and the "%" by the loop, so a decoded character is not
      // looked at again: "%2541" gives "%41", not "A".
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string_view HttpRequest::path() const {
  const std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::string_view HttpRequest::query() const {
  const std::string_view t = target;
  const auto mark = t.find('?');
  return mark == std::string_view::npos ? std::string_view{} : t.substr(mark + 1);
}

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (base::text::equals_ignore_ascii_case(key, name)) return std::string_view{value};
  }
  return std::nullopt;
}

// The scheme is matched without regard to case, so "bearer abc" gives "abc". A header that ends
// right after the blank gives none and not an empty token.
std::optional<std::string_view> HttpRequest::bearer_token() const {
  const auto value = header("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  if (!value || value->size() <= kScheme.size() ||
      !base::text::equals_ignore_ascii_case(value->substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  return value->substr(kScheme.size());
}

// Pairs are split before they are decoded, so an escaped "&" or "=" stays inside its value. For
// example "a=1&&b&a=2" gives a = "2" and b = "": the empty pair is skipped and a key without "="
// gets an empty value.
std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" divides, so "t=x=y" gives the value "x=y".
    const auto eq = pair.find('=');
    std::string key = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string{} : form_decode(pair.substr(eq + 1));
    pairs.insert_or_assign(std::move(key), std::move(value));
  }
  return pairs;
}

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a byte above 0x7F would be negative and its shift would index outside
    // kHex. As unsigned, the UTF-8 bytes of "é" give "%C3%A9".
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                            byte == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace mendly::devservice
