/*
 * Compares the exact bytes that the JSON writers produce. Most cases build a nlohmann::json value
 * and hand it to write_compact; the float cases also send the text back through parse_strict to
 * see that the number's type survives the trip. ObjectWriter has its own test, because its fields
 * come out in the order of the calls while write_compact gives keys in byte order.
 */
#include "mendly/base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "mendly/base/json_reader.h"

namespace mendly::base::json {
namespace {

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlCharacters) {
  struct Case {
    const char* note;
    // A std::string, because one case holds a NUL byte and has to be built with an explicit length
    // of 3.
    std::string text;
    const char* want;
  } cases[] = {
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls in lower-case hex", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"space, the first character left alone", " ", R"(" ")"},
      {"DEL raw", "\x7f", "\"\x7f\""},
      {"slash raw", "/", R"("/")"},
      {"non-ASCII raw", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"U+2028 raw", "\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
      {"invalid byte replaced", "a\xFFz", "\"a\xEF\xBF\xBDz\""},
      {"truncated sequence replaced once", "a\xE2\x82z", "\"a\xEF\xBF\xBDz\""},
      {"encoded surrogate replaced per byte", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"sequence cut at the end", "\xF0\x9F\x98", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(write_compact(nlohmann::json(c.text)), c.want);
  }
}

// Long plain runs are passed over many bytes at a time: a byte that needs care is found wherever
// it falls in a block, first, last or alone in the tail.
TEST(JsonWriter, FindsEveryByteThatNeedsCareInsideLongRuns) {
  struct Special {
    const char* note;
    std::string byte;
    std::string written;
  };
  const Special specials[] = {
      {"quote", "\"", "\\\""},
      {"backslash", "\\", "\\\\"},
      {"line feed", "\n", "\\n"},
      {"NUL", std::string(1, '\0'), "\\u0000"},
      {"unit separator", "\x1f", "\\u001f"},
      {"DEL, plain", "\x7f", "\x7f"},
      {"é", "\xC3\xA9", "\xC3\xA9"},
      {"an invalid byte", "\xFF", "\xEF\xBF\xBD"},
  };
  for (const auto& special : specials) {
    // Filler is 40 letters in all, so the special byte moves through every offset while the total
    // length stays the same. At 39 a single plain byte is left behind it.
    for (std::size_t at = 0; at < 40; ++at) {
      SCOPED_TRACE(::testing::Message() << special.note << " at " << at);
      const std::string before(at, 'a');
      const std::string after(40 - at, 'b');
      EXPECT_EQ(write_compact(nlohmann::json(before + special.byte + after)),
                "\"" + before + special.written + after + "\"");
    }
  }
}

TEST(JsonWriter, WritesCompactWithKeysInByteOrder) {
  nlohmann::json value = nlohmann::json::object();
  value["b"] = 1;
  // The last number is 2^64 - 1. It fits neither a signed 64-bit integer nor a double exactly, so
  // it must stay unsigned all the way to the text.
  value["a"] = nlohmann::json::array({nullptr, true, -3, 18446744073709551615u});
  // Lead byte C3 sorts after the ASCII letters because bytes compare as unsigned; B (0x42)
  // precedes a (0x61) by the same rule.
  value["\xC3\xA9"] = "x";
  value["B"] = nlohmann::json::object();
  EXPECT_EQ(write_compact(value),
            "{\"B\":{},\"a\":[null,true,-3,18446744073709551615],\"b\":1,\"\xC3\xA9\":\"x\"}");
}

TEST(JsonWriter, FloatsKeepTheirClass) {
  struct Case {
    double value;
    const char* want;
  } cases[] = {
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1.5e-7, "1.5e-7"},
      {0.00012, "0.00012"},
      {1e16, "1e16"},
      {1234567890123456.0, "1234567890123456.0"},
      {1e300, "1e300"},
      {NAN, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const std::string text = write_compact(nlohmann::json(c.value));
    EXPECT_EQ(text, c.want);
    // NaN is written as null and cannot read back as a float. The others need their ".0" or
    // exponent: a bare 1 would be parsed as an integer.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(parse_strict(text)->type(), nlohmann::json::value_t::number_float);
    }
  }
}

TEST(JsonWriter, ObjectWriterKeepsDeclaredOrder) {
  // The finished inner text is itself a complete object, which raw_field inserts as it is. Passing
  // it to field would quote and escape it as a string.
  const std::string inner = std::move(ObjectWriter{}.field("z", 1)).finish();
  const std::string text =
      std::move(ObjectWriter{}.field("strategy", "inverse").field("note", "a\"b").raw_field("aliases", inner))
          .finish();
  EXPECT_EQ(text, R"({"strategy":"inverse","note":"a\"b","aliases":{"z":1}})");
  EXPECT_EQ(std::move(ObjectWriter{}).finish(), "{}");
}

}  // namespace
}  // namespace mendly::base::json
