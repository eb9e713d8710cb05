#include "mendly/app/core/redact/alias_tokens.h"

#include <array>

namespace mendly::app::core::redact {
namespace {

// The alternatives of ALIAS_TOKEN_PATTERN. Their first letters differ, so at any position at
// most one can match, and trying them in any order gives the expression's leftmost-first match.
constexpr std::array<std::string_view, 6> kPrefixes = {"WIFI_",   "USER_", "HOST_",
                                                       "SERIAL_", "MAC_",  "PRINTER_"};

bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// The end of a token that starts at `at`, or 0 when none does. Only ASCII bytes are compared, and
// those never occur inside a UTF-8 sequence, so the scan may go byte by byte.
std::size_t token_end(std::string_view text, std::size_t at) noexcept {
  for (const std::string_view prefix : kPrefixes) {
    if (text.compare(at, prefix.size(), prefix) != 0) continue;
    std::size_t end = at + prefix.size();
    if (end >= text.size() || !is_digit(text[end])) return 0;
    while (end < text.size() && is_digit(text[end])) ++end;
    return end;
  }
  return 0;
}

bool may_start_token(char c) noexcept {
  return c == 'W' || c == 'U' || c == 'H' || c == 'S' || c == 'M' || c == 'P';
}

}  // namespace

std::vector<Span> alias_token_spans(std::string_view text) {
  std::vector<Span> spans;
  std::size_t at = 0;
  while (at < text.size()) {
    if (may_start_token(text[at])) {
      if (const std::size_t end = token_end(text, at); end != 0) {
        spans.push_back(Span{at, end});
        at = end;
        continue;
      }
    }
    ++at;
  }
  return spans;
}

}  // namespace mendly::app::core::redact
