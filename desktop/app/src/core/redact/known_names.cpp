/*
 * Turns the stored aliases of networks and printers into search patterns, each paired with the
 * token that replaces the name. The known_* functions read the pairs from the store and drain them
 * through a next_* function, which moves a cursor along and decides for each name whether its case
 * may be ignored. Short names and names of common words keep their exact case, as they would
 * otherwise hit ordinary text.
 */
#include "mendly/app/core/redact/known_names.h"

#include <algorithm>

#include "mendly/app/core/redact/common_words.h"
#include "mendly/app/core/redact/private_names.h"
#include "mendly/base/expected.h"
#include "mendly/base/text.h"

namespace mendly::app::core::redact {
namespace {

// Shorter network names are matched with their exact case only.
constexpr std::size_t kMinFoldedWifiChars = 5;

// The printer name lower-cased, cut into words of letters and digits, "drucker" read as
// "printer", the words joined by one space.
std::string printer_words(std::string_view name) {
  const std::string lowered = base::text::to_lowercase(name);
  std::string joined;
  std::string word;
  // Does nothing when no word is open, so a run of separators gives a single space and none at
  // either end: "HP - Drucker" becomes "hp printer".
  const auto end_word = [&] {
    if (word.empty()) return;
    if (!joined.empty()) joined.push_back(' ');
    joined += word == "drucker" ? "printer" : word;
    word.clear();
  };
  std::string_view rest = lowered;
  while (!rest.empty()) {
    const auto decoded = base::text::decode_utf8_char(rest);
    if (decoded.valid &&
        (base::text::is_alphabetic(decoded.value) || base::text::is_numeric(decoded.value))) {
      word.append(rest.substr(0, decoded.length));
    } else {
      end_word();
    }
    rest.remove_prefix(decoded.length);
  }
  end_word();
  return joined;
}

// The cursor moves past a pair before its pattern is tried, so a name that gives no pattern is
// skipped and not met again by the next call.
template <typename MayFold>
std::optional<KnownName> next_known_name(std::span<const AliasPair> pairs, std::size_t& cursor,
                                         MayFold may_fold) {
  while (cursor < pairs.size()) {
    const AliasPair& pair = pairs[cursor++];
    if (auto pattern = name_pattern(pair.value, may_fold(pair.value)))
      return KnownName{std::move(*pattern), pair.alias};
  }
  return std::nullopt;
}

}  // namespace

std::optional<KnownName> next_wifi_alias_pattern(std::span<const AliasPair> pairs, std::size_t& cursor) {
  return next_known_name(pairs, cursor, [](std::string_view name) {
    return base::text::count_chars(name) >= kMinFoldedWifiChars && !is_common_word(name);
  });
}

std::optional<KnownName> next_printer_alias_pattern(std::span<const AliasPair> pairs, std::size_t& cursor) {
  return next_known_name(pairs, cursor, [](std::string_view name) {
    // Only the case decision uses the rewritten words; the pattern itself is built from the name
    // as stored.
    return base::text::count_chars(name) >= kMinFoldedWifiChars && !is_common_word(printer_words(name));
  });
}

StoreResult<std::vector<KnownName>> known_wifi_names(Store& store) {
  MENDLY_TRY(const auto pairs, aliases_of_kind(store, AliasKind::wifi, OnlyInText::yes));
  std::vector<KnownName> names;
  names.reserve(pairs.size());
  std::size_t cursor = 0;
  while (auto name = next_wifi_alias_pattern(pairs, cursor)) names.push_back(std::move(*name));
  return names;
}

StoreResult<std::vector<KnownName>> known_printer_names(Store& store) {
  MENDLY_TRY(const auto rows, printer_alias_rows(store));
  std::vector<AliasPair> pairs;
  // Each row adds up to two names, the stored value and the shown one, both leading to the same
  // alias.
  pairs.reserve(rows.size() * 2);
  const auto add = [&pairs](const std::string& name, const std::string& token) {
    // Blank names are dropped, but the others are kept with their outer spaces.
    if (!base::text::trim_text(name).empty()) pairs.push_back(AliasPair{name, token});
  };
  for (const PrinterAliasRow& row : rows) {
    add(row.value, row.alias);
    if (row.shown) add(*row.shown, row.alias);
  }
  // Longer names come first, so that a name inside another does not precede it; equal lengths keep
  // the store's order.
  std::ranges::stable_sort(pairs, std::ranges::greater{},
                           [](const AliasPair& pair) { return pair.value.size(); });
  std::vector<KnownName> names;
  names.reserve(pairs.size());
  std::size_t cursor = 0;
  while (auto name = next_printer_alias_pattern(pairs, cursor)) names.push_back(std::move(*name));
  return names;
}

}  // namespace mendly::app::core::redact
