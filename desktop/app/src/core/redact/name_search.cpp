/*
 * Finds where a private name stands in a text as a word of its own. A Finder proposes the next
 * occurrence for the kind of pattern at hand, accepted() checks the characters around it, and
 * find_name_spans collects the spans in ascending order without overlap. The caller passes the
 * text together with its folded copy, which must come from folded_text: offsets found in one are
 * used in the other.
 */
#include "mendly/app/core/redact/name_search.h"

#include <optional>

#include "core/redact/text_chars.h"
#include "mendly/app/core/redact/name_regex.h"
#include "mendly/app/core/redact/word_boundary.h"
#include "mendly/base/text.h"

namespace mendly::app::core::redact {
namespace {

using detail::char_at;
using detail::char_before;

// The length of the apostrophe form at `at`, or 0 when none stands there.
std::size_t apostrophe_at(std::string_view text, std::size_t at) noexcept {
  if (at >= text.size()) return 0;
  const auto decoded = char_at(text, at);
  return decoded.valid && is_apostrophe(decoded.value) ? decoded.length : 0;
}

// A find of the pieces starting at the first piece's occurrence `start`, or none when a piece
// does not follow.
std::optional<Span> pieces_find(const NamePattern::Pieces& pattern, std::string_view haystack,
                                std::size_t start) {
  // The first piece is already known to stand at `start`. Each further piece needs one apostrophe
  // of any form before it, and as the forms differ in byte length, the end is summed up along the
  // way.
  std::size_t at = start + pattern.pieces.front().size();
  for (std::size_t i = 1; i < pattern.pieces.size(); ++i) {
    const std::size_t apostrophe = apostrophe_at(haystack, at);
    if (apostrophe == 0) return std::nullopt;
    at += apostrophe;
    const std::string& piece = pattern.pieces[i];
    if (haystack.substr(at, piece.size()) != piece) return std::nullopt;
    at += piece.size();
  }
  return Span{start, at};
}

// A name must not continue a word on either side. Digits or an underscore behind it are let
// through only if the caller asks, and only behind: the start is always checked in full.
bool accepted(std::string_view text, Span span, DigitsMayFollow digits) noexcept {
  if (span.start > 0 && joins_word(char_at(text, span.start).value, char_before(text, span.start)))
    return false;
  if (span.end == text.size()) return true;
  const char32_t next = char_at(text, span.end).value;
  if (digits == DigitsMayFollow::yes && (next == U'_' || base::text::is_numeric(next))) return true;
  return !joins_word(char_before(text, span.end), next);
}

// One step of the search: the next find at or after p, and whether it is a find at all (a
// rejected Pieces find still moves the search on). `rejected` is set for a find that is not a
// match of every piece.
struct Find {
  Span span;
  bool rejected = false;
};

// Has one overload for each kind of pattern. An empty optional means nothing more from p on; an
// error can come only from the expression.
struct Finder {
  std::string_view text;
  std::string_view folded;

  RegexResult<std::optional<Find>> operator()(const NamePattern::Exact& pattern, std::size_t p) const {
    return substring(text, pattern.text, p);
  }
  RegexResult<std::optional<Find>> operator()(const NamePattern::Folded& pattern, std::size_t p) const {
    return substring(folded, pattern.text, p);
  }
  RegexResult<std::optional<Find>> operator()(const NamePattern::Pieces& pattern, std::size_t p) const {
    if (pattern.pieces.empty()) return std::optional<Find>{};
    const std::string_view haystack = pattern.folded ? folded : text;
    // An empty first piece, from a name that begins with an apostrophe, is found at p itself, so
    // the search then tries one character after another.
    const std::size_t start = haystack.find(pattern.pieces.front(), p);
    if (start == std::string_view::npos) return std::optional<Find>{};
    if (auto span = pieces_find(pattern, haystack, start)) return std::optional<Find>{Find{*span}};
    // Only this occurrence failed and a later one may still fit, so the start is handed back for
    // the search to go on from.
    return std::optional<Find>{Find{Span{start, start}, true}};
  }
  RegexResult<std::optional<Find>> operator()(const NamePattern::Pattern& pattern, std::size_t p) const {
    if (pattern.expression == nullptr) return std::optional<Find>{};
    auto found = pattern.expression->find(text, p);
    if (!found) return std::unexpected(std::move(found).error());
    if (!*found) return std::optional<Find>{};
    return std::optional<Find>{Find{Span{(*found)->start, (*found)->end}}};
  }

  static std::optional<Find> substring(std::string_view haystack, std::string_view needle, std::size_t p) {
    const std::size_t start = haystack.find(needle, p);
    if (start == std::string_view::npos) return std::nullopt;
    return Find{Span{start, start + needle.size()}};
  }
};

}  // namespace

// ASCII lower-casing replaces byte by byte, so lengths and offsets stay those of the text.
std::string folded_text(std::string_view text) {
  return base::text::ascii_lowercase(text);
}

// A cheap test before the real search: false means the name cannot be found, true only that it may
// be. Pieces are judged by the first one alone, and an expression always gets true, as only
// running it would tell.
bool may_occur(const NamePattern& pattern, std::string_view text, std::string_view folded) noexcept {
  struct Test {
    std::string_view text;
    std::string_view folded;
    bool operator()(const NamePattern::Exact& exact) const noexcept {
      return text.find(exact.text) != std::string_view::npos;
    }
    bool operator()(const NamePattern::Folded& name) const noexcept {
      return folded.find(name.text) != std::string_view::npos;
    }
    bool operator()(const NamePattern::Pieces& name) const noexcept {
      if (name.pieces.empty()) return false;
      return (name.folded ? folded : text).find(name.pieces.front()) != std::string_view::npos;
    }
    bool operator()(const NamePattern::Pattern&) const noexcept { return true; }
  };
  return std::visit(Test{text, folded}, pattern.value);
}

RegexResult<std::vector<Span>> find_name_spans(const NamePattern& pattern, std::string_view text,
                                               std::string_view folded, DigitsMayFollow digits) {
  std::vector<Span> spans;
  const Finder finder{text, folded};
  std::size_t p = 0;
  while (p < text.size()) {
    auto found = std::visit([&](const auto& variant) { return finder(variant, p); }, pattern.value);
    if (!found) return std::unexpected(std::move(found).error());
    if (!*found) break;
    const Find& find = **found;
    // An empty match would cover nothing, so it ends the search. Rejected finds have an empty span
    // by design and must get past this test.
    if (!find.rejected && find.span.start == find.span.end) break;
    if (!find.rejected && accepted(text, find.span, digits)) {
      spans.push_back(find.span);
      p = find.span.end;
    } else {
      // Goes one whole character past the start, not past the end, so that an overlapping
      // occurrence is not lost: with the name "a a" in "xa a a", the find at 1 fails because of
      // the "x", and the one at 3 is still reached.
      p = find.span.start + char_at(text, find.span.start).length;
    }
  }
  return spans;
}

}  // namespace mendly::app::core::redact
