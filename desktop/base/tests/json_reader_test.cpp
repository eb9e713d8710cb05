/*
 * Pins down the strict JSON reader: which texts it refuses, with which words and at which
 * position, and which type and value the accepted ones get. Most tests parse a whole document with
 * parse_strict and compare the error as text. The last two drive a Reader directly, where each
 * call goes on from where the one before stopped, so the order of calls on one Reader matters.
 */
#include "mendly/base/json_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace mendly::base::json {
namespace {

// Folds success into the word "ok", so accepted and refused inputs can be compared in the same
// way. An error becomes its message followed by line and column.
std::string error_text(std::string_view input) {
  const auto result = parse_strict(input);
  if (result) return "ok";
  return result.error().to_text();
}

// Writes all the openings, then all the closings: 2 levels of "[" and "]" give "[[]]". An opening
// may hold several brackets and then adds several levels at once.
std::string nested(std::size_t levels, std::string_view open, std::string_view close) {
  std::string s;
  for (std::size_t i = 0; i < levels; ++i) s += open;
  for (std::size_t i = 0; i < levels; ++i) s += close;
  return s;
}

TEST(JsonReader, FaultsCarryTheirMessageAndPosition) {
  struct Case {
    const char* note;
    std::string input;
    const char* want;
  } cases[] = {
      {"empty input", "", "EOF while parsing a value at line 1 column 0"},
      {"only white space", " \n", "EOF while parsing a value at line 2 column 0"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"second value", "{} {}", "trailing characters at line 1 column 4"},
      {"trailing text on a later line", "[1]\n  x", "trailing characters at line 2 column 3"},
      {"member given twice", "{\"a\":1,\n \"a\":2}", "duplicate field `a` at line 2 column 4"},
      {"duplicate decided after escapes", "{\"id\":1,\"\\u0069d\":2}",
       "duplicate field `id` at line 1 column 17"},
      {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
      {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"missing comma in object", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"missing comma in array", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"trailing comma", "[1,]", "trailing comma at line 1 column 4"},
      {"unterminated object", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"unterminated array", "[1", "EOF while parsing a list at line 1 column 2"},
      {"unterminated string", "\"ab", "EOF while parsing a string at line 1 column 3"},
      {"bad escape", "\"\\x\"", "invalid escape at line 1 column 3"},
      {"bad hex escape", "\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"lone trailing surrogate", "\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"leading surrogate alone", "\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"control character", "\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"invalid UTF-8 in a string", "[\"a\xFF\"]", "invalid unicode code point at line 1 column 5"},
      {"overlong UTF-8", "\"\xC0\xAF\"", "invalid unicode code point at line 1 column 4"},
      {"encoded surrogate", "\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"invalid UTF-8 outside strings", "\xFF", "expected value at line 1 column 1"},
      {"bad literal", "[nul]", "expected ident at line 1 column 5"},
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"fraction without digits", "1.x", "invalid number at line 1 column 3"},
      {"exponent without digits", "1e", "EOF while parsing a value at line 1 column 2"},
      {"minus alone", "-x", "invalid number at line 1 column 2"},
      {"float overflow", "[1e400]", "number out of range at line 1 column 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(error_text(c.input), c.want);
  }
}

TEST(JsonReader, NestingOf128LevelsIsRefused) {
  EXPECT_EQ(error_text(nested(127, "[", "]")), "ok");  // at the limit
  // Column 128 is the opening bracket that goes one level too deep, so the reader stops there and
  // does not wait for the end.
  EXPECT_EQ(error_text(nested(128, "[", "]")), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Objects count like arrays. The innermost 1 adds no level, so 127 objects around it pass, while
  // {} in its place is the 128th level.
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  EXPECT_EQ(error_text(objects + "1" + std::string(127, '}')), "ok");
  // rfind from position 0 tests only how the text starts, which leaves the position out of the
  // comparison.
  EXPECT_EQ(error_text(objects + "{}" + std::string(127, '}')).rfind("recursion limit exceeded", 0), 0u);
}

// Whole numbers stay integers as long as 64 bits can hold them: unsigned from 0 up, signed below
// 0. One step past either end gives a float, as does a fraction or an exponent, even in 3e1, which
// is a whole number. -0 is a float because an integer has no negative zero.
TEST(JsonReader, NumbersKeepTheirClass) {
  using V = nlohmann::json::value_t;
  struct Case {
    const char* input;
    V type;
  } cases[] = {
      {"0", V::number_unsigned},
      {"18446744073709551615", V::number_unsigned},  // largest u64
      {"18446744073709551616", V::number_float},     // one past: read as a float
      {"-1", V::number_integer},
      {"-9223372036854775808", V::number_integer},  // smallest i64
      {"-9223372036854775809", V::number_float},
      {"-0", V::number_float},
      {"1.0", V::number_float},
      {"3e1", V::number_float},
      {"1e-400", V::number_float},  // underflows to zero, not an error
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto value = parse_strict(c.input);
    ASSERT_TRUE(value) << value.error().to_text();
    EXPECT_EQ(value->type(), c.type);
  }
  // The type alone would not show a rounded value. Both ends of the integer range must come back
  // exactly, which a detour through a double could not do for 2^64 - 1.
  EXPECT_EQ(parse_strict("18446744073709551615")->get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(parse_strict("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
  EXPECT_DOUBLE_EQ(parse_strict("2.5e-3")->get<double>(), 0.0025);
}

TEST(JsonReader, ReadsStringsAndStructure) {
  const auto value =
      parse_strict(" {\"b\":[true,false,null],\"a\":\"\\u00e9\\uD83D\\uDE00\\n\xC3\xA9\"}\r\n");
  ASSERT_TRUE(value) << value.error().to_text();
  // The escaped and the raw letter end up as the same two bytes, 0xC3 0xA9, and the surrogate pair
  // is joined into one four-byte character.
  EXPECT_EQ((*value)["a"], "\xC3\xA9\xF0\x9F\x98\x80\n\xC3\xA9");
  EXPECT_EQ((*value)["b"], nlohmann::json::parse("[true,false,null]"));
}

// Strings are scanned several bytes at a time: a stop byte (quote, backslash, control byte) or a
// byte that is not UTF-8 is found wherever it stands, before, inside or after a whole word.
TEST(JsonReader, StringBytesAreJudgedAtEveryOffset) {
  // Offsets 0 to 17 move the tested byte across two whole eight-byte words and just beyond them.
  for (std::size_t at = 0; at <= 17; ++at) {
    SCOPED_TRACE(at);
    const std::string before(at, 'a');
    const std::string after(9, 'b');
    // Column 1 is the opening quote and the plain bytes follow, so the tested byte stands at at +
    // 2. The invalid byte further down is reported only at the closing quote: 1 + at + 1 + 9 + 2
    // bytes come before it, hence at + 14.
    const auto column = std::to_string(at + 2);
    // The closing quote.
    EXPECT_EQ(parse_strict("\"" + before + "\"")->get<std::string>(), before);
    // An escape, then more plain bytes.
    EXPECT_EQ(parse_strict("\"" + before + "\\n" + after + "\"")->get<std::string>(), before + "\n" + after);
    EXPECT_EQ(error_text("\"" + before + "\x1F" + after + "\""),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column);
    EXPECT_EQ(error_text("\"" + before + "\x7F" + after + "\""), "ok");  // DEL is no control byte here
    // Bytes above 0x7F are checked once the string is complete, also when an escape follows them.
    EXPECT_EQ(error_text("\"" + before + "\xFF" + after + "\\t\""),
              "invalid unicode code point at line 1 column " + std::to_string(at + 14));
    // A valid two-byte character must pass at each offset, including those where its bytes fall
    // into different words.
    EXPECT_EQ(parse_strict("\"" + before + "\xC3\xA9" + after + "\\t\"")->get<std::string>(),
              before + "\xC3\xA9" + after + "\t");
    // The text ends after the quote, the `at` plain bytes and nine more, so the error names the
    // last byte, at + 10.
    EXPECT_EQ(error_text("\"" + before + after),
              "EOF while parsing a string at line 1 column " + std::to_string(at + 10));
  }
}

// The record decoders build on the cursor: scalars described as serde does, positions after
// the value that was read.
TEST(JsonReader, InvalidTypeDescribesWhatWasFound) {
  // A scalar is read before it is refused, so the column is its last byte. An array or object is
  // refused at its bracket without consuming it: two blanks before "[" give column 2, and "{}"
  // gives column 0. Floats are described by value, not by spelling, so 3e1 appears as 30.0 and
  // 1e-7 without an exponent.
  struct Case {
    const char* input;
    const char* want;
  } cases[] = {
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"-5", "invalid type: integer `-5`, expected a string at line 1 column 2"},
      {"30.0", "invalid type: floating point `30.0`, expected a string at line 1 column 4"},
      {"3e1", "invalid type: floating point `30.0`, expected a string at line 1 column 3"},
      {"1e-7", "invalid type: floating point `0.0000001`, expected a string at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
      {"null", "invalid type: null, expected a string at line 1 column 4"},
      {"  [1]", "invalid type: sequence, expected a string at line 1 column 2"},
      {"{}", "invalid type: map, expected a string at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    Reader reader(c.input);
    const auto s = reader.read_string();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().to_text(), c.want);
  }
  // The message shows the string with its quote and line break escaped again, so it stays on one
  // line.
  Reader reader("\"a\\\"b\\n\"");
  EXPECT_EQ(reader.read_bool().error().message, "invalid type: string \"a\\\"b\\n\", expected a boolean");
}

// Each of the 300 rounds opens an object and an array, which with the outer array makes 601
// levels, far beyond what parse_strict accepts.
TEST(JsonReader, SkippingIgnoresDepthButChecksSyntax) {
  const std::string deep = "[" + nested(300, "{\"k\":[", "]}") + "] 7";
  Reader reader(deep);
  ASSERT_TRUE(reader.skip_value());
  // Reading the 7 shows that the skip ended right after the closing bracket. std::get throws
  // unless the number was read as unsigned.
  EXPECT_EQ(std::get<std::uint64_t>(*reader.read_number()), 7u);

  // The fault sits three levels down, and its column still counts from the start of the text: the
  // 2 found in place of the colon is byte 14.
  Reader broken("{\"a\":[1,{\"b\" 2}]}");
  EXPECT_EQ(broken.skip_value().error().to_text(), "expected `:` at line 1 column 14");
  Reader comma("[1,]");
  EXPECT_EQ(comma.skip_value().error().message, "trailing comma");
}

}  // namespace
}  // namespace mendly::base::json
