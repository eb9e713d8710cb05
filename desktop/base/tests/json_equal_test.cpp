/*
 * Checks JSON equality that keeps integers and floats apart at any depth but ignores how a value
 * was spelled or in which order its members came.
 */
#include "mendly/base/json_equal.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mendly/base/json_reader.h"

namespace mendly::base::json {
namespace {

// For texts known to be valid; there is no path here for a parse error.
nlohmann::json read(std::string_view text) {
  return parse_strict(text).value();
}

// Signed and unsigned integers form one class. -1 and the largest unsigned value share their 64
// bits, so a plain cast would call them equal. 18446744073709551616 is 2^64 and read as a float;
// turning its neighbour 2^64 - 1 into a double would round it to the same number.
TEST(JsonEqual, NumbersCompareWithinTheirClass) {
  struct Case {
    const char* note;
    nlohmann::json a;
    nlohmann::json b;
    bool equal;
  } cases[] = {
      {"integer and float", read("1"), read("1.0"), false},
      {"read unsigned and built signed", read("1"), nlohmann::json(std::int64_t{1}), true},
      {"negative integers", read("-2"), nlohmann::json(-2), true},
      {"negative and unsigned", read("-1"), nlohmann::json(std::uint64_t{18446744073709551615u}), false},
      {"floats by value", read("1e1"), read("10.0"), true},
      {"large integer read as float", read("18446744073709551616"), read("18446744073709551615"), false},
      {"null and false", read("null"), read("false"), false},
      {"string bytes", read("\"a\""), read("\"\\u0061\""), true},
      {"member order in the text", read(R"({"a":1,"b":[1,2]})"), read(R"({"b":[1,2],"a":1})"), true},
      {"extra member", read(R"({"a":1})"), read(R"({"a":1,"b":1})"), false},
      {"nested class difference", read(R"({"a":[1]})"), read(R"({"a":[1.0]})"), false},
      {"array order", read("[1,2]"), read("[2,1]"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(values_equal(c.a, c.b), c.equal);
    // Swapped as well, since equality must not depend on which side holds the signed, float or
    // larger value.
    EXPECT_EQ(values_equal(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace mendly::base::json
