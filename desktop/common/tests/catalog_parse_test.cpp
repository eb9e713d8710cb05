/*
 * Pins down what parse_catalog accepts and the exact messages it gives when it refuses. Tests
 * build a valid document from function_json() and document(), then splice in members or replace a
 * piece of text to create one fault. Records may be written as objects or as arrays in field
 * order, and both must give equal results. Error tests compare either the bare message or the
 * message with its line and column. Enumeration names, nesting depth and the writing of undo
 * records are covered at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "mendly/common/catalog.h"

namespace mendly::common {
namespace {

// A function object with every required member; `extra` is spliced in before the closing brace.
std::string function_json(std::string_view extra = "") {
  // Tests search this text for pieces such as "check", 30 or ["windows"] and replace them by a
  // fixed length. Changing a value here means adjusting those lengths, as well as the columns
  // expected in the position test.
  std::string f = R"({"id":"printer.list","kind":"check","title":"T","summary":"S","platforms":["windows"],)"
                  R"("risk":"none","params":{"type":"object"},"returns":{},"timeout_sec":30)";
  if (!extra.empty()) f += std::string(",") + std::string(extra);
  return f + "}";
}

std::string document(std::string_view functions) {
  return std::string(R"({"format":1,"version":"1.0","functions":[)") + std::string(functions) + "]}";
}

// Gives the message with its line and column, for tests about positions or about plain success.
std::string error_of(std::string_view bytes) {
  const auto result = parse_catalog(bytes);
  return result ? "ok" : result.error().to_text();
}

// Leaves out the position, so the large table of faults does not depend on where in the text each
// fault lies.
std::string message_of(std::string_view bytes) {
  const auto result = parse_catalog(bytes);
  return result ? "ok" : result.error().message;
}

TEST(CatalogParse, ReadsEveryFieldOfTheObjectForm) {
  // Packs the lenient cases into one function: null for optional members, an enumeration written
  // as an object with a null value, a type tag that comes after the other script members, an entry
  // in array form, and unknown members, which are skipped.
  const auto catalog = parse_catalog(document(function_json(
      R"("title_windows":"TW","summary_windows":null,"needs_admin":true,"needs_admin_windows":null,)"
      R"("permission_group":"Printer","params_windows":{"a":1,"a":2},"aliases":{"p":"wifi","p":"printer"},)"
      R"("undo":{"strategy":{"inverse":null},"note":"N","data":null,"title":"ignored"},"verify":"v",)"
      R"("impl":{"windows":{"sha256":"AB","file":"f.ps1","type":"script"},"macos":["builtin"]},"unknown":[{}])")));
  ASSERT_TRUE(catalog) << catalog.error().to_text();
  ASSERT_EQ(catalog->functions.size(), 1u);
  const CatalogFunction& f = catalog->functions[0];
  EXPECT_EQ(f.kind, FunctionKind::check);
  EXPECT_EQ(f.title_windows, "TW");
  // A null optional reads as absent. The same goes for needs_admin_windows and the undo data
  // below, whereas null for needs_admin itself is an error.
  EXPECT_FALSE(f.summary_windows);
  EXPECT_TRUE(f.needs_admin);
  EXPECT_FALSE(f.needs_admin_windows);
  EXPECT_EQ(f.permission_group, "Printer");
  EXPECT_EQ(f.params_windows, nlohmann::json::parse(R"({"a":2})"));  // the later member counts
  // As with params_windows, a name repeated inside a map is allowed and its last value stays.
  // Repeating a member of the function record is refused instead.
  EXPECT_EQ(f.aliases.at("p"), "printer");
  ASSERT_TRUE(f.undo);
  EXPECT_EQ(f.undo->strategy, UndoStrategy::inverse);
  EXPECT_FALSE(f.undo->data);
  EXPECT_EQ(f.timeout_sec, 30u);
  ASSERT_NE(impl_for(f, Platform::windows), nullptr);
  // The digest stays "AB" as written; the parser does not change its case.
  EXPECT_EQ(std::get<ScriptImpl>(*impl_for(f, Platform::windows)), (ScriptImpl{"f.ps1", "AB"}));
  EXPECT_TRUE(std::holds_alternative<BuiltinImpl>(*impl_for(f, Platform::macos)));
}

TEST(CatalogParse, ArrayFormsReadLikeObjectForms) {
  // The function array holds 18 of the 19 positions, ending with the timeout of 30. The last
  // position may be left out, but 17 elements are too few because the timeout is required.
  const std::string as_array =
      R"([1,"1.0",[["printer.list","check","T","S",null,null,["windows"],"none",false,null,null,)"
      R"({"type":"object"},null,{},{},null,null,30]]])";
  const auto from_array = parse_catalog(as_array);
  ASSERT_TRUE(from_array) << from_array.error().to_text();
  EXPECT_EQ(*from_array, *parse_catalog(document(function_json())));

  // In array form the type tag comes first, followed by file and sha256.
  const auto impl = parse_catalog(document(function_json(R"("impl":{"windows":["script","a.ps1","ff"]})")));
  ASSERT_TRUE(impl) << impl.error().to_text();
  EXPECT_EQ(std::get<ScriptImpl>(*impl_for(impl->functions[0], Platform::windows)),
            (ScriptImpl{"a.ps1", "ff"}));

  // Two of the five positions suffice, since what follows strategy and note is optional. An array
  // with the strategy alone is refused.
  const auto undo = parse_undo(R"(["inverse","N"])");
  ASSERT_TRUE(undo);
  EXPECT_EQ(undo->strategy, UndoStrategy::inverse);
  EXPECT_EQ(undo->note, "N");
}

TEST(CatalogParse, RefusesWithTheMessageOfTheFirstFault) {
  // Stops one element before the timeout. Another case drops the closing bracket and appends three
  // more values to reach 20, one past the full length.
  const std::string f17 =
      R"(["i","check","T","S",null,null,[],"none",false,null,null,{},null,{},{},null,null])";
  // Each row holds one input and the message expected for it. Where several members are missing,
  // the first in field order is named: {"format":1} lacks version and functions, and the message
  // says version. Numbers must be written as integers, so 3e1 is refused as floating point 30.0
  // although it is whole, and 4294967296 is one more than a u32 can hold. Lengths given for an
  // impl array leave out the type tag, so ["script","a"] counts as length 1.
  struct Case {
    const char* note;
    std::string input;
    const char* want;
  } cases[] = {
      {"not a record", "5", "invalid type: integer `5`, expected struct Catalog"},
      {"missing members, first in field order", R"({"format":1})", "missing field `version`"},
      {"document array too short", R"([1,"v"])", "invalid length 2, expected struct Catalog with 3 elements"},
      {"document array too long", R"([1,"v",[],4])", "trailing characters"},
      {"functions not an array", R"({"format":1,"version":"v","functions":{}})",
       "invalid type: map, expected a sequence"},
      {"function not a record", document("true"),
       "invalid type: boolean `true`, expected struct CatalogFunction"},
      {"risk and platforms missing",
       document(
           R"({"id":"a","kind":"check","title":"T","summary":"S","params":1,"returns":1,"timeout_sec":1})"),
       "missing field `platforms`"},
      {"member given twice, equal values", document(function_json(R"("kind":"check")")),
       "duplicate field `kind`"},
      {"kind in other case",
       document(function_json().replace(function_json().find("\"check\""), 7, "\"Check\"")),
       "unknown variant `Check`, expected one of `check`, `action`, `ui`"},
      {"function array of 17", document(f17),
       "invalid length 17, expected struct CatalogFunction with 19 elements"},
      {"function array of 20", document(f17.substr(0, f17.size() - 1) + ",30,null,1]"),
       "trailing characters"},
      {"timeout past u32", document(function_json().replace(function_json().find("30"), 2, "4294967296")),
       "invalid value: integer `4294967296`, expected u32"},
      {"timeout negative", document(function_json().replace(function_json().find("30"), 2, "-1")),
       "invalid value: integer `-1`, expected u32"},
      {"timeout with fraction", document(function_json().replace(function_json().find("30"), 2, "30.0")),
       "invalid type: floating point `30.0`, expected u32"},
      {"timeout with exponent", document(function_json().replace(function_json().find("30"), 2, "3e1")),
       "invalid type: floating point `30.0`, expected u32"},
      {"timeout as text", document(function_json().replace(function_json().find("30"), 2, "\"30\"")),
       "invalid type: string \"30\", expected u32"},
      {"needs_admin null", document(function_json(R"("needs_admin":null)")),
       "invalid type: null, expected a boolean"},
      {"aliases null", document(function_json(R"("aliases":null)")), "invalid type: null, expected a map"},
      {"platforms null", document(function_json().replace(function_json().find("[\"windows\"]"), 11, "null")),
       "invalid type: null, expected a sequence"},
      {"platform in capitals",
       document(function_json().replace(function_json().find("[\"windows\"]"), 11, "[\"Windows\"]")),
       "unknown variant `Windows`, expected `macos` or `windows`"},
      {"kind as a number", document(function_json().replace(function_json().find("\"check\""), 7, "0")),
       "expected value"},
      {"kind object with a value",
       document(function_json().replace(function_json().find("\"check\""), 7, R"({"check":1})")),
       "invalid type: integer `1`, expected unit"},
      {"kind object with two members",
       document(function_json().replace(function_json().find("\"check\""), 7, R"({"check":null,"ui":null})")),
       "expected value"},
      {"kind empty object", document(function_json().replace(function_json().find("\"check\""), 7, "{}")),
       "expected value"},
      {"risk unknown", document(function_json().replace(function_json().find("\"none\""), 6, "\"severe\"")),
       "unknown variant `severe`, expected one of `none`, `low`, `medium`, `high`"},
      {"impl platform in capitals", document(function_json(R"("impl":{"Windows":{"type":"builtin"}})")),
       "unknown variant `Windows`, expected `macos` or `windows`"},
      {"impl not a map", document(function_json(R"("impl":[])")), "invalid type: sequence, expected a map"},
      {"impl entry a string", document(function_json(R"("impl":{"windows":"builtin"})")),
       "invalid type: string \"builtin\", expected internally tagged enum Impl"},
      {"impl without type", document(function_json(R"("impl":{"windows":{"file":"a"}})")),
       "missing field `type`"},
      {"impl empty array", document(function_json(R"("impl":{"windows":[]})")), "missing field `type`"},
      {"impl type twice",
       document(function_json(R"("impl":{"windows":{"type":"builtin","type":"builtin"}})")),
       "duplicate field `type`"},
      {"impl type in capitals", document(function_json(R"("impl":{"windows":{"type":"Script"}})")),
       "unknown variant `Script`, expected `builtin` or `script`"},
      {"impl type a number", document(function_json(R"("impl":{"windows":{"type":1}})")),
       "invalid type: integer `1`, expected variant identifier"},
      {"script without file names file first",
       document(function_json(R"("impl":{"windows":{"type":"script"}})")), "missing field `file`"},
      {"script without sha256", document(function_json(R"("impl":{"windows":{"type":"script","file":"a"}})")),
       "missing field `sha256`"},
      {"script file twice",
       document(function_json(R"("impl":{"windows":{"type":"script","file":"a","file":"b","sha256":""}})")),
       "duplicate field `file`"},
      {"script file a number",
       document(function_json(R"("impl":{"windows":{"type":"script","file":5,"sha256":""}})")),
       "invalid type: integer `5`, expected a string"},
      {"script array of one", document(function_json(R"("impl":{"windows":["script","a"]})")),
       "invalid length 1, expected struct variant Impl::Script with 2 elements"},
      {"script array of three", document(function_json(R"("impl":{"windows":["script","a","b","c"]})")),
       "invalid length 3, expected 2 elements in sequence"},
      {"builtin array with a field", document(function_json(R"("impl":{"windows":["builtin","a"]})")),
       "invalid length 1, expected 0 elements in sequence"},
      {"undo a string", document(function_json(R"("undo":"inverse")")),
       "invalid type: string \"inverse\", expected struct Undo"},
      {"undo without strategy or note", document(function_json(R"("undo":{})")), "missing field `strategy`"},
      {"undo without note", document(function_json(R"("undo":{"strategy":"none"})")), "missing field `note`"},
      {"undo strategy in capitals", document(function_json(R"("undo":{"strategy":"Inverse","note":""})")),
       "unknown variant `Inverse`, expected one of `snapshot`, `inverse`, `holding-folder`, `none`"},
      {"undo array of one", document(function_json(R"("undo":["inverse"])")),
       "invalid length 1, expected struct Undo with 5 elements"},
      {"undo array of six", document(function_json(R"("undo":["inverse","n",null,null,{},1])")),
       "trailing characters"},
      {"undo aliases null", document(function_json(R"("undo":{"strategy":"none","note":"","aliases":null})")),
       "invalid type: null, expected a map"},
      {"malformed value in a skipped member", document(function_json(R"("x":[1,])")), "trailing comma"},
      {"a second document", document("") + " {}", "trailing characters"},
      {"byte-order mark", "\xEF\xBB\xBF" + document(""), "expected value"},
      {"empty", "", "EOF while parsing a value"},
  };
  // The note appears in a failure message, which is how to tell which row of the table went wrong.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(message_of(c.input), c.want);
  }
}

// Positions are those the original reader gave; the catalog updater and the loader show them.
TEST(CatalogParse, FaultsNameTheirPosition) {
  const std::string missing =
      "{\"format\":1,\"version\":\"1\",\"functions\":[\n  {\n    \"id\": \"a\"\n    }\n]}";
  EXPECT_EQ(error_of(missing), "missing field `kind` at line 4 column 5");
  const std::string duplicate =
      "{\"format\":1,\"version\":\"1\",\"functions\":[\n {\"id\":\"a\",\n    \"id\" : \"b\"}]}";
  EXPECT_EQ(error_of(duplicate), "duplicate field `id` at line 3 column 9");
  const std::string wrong_type = "{\"format\":1,\n\"version\": 5}";
  EXPECT_EQ(error_of(wrong_type), "invalid type: integer `5`, expected a string at line 2 column 12");
  // A short array is reported at its closing bracket, which is column 120 of this single line.
  const std::string short_function =
      "{\"format\":1,\"version\":\"1\",\"functions\":[[\"i\",\"check\",\"T\",\"S\",null,null,[],\"none\","
      "false,null,null,{},null,{},{},null,null]]}";
  EXPECT_EQ(error_of(short_function),
            "invalid length 17, expected struct CatalogFunction with 19 elements at line 1 column 120");
  // Column 76 is the closing quote of "Check", which starts at column 70. The number depends on
  // the text that document() and function_json() put before it.
  EXPECT_EQ(error_of(document(function_json().replace(function_json().find("\"check\""), 7, "\"Check\""))),
            "unknown variant `Check`, expected one of `check`, `action`, `ui` at line 1 column 76");
  // White space after the document is accepted, while a second value there counts as trailing
  // characters.
  EXPECT_EQ(error_of(document("") + "\n"), "ok");
}

TEST(CatalogParse, NestingInsideParamsCountsFromTheDocument) {
  // Document object 1, functions array 2, function object 3, params 4: 124 more levels reach 127.
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // The params object is replaced by an array, itself level 4, around the given number of nested
  // arrays. With 123 of them the deepest is 4 + 123 = 127, which is allowed; with 124 it is 128,
  // which is refused. The 17 is the length of the replaced text.
  const auto with_params = [&](std::size_t levels) {
    return document(function_json().replace(function_json().find("{\"type\":\"object\"}"), 17,
                                            "[" + nested(levels) + "]"));
  };
  EXPECT_EQ(error_of(with_params(123)), "ok");  // deepest level 127
  EXPECT_EQ(message_of(with_params(124)), "recursion limit exceeded");
  // Skipped members are not counted.
  EXPECT_EQ(error_of(document(function_json("\"x\":" + nested(500)))), "ok");
}

TEST(CatalogParse, EnumerationsAndEscapedNames) {
  const auto catalog = parse_catalog(document(function_json().replace(1, 4, "\"\\u0069d\"")));
  ASSERT_TRUE(catalog) << catalog.error().to_text();
  EXPECT_EQ(catalog->functions[0].id, "printer.list");
  EXPECT_EQ(undo_strategy_from_str("holding-folder"), UndoStrategy::holding_folder);
  // The byte FF is not valid UTF-8, so the message shows the replacement character U+FFFD, encoded
  // as EF BF BD, in its place.
  EXPECT_EQ(risk_from_bytes("hi\xFF").error(),
            "unknown variant `hi\xEF\xBF\xBD`, expected one of `none`, `low`, `medium`, `high`");
  EXPECT_EQ(function_kind_from_bytes("ui"), FunctionKind::ui);
}

TEST(CatalogParse, UndoWrittenAndReadBackIsEqual) {
  // The aliases are listed with b before a, but the expected text has them in key order, so the
  // output does not depend on the order of insertion.
  Undo undo{UndoStrategy::holding_folder,
            "N",
            "NW",
            nlohmann::json::parse(R"({"properties":{"a":{}}})"),
            {{"b", "wifi"}, {"a", "printer"}}};
  const std::string text = write_undo(undo);
  EXPECT_EQ(
      text,
      R"({"strategy":"holding-folder","note":"N","note_windows":"NW","data":{"properties":{"a":{}}},"aliases":{"a":"printer","b":"wifi"}})");
  // Reading the text back must give an equal record, so a field added to Undo has to be handled by
  // both write_undo and parse_undo.
  EXPECT_EQ(parse_undo(text), undo);
  // Absent optionals and an empty alias map are left out of the text instead of being written as
  // null or {}. For aliases this matters when reading back, because the parser refuses null there.
  EXPECT_EQ(write_undo(Undo{UndoStrategy::none, "x", {}, {}, {}}), R"({"strategy":"none","note":"x"})");
}

}  // namespace
}  // namespace mendly::common
