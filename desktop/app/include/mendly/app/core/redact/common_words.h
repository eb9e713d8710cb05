#pragma once
// Names made only of everyday words (a network called "Home WiFi 5G", a computer called LAPTOP)
// are matched only with their exact case, and a saved network with such a name is not looked
// for in free texts at all: otherwise every "home" in a sentence would become a token.
#include <array>
#include <string_view>

namespace mendly::app::core::redact {

// Lower-case words of English, German, Dutch, French, Spanish, Italian and Portuguese, sorted by
// their UTF-8 bytes (accented words such as "école" come after "zuhause"); searched by binary search.
extern const std::array<std::string_view, 375> COMMON_WORDS;

// True when the whole name, lower-cased in full Unicode with "wi-fi" and "wi fi" read as "wifi",
// is made of words (runs of letters and digits) that each pass: a number of fewer than 4 digits,
// one character, digits followed by "ghz", "g" or "e" (5ghz, 5g, 6e), a common word, or "mini"
// after "mac" and "max" after "pro". A name without any word is not common.
[[nodiscard]] bool is_common_word(std::string_view name);

}  // namespace mendly::app::core::redact
