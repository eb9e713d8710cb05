#pragma once
// The stored Wi-Fi and printer names prepared for one filtering, longest first, each with its
// token. Read from the alias table for every filtering; the patterns are built after the store
// lock is released.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "mendly/app/core/redact/alias_table.h"
#include "mendly/app/core/redact/name_search.h"
#include "mendly/app/core/store.h"

namespace mendly::app::core::redact {

struct KnownName {
  NamePattern pattern;
  std::string alias;

  friend bool operator==(const KnownName&, const KnownName&) = default;
};

// The next (name, token) pair from `cursor` on as a KnownName; names without a pattern are
// stepped over. A Wi-Fi name is folded when it has at least 5 characters and is no common word.
[[nodiscard]] std::optional<KnownName> next_wifi_alias_pattern(std::span<const AliasPair> pairs,
                                                               std::size_t& cursor);
// The same for printers, the common-word test run on the name's words joined by one space, with
// "drucker" read as "printer" (so "Drucker Büro" is common).
[[nodiscard]] std::optional<KnownName> next_printer_alias_pattern(std::span<const AliasPair> pairs,
                                                                  std::size_t& cursor);

// The Wi-Fi names looked for in free texts (rows with in_text 0 left out), longest first.
[[nodiscard]] StoreResult<std::vector<KnownName>> known_wifi_names(Store& store);

// Every printer under its name and, when it has one, its shown name, both with its one token;
// blank names left out; longest name (in bytes) first, equal lengths in the order read.
[[nodiscard]] StoreResult<std::vector<KnownName>> known_printer_names(Store& store);

}  // namespace mendly::app::core::redact
