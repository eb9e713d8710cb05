// The privacy filter's expressions: spans from a start offset, literal NULs, subjects that are
// not UTF-8, and searches that reach a limit failing instead of finding nothing.
#include "mendly/app/core/redact/regex.h"

#include <gtest/gtest.h>

#include <string>

namespace mendly::app::core::redact {
namespace {

using RegexFound = RegexResult<std::optional<RegexMatch>>;

// Gives null after a failed compile, so callers check the pointer before they use it.
SharedRegex compiled(std::string_view source, RegexCase case_mode = RegexCase::sensitive,
                     RegexLimits limits = {}) {
  auto regex = Regex::compile(source, case_mode, limits);
  EXPECT_TRUE(regex.has_value()) << (regex ? "" : regex.error());
  return regex ? *regex : nullptr;
}

TEST(RedactRegex, FindsTheLeftmostMatchAtOrAfterTheStart) {
  const SharedRegex word = compiled(R"(\bab\b)");
  ASSERT_NE(word, nullptr);
  // The offsets are 0 for the first "ab", 4 for the one inside "xab" and 7 for the last. Spans are
  // start and end, with the end not included.
  const std::string text = "ab xab ab";
  EXPECT_EQ(word->find(text, 0), RegexFound(RegexMatch{0, 2}));
  EXPECT_EQ(word->find(text, 1), RegexFound(RegexMatch{7, 9}))
      << "\\b sees the x before offset 4, so xab is no match";
  EXPECT_EQ(word->find(text, 9), RegexFound(std::nullopt));
  EXPECT_EQ(word->find(text, 50), RegexFound(std::nullopt)) << "past the end";
  auto all = word->find_all(text);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(*all, (std::vector<RegexMatch>{{0, 2}, {7, 9}}));
}

TEST(RedactRegex, GivesCaptureGroupsWithTheMatch) {
  const SharedRegex attribute = compiled(R"re(([A-Za-z]+)="([^"]*)"|(!))re");
  ASSERT_NE(attribute, nullptr);
  const std::string text = R"re(a="1" bc="" !)re";
  auto all = attribute->find_all_groups(text);
  ASSERT_TRUE(all.has_value());
  using G = Regex::Groups;
  // Entry 0 is the whole match, followed by the groups in order. A group that took no part is
  // nullopt, while the empty value of bc is a real match of no length at 10.
  EXPECT_EQ(*all, (std::vector<G>{G{RegexMatch{0, 5}, RegexMatch{0, 1}, RegexMatch{3, 4}, std::nullopt},
                                  G{RegexMatch{6, 11}, RegexMatch{6, 8}, RegexMatch{10, 10}, std::nullopt},
                                  G{RegexMatch{12, 13}, std::nullopt, std::nullopt, RegexMatch{12, 13}}}));
  EXPECT_EQ(attribute->find_groups(text, 13), RegexResult<std::optional<G>>(std::nullopt));
}

TEST(RedactRegex, UnicodeCaseFoldingAndWordBoundaries) {
  const SharedRegex name = compiled("zoë", RegexCase::insensitive);
  ASSERT_NE(name, nullptr);
  // Offsets count bytes, not letters: Ë takes two bytes in UTF-8, so the name runs from 3 to 7.
  EXPECT_EQ(name->find("hi ZOË!"), RegexFound(RegexMatch{3, 7}));
  // Under UCP \b knows Cyrillic letters as word characters.
  const SharedRegex bounded = compiled(R"(\bдом\b)");
  // The first word takes 10 bytes and the space one, so the match starts at 11.
  EXPECT_EQ(bounded->find("домик дом"), RegexFound(RegexMatch{11, 17}));
}

TEST(RedactRegex, ANulInTheSourceIsACharacter) {
  // The length is given because a plain literal would end at the NUL.
  const SharedRegex nul = compiled(std::string_view("a\0b", 3));
  ASSERT_NE(nul, nullptr);
  EXPECT_EQ(nul->find(std::string_view("xa\0b", 4)), RegexFound(RegexMatch{1, 4}));
  EXPECT_EQ(nul->find("xa"), RegexFound(std::nullopt)) << "not cut short to \"a\"";
}

TEST(RedactRegex, SubjectsWithIllFormedBytesAreSearchedAroundThem) {
  const SharedRegex word = compiled(R"(\bAnna\b)", RegexCase::insensitive);
  // The literal is split because a hex escape takes all the hex digits after it, and the a of
  // "anna" is one. The stray bytes stand at 1 and 6, and both must count as word boundaries.
  const std::string text =
      "x\xFF"
      "anna\xC3 y";
  EXPECT_EQ(word->find(text), RegexFound(RegexMatch{2, 6}));
  const SharedRegex any = compiled(".");
  auto all = any->find_all("\xFF\xFE");
  ASSERT_TRUE(all.has_value());
  EXPECT_TRUE(all->empty()) << "a stray byte matches nothing";
}

TEST(RedactRegex, ASearchThatReachesALimitFailsAndSaysWhy) {
  // Nested quantifiers backtrack exponentially on a subject that does not match.
  const std::string subject = std::string(30, 'a') + "!";
  // Thirty letters can be divided among the repeated groups in 2^29 ways, far beyond 10,000 steps.
  // The eight letters used at the end allow only 128 from the first position.
  const SharedRegex runaway = compiled("(a+)+$", RegexCase::sensitive, RegexLimits{.match_limit = 10'000});
  ASSERT_NE(runaway, nullptr);
  auto found = runaway->find(subject);
  ASSERT_FALSE(found.has_value()) << "never read as no match";
  EXPECT_EQ(found.error().text, "the match limit was reached");
  // Searching for all matches must fail as a whole too, or a caller would take an incomplete list
  // for the full one.
  EXPECT_FALSE(runaway->find_all(subject).has_value());

  // Within the limit the same expression simply finds nothing.
  EXPECT_EQ(runaway->find(std::string(8, 'a') + "!"), RegexFound(std::nullopt));
}

TEST(RedactRegex, CompileErrorsDoNotQuoteTheSource) {
  auto broken = Regex::compile("secret(");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().find("secret"), std::string::npos) << broken.error();
  // The source has seven characters, so offset 7 is its end, where the closing bracket is missed.
  // The error gives the place without the text.
  EXPECT_NE(broken.error().find("offset 7"), std::string::npos) << broken.error();
}

}  // namespace
}  // namespace mendly::app::core::redact
