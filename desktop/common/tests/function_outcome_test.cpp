/*
 * Covers the outcome of a function call as JSON: reading it strictly, writing it in a fixed member
 * order, and its debug text. It also covers the rule that replaces an oversized result with a
 * preview marker, and the millisecond arithmetic behind durations. Reading takes two steps, since
 * parse turns text into a JSON value and parse_function_outcome then checks its shape. Refusals
 * are matched by the part of the message that names the offending field.
 */
#include "mendly/common/function_outcome.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mendly/base/json_reader.h"
#include "mendly/base/json_writer.h"

namespace mendly::common {
namespace {

// A text that does not parse is recorded as a failure but does not stop the test; the caller gets
// null, which is not an object and so no valid outcome.
nlohmann::json parse(std::string_view text) {
  auto value = base::json::parse_strict(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(nullptr);
}

// Members that the variant does not use are ignored, even when they carry another variant's name,
// such as a code beside "denied". Member order is free, and empty error texts are valid.
TEST(FunctionOutcomeReading, AcceptsEachVariantAndIgnoresOtherMembers) {
  struct Case {
    const char* note;
    const char* text;
    FunctionOutcome want;
  };
  // 18446744073709551615 is 2^64 - 1, the largest value a 64-bit unsigned duration can hold.
  const Case cases[] = {
      {"empty result", R"({"status":"ok","result":{},"duration_ms":0})",
       ok_outcome(nlohmann::json::object(), 0)},
      {"largest duration", R"({"duration_ms":18446744073709551615,"result":{"a":1},"status":"ok"})",
       ok_outcome(nlohmann::json{{"a", 1}}, 18446744073709551615u)},
      {"note beside ok fields is dropped", R"({"status":"ok","note":"x","result":{},"duration_ms":5})",
       ok_outcome(nlohmann::json::object(), 5)},
      {"denied with a stray code", R"({"status":"denied","code":"x"})", DeniedOutcome{}},
      {"timeout with extra", R"({"status":"timeout","extra":1})", TimeoutOutcome{}},
      {"error with empty texts", R"({"status":"error","code":"","message":""})", error_outcome("", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    auto outcome = parse_function_outcome(parse(c.text));
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, c.want);
  }
}

// The duration is judged by how it is written as well as by its value: 1e3 equals 1000 but is
// refused because it is not in integer form. 2^64 is refused, not wrapped to 0 or rounded.
TEST(FunctionOutcomeReading, RefusesWhatNoWriterProduces) {
  struct Case {
    const char* note;
    const char* text;
    const char* error_part;
  };
  const Case cases[] = {
      {"not an object", R"([])", "not a JSON object"},
      {"no status", R"({"result":{},"duration_ms":1})", "`status`"},
      {"status word in other case", R"({"status":"OK","result":{},"duration_ms":1})",
       "unknown variant \"OK\""},
      {"status not a string", R"({"status":1})", "`status`"},
      {"result an array", R"({"status":"ok","result":[],"duration_ms":1})", "`result`"},
      {"result null", R"({"status":"ok","result":null,"duration_ms":1})", "`result`"},
      {"result a string", R"({"status":"ok","result":"x","duration_ms":1})", "`result`"},
      {"result missing", R"({"status":"ok","duration_ms":1})", "`result`"},
      {"negative duration", R"({"status":"ok","result":{},"duration_ms":-1})", "`duration_ms`"},
      {"fractional duration", R"({"status":"ok","result":{},"duration_ms":1.5})", "`duration_ms`"},
      {"exponent duration", R"({"status":"ok","result":{},"duration_ms":1e3})", "`duration_ms`"},
      {"one past the largest duration", R"({"status":"ok","result":{},"duration_ms":18446744073709551616})",
       "`duration_ms`"},
      {"duration missing", R"({"status":"ok","result":{}})", "`duration_ms`"},
      {"error without message", R"({"status":"error","code":"x"})", "`message`"},
      {"error code a number", R"({"status":"error","code":1,"message":"m"})", "`code`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    auto outcome = parse_function_outcome(parse(c.text));
    // Stops here on an unexpected success, since error() may not be read from an outcome that
    // holds a value.
    ASSERT_FALSE(outcome.has_value());
    EXPECT_THAT(outcome.error(), ::testing::HasSubstr(c.error_part));
  }
}

TEST(FunctionOutcomeWriting, WritesFieldsInDeclaredOrderAndResultsByName) {
  nlohmann::json result = nlohmann::json::object();
  result["b"] = 1;
  result["a"] = "\x01\"\\é";
  EXPECT_EQ(write_function_outcome(ok_outcome(result, 240)),
            R"({"status":"ok","result":{"a":"\u0001\"\\é","b":1},"duration_ms":240})");
  EXPECT_EQ(write_function_outcome(error_outcome("", "")), R"({"status":"error","code":"","message":""})");
  EXPECT_EQ(write_function_outcome(DeniedOutcome{}), R"({"status":"denied"})");
  EXPECT_EQ(write_function_outcome(TimeoutOutcome{}), R"({"status":"timeout"})");
  // As a generic value the members sort by name.
  EXPECT_EQ(base::json::write_compact(outcome_to_json(ok_outcome(nlohmann::json::object(), 3))),
            R"({"duration_ms":3,"result":{},"status":"ok"})");
}

TEST(FunctionOutcomeWriting, ReadingWhatWasWrittenGivesTheSameText) {
  // The text must already be in the writer's own form. Other member orders read equally well but
  // would come back rearranged.
  const char* text = R"({"status":"ok","result":{},"duration_ms":0})";
  auto outcome = parse_function_outcome(parse(text));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(write_function_outcome(*outcome), text);
}

TEST(FunctionOutcomeDebugText, NamesTheVariantAndItsFields) {
  // Quotes inside a message are escaped, so the end of each field stays clear in the debug text.
  EXPECT_EQ(outcome_debug_text(error_outcome("spawn_failed", "could \"not\"")),
            R"(Error { code: "spawn_failed", message: "could \"not\"" })");
  EXPECT_EQ(outcome_debug_text(ok_outcome(nlohmann::json{{"a", 1}}, 7)),
            R"(Ok { result: {"a":1}, duration_ms: 7 })");
  EXPECT_EQ(outcome_debug_text(DeniedOutcome{}), "Denied");
  EXPECT_EQ(outcome_debug_text(TimeoutOutcome{}), "Timeout");
}

// {"s":"<n bytes>"} is n + 8 bytes of compact text.
nlohmann::json result_of_text_size(std::size_t total) {
  // The 8 is the length of {"s":""}. A total below 8 would wrap around, as the subtraction is
  // unsigned.
  return nlohmann::json{{"s", std::string(total - 8, 'x')}};
}

TEST(ResultSizeRule, KeepsUpToTheLimitAndMarksOnePastIt) {
  const auto at_limit = result_of_text_size(kResultSizeLimit);
  // Ties the helper to the limit: 8184 letters plus 8 bytes make exactly 8192, which must still
  // pass unchanged.
  ASSERT_EQ(base::json::write_compact(at_limit).size(), 8192u);
  EXPECT_EQ(limit_result_size(at_limit), at_limit);

  // At 8193 bytes the result is replaced by an object that holds the first 4096 characters of its
  // compact text and a truncated flag. The text is ASCII here, so characters and bytes agree.
  const auto past = result_of_text_size(kResultSizeLimit + 1);
  const auto marker = limit_result_size(past);
  const std::string text = base::json::write_compact(past);
  EXPECT_EQ(marker, (nlohmann::json{{"preview", text.substr(0, 4096)}, {"truncated", true}}));
  EXPECT_TRUE(base::json::write_compact(marker).starts_with(R"({"preview":"{\"s\":)"));
}

TEST(ResultSizeRule, PreviewCountsCharactersNotBytes) {
  std::string wide;
  // The compact text is 15,008 bytes and so over the limit. The preview keeps 4096 characters,
  // which come to 12,276 bytes.
  for (int i = 0; i < 5000; ++i) wide += "€";  // three bytes each
  const auto marker = limit_result_size(nlohmann::json{{"t", wide}});
  const auto& preview = marker.at("preview").get_ref<const std::string&>();
  // `{"t":"` is six one-byte characters, then 4,090 euro signs, none cut.
  EXPECT_EQ(preview.size(), 6u + 4090u * 3u);
  EXPECT_TRUE(preview.ends_with("€"));
}

TEST(ResultSizeRule, ShortTextOverTheByteLimitIsPreviewedWhole) {
  std::string wide;
  for (int i = 0; i < 3000; ++i) wide += "€";  // 9,000 bytes, 3,000 characters
  // The size test counts bytes but the cut counts characters: 9,008 bytes are over the limit,
  // while 3,008 characters fit in the preview uncut.
  const nlohmann::json result{{"t", wide}};
  EXPECT_EQ(limit_result_size(result).at("preview"), base::json::write_compact(result));
}

TEST(MillisSince, CutsDownAndNeverGoesNegative) {
  const base::MonotonicTime start{std::chrono::seconds(100)};
  // 1,999,900 microseconds are 1999.9 ms and give 1999, not 2000. With the end before the start
  // the result is 0, where an unsigned difference would wrap to a huge number.
  EXPECT_EQ(millis_between(start, start + std::chrono::microseconds(1'999'900)), 1999u);
  EXPECT_EQ(millis_between(start, start), 0u);
  EXPECT_EQ(millis_between(start + std::chrono::seconds(1), start), 0u);
  base::ManualClock clock;
  const auto then = clock.now_monotonic();
  // The manual clock moves by exactly this step, so the expected 42 does not depend on how fast
  // the test runs.
  clock.advance(std::chrono::milliseconds(42));
  EXPECT_EQ(millis_since(then, clock), 42u);
}

}  // namespace
}  // namespace mendly::common
