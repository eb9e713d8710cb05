// Finding one private name where it stands as a word of its own, in any script, and the
// expressions built for names beyond ASCII.
#include "mendly/app/core/redact/name_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "mendly/app/core/redact/name_regex.h"
#include "mendly/app/core/redact/word_boundary.h"
#include "tests/name_pattern_fixture.h"

namespace mendly::app::core::redact {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Checks how a private name is found in a text: which neighbouring characters make it part of a
// longer word, how exact, folded, piecewise and expression patterns match, and how a name becomes
// an expression. A search takes the original text together with its folded form and returns byte
// ranges with an exclusive end, so a character beyond ASCII adds more than one to an offset. The
// tests begin with the character rules, go on to whole searches that depend on them, and finish
// with the builder of the expressions. A search that hits a limit must come back as an error, kept
// apart from an empty result.
NamePattern expression(std::string_view name) {
  return NamePattern{NamePattern::Pattern{name_regex(name)}};
}

// Folds the text itself, so the folded form and the original always belong together. An error
// fails the test with its message and then gives an empty list, which keeps the comparison that
// follows from reading a missing value.
std::vector<Span> spans_of(const NamePattern& pattern, std::string_view text, DigitsMayFollow digits) {
  auto found = find_name_spans(pattern, text, folded_text(text), digits);
  EXPECT_TRUE(found.has_value()) << (found ? "" : found.error().text);
  return found.value_or(std::vector<Span>{});
}

TEST(JoinsWord, NeighboursOfOneWord) {
  struct Case {
    const char* note;
    char32_t a;
    char32_t b;
    bool joins;
  };
  // Two letters join when both are Latin or both are not, so Greek joins Cyrillic but not Latin.
  // Digits and underscores join letters of either group. Characters of unspaced scripts such as
  // kana, and here Thai and Hangul too, join nothing, not even a digit.
  const Case kCases[] = {
      {"two Latin letters", U'a', U'B', true},
      {"letter and digit", U'a', U'7', true},
      {"letter and underscore", U'a', U'_', true},
      {"letter and Arabic-Indic digit", U'a', 0x0665, true},
      {"two Cyrillic letters", 0x0434, 0x043E, true},
      {"Latin and Cyrillic", U'a', 0x0434, false},
      {"Latin with an accent and Greek", 0x00E9, 0x03B1, false},
      {"Greek and Cyrillic: neither is Latin", 0x03B1, 0x0434, true},
      {"Latin Extended Additional and ASCII", 0x1EA1, U'z', true},
      {"Cyrillic and a digit", 0x0434, U'2', true},
      {"two kana: an unspaced script joins nothing", 0x3042, 0x3044, false},
      {"kana and a digit", 0x3042, U'1', false},
      {"Hangul syllable and Latin", 0xAC00, U'a', false},
      {"Thai letters", 0x0E01, 0x0E02, false},
      {"supplementary ideograph", 0x20000, U'a', false},
      {"letter and hyphen", U'a', U'-', false},
      {"letter and apostrophe", U'a', 0x2019, false},
      {"letter and space", U'a', U' ', false},
      {"two underscores", U'_', U'_', true},
      {"letter and U+FFFD (a stray byte)", U'a', 0xFFFD, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(joins_word(c.a, c.b), c.joins);
    // Swapping the characters must not change the answer, because the rule is needed on both sides
    // of a name.
    EXPECT_EQ(joins_word(c.b, c.a), c.joins) << "symmetric";
  }
}

TEST(JoinsWord, CharacterTablesAtTheirEdges) {
  struct Case {
    char32_t c;
    bool latin;
    bool unspaced;
  };
  // Most entries sit on either side of a range limit: 0x024F is still a Latin letter and 0x0250 is
  // not, 0x2FDF is unspaced and 0x2FE0 is not. Moving a limit by one therefore breaks a case.
  const Case kCases[] = {
      {0x00BF, false, false}, {0x00C0, true, false},   {0x024F, true, false},  {0x0250, false, false},
      {0x2C60, true, false},  {0xAB6F, true, false},   {0xAB70, false, false}, {0x0DFF, false, false},
      {0x0E00, false, true},  {0x0FFF, false, true},   {0x10A0, false, false}, {0x19E0, false, true},
      {0x2FDF, false, true},  {0x2FE0, false, false},  {0x3000, false, true},  {0x31FF, false, true},
      {0x3200, false, false}, {0x4DBF, false, true},   {0x4DC0, false, false}, {0xFF21, false, true},
      {0xFFF0, false, false}, {0x16FE0, false, true},  {0x1B16F, false, true}, {0x1FFFF, false, false},
      {0x3FFFF, false, true}, {0x40000, false, false},
  };
  for (const auto& c : kCases) {
    // Since C++20 a char32_t cannot be written to a narrow stream, so the trace prints it as a
    // number.
    SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
    EXPECT_EQ(is_latin_letter(c.c), c.latin);
    EXPECT_EQ(is_unspaced_script_char(c.c), c.unspaced);
  }
}

TEST(FindNameSpans, EachVariantAcceptsOnlyWholeWords) {
  struct Case {
    const char* note;
    NamePattern pattern;
    std::string text;
    DigitsMayFollow digits;
    std::vector<Span> want;
  };
  const auto no = DigitsMayFollow::no;
  const auto yes = DigitsMayFollow::yes;
  const NamePattern anna = folded("anna");
  // The pattern is given in lower case and is compared with the folded text, so the spans still
  // point into the original.
  const NamePattern desktop = folded("desktop-7h3k2l9");
  // The gap between two pieces stands for exactly one apostrophe in any of its forms, so "OBrien"
  // with none and "O''Brien" with two are not found.
  const NamePattern obrien = pieces(true, {"o", "brien"});
  // Offsets count UTF-8 bytes. "O’BRIEN" ends at 9 because its apostrophe takes three bytes: 1 + 3
  // + 5. In the Japanese sentence four kana of three bytes each come first, so the name covers 12
  // to 21, and its kana neighbours do not reject it.
  const Case kCases[] = {
      {"folded, other case, before a comma", anna, "Hi ANNA,", no, {{3, 7}}},
      {"at the very start and end", anna, "anna", no, {{0, 4}}},
      {"a longer name after", anna, "Annabel", no, {}},
      {"a longer name before", anna, "Marianna", no, {}},
      {"underscore joins", anna, "anna_b", no, {}},
      {"digit joins without digits_may_follow", anna, "anna2", no, {}},
      {"hyphen separates", anna, "anna-b", no, {{0, 4}}},
      {"parentheses", anna, "(anna)", no, {{1, 5}}},
      {"a rejected find moves one character on", anna, "aanna", no, {}},
      {"twice", anna, "Anna Anna", no, {{0, 4}, {5, 9}}},
      {"twice in one word", anna, "AnnaAnna", no, {}},
      {"Latin next to Cyrillic", anna, "Annaдом", no, {{0, 4}}},
      {"a digit after a computer name", desktop, "DESKTOP-7H3K2L92", yes, {{0, 15}}},
      {"an underscore after a computer name", desktop, "DESKTOP-7H3K2L9_old", yes, {{0, 15}}},
      {"lower case", desktop, "desktop-7h3k2l9", yes, {{0, 15}}},
      {"a letter before", desktop, "XDESKTOP-7H3K2L9", yes, {}},
      {"a letter after even with digits_may_follow", desktop, "DESKTOP-7H3K2L9x", yes, {}},
      {"exact: same case only", exact("LAPTOP"), "laptop LAPTOP", no, {{7, 13}}},
      {"pieces: typographic apostrophe, upper case", obrien, "O’BRIEN", no, {{0, 9}}},
      {"pieces: plain apostrophe", obrien, "o'brien", no, {{0, 7}}},
      {"pieces: no apostrophe", obrien, "OBrien", no, {}},
      {"pieces: two apostrophes", obrien, "O''Brien", no, {}},
      {"pieces: the o of hello is a rejected find", obrien, "hello O'Brien", no, {{6, 13}}},
      {"pieces unfolded keep their case", pieces(false, {"O", "Brien"}), "o'brien O'Brien", no, {{8, 15}}},
      {"a name ending in an apostrophe ends after it",
       pieces(true, {"chris", ""}),
       "chris' car",
       no,
       {{0, 6}}},
      {"doubled apostrophe in the name", pieces(true, {"a", "", "b"}), "a'ʼb", no, {{0, 5}}},
      {"pattern: Unicode case folding", expression("Zoë"), "ask ZOË.", no, {{4, 8}}},
      {"pattern: not inside a longer word", expression("Zoë"), "Zoëy", no, {}},
      {"pattern: apostrophe forms match each other", expression("Zoë's"), "ZOË’S", no, {{0, 8}}},
      {"pattern: kana inside a Japanese sentence",
       expression("さくら"),
       "わたしはさくらです",
       no,
       {{12, 21}}},
      {"an empty exact name finds nothing", exact(""), "abc", no, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    EXPECT_THAT(spans_of(c.pattern, c.text, c.digits), ElementsAreArray(c.want));
  }
}

TEST(FindNameSpans, NamesAndTextsThatCouldBreakAnExpression) {
  // A network nearby can be called anything: every character stays a literal.
  const std::string metacharacters = R"(.*+?()[]{}|^$\#&-~é)";
  const NamePattern hostile = expression(metacharacters);
  // An expression that could not be built is null, so this stops the test before the searches
  // below run without one.
  ASSERT_NE(std::get<NamePattern::Pattern>(hostile.value).expression, nullptr);
  // The name starts after the four bytes of "net " and must match itself in full, with a space on
  // both sides.
  EXPECT_THAT(spans_of(hostile, "net " + metacharacters + " here", DigitsMayFollow::no),
              ElementsAreArray({Span{4, 4 + metacharacters.size()}}));
  // Here ".*+" is followed by other characters than in the name. If the dot and star kept their
  // special meaning, this text could match.
  EXPECT_THAT(spans_of(hostile, "net .*+ here é", DigitsMayFollow::no), IsEmpty());

  // A name of 10,000 characters: searched within the limits, found, and found nowhere else.
  std::string long_name;
  // Alternating two-byte and one-byte characters gives 5,000 × 3 = 15,000 bytes.
  for (int i = 0; i < 10'000; ++i) long_name += (i % 2 == 0) ? "é" : "a";
  const NamePattern long_pattern = expression(long_name);
  ASSERT_NE(std::get<NamePattern::Pattern>(long_pattern.value).expression, nullptr);
  // The filler has 14,998 bytes and the space is byte 14,998, so the name starts at 14,999, which
  // is its size less one.
  const std::string text = std::string(long_name.size() - 2, 'a') + " " + long_name;
  EXPECT_THAT(spans_of(long_pattern, text, DigitsMayFollow::no),
              ElementsAreArray({Span{long_name.size() - 1, text.size()}}));

  // Stray bytes around a name are no word characters.
  const std::string stray =
      "\xFF"
      "anna\xC3";
  // The literal is split after \xFF because a hex escape takes in every hex digit that follows,
  // and the a of the name is one. The closing \xC3 begins a two-byte character that never ends.
  EXPECT_THAT(spans_of(folded("anna"), stray, DigitsMayFollow::no), ElementsAreArray({Span{1, 5}}));
  EXPECT_THAT(spans_of(expression("Änna"),
                       "\xFF"
                       "änna\xE2\x80",
                       DigitsMayFollow::no),
              ElementsAreArray({Span{1, 6}}));
}

TEST(FindNameSpans, ASearchThatReachesALimitIsAnError) {
  // Names compile to literals, which never backtrack; an expression that does stands in here.
  auto runaway = Regex::compile("(a+)+$", RegexCase::sensitive, RegexLimits{.match_limit = 10'000});
  ASSERT_TRUE(runaway.has_value());
  const NamePattern tight{NamePattern::Pattern{*runaway}};
  // The final "!" keeps $ from matching, so the engine tries the ways to divide the run of letters
  // between the two plus signs. Thirty letters can be divided in 2^29 ways, far more than the
  // 10,000 steps allowed.
  const std::string text = std::string(30, 'a') + "!";
  auto found = find_name_spans(tight, text, folded_text(text), DigitsMayFollow::no);
  // An empty list would tell the caller that the name is absent, and the name would then stay in
  // the text.
  ASSERT_FALSE(found.has_value()) << "never read as not found";
  EXPECT_EQ(found.error().text, "the match limit was reached");
}

TEST(NameRegex, EveryCharacterIsALiteral) {
  // Whichever apostrophe the name holds, the same class of four forms comes out, so a name typed
  // with one is found when written with another.
  EXPECT_EQ(lookalike_char_class(0x2019), "['’‘ʼ]");
  EXPECT_EQ(lookalike_char_class(U'\''), "['’‘ʼ]");
  EXPECT_EQ(lookalike_char_class(U'.'), "\\.");
  EXPECT_EQ(lookalike_char_class(U'~'), "\\~");
  EXPECT_EQ(lookalike_char_class(0x00E9), "é");
  EXPECT_EQ(lookalike_char_class(U'a'), "a");
  EXPECT_EQ(name_regex_source("Zoë's"), "Zoë['’‘ʼ]s");
  EXPECT_EQ(name_regex_source(""), "");
  // An empty expression would match at every position with no length, so an empty name gives no
  // expression at all.
  EXPECT_EQ(name_regex(""), nullptr);
  EXPECT_EQ(name_regex("\xFF"
                       "abc"),
            nullptr)
      << "not UTF-8: no expression";
}

}  // namespace
}  // namespace mendly::app::core::redact
