#include <gtest/gtest.h>

#include "mendly/control/private_names.h"

namespace mendly::control {
namespace {

TEST(PrivateNamesTest, MatchesNamesAddressesAndApostrophes) {
  const IdentityNames names{"Ana O'Neill", {"Ana", "O'Neill", "ana", "ana-laptop", "Jo"}};
  struct Row {
    const char* text;
    int want;
  } rows[] = {
      {"Ana O'Neill", 2},                      // exactly the primary
      {"  ana o\xE2\x80\x99neill ", 2},        // case, spaces and a typographic apostrophe
      {"Signed in as Ana O'Neill", 1},         // the primary among other words
      {"Anastasia", 0},                        // a longer word that begins with a name
      {"Ana's PC", 1},                         // the apostrophe is no letter
      {"Jo", 0},                               // two characters never match
      {"Joanna", 0},
      {"Device name ana-laptop", 1},
      {"Microsoft account (ana@example.com)", 1},
      {"@example.com", 0},                     // nothing before the "@"
      {"bob@example", 0},                      // no "." after it
      {"bob@.example.com", 0},                 // a "." right after it
      {"mail bob@example.com.", 0},            // a word that ends with "." is no address
      {"Physical address (MAC): 3C-22-FB-0A-11-9E", 1},
      {"3c:22:fb:0a:11:9e,", 1},               // a trailing comma after the last group
      {"3C-22-FB-0A-11", 0},                   // five groups
      {"3C:22-FB:0A-11:9E", 0},                // a mix of ":" and "-"
      {"Wi-Fi", 0},
      {"   ", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(private_name_match(names, r.text), r.want);
  }
  // With no name known, addresses are still found by their shape.
  EXPECT_EQ(private_name_match(IdentityNames{}, "ana@example.com"), 1);
  EXPECT_EQ(private_name_match(IdentityNames{}, "Ana O'Neill"), 0);
}

TEST(PrivateNamesTest, WholeNamesAreFoundPastAnOccurrenceInsideAWord) {
  EXPECT_TRUE(contains_whole_name("anaana ana", "ana"));
  EXPECT_TRUE(contains_whole_name("(ana)", " ana "));
  EXPECT_FALSE(contains_whole_name("ana2", "ana"));
  EXPECT_FALSE(contains_whole_name("émilie", "mil"));
  EXPECT_EQ(normalize_name_text("\xE2\x80\x98\xC3\x89MILIE\xE2\x80\x99"), "'\xC3\xA9milie'");
}

}  // namespace
}  // namespace mendly::control
