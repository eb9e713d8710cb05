/*
 * Checks how read_bridge_frame turns the text of a message into a call or a refusal. The first
 * test runs a table of frames and compares the id, the message and whether the frame was read at
 * all; a refusal keeps the id when the top level holds a usable one, so that the sender can be
 * answered. The second test looks at the command and arguments of frames that are read. Both rely
 * on missing args being read as an empty object.
 */
#include "mendly/app/shell/bridge_frame.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using mendly::app::shell::browser::read_bridge_frame;

// Valid JSON whose depth equals `levels`: 3 gives [[[]]].
std::string nested_arrays(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// Every frame is read whole before its members are judged: a syntax error anywhere wins over a
// member of the wrong kind, and the id of an unreadable frame comes from its top level alone.
TEST(BridgeFrameRead, ReadsTheCallOrSaysWhyWithTheIdWhenThereIsOne) {
  struct Case {
    const char* note;
    std::string frame;
    std::optional<std::uint64_t> id;  // of the call, or of the refusal
    std::string refused;              // empty: read
  };
  const std::string prefix = "The bridge could not read the message: ";
  // The columns point at the character where reading stopped. In "cmd twice" the closing quote of
  // the second "cmd" is character 23. In the 128-level case 25 characters come before the arrays,
  // so the 127th bracket, which is level 128 with the object around it, is character 152. A
  // repeated id leaves no id to answer, while a repeated cmd still leaves 4.
  const Case cases[] = {
      {"a call", R"({"args":{"a":[1,{"b":null}]},"cmd":"app_info","id":7})", 7, ""},
      {"members in any order, white space around", " {\"id\" : 0 ,\"cmd\":\"x\"} \n", 0, ""},
      {"no args", R"({"id":1,"cmd":"x"})", 1, ""},
      {"other members are read and left", R"({"id":1,"cmd":"x","extra":[true]})", 1, ""},
      {"the largest id", R"({"id":18446744073709551615,"cmd":"x"})", 18446744073709551615ULL, ""},
      {"no JSON", "echo", std::nullopt, "expected value at line 1 column 1"},
      {"no object", "[1]", std::nullopt, "it is no JSON object"},
      {"a string", R"("id")", std::nullopt, "it is no JSON object"},
      {"nothing", "", std::nullopt, "EOF while parsing a value at line 1 column 0"},
      {"no id", R"({"cmd":"x"})", std::nullopt, "its id is no whole number"},
      {"a negative id", R"({"id":-1,"cmd":"x"})", std::nullopt, "its id is no whole number"},
      {"a fractional id", R"({"id":1.0,"cmd":"x"})", std::nullopt, "its id is no whole number"},
      {"an id as text", R"({"id":"1","cmd":"x"})", std::nullopt, "its id is no whole number"},
      {"no cmd", R"({"id":2})", 2, "its cmd is no string"},
      {"a cmd that is no string", R"({"id":2,"cmd":["x"]})", 2, "its cmd is no string"},
      {"args that are no object", R"({"id":3,"cmd":"x","args":[]})", 3, "its args are no object"},
      {"args that are null", R"({"id":3,"cmd":"x","args":null})", 3, "its args are no object"},
      {"cmd twice", R"({"id":4,"cmd":"x","cmd":"y"})", 4, "duplicate field `cmd` at line 1 column 23"},
      {"id twice", R"({"id":4,"cmd":"x","id":5})", std::nullopt, "duplicate field `id` at line 1 column 22"},
      {"another member twice", R"({"id":4,"o":1,"cmd":"x","o":2})", 4,
       "duplicate field `o` at line 1 column 27"},
      {"a member twice inside args", R"({"id":4,"cmd":"x","args":{"a":1,"a":2}})", 4,
       "duplicate field `a` at line 1 column 35"},
      {"a syntax error after a wrong id", R"({"id":"x","cmd":1,})", std::nullopt,
       "trailing comma at line 1 column 19"},
      {"a syntax error after the members", R"({"id":5,"cmd":"x"}])", 5,
       "trailing characters at line 1 column 19"},
      {"unclosed", R"({"id":6,"cmd":"x")", 6, "EOF while parsing an object at line 1 column 17"},
      {"127 levels in an unknown member", R"({"id":8,"cmd":"x","deep":)" + nested_arrays(126) + "}", 8, ""},
      {"128 levels in an unknown member", R"({"id":8,"cmd":"x","deep":)" + nested_arrays(127) + "}", 8,
       "recursion limit exceeded at line 1 column 152"},
      {"invalid UTF-8 in a member name", "{\"id\":9,\"\xff\":1,\"cmd\":\"x\"}", 9,
       "invalid unicode code point at line 1 column 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto read = read_bridge_frame(c.frame);
    // An empty `refused` marks a frame that must be read, so an expected refusal always needs its
    // text in the table.
    if (c.refused.empty()) {
      ASSERT_TRUE(read.has_value()) << read.error().message;
      EXPECT_EQ(read->id, c.id);
      // Holds for the frames without args too, so a caller can look up members without first
      // asking whether there were arguments.
      EXPECT_TRUE(read->args.is_object());
      continue;
    }
    ASSERT_FALSE(read.has_value());
    // The reader adds the common beginning and the full stop, so the table holds just the part
    // that differs.
    EXPECT_EQ(read.error().message, prefix + c.refused + ".");
    EXPECT_EQ(read.error().id, c.id);
  }
}

TEST(BridgeFrameRead, KeepsTheCommandAndItsArguments) {
  const auto read =
      read_bridge_frame(R"({"id":3,"args":{"text":"Hi \u00e9","n":[1,2]},"cmd":"start_problem"})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->cmd, "start_problem");
  EXPECT_EQ(read->args, nlohmann::json::parse(R"({"text":"Hi \u00e9","n":[1,2]})"));
  const auto bare = read_bridge_frame(R"({"cmd":"app_info","id":1})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->args, nlohmann::json::object());
}

}  // namespace
