#include "mendly/app/core/redact/mac_address.h"

#include <algorithm>

#include "mendly/base/expected.h"
#include "mendly/base/text.h"

namespace mendly::app::core::redact {
namespace {

SharedRegex compile_constant(std::string_view source) {
  auto compiled = Regex::compile(source);
  return compiled ? std::move(*compiled) : nullptr;
}

// Each built on first use and shared read-only from then on; the statics' initialisation is the
// one-time guard. Null only when PCRE2 could not allocate, which every search then reports.
const SharedRegex& mac_address_expression() {
  static const SharedRegex expression = compile_constant(MAC_ADDRESS_PATTERN);
  return expression;
}
const SharedRegex& bare_mac_expression() {
  static const SharedRegex expression = compile_constant(BARE_MAC_PATTERN);
  return expression;
}
const SharedRegex& mac_context_expression() {
  static const SharedRegex expression = compile_constant(MAC_CONTEXT_PATTERN);
  return expression;
}

RegexResult<std::vector<RegexMatch>> all_matches(const SharedRegex& expression, std::string_view text) {
  if (expression == nullptr)
    return std::unexpected(RegexError{"a MAC address expression could not be built"});
  return expression->find_all(text);
}

bool is_ascii_alnum_mac_address(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether the letters and digits of [from, to), which lie right beyond a separator, make the
// candidate part of a longer sequence: a doubled separator (`doubled`) when the run is empty, a
// hex group of one to four digits otherwise.
bool run_extends(std::string_view run, bool doubled) noexcept {
  if (run.empty()) return doubled;
  if (run.size() > 4) return false;
  return std::ranges::all_of(run, base::text::is_ascii_hex_digit);
}

// ASCII hex digits in the text, counted up to `enough`.
std::size_t hex_digits(std::string_view text, std::size_t enough) noexcept {
  std::size_t count = 0;
  for (const char c : text) {
    if (base::text::is_ascii_hex_digit(c) && ++count == enough) break;
  }
  return count;
}

}  // namespace

bool extends_hex_run(std::string_view text, std::size_t start, std::size_t end, char separator) noexcept {
  if (start > 0 && text[start - 1] == separator) {
    const std::size_t run_end = start - 1;
    std::size_t run_start = run_end;
    while (run_start > 0 && is_ascii_alnum_mac_address(text[run_start - 1])) --run_start;
    const bool doubled = run_end > 0 && text[run_end - 1] == separator;
    if (run_extends(text.substr(run_start, run_end - run_start), doubled)) return true;
  }
  if (end < text.size() && text[end] == separator) {
    const std::size_t run_start = end + 1;
    std::size_t run_end = run_start;
    while (run_end < text.size() && is_ascii_alnum_mac_address(text[run_end])) ++run_end;
    const bool doubled = run_start < text.size() && text[run_start] == separator;
    if (run_extends(text.substr(run_start, run_end - run_start), doubled)) return true;
  }
  return false;
}

RegexResult<bool> has_mac_context(std::string_view text, std::size_t position) {
  const std::size_t newline = text.substr(0, position).rfind('\n');
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  std::size_t window_start = line_start;
  if (position - line_start > kMacContextWindow) {
    window_start = position - kMacContextWindow;
    // Onto the next character boundary: past continuation bytes.
    while (window_start < position && (static_cast<unsigned char>(text[window_start]) & 0xC0) == 0x80)
      ++window_start;
  }
  const SharedRegex& expression = mac_context_expression();
  if (expression == nullptr)
    return std::unexpected(RegexError{"a MAC address expression could not be built"});
  // The window as a text of its own, so that its edges count as word boundaries.
  auto found = expression->find(text.substr(window_start, position - window_start));
  if (!found) return std::unexpected(std::move(found).error());
  return found->has_value();
}

std::string canonical_mac(std::string_view found) {
  std::vector<std::string_view> groups;
  if (found.find('.') != std::string_view::npos) {
    std::size_t from = 0;
    for (;;) {
      const std::size_t dot = found.find('.', from);
      const std::string_view group = found.substr(from, dot == std::string_view::npos ? dot : dot - from);
      groups.push_back(group.substr(0, 2));
      if (group.size() > 2) groups.push_back(group.substr(2));
      if (dot == std::string_view::npos) break;
      from = dot + 1;
    }
  } else if (found.find_first_of(" -:") != std::string_view::npos) {
    std::size_t from = 0;
    for (;;) {
      const std::size_t cut = found.find_first_of(" -:", from);
      groups.push_back(found.substr(from, cut == std::string_view::npos ? cut : cut - from));
      if (cut == std::string_view::npos) break;
      from = cut + 1;
    }
  } else {
    for (std::size_t at = 0; at < found.size(); at += 2) groups.push_back(found.substr(at, 2));
  }
  std::string canonical;
  canonical.reserve(17);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i > 0) canonical.push_back(':');
    if (groups[i].size() < 2) canonical.append(2 - groups[i].size(), '0');
    canonical += base::text::ascii_lowercase(groups[i]);
  }
  return canonical;
}

RegexResult<std::vector<MacMatch>> find_mac_addresses(std::string_view text) {
  std::vector<MacMatch> found;
  // Every form has six groups of hex digits, at least one digit each, and the bare forms twelve
  // digits: most texts are settled without running an expression.
  const std::size_t digits = hex_digits(text, 12);
  if (digits < 6) return found;
  MENDLY_TRY(const auto separated, all_matches(mac_address_expression(), text));
  for (const RegexMatch& match : separated) {
    const std::string_view address = text.substr(match.start, match.end - match.start);
    char separator = '.';
    for (const char candidate : MAC_SEPARATORS) {
      if (address.find(candidate) != std::string_view::npos) {
        separator = candidate;
        break;
      }
    }
    if (extends_hex_run(text, match.start, match.end, separator)) continue;
    // Three dotted groups of digits alone may be anything (a version, a phone number).
    const bool has_letter =
        std::ranges::any_of(address, [](char c) { return c != '.' && !(c >= '0' && c <= '9'); });
    if (separator == '.' && !has_letter) {
      MENDLY_TRY(const bool context, has_mac_context(text, match.start));
      if (!context) continue;
    }
    found.push_back(MacMatch{match.start, match.end, canonical_mac(address)});
  }

  if (digits < 12) return found;  // in order already: no bare form can be there
  MENDLY_TRY(const auto bare, all_matches(bare_mac_expression(), text));
  for (const RegexMatch& match : bare) {
    const bool extends = std::ranges::any_of(BARE_MAC_SEPARATORS, [&](char separator) {
      return extends_hex_run(text, match.start, match.end, separator);
    });
    if (extends) continue;
    MENDLY_TRY(const bool context, has_mac_context(text, match.start));
    if (!context) continue;
    found.push_back(
        MacMatch{match.start, match.end, canonical_mac(text.substr(match.start, match.end - match.start))});
  }

  std::ranges::stable_sort(found, {}, &MacMatch::start);
  return found;
}

}  // namespace mendly::app::core::redact
