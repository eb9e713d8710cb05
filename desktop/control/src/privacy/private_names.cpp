/*
 * Gathers the names that identify the local user and computer, and judges whether a shown text
 * gives one of them away. Names and text go through the same normalization before they are
 * compared, so case and curly apostrophes make no difference. The verdict is 2 when the whole text
 * is the primary name, 1 when it contains a name, an email address or a hardware address, and 0
 * otherwise. To test many texts against the same names, prepare the names once and call the
 * prepared form, since the plain one prepares them again on each call.
 */
#include "mendly/control/private_names.h"

#include <algorithm>

#include "mendly/base/text.h"
#include "mendly/base/words.h"
#include "mendly/platform/identity.h"

namespace mendly::control {
namespace {

namespace text = base::text;

bool is_word_character(char32_t c) {
  return text::is_alphabetic(c) || text::is_numeric(c);
}

// The character that ends just before `at`.
char32_t char_before(std::string_view t, std::size_t at) {
  // Needs at > 0, or the subtraction wraps. The loop then steps back over UTF-8 continuation bytes
  // (10xxxxxx) to the lead byte, so a two-byte letter is decoded whole and not from its second
  // half.
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) --start;
  return text::decode_utf8_char(t.substr(start, at - start)).value;
}

bool is_address_character(char32_t c) {
  return text::is_alphabetic(c) || text::is_numeric(c) || c == '.' || c == '@' || c == '_';
}

template <typename Keep>
std::string_view strip_ends(std::string_view word, Keep keep) {
  while (!word.empty()) {
    const auto c = text::decode_utf8_char(word);
    if (keep(c.value)) break;
    // Removing at least one byte guarantees progress even if decoding reports a length of 0.
    word.remove_prefix(std::max<std::size_t>(c.length, 1));
  }
  while (!word.empty()) {
    std::size_t start = word.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(word[start]) & 0xC0) == 0x80) --start;
    if (keep(text::decode_utf8_char(word.substr(start)).value)) break;
    word.remove_suffix(word.size() - start);
  }
  return word;
}

bool shows_email_address(std::string_view word) {
  word = strip_ends(word, is_address_character);
  const auto at = word.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view rest = word.substr(at + 1);
  return rest.find('.') != std::string_view::npos && !rest.starts_with('.') && !word.ends_with('.');
}

bool is_hex_digit(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True for exactly six two-digit hex groups, such as 00:1a:2b:3c:4d:5e. Five or seven groups fail
// on the count, and a doubled or trailing separator fails on its empty group.
bool six_hex_pairs(std::string_view word, char separator) {
  std::size_t parts = 0;
  for (;;) {
    const auto end = word.find(separator);
    const std::string_view part = word.substr(0, end);
    if (part.size() != 2 || !is_hex_digit(static_cast<unsigned char>(part[0])) ||
        !is_hex_digit(static_cast<unsigned char>(part[1]))) {
      return false;
    }
    ++parts;
    if (end == std::string_view::npos) return parts == 6;
    word.remove_prefix(end + 1);
  }
}

bool shows_hardware_address(std::string_view word) {
  word = strip_ends(word, is_hex_digit);
  // Each separator is tried on the entire word, so an address that mixes ":" and "-" does not
  // match.
  return six_hex_pairs(word, ':') || six_hex_pairs(word, '-');
}

}  // namespace

IdentityNames local_identity_names(const platform::Identity& identity) {
  IdentityNames out;
  const auto account = identity.user_name();
  if (account && !account->empty()) {
    const auto full = identity.full_name(*account);
    // A missing or blank full name falls back to the account name, so primary is set whenever an
    // account is known.
    out.primary = full && !text::trim_text(*full).empty() ? *full : *account;
    // Each word of the primary name counts on its own, so a text showing just the surname also
    // matches.
    for (std::string_view word : text::white_space_words(*out.primary)) out.names.emplace_back(word);
    out.names.push_back(*account);
  }
  const auto host = identity.computer_name(platform::ComputerNameKind::dns_hostname);
  if (host && !host->empty()) out.names.push_back(*host);
  return out;
}

// Lower-cases the text and turns curly apostrophes into the straight one, so "O’Neil" and "o'neil"
// compare equal. Both sides of a comparison must pass through here.
std::string normalize_name_text(std::string_view t) {
  // ASCII text lower-cases the same by ASCII and by Unicode rules, without the trip through ICU.
  if (std::ranges::all_of(t, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return text::ascii_lowercase(t);
  }
  std::string lower = text::to_lowercase(t);
  std::string out;
  out.reserve(lower.size());
  for (std::size_t i = 0; i < lower.size();) {
    // U+2018 and U+2019 are E2 80 98 and E2 80 99.
    if (lower.compare(i, 3, "\xE2\x80\x98") == 0 || lower.compare(i, 3, "\xE2\x80\x99") == 0) {
      out += '\'';
      i += 3;
    } else {
      out += lower[i++];
    }
  }
  return out;
}

// Finds name in t where no letter or digit touches it: "ann" is in "ann's pc" but not in "joanna".
// Names under three characters never match here, as they would turn up in too many ordinary texts.
// Both arguments must already be normalized.
bool contains_whole_name(std::string_view t, std::string_view name) {
  name = text::trim_text(name);
  if (text::count_chars(name) < 3) return false;
  for (std::size_t from = 0;;) {
    const auto at = t.find(name, from);
    if (at == std::string_view::npos) return false;
    const std::size_t end = at + name.size();
    const bool clear_before = at == 0 || !is_word_character(char_before(t, at));
    const bool clear_after = end == t.size() || !is_word_character(text::decode_utf8_char(t.substr(end)).value);
    if (clear_before && clear_after) return true;
    // Go on one character later: a name may start inside an occurrence that did not count.
    from = at + std::max<std::size_t>(text::utf8_sequence_length(t, at), 1);
  }
}

PreparedNames prepare_names(const IdentityNames& names) {
  PreparedNames out;
  if (names.primary) out.primary = normalize_name_text(*names.primary);
  for (const std::string& n : names.names) out.names.push_back(normalize_name_text(n));
  return out;
}

int private_name_match(const IdentityNames& names, std::string_view shown) {
  return prepared_name_match(prepare_names(names), shown);
}

int prepared_name_match(const PreparedNames& names, std::string_view shown) {
  const std::string t = normalize_name_text(shown);
  const std::string_view trimmed = text::trim_text(t);
  if (trimmed.empty()) return 0;
  if (names.primary) {
    const std::string& p = *names.primary;
    // The exact test comes first because it gives the stronger result, and it has no minimum
    // length: a primary name of two letters can still give 2, though never 1.
    if (!p.empty() && trimmed == text::trim_text(p)) return 2;
    if (contains_whole_name(t, p)) return 1;
  }
  for (const std::string& n : names.names) {
    if (contains_whole_name(t, n)) return 1;
  }
  // An address needs its "@", a hardware address its separators: most texts have neither.
  const bool maybe_email = t.find('@') != std::string::npos;
  const bool maybe_hardware = t.find_first_of(":-") != std::string::npos;
  if (!maybe_email && !maybe_hardware) return 0;
  const auto words = text::white_space_words(t);
  if (maybe_email && std::ranges::any_of(words, shows_email_address)) return 1;
  if (maybe_hardware && std::ranges::any_of(words, shows_hardware_address)) return 1;
  return 0;
}

}  // namespace mendly::control
