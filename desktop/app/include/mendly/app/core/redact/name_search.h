#pragma once
// Finding one private name in a text where it stands as a word of its own. Texts are UTF-8;
// positions are byte offsets on character boundaries, spans half-open.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mendly/app/core/redact/regex.h"

namespace mendly::app::core::redact {

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;  // exclusive; start < end

  friend bool operator==(const Span&, const Span&) = default;
};

// True when each starts before the other ends; spans that only touch do not overlap.
[[nodiscard]] constexpr bool overlaps(const Span& a, const Span& b) noexcept {
  return a.start < b.end && b.start < a.end;
}

// How one private name is recognised in a text.
struct NamePattern {
  // The name itself, found only with the same case.
  struct Exact {
    std::string text;
    friend bool operator==(const Exact&, const Exact&) = default;
  };
  // An all-ASCII name with A-Z lower-cased, found in the folded text.
  struct Folded {
    std::string text;
    friend bool operator==(const Folded&, const Folded&) = default;
  };
  // A name cut at every apostrophe form, empty pieces kept; found as its pieces in order with
  // exactly one apostrophe of any form between two pieces. Folded pieces are ASCII-lower-cased
  // and searched in the folded text, the others in the text as it is.
  struct Pieces {
    bool folded = false;
    std::vector<std::string> pieces;
    friend bool operator==(const Pieces&, const Pieces&) = default;
  };
  // name_regex of a name that holds characters beyond ASCII.
  struct Pattern {
    SharedRegex expression;
    friend bool operator==(const Pattern&, const Pattern&) = default;  // the same compiled expression
  };

  std::variant<Exact, Folded, Pieces, Pattern> value;

  friend bool operator==(const NamePattern&, const NamePattern&) = default;
};

// Whether a digit or an underscore may follow a name without joining it: true for computer and
// Wi-Fi names (DESKTOP-7H3K2L9_old), false for the account name and printer names.
enum class DigitsMayFollow { no, yes };

// The text with A-Z lower-cased and every other byte as it is: same length, same boundaries.
[[nodiscard]] std::string folded_text(std::string_view text);

// False when the pattern cannot occur anywhere in the text (no plain occurrence of the name or
// of its first piece); true otherwise, and always for a Pattern. A cheap test before
// find_name_spans for long lists of names that are mostly absent.
[[nodiscard]] bool may_occur(const NamePattern& pattern, std::string_view text,
                             std::string_view folded) noexcept;

// The accepted occurrences of the pattern, in increasing order and never overlapping. An
// occurrence is accepted when it does not join the word characters around it in the text (the
// folded text is only searched, never looked at for neighbours); a digit or an underscore after
// it is allowed with DigitsMayFollow::yes. After a rejected find the search goes on one character
// after its start. Fails only when a Pattern's search reaches a limit.
[[nodiscard]] RegexResult<std::vector<Span>> find_name_spans(const NamePattern& pattern,
                                                             std::string_view text, std::string_view folded,
                                                             DigitsMayFollow digits);

}  // namespace mendly::app::core::redact
