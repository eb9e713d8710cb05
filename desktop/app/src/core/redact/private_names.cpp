#include "mendly/app/core/redact/private_names.h"

#include <algorithm>
#include <functional>

#include "core/redact/text_chars.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/redact/alias_table.h"
#include "mendly/app/core/redact/common_words.h"
#include "mendly/app/core/redact/name_regex.h"
#include "mendly/base/expected.h"
#include "mendly/base/text.h"
#include "mendly/base/words.h"

namespace mendly::app::core::redact {
namespace {

// Names shorter than these are too likely to stand for something else in a text.
constexpr std::size_t kMinComputerNameBytes = 3;
constexpr std::size_t kMinUserNameBytes = 3;
constexpr std::size_t kMinSerialBytes = 6;

// "[\\/]+": one or more slashes or backslashes between the parts of a profile path.
constexpr std::string_view kPathSeparators = R"([\\/]+)";

bool is_ascii(std::string_view text) noexcept {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The pieces between apostrophe forms, or none when the name holds no apostrophe. Also tells
// whether every character besides the apostrophes is ASCII.
struct Cut {
  std::vector<std::string> pieces;
  bool rest_ascii = true;
};

std::optional<Cut> cut_at_apostrophes(std::string_view name) {
  Cut cut;
  bool any = false;
  std::size_t piece_start = 0;
  std::size_t at = 0;
  while (at < name.size()) {
    const auto decoded = detail::char_at(name, at);
    if (decoded.valid && is_apostrophe(decoded.value)) {
      any = true;
      cut.pieces.emplace_back(name.substr(piece_start, at - piece_start));
      piece_start = at + decoded.length;
    } else if (static_cast<unsigned char>(name[at]) >= 0x80) {
      cut.rest_ascii = false;
    }
    at += decoded.length;
  }
  if (!any) return std::nullopt;
  cut.pieces.emplace_back(name.substr(piece_start));
  return cut;
}

// The expression of a name beyond ASCII; a name whose expression cannot be built (it is not
// valid UTF-8) is still looked for as it is, rather than let out.
NamePattern folded_beyond_ascii(std::string_view name) {
  if (SharedRegex expression = name_regex(name))
    return NamePattern{NamePattern::Pattern{std::move(expression)}};
  return NamePattern{NamePattern::Exact{std::string(name)}};
}

bool may_fold_name(std::string_view name) {
  return !is_common_word(name);
}

SharedRegex profile_path_expression(std::string_view path) {
  const bool windows_path = path.find('\\') != std::string_view::npos || (path.size() >= 2 && path[1] == ':');
  if (!windows_path) return name_regex(path);
  std::string source;
  std::size_t from = 0;
  while (from <= path.size()) {
    const std::size_t cut = path.find_first_of("\\/", from);
    const std::string_view part = path.substr(from, cut == std::string_view::npos ? cut : cut - from);
    if (!part.empty()) {
      if (!source.empty()) source += kPathSeparators;
      source += name_regex_source(part);
    }
    if (cut == std::string_view::npos) break;
    from = cut + 1;
  }
  if (source.empty()) return nullptr;
  auto compiled = Regex::compile(source, RegexCase::insensitive);
  return compiled ? std::move(*compiled) : nullptr;
}

}  // namespace

std::optional<NamePattern> name_pattern(std::string_view name, bool may_fold) {
  if (name.empty()) return std::nullopt;
  if (auto cut = cut_at_apostrophes(name)) {
    if (!may_fold) return NamePattern{NamePattern::Pieces{false, std::move(cut->pieces)}};
    if (cut->rest_ascii) {
      for (std::string& piece : cut->pieces) piece = base::text::ascii_lowercase(piece);
      return NamePattern{NamePattern::Pieces{true, std::move(cut->pieces)}};
    }
    return folded_beyond_ascii(name);
  }
  if (!may_fold) return NamePattern{NamePattern::Exact{std::string(name)}};
  if (is_ascii(name)) return NamePattern{NamePattern::Folded{base::text::ascii_lowercase(name)}};
  return folded_beyond_ascii(name);
}

std::optional<ComputerName> next_computer_name_pattern(std::span<const std::string> names,
                                                       std::size_t& cursor) {
  while (cursor < names.size()) {
    const std::string& name = names[cursor++];
    if (auto pattern = name_pattern(name, may_fold_name(name)))
      return ComputerName{name, std::move(*pattern)};
  }
  return std::nullopt;
}

PrivateNames add_private_names(const LocalNames& local, Store& store) {
  PrivateNames names;
  names.local = local;
  names.store = &store;

  std::vector<std::string> computers;
  const auto long_enough = [](const std::optional<std::string>& name, std::size_t bytes) {
    return name && name->size() >= bytes;
  };
  if (long_enough(local.netbios_name, kMinComputerNameBytes)) computers.push_back(*local.netbios_name);
  if (long_enough(local.dns_name, kMinComputerNameBytes)) {
    if (computers.empty()) {
      computers.push_back(*local.dns_name);
    } else if (*local.dns_name != computers.front()) {
      // The longer first, so that a shorter name inside it is not replaced again.
      if (local.dns_name->size() > computers.front().size()) {
        computers.insert(computers.begin(), *local.dns_name);
      } else {
        computers.push_back(*local.dns_name);
      }
    }
  }
  std::size_t cursor = 0;
  while (auto computer = next_computer_name_pattern(computers, cursor))
    names.computer_names.push_back(std::move(*computer));

  // Each usable serial of the firmware gets its own alias; the longer first, so that a serial
  // inside another is not replaced within it.
  std::vector<std::string> serials;
  if (local.serial_number) serials.push_back(*local.serial_number);
  serials.insert(serials.end(), local.other_serials.begin(), local.other_serials.end());
  std::ranges::stable_sort(serials, std::ranges::greater{}, &std::string::size);
  for (const auto& serial : serials) {
    if (serial.size() < kMinSerialBytes) continue;
    if (SharedRegex expression = name_regex(serial)) names.serials.push_back({serial, std::move(expression)});
  }
  if (long_enough(local.user_name, kMinUserNameBytes)) {
    names.user = name_pattern(*local.user_name, may_fold_name(*local.user_name));
  }
  if (long_enough(local.full_name, kMinUserNameBytes)) {
    // The whole name first, so that it goes as one; then each word, so that none is let out
    // beside it or where it stands alone. The longer word first, so that a word inside another
    // is not replaced within it.
    std::vector<std::string_view> parts{*local.full_name};
    std::vector<std::string_view> words = base::text::white_space_words(*local.full_name);
    std::ranges::stable_sort(words, std::ranges::greater{}, &std::string_view::size);
    for (const std::string_view word : words) {
      if (word.size() >= kMinUserNameBytes && std::ranges::find(parts, word) == parts.end()) parts.push_back(word);
    }
    for (const std::string_view part : parts) {
      if (auto pattern = name_pattern(part, may_fold_name(part))) {
        names.full_name.push_back({std::string(part), std::move(*pattern)});
      }
    }
  }
  if (local.profile_path && !local.profile_path->empty())
    names.profile_path = profile_path_expression(*local.profile_path);
  return names;
}

StoreResult<std::string> alias_of(PrivateNames& names, AliasKind kind, std::string_view value) {
  std::string key(common::alias_kind_name(kind));
  key.push_back('\0');
  key.append(value);
  if (const auto seen = names.seen.tokens.find(key); seen != names.seen.tokens.end()) return seen->second;
  MENDLY_TRY(std::string token, alias_for(*names.store, kind, value, NotInText::no));
  names.seen.tokens.emplace(std::move(key), token);
  return token;
}

StoreResult<std::string> alias_in_text(PrivateNames& names, AliasKind kind, std::string_view value) {
  MENDLY_TRY(std::string token, alias_of(names, kind, value));
  if (!names.seen.in_text.contains(token)) {
    MENDLY_TRY_VOID(include_alias_in_text(*names.store, token));
    names.seen.in_text.insert(token);
  }
  return token;
}

std::expected<std::vector<std::string>, std::string> load_private_names(Core& core) {
  std::vector<std::string> names;
  const LocalNames& local = core.own_names;
  for (const auto* name :
       {&local.user_name, &local.full_name, &local.netbios_name, &local.dns_name, &local.serial_number}) {
    if (*name) names.push_back(**name);
  }
  names.insert(names.end(), local.other_serials.begin(), local.other_serials.end());
  auto stored = stored_private_values(core.store);
  if (!stored)
    return std::unexpected("Mendly could not read the names it keeps private: " + stored.error().text());
  names.insert(names.end(), std::make_move_iterator(stored->begin()), std::make_move_iterator(stored->end()));
  return names;
}

}  // namespace mendly::app::core::redact
