/*
 * Builds a case-insensitive expression that finds a name literally, except that its apostrophes
 * may take other forms. Each character is turned into its piece of the source, and the pieces are
 * joined and compiled.
 */
#include "mendly/app/core/redact/name_regex.h"

#include "core/redact/text_chars.h"
#include "mendly/base/text.h"

namespace mendly::app::core::redact {

bool is_apostrophe(char32_t c) noexcept {
  return c == 0x0027 || c == 0x02BC || c == 0x2018 || c == 0x2019;
}

std::string lookalike_char_class(char32_t c) {
  if (is_apostrophe(c)) return std::string(kApostropheClass);
  std::string out;
  switch (c) {
    case U'\\':
    case U'.':
    case U'+':
    case U'*':
    case U'?':
    case U'(':
    case U')':
    case U'|':
    case U'[':
    case U']':
    case U'{':
    case U'}':
    case U'^':
    case U'$':
    case U'#':
    case U'&':
    case U'-':
    case U'~':
      // These characters can have a meaning in an expression; the backslash makes them stand for
      // themselves, so "a.b" does not find "axb".
      out.push_back('\\');
      break;
    default:
      break;
  }
  base::text::append_utf8(out, c);
  return out;
}

std::string name_regex_source(std::string_view name) {
  std::string source;
  source.reserve(name.size() + 8);
  std::size_t at = 0;
  while (at < name.size()) {
    const auto decoded = detail::char_at(name, at);
    if (decoded.valid) {
      source += lookalike_char_class(decoded.value);
    } else {
      // Bytes that do not decode are copied unchanged, leaving the compiler to judge them.
      source.append(name.substr(at, decoded.length));
    }
    at += decoded.length;
  }
  return source;
}

SharedRegex name_regex(std::string_view name, RegexLimits limits) {
  if (name.empty()) return nullptr;
  auto compiled = Regex::compile(name_regex_source(name), RegexCase::insensitive, limits);
  // Null stands for an empty name and a failed compile alike, so callers must test for it.
  if (!compiled) return nullptr;
  return std::move(*compiled);
}

}  // namespace mendly::app::core::redact
