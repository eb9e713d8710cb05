/*
 * Checks the text helpers for Unicode classes, trimming, UTF-8 and UTF-16 conversion, case
 * mapping, replacement and hex digits. Inputs are mostly spelled as byte escapes, so a case does
 * not depend on how an editor shows or normalises a character. Several tests hold two functions
 * against each other as well as against a table: trim_text with is_white_space, is_valid_utf8 with
 * decode_utf8_lossy, and the two UTF-16 converters by a round trip.
 */
#include "mendly/base/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace mendly::base::text {
namespace {

// Lets the tables name a character by its number. append_utf8 adds to the string it is given, so
// out starts empty.
std::string utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

// U+FFFD in UTF-8. It takes three bytes, so replacing one bad byte makes the text two bytes
// longer. Being a std::string, it can be joined to literals with +.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(WhiteSpace, MatchesTheUnicodeProperty) {
  struct Case {
    const char* note;
    char32_t c;
    bool white;
  };
  // Many rows sit on either side of a range edge, where a wrong comparison would show: 0x1F and
  // 0x20, or 0x200A and 0x200B.
  const Case kCases[] = {
      {"U+0008 backspace, just below the first control member", 0x08, false},
      {"tab, first of the control members", 0x09, true},
      {"carriage return, last of them", 0x0D, true},
      {"U+000E, one past", 0x0E, false},
      {"U+001F unit separator", 0x1F, false},
      {"space", 0x20, true},
      {"next line", 0x85, true},
      {"no-break space", 0xA0, true},
      {"Ogham space mark", 0x1680, true},
      {"Mongolian vowel separator, no longer white space", 0x180E, false},
      {"en quad, start of the U+2000 run", 0x2000, true},
      {"hair space, end of the run", 0x200A, true},
      {"zero width space, one past the run", 0x200B, false},
      {"line separator", 0x2028, true},
      {"paragraph separator", 0x2029, true},
      {"narrow no-break space", 0x202F, true},
      {"medium mathematical space", 0x205F, true},
      {"word joiner", 0x2060, false},
      {"ideographic space", 0x3000, true},
      {"byte order mark", 0xFEFF, false},
      {"letter a", 'a', false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(is_white_space(c.c), c.white);
    // trim_text agrees with the property on both ends.
    const std::string padded = utf8(c.c) + "x" + utf8(c.c);
    // The x stops the trim from both sides. A character without the property must leave the whole
    // padded text as it was.
    EXPECT_EQ(trim_text(padded), c.white ? std::string("x") : padded);
  }
}

TEST(CharacterClasses, AlphabeticAndNumericFollowUnicode) {
  struct Case {
    const char* note;
    char32_t c;
    bool alphabetic;
    bool numeric;
  };
  // The two answers are independent: Roman numeral twelve is both and the underscore is neither,
  // so one cannot be derived from the other. 0x110000 is no code point at all and must give false
  // twice.
  const Case kCases[] = {
      {"ASCII letter", 'q', true, false},
      {"ASCII digit", '7', false, true},
      {"underscore: neither", '_', false, false},
      {"superscript two, category No", 0xB2, false, true},
      {"vulgar fraction one half, No", 0xBD, false, true},
      {"Arabic-Indic digit five, Nd", 0x0665, false, true},
      {"Roman numeral twelve, Nl and Alphabetic", 0x216B, true, true},
      {"Cyrillic small de", 0x0434, true, false},
      {"Hiragana a", 0x3042, true, false},
      {"Devanagari vowel sign aa, an alphabetic mark", 0x093E, true, false},
      {"combining acute accent: a mark, not alphabetic", 0x0301, false, false},
      {"right single quotation mark", 0x2019, false, false},
      {"past the last code point", 0x110000, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(is_alphabetic(c.c), c.alphabetic);
    EXPECT_EQ(is_numeric(c.c), c.numeric);
  }
}

TEST(TrimChar, CutsEveryRunOfTheCharAtBothEndsOnly) {
  EXPECT_EQ(trim_char("\"C:\\a b\\x.exe\"", '"'), "C:\\a b\\x.exe");
  // Two quotes go from the front and three from the back. The one between a and b stays, because
  // each side stops at the first other character.
  EXPECT_EQ(trim_char("\"\"a\"b\"\"\"", '"'), "a\"b");
  // With nothing but the char in the text, the cuts from the two ends must not cross; the result
  // is empty.
  EXPECT_EQ(trim_char("\"\"\"", '"'), "");
  EXPECT_EQ(trim_char(" \"a\" ", '"'), " \"a\" ");  // only the char itself, no white space
}

TEST(TrimText, CutsBothEndsAndKeepsTheInside) {
  EXPECT_EQ(trim_text(""), "");
  EXPECT_EQ(trim_text(" \t\r\n"), "");
  // White space of several bytes is cut as a whole: three bytes of U+3000 and a space in front,
  // two bytes of U+00A0 and three of U+2028 behind.
  EXPECT_EQ(trim_text("\xE3\x80\x80 a b\xC2\xA0\xE2\x80\xA8"), "a b");
  // The literal is split because a hex escape takes in every hex digit that follows: without the
  // break, the letter a would become part of the escape.
  EXPECT_EQ(trim_text("\xC2\x85"
                      "a\xC2\x85"),
            "a");
  // Zero width space and BOM are not white space and stop the trim.
  EXPECT_EQ(trim_text("\xE2\x80\x8B a \xEF\xBB\xBF"), "\xE2\x80\x8B a \xEF\xBB\xBF");
  // The result is a view into the argument.
  const std::string text = "  abc ";
  // The view starts two bytes in, past the leading spaces, and is valid only as long as text
  // lives.
  EXPECT_EQ(trim_text(text).data(), text.data() + 2);
  // Ill-formed bytes at either end stay.
  EXPECT_EQ(trim_text("\x80 a \xC2"), "\x80 a \xC2");
}

TEST(Utf8, InvalidSequencesBecomeOneReplacementPerMaximalSubpart) {
  struct Case {
    const char* note;
    std::string_view bytes;
    std::string want;
  };
  // One replacement stands for the longest start of a well-formed sequence, or for a single byte
  // if there is no such start. E2 82 could still have become a character, so the two bytes give
  // one replacement. After ED only 80 to 9F may follow, so ED A0 80 breaks at once and gives
  // three.
  const Case kCases[] = {
      {"well-formed text is kept", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone continuation byte", "a\x80z", "a" + kFffd + "z"},
      {"two continuation bytes, one replacement each", "\x80\xBF", kFffd + kFffd},
      {"overlong two-byte form C0 AF", "\xC0\xAF", kFffd + kFffd},
      {"C1, the other never-used lead", "\xC1\xBF", kFffd + kFffd},
      {"overlong three-byte form", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
      {"U+07FF as the smallest E0 form is overlong", "\xE0\x9F\xBF", kFffd + kFffd + kFffd},
      {"U+0800, the smallest real E0 form", "\xE0\xA0\x80", "\xE0\xA0\x80"},
      {"surrogate U+D800 encoded", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"U+D7FF, just below the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"U+10FFFF, the last scalar value", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"U+110000, one past", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"F5 lead byte", "\xF5\x80", kFffd + kFffd},
      {"FF byte", "\xFF", kFffd},
      {"truncated three-byte sequence is one replacement", "\xE2\x82", kFffd},
      {"truncated four-byte sequence before ASCII", "\xF0\x9F\x98z", kFffd + "z"},
      {"Unicode's own example (table 3-8)", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + kFffd + kFffd + kFffd + "b" + kFffd + "c" + kFffd + kFffd + "d"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.want);
    // Decoding keeps well-formed text and changes any other, so comparing want with the input
    // tells the expected validity without a column of its own.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.want == c.bytes);
    EXPECT_TRUE(is_valid_utf8(decode_utf8_lossy(c.bytes)));
  }
}

// Long ASCII runs are checked in blocks: every sequence, well-formed or not, at every offset
// around the block edges, at the end of a long text included, is judged as the byte-wise
// decoder judges it.
TEST(Utf8, ValidityInLongTextsDoesNotDependOnWhereASequenceFalls) {
  // The first three are well formed and the others are not. The last two are cut short, so they
  // are invalid both before a letter and at the end of the text.
  const std::string_view kSequences[] = {
      "\xC3\xA9",         "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80",         "\xC0\xAF", "\xED\xA0\x80",
      "\xF4\x90\x80\x80", "\xFF",         "\xE2\x82",         "\xF0\x9F\x98",
  };
  const std::string ascii(40, 'a');
  for (const std::string_view sequence : kSequences) {
    // The limit is inclusive: at 40 the sequence follows all the letters and nothing comes after
    // it.
    for (std::size_t at = 0; at <= ascii.size(); ++at) {
      const std::string text = ascii.substr(0, at) + std::string(sequence) + ascii.substr(at);
      SCOPED_TRACE(::testing::Message() << "sequence of " << sequence.size() << " bytes at " << at);
      EXPECT_EQ(is_valid_utf8(text), decode_utf8_lossy(text) == text);
      // The sequence as the text's last bytes.
      const std::string ending = ascii.substr(0, at) + std::string(sequence);
      EXPECT_EQ(is_valid_utf8(ending), decode_utf8_lossy(ending) == ending);
    }
  }
  EXPECT_TRUE(is_valid_utf8(std::string(1000, 'a')));
  // One bad byte after 1000 plain ones: passing quickly over the run must not pass over it too.
  EXPECT_FALSE(is_valid_utf8(std::string(1000, 'a') + "\x80" + std::string(1000, 'a')));
}

TEST(TakeChars, CountsScalarValuesNotBytes) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z
  // The characters take 1, 2, 4 and 1 bytes, so eight bytes count as four.
  EXPECT_EQ(count_chars(text), 4u);
  EXPECT_EQ(take_chars(text, 0), "");
  // The cut falls after three bytes, at the end of é and not inside it.
  EXPECT_EQ(take_chars(text, 2), "a\xC3\xA9");
  EXPECT_EQ(take_chars(text, 3), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(take_chars(text, 4), text);  // exactly the length
  EXPECT_EQ(take_chars(text, 5), text);  // one past
  EXPECT_EQ(take_chars("", 3), "");
}

TEST(Utf16, LoneSurrogatesBecomeReplacementCharacters) {
  struct Case {
    const char* note;
    std::u16string_view units;
    std::string want;
  };
  // A high surrogate counts only if a low one follows at once. In D83D D83D DE00 the first unit
  // meets another high one and is replaced alone; the second must still be free to pair with DE00
  // and give U+1F600.
  const Case kCases[] = {
      {"pair", u"a\xD83D\xDE00z", "a\xF0\x9F\x98\x80z"},
      {"lone high surrogate inside", u"a\xD800z", "a" + kFffd + "z"},
      {"lone high surrogate at the end", u"a\xD83D", "a" + kFffd},
      {"lone low surrogate", u"\xDC00z", kFffd + "z"},
      {"pair in the wrong order", u"\xDE00\xD83D", kFffd + kFffd},
      {"two high surrogates then a low one", u"\xD83D\xD83D\xDE00", kFffd + "\xF0\x9F\x98\x80"},
      {"U+FFFF is no surrogate", u"\xFFFF", "\xEF\xBF\xBF"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(utf16_to_utf8(c.units), c.want);
  }
}

TEST(Utf16, FromUtf8) {
  EXPECT_EQ(utf8_to_utf16("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00E9\U0001F600");
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"),
            u"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate never passes through
  EXPECT_EQ(utf8_to_utf16("\xF4\x8F\xBF\xBF"), u"\U0010FFFF");
  // The terminating zero is one of the elements, so the size is one more than the number of text
  // units, and empty input still gives one element.
  EXPECT_THAT(utf8_to_wide("ab"), ::testing::ElementsAre(u'a', u'b', u'\0'));
  EXPECT_THAT(utf8_to_wide(""), ::testing::ElementsAre(u'\0'));

  // Only well-formed text can come back unchanged, since both converters replace what they cannot
  // decode.
  const std::string text = "Ünïcödé \xE2\x80\xA8 \xF0\x9F\x98\x80";
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)), text);
}

TEST(Lowercase, FullUnicodeMappingWithRootRules) {
  struct Case {
    const char* note;
    std::string_view text;
    std::string_view want;
  };
  // The mapping can change the length: U+0130 goes from two bytes to three. It can also depend on
  // context: a capital sigma that ends a word becomes CF 82, where elsewhere it would be CF 83.
  const Case kCases[] = {
      {"ASCII", "HeLLo", "hello"},
      {"capital I with dot grows into i and a combining dot", "\xC4\xB0", "i\xCC\x87"},
      {"plain I stays dotted outside Turkish", "I", "i"},
      {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},
      {"final sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {"Latin-1 letters", "\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9"},
      {"outside the BMP (Deseret)", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
      {"empty", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(to_lowercase(c.text), c.want);
  }
  // A long text that lengthens past the first buffer guess.
  const std::string many(4000, 'I');
  std::string dotted;
  // Each of the 3000 characters becomes an i and a combining dot, so 6000 bytes go in and 9000
  // come out.
  for (int i = 0; i < 3000; ++i) dotted += "\xC4\xB0";
  EXPECT_EQ(count_chars(to_lowercase(dotted)), 6000u);
  EXPECT_EQ(to_lowercase(many), std::string(4000, 'i'));
}

TEST(AsciiCase, LeavesEverythingButAsciiLettersAlone) {
  // Only a to z change. The bytes C3 A9 stay as they are, so é does not become É.
  EXPECT_EQ(ascii_uppercase("wifi_name-2.x\xC3\xA9"), "WIFI_NAME-2.X\xC3\xA9");
  EXPECT_EQ(ascii_lowercase("C:\\Program Files\\\xC3\x89"), "c:\\program files\\\xC3\x89");
  EXPECT_TRUE(equals_ignore_ascii_case("C:\\Windows", "c:\\WINDOWS"));
  EXPECT_FALSE(equals_ignore_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é differ: not ASCII
  EXPECT_FALSE(equals_ignore_ascii_case("abc", "abcd"));
  // These two differ by 0x20, just as A and a do, so a comparison that merely ignored that bit
  // would call them equal.
  EXPECT_FALSE(equals_ignore_ascii_case("@", "`"));  // one below A and one below a
}

TEST(ReplaceAll, NeverRescansAReplacementAndIgnoresAnEmptyPattern) {
  struct Row {
    std::string text;
    std::string_view from, to, expected;
  };
  // In the second row the search has to go on behind the inserted "aa", or it would keep finding
  // its own output and not end. An empty pattern would match at every position, so it leaves the
  // text as it is.
  for (Row row : {Row{"Windows 10 Pro", "Windows 10", "Windows 11", "Windows 11 Pro"},
                  Row{"aaa", "a", "aa", "aaaaaa"},  // a replacement holding the pattern
                  Row{"a--b--", "--", "-", "a-b-"}, Row{"abc", "", "x", "abc"}, Row{"abc", "b", "", "ac"},
                  Row{"", "a", "b", ""}}) {
    // replace_all edits its argument in place, so it gets a copy and row.text stays intact for the
    // failure message.
    std::string text = row.text;
    replace_all(text, row.from, row.to);
    EXPECT_EQ(text, row.expected) << row.text << " / " << row.from;
  }
}

TEST(HexDigits, BothCasesAndNothingElse) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  // Neighbours of the valid ranges: / and : around the digits, @ and G around A to F, ` and g
  // around a to f. The last byte is negative where char is signed, which a table lookup by char
  // would have to allow for.
  for (char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xC3'}) EXPECT_FALSE(is_ascii_hex_digit(c)) << int(c);
}

}  // namespace
}  // namespace mendly::base::text
