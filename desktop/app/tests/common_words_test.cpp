// Names made only of everyday words, and the list they are looked up in.
#include "mendly/app/core/redact/common_words.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "mendly/base/text.h"

namespace mendly::app::core::redact {
namespace {

TEST(CommonWords, WholeNamesOfEverydayWords) {
  struct Case {
    const char* name;
    bool common;
  };
  const Case kCases[] = {
      {"Wi-Fi", true},
      {"Home WiFi 5G", true},
      {"Guest 2.4GHz", true},
      {"iPhone 15 Pro Max", true},
      {"Mac mini", true},
      {"LAPTOP", true},
      {"Wi Fi Gäste", true},  // "wi fi" read as "wifi"; accented words compared as bytes
      {"ÉCOLE_Wifi", true},   // full lower-casing; the underscore separates words
      {"Büro 6E", true},
      {"A", true},         // one character
      {"Casa 123", true},  // fewer than 4 digits
      {"mini", false},     // only after mac
      {"Max", false},      // only after pro
      {"Max Pro", false},  // the wrong order
      {"Drucker", false},  // counts only in the printer test
      {"FRITZ!Box 7590", false},
      {"Netz 1234", false},  // 4 digits are distinctive
      {"Casa Rossi", false},
      {"", false},
      {"---", false},              // no word at all
      {"home\xE2\x80\x8B", true},  // a zero-width space is no letter: it separates
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_common_word(c.name), c.common);
  }
}

TEST(CommonWords, ListIsLowerCaseAndInByteOrder) {
  EXPECT_TRUE(std::ranges::is_sorted(COMMON_WORDS)) << "string_view compares bytes as unsigned";
  EXPECT_EQ(std::ranges::adjacent_find(COMMON_WORDS), COMMON_WORDS.end());
  for (const std::string_view word : COMMON_WORDS) {
    SCOPED_TRACE(word);
    EXPECT_EQ(base::text::to_lowercase(word), word);
    EXPECT_TRUE(is_common_word(word));
  }
  EXPECT_EQ(COMMON_WORDS.back(), "öffentlich");
  EXPECT_EQ(COMMON_WORDS.front(), "abajo");
}

}  // namespace
}  // namespace mendly::app::core::redact
