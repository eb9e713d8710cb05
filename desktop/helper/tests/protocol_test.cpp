// The helper's request reader, reply writer and path rule, without a pipe.
#include "mendly/helper/protocol.h"

#include <gtest/gtest.h>

namespace mendly::helper {
namespace {

// A request line is parsed into a struct or a fault with a position, and replies are written back
// as one compact JSON record. The tests call these functions directly with text, so they pin the
// exact wording a client sees. Checks that fail before a function runs become refusals, and folder
// paths are judged by Windows' rules whatever system the tests run on.
TEST(HelperRequestReader, ReadsTheFiveMembersAndAnOptionalUndo) {
  // The member extra is unknown to the reader and is passed over.
  auto plain = read_helper_request(
      R"({"version":2,"catalog_dir":"C:\\c","scripts_base":"C:\\s","function":"disk.trim","params":{"a":[1]},"extra":{"x":1}})");
  ASSERT_TRUE(plain) << plain.error().to_text();
  EXPECT_EQ(plain->version, 2u);
  EXPECT_EQ(plain->catalog_dir, "C:\\c");
  EXPECT_EQ(plain->scripts_base, "C:\\s");
  EXPECT_EQ(plain->function, "disk.trim");
  EXPECT_EQ(plain->params, nlohmann::json::parse(R"({"a":[1]})"));
  EXPECT_FALSE(plain->undo);

  // An undo of null counts as none, and standing first it shows that the order of members is free.
  auto null_undo = read_helper_request(
      R"({"undo":null,"version":1,"catalog_dir":"C:\\c","scripts_base":"C:\\s","function":"f","params":{}})");
  ASSERT_TRUE(null_undo);
  EXPECT_FALSE(null_undo->undo);
  auto undo = read_helper_request(
      R"({"version":1,"catalog_dir":"C:\\c","scripts_base":"C:\\s","function":"f","params":{},"undo":{"result":{}}})");
  ASSERT_TRUE(undo);
  EXPECT_EQ(undo->undo, nlohmann::json::parse(R"({"result":{}})"));
}

TEST(HelperRequestReader, FaultsCarryTheReadersTextAndPosition) {
  // Completes the request after the version, so that the version is the only thing wrong.
  const std::string rest = R"(,"catalog_dir":"C:\\c","scripts_base":"C:\\s","function":"f","params":{}})";
  struct Case {
    const char* note;
    std::string line;
    std::string error;
  };
  // Columns count from 1 and mostly point at the last character read. In the duplicate case the
  // first member with its brace and comma takes 13 columns, and the second name's closing quote is
  // column 22. A wrong array is reported one column before its bracket, hence column 0 for a line
  // that starts with one.
  const Case cases[] = {
      {"not JSON", "hello", "expected value at line 1 column 1"},
      {"not an object", "[1]", "invalid type: sequence, expected struct HelperRequest at line 1 column 0"},
      {"a member twice", R"({"version":2,"version":2)" + rest,
       "duplicate field `version` at line 1 column 22"},
      {"a missing member", R"({"version":2,"catalog_dir":"C:\\c","scripts_base":"C:\\s","function":"f"})",
       "missing field `params` at line 1 column 73"},
      {"a negative version", R"({"version":-1)" + rest,
       "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {"a fractional version", R"({"version":2.5)" + rest,
       "invalid type: floating point `2.5`, expected u32 at line 1 column 14"},
      {"a version past 32 bits", R"({"version":4294967296)" + rest,
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {"params not an object",
       R"({"version":2,"catalog_dir":"C:\\c","scripts_base":"C:\\s","function":"f","params":[]})",
       "invalid type: sequence, expected a map at line 1 column 82"},
      {"a function that is not text",
       R"({"version":2,"catalog_dir":"C:\\c","scripts_base":"C:\\s","function":7,"params":{}})",
       "invalid type: integer `7`, expected a string at line 1 column 70"},
      {"something after the object", R"({"version":2)" + rest + " 1",
       "trailing characters at line 1 column 87"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    auto read = read_helper_request(c.line);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_text(), c.error);
  }
}

// The 130 arrays sit inside two objects and are all closed, so the JSON is well formed and only
// its depth is refused.
TEST(HelperRequestReader, NestingPastTheDepthLimitIsRefused) {
  std::string deep;
  for (int i = 0; i < 130; ++i) deep += "[";
  for (int i = 0; i < 130; ++i) deep += "]";
  auto read = read_helper_request(
      R"({"version":2,"catalog_dir":"C:\\c","scripts_base":"C:\\s","function":"f","params":{"x":)" + deep +
      "}}");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "recursion limit exceeded");
}

TEST(HelperResponseWriter, WritesCompactTaggedRecordsWithStandardEscapes) {
  EXPECT_EQ(
      write_helper_response(make_refusal("bad_request", "a \"quote\", a \\ and a\ttab; caf\xc3\xa9 /x\x01")),
      R"({"type":"refused","code":"bad_request","message":"a \"quote\", a \\ and a\ttab; café /x\u0001"})");
  EXPECT_EQ(write_helper_response(
                OutcomeReply{common::ok_outcome(nlohmann::json::parse(R"({"z":1,"a":2.5})"), 240)}),
            R"({"type":"outcome","outcome":{"status":"ok","result":{"a":2.5,"z":1},"duration_ms":240}})");
  EXPECT_EQ(write_helper_response(OutcomeReply{common::TimeoutOutcome{}}),
            R"({"type":"outcome","outcome":{"status":"timeout"}})");
  EXPECT_EQ(write_helper_response(OutcomeReply{common::error_outcome("script_failed", "x")}),
            R"({"type":"outcome","outcome":{"status":"error","code":"script_failed","message":"x"}})");
}

// A denied outcome has no code or message to hand on, so a fixed bad_request stands in.
TEST(HelperRefusals, ACheckFailureKeepsItsCodeUnlessItIsNoError) {
  EXPECT_EQ(refusal_from_check(common::error_outcome("bad_params", "/x is wrong")),
            make_refusal("bad_params", "/x is wrong"));
  EXPECT_EQ(refusal_from_check(common::DeniedOutcome{}),
            make_refusal("bad_request", "The call was rejected."));
}

// A path passes with a drive letter, colon and either slash, or with two leading backslashes.
// C:folder and \folder fail because they depend on the current folder or drive, and /tmp/catalog
// fails although POSIX calls it absolute.
TEST(HelperPaths, AbsoluteIsAbsoluteAsWindowsReadsIt) {
  struct Case {
    const char* path;
    bool absolute;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Mendly", true},
      {"c:/x", true},
      {"C:\\", true},
      {"\\\\server\\share\\x", true},
      {"\\\\?\\C:\\x", true},
      {"\\\\.\\pipe\\x", true},
      {"C:folder", false},
      {"C:", false},
      {"\\folder", false},
      {"folder\\x", false},
      {"/tmp/catalog", false},
      {"", false},
      {"1:\\x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_absolute_windows_path(c.path), c.absolute);
  }
}

}  // namespace
}  // namespace mendly::helper
