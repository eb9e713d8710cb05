#pragma once
// Alias tokens in a text: a kind's prefix, "_" and digits (WIFI_3, PRINTER_12). Tokens are found
// inside longer words too: the expression has no word-boundary assertion.
#include <string_view>
#include <vector>

#include "mendly/app/core/redact/name_search.h"

namespace mendly::app::core::redact {

inline constexpr std::string_view ALIAS_TOKEN_PATTERN = "(?:WIFI|USER|HOST|SERIAL|MAC|PRINTER)_[0-9]+";

// The spans of every match of ALIAS_TOKEN_PATTERN, leftmost-first and without overlap, in order.
// A scanner that gives exactly the expression's matches; never fails, needs no store.
[[nodiscard]] std::vector<Span> alias_token_spans(std::string_view text);

}  // namespace mendly::app::core::redact
