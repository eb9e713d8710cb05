#include "mendly/app/core/redact/text_redaction.h"

#include <algorithm>

#include "core/redact/text_chars.h"
#include "mendly/app/core/redact/alias_table.h"
#include "mendly/app/core/redact/alias_tokens.h"
#include "mendly/app/core/redact/mac_address.h"
#include "mendly/app/core/redact/word_boundary.h"
#include "mendly/base/expected.h"
#include "mendly/base/text.h"

namespace mendly::app::core::redact {
namespace {

bool overlaps_any(const Span& span, std::span<const Span> others) {
  return std::ranges::any_of(others, [&span](const Span& other) { return overlaps(span, other); });
}

std::string_view slice(std::string_view text, std::size_t start, std::size_t end) {
  return text.substr(start, end - start);
}

bool is_windows_path(std::string_view path) noexcept {
  return path.find('\\') != std::string_view::npos || (path.size() >= 2 && path[1] == ':');
}

// The path without its last part, by the rules of a path that is not a Windows one: trailing
// slashes do not make a part, and a path without a slash has no parent.
std::string_view parent_folder(std::string_view path) noexcept {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  path = path.substr(0, slash);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Step 1: the profile folder, wherever the expression finds it.
FilterResult<std::string> replace_profile_path(PrivateNames& names, std::string text) {
  if (!names.local.profile_path || names.profile_path == nullptr) return text;
  MENDLY_TRY(const auto matches, names.profile_path->find_all(text));
  if (matches.empty()) return text;
  const std::string& owner = names.local.user_name ? *names.local.user_name : *names.local.profile_path;
  MENDLY_TRY(const std::string token, alias_of(names, AliasKind::user, owner));

  const bool windows = is_windows_path(*names.local.profile_path);
  const std::string_view parent = parent_folder(*names.local.profile_path);
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (const RegexMatch& match : matches) {
    if (windows) {
      // A longer folder name that begins with the profile path is another folder.
      if (match.end < text.size() && is_word_char(detail::char_at(text, match.end).value)) continue;
      out.append(slice(text, done, match.start));
      const std::string_view found = slice(text, match.start, match.end);
      const std::size_t separator = found.find_last_of("\\/");
      if (separator != std::string_view::npos) out.append(found.substr(0, separator + 1));
    } else {
      out.append(slice(text, done, match.start));
      out.append(parent);
      out.push_back('/');
    }
    out += token;
    done = match.end;
  }
  out.append(text.substr(done));
  return out;
}

// Step 3: the computer names, the longer first, never inside a token or an earlier find.
FilterResult<std::string> replace_computer_names(PrivateNames& names, std::string text) {
  if (names.computer_names.empty()) return text;
  const std::string folded = folded_text(text);
  std::vector<Span> protected_spans = alias_token_spans(text);
  std::vector<Replacement> replacements;
  for (const ComputerName& computer : names.computer_names) {
    MENDLY_TRY(auto spans, find_name_spans(computer.pattern, text, folded, DigitsMayFollow::yes));
    std::erase_if(spans, [&](const Span& span) { return overlaps_any(span, protected_spans); });
    if (spans.empty()) continue;
    MENDLY_TRY(const std::string token, alias_of(names, AliasKind::host, computer.name));
    for (const Span& span : spans) {
      protected_spans.push_back(span);
      replacements.push_back(Replacement{span.start, span.end, token});
    }
  }
  if (replacements.empty()) return text;
  std::ranges::stable_sort(replacements, {}, &Replacement::start);
  return apply_replacements(text, replacements);
}

// Step 4: each serial number anywhere, also inside a longer word, with no space added.
FilterResult<std::string> replace_serial(PrivateNames& names, const SerialName& serial, std::string text) {
  if (serial.expression == nullptr) return text;
  MENDLY_TRY(const auto matches, serial.expression->find_all(text));
  if (matches.empty()) return text;
  MENDLY_TRY(const std::string token, alias_of(names, AliasKind::serial, serial.text));
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (const RegexMatch& match : matches) {
    out.append(slice(text, done, match.start));
    out += token;
    done = match.end;
  }
  out.append(text.substr(done));
  return out;
}

// A name of the user as a word of its own, each find replaced by the value's user alias.
FilterResult<std::string> replace_user_alias(PrivateNames& names, const NamePattern& pattern, std::string_view value,
                                             std::string text) {
  const std::string folded = folded_text(text);
  MENDLY_TRY(const auto spans, find_name_spans(pattern, text, folded, DigitsMayFollow::no));
  if (spans.empty()) return text;
  MENDLY_TRY(const std::string token, alias_of(names, AliasKind::user, value));
  std::vector<Replacement> replacements;
  replacements.reserve(spans.size());
  for (const Span& span : spans) replacements.push_back(Replacement{span.start, span.end, token});
  return apply_replacements(text, replacements);
}

// Step 5: the account's full name as a whole, then the account name, then each word of the full
// name: "Ana Oliveira" goes as one, and neither "Oliveira" beside the account name nor alone is
// let out.
FilterResult<std::string> replace_user_names(PrivateNames& names, std::string text) {
  if (!names.full_name.empty()) {
    MENDLY_TRY(text, replace_user_alias(names, names.full_name.front().pattern, names.full_name.front().text,
                                        std::move(text)));
  }
  if (names.local.user_name && names.user) {
    MENDLY_TRY(text, replace_user_alias(names, *names.user, *names.local.user_name, std::move(text)));
  }
  for (std::size_t i = 1; i < names.full_name.size(); ++i) {
    MENDLY_TRY(text, replace_user_alias(names, names.full_name[i].pattern, names.full_name[i].text, std::move(text)));
  }
  return text;
}

// Step 6: MAC addresses, one token per canonical form however they were written.
FilterResult<std::string> replace_mac_addresses(PrivateNames& names, std::string text) {
  MENDLY_TRY(const auto found, find_mac_addresses(text));
  if (found.empty()) return text;
  std::vector<Replacement> replacements;
  replacements.reserve(found.size());
  for (const MacMatch& mac : found) {
    MENDLY_TRY(std::string token, alias_of(names, AliasKind::mac, mac.canonical));
    replacements.push_back(Replacement{mac.start, mac.end, std::move(token)});
  }
  return apply_replacements(text, replacements);
}

}  // namespace

FilterResult<std::string> redact_text(PrivateNames& names, std::string_view text) {
  MENDLY_TRY(const auto wifi_names, known_wifi_names(*names.store));
  MENDLY_TRY(const auto printer_names, known_printer_names(*names.store));
  return find_private_values(names, text, wifi_names, printer_names, NameMatching{});
}

FilterResult<std::string> find_private_values(PrivateNames& names, std::string_view text,
                                              std::span<const KnownName> wifi_names,
                                              std::span<const KnownName> printer_names,
                                              NameMatching matching) {
  // Every pass works on the copy the passes before it left; a failure drops the copy whole.
  MENDLY_TRY(std::string current, replace_profile_path(names, std::string(text)));
  if (matching.match_printer_names) {
    MENDLY_TRY(current, replace_known_names(current, printer_names, DigitsMayFollow::no));
  }
  MENDLY_TRY(current, replace_computer_names(names, std::move(current)));
  for (const SerialName& serial : names.serials) {
    MENDLY_TRY(current, replace_serial(names, serial, std::move(current)));
  }
  MENDLY_TRY(current, replace_user_names(names, std::move(current)));
  MENDLY_TRY(current, replace_mac_addresses(names, std::move(current)));
  if (matching.match_wifi_names) {
    MENDLY_TRY(current, replace_known_names(current, wifi_names, DigitsMayFollow::yes));
  }
  return current;
}

RegexResult<std::string> replace_known_names(std::string_view text, std::span<const KnownName> entries,
                                             DigitsMayFollow digits) {
  if (entries.empty()) return std::string(text);
  const std::string folded = folded_text(text);
  const std::vector<Span> protected_spans = alias_token_spans(text);
  std::vector<Span> accepted_spans;
  std::vector<Replacement> accepted;
  for (const KnownName& entry : entries) {
    // Most of the stored names are in no given text.
    if (!may_occur(entry.pattern, text, folded)) continue;
    MENDLY_TRY(const auto spans, find_name_spans(entry.pattern, text, folded, digits));
    for (const Span& span : spans) {
      if (overlaps_any(span, protected_spans) || overlaps_any(span, accepted_spans)) continue;
      accepted_spans.push_back(span);
      accepted.push_back(Replacement{span.start, span.end, entry.alias});
    }
  }
  if (accepted.empty()) return std::string(text);
  std::ranges::stable_sort(accepted, {}, &Replacement::start);
  return apply_replacements(text, accepted);
}

std::string apply_replacements(std::string_view text, std::span<const Replacement> replacements) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (const Replacement& replacement : replacements) {
    out.append(slice(text, done, replacement.start));
    out += replacement.token;
    // HOST_1 followed by 2 must not read as HOST_12.
    if (replacement.end < text.size() &&
        base::text::is_numeric(detail::char_at(text, replacement.end).value)) {
      out.push_back(' ');
    }
    done = replacement.end;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace mendly::app::core::redact
