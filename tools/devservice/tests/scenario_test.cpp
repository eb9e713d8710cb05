// Scenarios without a socket: every shipped file loads, predicates, captures and templates, and
// how devservice reads a client message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "mendly/base/crypto.h"
#include "mendly/common/catalog.h"
#include "mendly/common/json_schema.h"
#include "src/scenario.h"

namespace mendly::devservice {
namespace {

using json = nlohmann::json;

// Checks the scenario code against the shipped files and against small inline tables. Two tests
// load the scenario directory through shipped_scenarios, and one of them goes on to match each
// function call with the catalog its scenario plays on. The others hand JSON or text straight to
// the scenario parser, the predicate check, captures and templates, the word matcher and the
// message reader. Nothing but this constant path is shared between tests, so they can run in any
// order.
const std::filesystem::path kScenarios =
    std::filesystem::path{MENDLY_SOURCE_ROOT} / "tools/devservice/scenarios";

// Reads in binary mode because the result is also hashed, and a changed line ending would change
// the hash. A file that cannot be opened gives an empty string and no error, so a wrong path shows
// up later as a failed parse or hash comparison.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<Scenario> shipped_scenarios() {
  std::vector<Scenario> scenarios;
  // Does not descend into subdirectories, so the JSON files under catalog/ and update/ are not
  // taken for scenarios. The order of entries is unspecified, and callers must not rely on it.
  for (const auto& entry : std::filesystem::directory_iterator(kScenarios)) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().string());
    auto scenario = read_scenario(file_text(entry.path()));
    // The streamed error() is evaluated only when the check fails, so it is not read from a
    // scenario that loaded. The check is not fatal: a broken file is reported and left out, and
    // the remaining files are still tried.
    EXPECT_TRUE(scenario.has_value()) << scenario.error();
    if (!scenario) continue;
    EXPECT_EQ(scenario->name, entry.path().stem().string()) << "a scenario is chosen by its file name";
    scenarios.push_back(std::move(*scenario));
  }
  return scenarios;
}

TEST(Scenario, EveryShippedFileLoads) {
  const auto scenarios = shipped_scenarios();
  std::vector<std::string> names;
  for (const auto& scenario : scenarios) names.push_back(scenario.name);
  // A superset check ignores order and lets new files be added without touching this list, while
  // removing or renaming a listed one fails.
  EXPECT_THAT(names,
              ::testing::IsSupersetOf({"stuck_printer", "weak_wifi", "full_disk", "full_disk_fixed",
                                       "fixture_stuck_printer", "fixture_weak_wifi", "fixture_full_disk",
                                       "fixture_full_disk_fixed", "ui_steps", "stop_during_action",
                                       "reconnect_resume", "reconnect_forgotten", "expired_token", "old_app",
                                       "silence", "silence_pinged", "malformed"}));
}

// The scenarios of the three scripted problems run on the program's built-in catalog and
// devservice's catalog update; the rest on the fixture catalog.
bool scenario_on_builtin_tools(std::string_view name) {
  // Matches whole names, so \"fixture_stuck_printer\" is not among them. A new scenario that uses
  // built-in tools has to be added here, or its calls are looked up in the fixture catalog.
  return name == "stuck_printer" || name == "weak_wifi" || name == "full_disk" || name == "full_disk_fixed";
}

// The scenarios drive the real tools: every call names a function of its catalog (the fixture
// catalog, or the built-in catalog with the update's functions) with parameters its schema takes,
// a private parameter (a printer, a network) only ever as a value captured from an earlier
// result, and the fixture catalog's scripts are the ones its hashes name.
TEST(Scenario, CallsNameFunctionsOfTheirCatalog) {
  const auto catalog_dir = kScenarios / "catalog";
  const auto catalog = common::parse_catalog(file_text(catalog_dir / "catalog.json"));
  ASSERT_TRUE(catalog.has_value()) << catalog.error().to_text();
  for (const auto& function : catalog->functions) {
    SCOPED_TRACE(function.id);
    // Compares addresses, not contents: if two functions had the same id, the lookup would return
    // the same entry for both, and the check would fail for the other one.
    EXPECT_EQ(common::find_catalog_function(*catalog, function.id), &function) << "ids are unique";
    const auto* impl = common::impl_for(function, common::Platform::windows);
    // A ui function has no script to hash, so it leaves before the checks that demand a script
    // implementation.
    if (function.kind == common::FunctionKind::ui) continue;
    ASSERT_NE(impl, nullptr);
    const auto* script = std::get_if<common::ScriptImpl>(impl);
    ASSERT_NE(script, nullptr);
    // The hash covers the raw bytes of the script, so any edit to a fixture script needs a new
    // sha256 in catalog.json.
    EXPECT_EQ(base::crypto::sha256_hex(file_text(catalog_dir / script->file)), script->sha256);
  }
  // The built-in catalog with the update's functions, their hashes left to devservice.
  json builtin =
      json::parse(file_text(std::filesystem::path{MENDLY_SOURCE_ROOT} / "shared/catalog/catalog.json"));
  const json update = json::parse(file_text(kScenarios / "update/functions.json"));
  // Each function is a copy, because update is const and the copy gets a hash written into it
  // before it is moved into the built-in list.
  for (json function : update["functions"]) {
    EXPECT_TRUE(std::filesystem::is_regular_file(kScenarios / "update" /
                                                 function["impl"]["windows"]["file"].get<std::string>()));
    // A SHA-256 in hex has 64 digits, and the zeros only fill that field. For update scripts this
    // test checks that the file exists, not what it contains.
    function["impl"]["windows"]["sha256"] = std::string(64, '0');
    builtin["functions"].push_back(std::move(function));
  }
  const auto updated = common::parse_catalog(builtin.dump());
  ASSERT_TRUE(updated.has_value()) << updated.error().to_text();

  for (const auto& scenario : shipped_scenarios()) {
    // Both operands are const lvalues of the same type, so this binds to one of the two catalogs
    // above without copying it.
    const common::Catalog& own = scenario_on_builtin_tools(scenario.name) ? *updated : *catalog;
    for (std::size_t index = 0; index < scenario.steps.size(); ++index) {
      const auto& step = scenario.steps[index];
      // The order of the tests matters: spec is const here, and operator[] on a const JSON object
      // requires the key to exist. Only a send step is asked for its message.
      if (step.kind != StepKind::send || step.spec["message"]["type"] != "function_call") continue;
      const json& call = step.spec["message"];
      SCOPED_TRACE(fmt::format("{} step {}", scenario.name, index + 1));
      // A call without a function name becomes a lookup of the empty id, so it ends in the
      // assertion below with the whole call printed, not in an exception.
      const auto* function = common::find_catalog_function(own, call.value("function", ""));
      ASSERT_NE(function, nullptr) << call.dump();
      const auto validator = common::json_schema::Validator::compile(function->params);
      ASSERT_TRUE(validator.has_value()) << validator.error();
      // Validates the parameters as written in the file, before captures are filled in, so a
      // placeholder such as \"${alias}\" must itself satisfy the schema.
      EXPECT_TRUE(validator->is_valid(call["params"])) << call["params"].dump();
      for (const auto& [parameter, kind] : function->aliases) {
        if (!call["params"].contains(parameter)) continue;
        // The pattern has to match the entire text: \"${network}\" passes, while a literal
        // \"Printer 1\" or a mix such as \"the ${alias}\" fails.
        EXPECT_THAT(call["params"][parameter].get<std::string>(), ::testing::MatchesRegex("\\$\\{[a-z_]+\\}"))
            << parameter << " is a " << kind << ": the service knows only its alias";
      }
    }
  }
}

TEST(Scenario, RefusesStepsThatCannotPlay) {
  struct Case {
    const char* note;
    json steps;
    std::string error_part;
  };
  // In these braces a list of pairs that each begin with a text becomes a JSON object, and other
  // lists become arrays. The outermost pair is the list of steps: {{{\"step\", \"fly\"}}} stands
  // for [{\"step\":\"fly\"}].
  const Case cases[] = {
      {"an unknown step", {{{"step", "fly"}}}, "step 1: unknown step"},
      {"a misspelt member",
       {{{"step", "expect"}, {"type", "hello"}, {"whithin_ms", 5}}},
       "no member \"whithin_ms\""},
      {"an expect of a server type", {{{"step", "expect"}, {"type", "hello_ok"}}}, "client message"},
      {"a template of nothing captured",
       {{{"step", "send"}, {"message", {{"type", "call_proceed"}, {"call_id", "${call}"}}}}},
       "\"${call}\" is not captured"},
      {"a predicate with two tests",
       {{{"step", "expect"},
         {"type", "hello"},
         {"where", {{{"pointer", "/a"}, {"present", true}, {"absent", true}}}}}},
       "exactly one test"},
      {"a pointer without its slash",
       {{{"step", "expect"}, {"type", "hello"}, {"capture", {{"x", "a"}}}}},
       "JSON pointer"},
      {"an unknown raw kind", {{{"step", "raw"}, {"kind", "binary"}}}, "unknown \"raw\" kind"},
      {"a negative time", {{{"step", "sleep"}, {"ms", -1}}}, "wrong type"},
      {"an otherwise case with nothing to say",
       {{{"step", "expect"}, {"type", "hello"}, {"otherwise", {{{"where", json::array()}}}}}},
       "the words to \"say\""},
      {"an otherwise case of a server type",
       {{{"step", "expect"}, {"type", "hello"}, {"otherwise", {{{"type", "hello_ok"}, {"say", "x"}}}}}},
       "client message \"type\""},
      {"an otherwise case's bad predicate",
       {{{"step", "expect"},
         {"type", "hello"},
         {"otherwise", {{{"where", {{{"pointer", "a"}, {"present", true}}}}, {"say", "x"}}}}}},
       "JSON \"pointer\""},
      {"an otherwise case's words name nothing captured",
       {{{"step", "expect"}, {"type", "hello"}, {"otherwise", {{{"say", "On ${network}."}}}}}},
       "\"${network}\" is not captured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const auto scenario = scenario_from_json(json{{"name", "x"}, {"steps", c.steps}});
    ASSERT_FALSE(scenario.has_value());
    // Looks for the row's own words in the error, so a scenario refused for some other reason does
    // not pass.
    EXPECT_THAT(scenario.error(), ::testing::HasSubstr(c.error_part));
  }
  // Has to go in as text: a parsed JSON object holds one value per name, so the repeated \"name\"
  // would be gone before scenario_from_json saw it.
  EXPECT_FALSE(read_scenario(R"({"name":"x","name":"y","steps":[{"step":"ping"}]})").has_value())
      << "the strict reader";
  EXPECT_FALSE(read_scenario(R"({"name":"x","ping_interval_ms":-1,"steps":[{"step":"ping"}]})").has_value());
  EXPECT_EQ(read_scenario(R"({"name":"x","ping_interval_ms":0,"steps":[{"step":"ping"}]})")->ping_interval,
            std::chrono::milliseconds{0})
      << "0: no pings";
}

TEST(Scenario, Predicates) {
  // Covers the kinds of value the rows need: an integer and a fraction, a text, a list, and a
  // member that exists but is null, which separates \"present\" from \"has a value\".
  const json message = {
      {"n", 5}, {"f", 2.5}, {"s", "printer 1"}, {"list", {"a", "b"}}, {"o", {{"k", nullptr}}}};
  struct Case {
    const char* note;
    json predicate;
    bool holds;
  };
  // Limits are inclusive, so 5 is at least 5 but not at least 6. List indexes count from 0, so
  // /list/2 is missing from a list of two. A numeric limit on a text does not hold, and is not an
  // error.
  const Case cases[] = {
      {"equals", {{"pointer", "/n"}, {"equals", 5}}, true},
      {"equals by value across number classes", {{"pointer", "/n"}, {"equals", 5.0}}, true},
      {"equals another", {{"pointer", "/s"}, {"equals", "printer 2"}}, false},
      {"one of", {{"pointer", "/s"}, {"one_of", {"x", "printer 1"}}}, true},
      {"one of none", {{"pointer", "/s"}, {"one_of", json::array()}}, false},
      {"present, even when null", {{"pointer", "/o/k"}, {"present", true}}, true},
      {"present but missing", {{"pointer", "/o/x"}, {"present", true}}, false},
      {"absent", {{"pointer", "/o/x"}, {"absent", true}}, true},
      {"absent but there", {{"pointer", "/n"}, {"absent", true}}, false},
      {"a text contains", {{"pointer", "/s"}, {"contains", "nter"}}, true},
      {"a list contains", {{"pointer", "/list"}, {"contains", "b"}}, true},
      {"a list does not contain", {{"pointer", "/list"}, {"not_contains", "c"}}, true},
      {"a text does contain", {{"pointer", "/s"}, {"not_contains", "1"}}, false},
      {"at least, at the limit", {{"pointer", "/n"}, {"at_least", 5}}, true},
      {"at least, one past", {{"pointer", "/n"}, {"at_least", 6}}, false},
      {"at most, at the limit", {{"pointer", "/f"}, {"at_most", 2.5}}, true},
      {"at most of a text", {{"pointer", "/s"}, {"at_most", 9}}, false},
      {"an index into a list", {{"pointer", "/list/1"}, {"equals", "b"}}, true},
      {"an index past the list", {{"pointer", "/list/2"}, {"present", true}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // An empty result means that the predicates hold, hence the negation. The function takes a
    // list, so each row's predicate is wrapped in an array of one.
    EXPECT_EQ(!check_predicates(message, json::array({c.predicate})).has_value(), c.holds);
  }
}

TEST(Scenario, CapturesAndTemplates) {
  Captures captures;
  // Returns nothing on success and the error text on failure, the reverse of fill_template below.
  // Each name is paired with a JSON pointer into the message: \"alias\" becomes \"Printer 1\",
  // \"call\" becomes \"c1\", and \"all\" the whole result object.
  ASSERT_FALSE(capture_values(
      {{"result", {{"printers", {{{"name", "Printer 1"}}}}}}, {"call_id", "c1"}},
      {{"alias", "/result/printers/0/name"}, {"call", "/call_id"}, {"all", "/result"}}, captures));
  EXPECT_EQ(capture_values(json::object(), {{"x", "/missing"}}, captures),
            "nothing to capture as \"x\" at \"/missing\"");

  const auto filled = fill_template({{"params", {{"printer", "${alias}"}, {"everything", "${all}"}}},
                                     {"why", "call ${call} on ${alias}, not $alias"}},
                                    captures);
  ASSERT_TRUE(filled.has_value()) << filled.error();
  EXPECT_EQ((*filled)["params"]["printer"], "Printer 1");
  // \"${all}\" is the entire text of its member, so the captured object takes its place as an
  // object and is not written out as a string.
  EXPECT_EQ((*filled)["params"]["everything"], json({{"printers", {{{"name", "Printer 1"}}}}}))
      << "a whole value keeps its type";
  // A name that was not captured makes the whole template fail; it is neither left in place nor
  // replaced by an empty text.
  EXPECT_FALSE(fill_template("${nobody}", captures).has_value());
}

TEST(Scenario, ProblemWordsPickAScenario) {
  struct Case {
    const char* text;
    std::optional<std::string_view> scenario;
  };
  // Letter case is ignored and only whole words count: \"printers\" is recognised but \"printing\"
  // is not. When words of two problems appear, as with \"printer\" and \"space\", the printer
  // scenario wins.
  const Case cases[] = {
      {"My PRINTER won't print", "stuck_printer"},
      {"both printers are stuck", "stuck_printer"},
      {"the wi-fi is slow", "weak_wifi"},
      {"WiFi drops all the time", "weak_wifi"},
      {"my disk is full", "full_disk_fixed"},
      {"no space left", "full_disk_fixed"},
      {"stop this please", "stop_during_action"},
      {"the printer is out of space", "stuck_printer"},  // printer first
      {"my spaceship will not start", std::nullopt},     // a word, not a part of one
      {"printing is slow", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scenario_for_words(c.text), c.scenario);
  }
}

TEST(Scenario, ReadsClientMessagesStrictly) {
  struct Case {
    const char* note;
    std::string text;
    bool good;
  };
  // The outer object counts as a level: with 127 brackets the text is 128 deep and refused, with
  // 126 it is 127 deep and taken. The accepted row also shows that an unknown member \"x\" is no
  // reason to refuse a user_message. The UTF-8 row is not a raw string because \\xff must become a
  // single byte.
  const Case cases[] = {
      {"a stop", R"({"type":"stop_turn","problem_id":"p1","seen_seq":4})", true},
      {"an approval", R"({"type":"call_approved","problem_id":"p1","call_id":"c1","auto":true})", true},
      {"an approval without auto", R"({"type":"call_approved","problem_id":"p1","call_id":"c1"})", false},
      {"seen_seq as a text", R"({"type":"stop_turn","problem_id":"p1","seen_seq":"4"})", false},
      {"a null member", R"({"type":"end_problem","problem_id":"p1","reason":"app_quit","x":null})", false},
      {"a server type", R"({"type":"hello_ok"})", false},
      {"an array", R"(["stop_turn","p1",4])", false},
      {"a duplicate member", R"({"type":"end_problem","problem_id":"p1","reason":"a","reason":"b"})", false},
      {"trailing text", R"({"type":"end_problem","problem_id":"p1","reason":"a"} x)", false},
      {"invalid UTF-8", "{\"type\":\"user_message\",\"problem_id\":\"p1\",\"text\":\"\xff\"}", false},
      {"128 levels",
       R"({"type":"user_message","problem_id":"p1","text":"a","x":)" + std::string(127, '[') +
           std::string(127, ']') + "}",
       false},
      {"127 levels",
       R"({"type":"user_message","problem_id":"p1","text":"a","x":)" + std::string(126, '[') +
           std::string(126, ']') + "}",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // Compares only taken or refused, not the reason, so a bad row should be wrong in one way
    // only, or it could pass for a reason its note does not name.
    EXPECT_EQ(read_client_message(c.text).has_value(), c.good);
  }
}

}  // namespace
}  // namespace mendly::devservice
