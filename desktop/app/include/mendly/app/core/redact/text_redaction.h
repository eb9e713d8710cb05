#pragma once
// The text engine of the privacy filter: a text comes back with every private value it
// recognises replaced by that value's alias token, in seven passes, each on the text the passes
// before it left: the profile folder, printers, computer names, the serial number, the account
// name, MAC addresses and saved Wi-Fi networks. Tokens come from the alias table, made on first
// sight. Any failure fails the whole call: no partly filtered text is ever given back.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/app/core/redact/filter_error.h"
#include "mendly/app/core/redact/known_names.h"
#include "mendly/app/core/redact/name_search.h"
#include "mendly/app/core/redact/private_names.h"

namespace mendly::app::core::redact {

struct Replacement {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive
  std::string token;

  friend bool operator==(const Replacement&, const Replacement&) = default;
};

// Which of the stored name lists are looked for; result fields of models and apps switch some off.
struct NameMatching {
  bool match_printer_names = true;
  bool match_wifi_names = true;
};

// A free text (a user's message, an attachment, an error message): every pass, with the Wi-Fi and
// printer names read from the store.
[[nodiscard]] FilterResult<std::string> redact_text(PrivateNames& names, std::string_view text);

// The engine itself, with the name lists given.
[[nodiscard]] FilterResult<std::string> find_private_values(PrivateNames& names, std::string_view text,
                                                            std::span<const KnownName> wifi_names,
                                                            std::span<const KnownName> printer_names,
                                                            NameMatching matching);

// Every occurrence of the entries' names (in list order, the longest first) that touches no
// token already in the text and no earlier find, replaced by the entry's token. Reads and writes
// nothing in the store; fails only when a search reaches a limit.
[[nodiscard]] RegexResult<std::string> replace_known_names(std::string_view text,
                                                           std::span<const KnownName> entries,
                                                           DigitsMayFollow digits);

// The text with each range replaced by its token (ordered by start, none overlapping), and one
// space after a token that a digit (category Number) follows, so that HOST_1 and a following 2
// never read as HOST_12.
[[nodiscard]] std::string apply_replacements(std::string_view text,
                                             std::span<const Replacement> replacements);

}  // namespace mendly::app::core::redact
