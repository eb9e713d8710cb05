// Function results through the privacy filter: names at the Wi-Fi and printer paths, the
// printer-list rule, model and app fields, results the run has cut to a preview, unlisted
// functions, error messages, and store failures that drop the result.
#include "mendly/app/core/redact/result_redaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mendly/app/core/redact/alias_seed.h"
#include "mendly/app/core/redact/alias_table.h"
#include "mendly/app/core/redact/text_redaction.h"
#include "tests/store_fixture.h"

namespace mendly::app::core::redact {
namespace {

using nlohmann::json;

// Runs function results through the privacy filter and checks both the JSON that comes out and the
// alias rows left in the store. The fixture's helpers rebuild the private names from these local
// names and the store on each call, so aliases seeded or made earlier are known to the next one.
// Rules tied to paths act first, then a walk replaces what is found in the strings. Tokens are
// numbered per kind, and a name keeps the token it has. The last test reads the path tables and
// their matching without a store.
const LocalNames kNames{.user_name = "ana", .profile_path = R"(C:\Users\ana)", .netbios_name = "ANA-LAPTOP"};

class ResultRedaction : public core::testing::StoreTest {
 protected:
  // The filter rewrites the JSON in place, so result is taken by value and the changed copy is
  // returned, leaving the caller's input as it was.
  json redact(std::string_view function, json result) {
    PrivateNames names = add_private_names(kNames, store());
    auto filtered = redact_function_result(names, function, result);
    EXPECT_TRUE(filtered.has_value()) << (filtered ? "" : filtered.error().text());
    return result;
  }

  // Gives back only success or the error, for tests that expect the filter to fail; the filtered
  // copy is dropped.
  FilterResult<void> try_redact(std::string_view function, json result) {
    PrivateNames names = add_private_names(kNames, store());
    return redact_function_result(names, function, result);
  }

  // Reads the first column of the first row as text. NULL, a missing row and a value that is not
  // text each get a marker of their own, so an expectation can tell them apart; a failed step also
  // reads as "<no row>".
  std::string column(std::string_view sql) {
    // Declared first so that it is destroyed last: the store stays locked until the statement made
    // on its connection is gone.
    auto held = store().lock();
    auto statement = held.connection().prepare(sql);
    EXPECT_TRUE(statement.has_value());
    auto step = statement->step();
    if (!step || *step != sqlite::StepResult::row) return "<no row>";
    if (statement->column_type(0) == sqlite::ColumnType::null) return "NULL";
    if (statement->column_type(0) == sqlite::ColumnType::integer)
      return std::to_string(*statement->column_int64(0));
    return statement->column_text(0).value_or("<not text>");
  }
};

TEST_F(ResultRedaction, WifiScanNamesBecomeTokensAndTheRestIsFiltered) {
  ASSERT_TRUE(add_wifi_aliases(store(), std::vector<std::string>{"Home"}).has_value());  // WIFI_1, in_text 0
  const json result = json::parse(R"({
    "networks": [
      {"network": "Casa Rossi", "signal": 31, "note": "seen from ANA-LAPTOP", "bssid": "00:1A:2B:3C:4D:5E"},
      {"network": "Home", "signal": 80, "note": "ana's router"},
      {"network": "", "signal": 5}
    ],
    "saved_in_range": ["Casa Rossi", "Home", 7]
  })");
  // Home already holds WIFI_1, so Casa Rossi gets WIFI_2, and both lists use the same token for
  // it. The empty name and the number 7 get no alias and stay as they are.
  EXPECT_EQ(redact("network.wifi_scan", result), json::parse(R"({
    "networks": [
      {"network": "WIFI_2", "signal": 31, "note": "seen from HOST_1", "bssid": "MAC_1"},
      {"network": "WIFI_1", "signal": 80, "note": "USER_1's router"},
      {"network": "", "signal": 5}
    ],
    "saved_in_range": ["WIFI_2", "WIFI_1", 7]
  })"));
  EXPECT_EQ(column("SELECT kind FROM aliases WHERE alias = 'WIFI_2'"), "wifi");
  EXPECT_EQ(column("SELECT in_text FROM aliases WHERE alias = 'WIFI_1'"), "NULL")
      << "named as a network, so looked for in free texts from now on";
  // The names are built again because the result above changed the alias row; Home is now replaced
  // in plain text, which its seeded in_text of 0 had ruled out.
  PrivateNames names = add_private_names(kNames, store());
  EXPECT_EQ(redact_text(names, "Home is slow"), FilterResult<std::string>("WIFI_1 is slow"));
}

TEST_F(ResultRedaction, PrinterListKeepsDisplayNames) {
  ASSERT_TRUE(add_wifi_aliases(store(), std::vector<std::string>{"Casa Rossi"}).has_value());  // WIFI_1
  // Besides two ordinary printers, the list holds an empty name, a numeric name, an element that
  // is no object and a display name that is no string.
  const json result = json::parse(R"({"printers": [
    {"name": "HP-4F-Queue", "display_name": "Office Jet", "model": "Office Jet 9000 in Casa Rossi"},
    {"name": "Lobby", "status": "Lobby is idle"},
    {"name": "", "display_name": "Front Desk"},
    {"name": 5, "display_name": "Casa Rossi"},
    "not an object",
    {"name": "Attic", "display_name": 3}
  ], "summary": "Office Jet and Lobby"})");
  // Name and display name of one printer share a token, even where the display name was the number
  // 3. "Office Jet 9000" stays readable in the model although Office Jet is now a printer name,
  // while the Wi-Fi name beside it is replaced. The summary comes out with tokens, so printers met
  // in the list are already known when the other strings are walked.
  EXPECT_EQ(redact("printer.list", result), json::parse(R"({"printers": [
    {"name": "PRINTER_1", "display_name": "PRINTER_1", "model": "Office Jet 9000 in WIFI_1"},
    {"name": "PRINTER_2", "status": "PRINTER_2 is idle"},
    {"name": "", "display_name": "Front Desk"},
    {"name": 5, "display_name": "Casa Rossi"},
    "not an object",
    {"name": "PRINTER_3", "display_name": "PRINTER_3"}
  ], "summary": "PRINTER_1 and PRINTER_2"})"))
      << "models are filtered without printer names; members the rule skipped are left alone";
  // The display name is kept in the store as the name to show for the token; where it was no
  // string, as for PRINTER_3, the column stays NULL.
  EXPECT_EQ(column("SELECT shown FROM aliases WHERE alias = 'PRINTER_1'"), "Office Jet");
  EXPECT_EQ(column("SELECT shown FROM aliases WHERE alias = 'PRINTER_3'"), "NULL");
  EXPECT_EQ(column("SELECT kind FROM aliases WHERE alias = 'PRINTER_1'"), "printer");
}

TEST_F(ResultRedaction, PathRulesPerFunction) {
  // These two seeds take WIFI_1 and PRINTER_1, the tokens that the cases below expect.
  ASSERT_TRUE(add_wifi_aliases(store(), std::vector<std::string>{"Casa Rossi"}).has_value());  // WIFI_1
  ASSERT_TRUE(
      add_printer_aliases(store(), std::vector<InstalledPrinter>{{"Lobby Jet", "Lobby Jet"}}).has_value());
  struct Case {
    const char* note;
    const char* function;
    const char* result;
    const char* want;
  };
  // The cases share one store, so their order counts: Attic takes PRINTER_2 in the second case and
  // would be known to later ones. Cellar must never get an alias. If the case with an object in
  // place of the array registered it, the later cases that expect it unchanged would fail.
  const Case kCases[] = {
      {"app ids and names keep network and printer names, not the user's", "apps.installed",
       R"({"apps": [{"app_id": "Casa Rossi", "name": "Lobby Jet for ana"}], "note": "Casa Rossi, Lobby Jet"})",
       R"({"apps": [{"app_id": "Casa Rossi", "name": "Lobby Jet for USER_1"}], "note": "WIFI_1, PRINTER_1"})"},
      {"a printer path names a new printer", "printer.queue",
       R"({"jobs": [{"printer": "Attic", "doc": "Attic.pdf"}, {"printer": "Lobby Jet"}]})",
       R"({"jobs": [{"printer": "PRINTER_2", "doc": "PRINTER_2.pdf"}, {"printer": "PRINTER_1"}]})"},
      {"a rule meeting an object where it expects an array changes nothing", "printer.queue",
       R"({"jobs": {"printer": "Cellar"}})", R"({"jobs": {"printer": "Cellar"}})"},
      {"a missing member changes nothing", "network.wifi_details", R"({"ssid": "Garage"})",
       R"({"ssid": "Garage"})"},
      {"a number at a name path is left alone", "network.wifi_details", R"({"network": 12})",
       R"({"network": 12})"},
      {"an unlisted function: every string with both lists", "system.something",
       R"({"a": ["Casa Rossi", {"b": "Lobby Jet"}], "network": "Cellar"})",
       R"({"a": ["WIFI_1", {"b": "PRINTER_1"}], "network": "Cellar"})"},
      {"a preview is one string, with both lists, and no path finds anything in it", "network.wifi_scan",
       R"({"preview": "{\"networks\":[{\"network\":\"Casa Rossi\",\"note\":\"Lobby Jet\"},{\"network\":\"Cellar\"", "truncated": true})",
       R"({"preview": "{\"networks\":[{\"network\":\"WIFI_1\",\"note\":\"PRINTER_1\"},{\"network\":\"Cellar\"", "truncated": true})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(redact(c.function, json::parse(c.result)), json::parse(c.want));
  }
}

TEST_F(ResultRedaction, NewAliasesAreNumberedInWalkOrder) {
  // The members are written out of order on purpose. This JSON type keeps its keys sorted, so "a"
  // is walked before "b" and "c" before "z", however the text is laid out.
  const json result = json::parse(R"({
    "saved_in_range": ["Zeta"],
    "b": "MAC 00:00:00:00:00:0b",
    "a": ["MAC 00:00:00:00:00:0a", {"z": "00:00:00:00:00:0d", "c": "00:00:00:00:00:0c"}],
    "networks": [{"network": "Alpha"}]
  })");
  // The networks path stands before saved_in_range in the table, so Alpha is WIFI_1 and Zeta
  // WIFI_2. The walk then meets 0a in "a", next "c" with 0c, "z" with 0d and last "b" with 0b,
  // which gives MAC_1 to MAC_4.
  EXPECT_EQ(redact("network.wifi_scan", result), json::parse(R"({
    "saved_in_range": ["WIFI_2"],
    "b": "MAC MAC_4",
    "a": ["MAC MAC_1", {"z": "MAC_3", "c": "MAC_2"}],
    "networks": [{"network": "WIFI_1"}]
  })"))
      << "the paths first, in table order; then members in key order, elements in order";
}

TEST_F(ResultRedaction, StoreFailuresEndTheCall) {
  struct Case {
    const char* note;
    // The alias kind whose insertion is refused; it picks the stage of the filter at which the
    // store fails.
    const char* refused_kind;
    const char* function;
    const char* result;
  };
  const Case kCases[] = {
      {"at a Wi-Fi path", "wifi", "network.wifi_details", R"({"network": "Casa Rossi"})"},
      {"at a printer path", "printer", "printer.readd", R"({"name": "Lobby"})"},
      {"in the printer-list rule", "printer", "printer.list", R"({"printers": [{"name": "Lobby"}]})"},
      {"in the walk", "host", "system.something", R"({"deep": [{"note": "on ANA-LAPTOP"}]})"},
      {"in the walk, a MAC address", "mac", "system.something", R"({"mac": "00:1a:2b:3c:4d:5e"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    // Refuses new rows of one kind only. Reading still works, so the call gets as far as the first
    // new name of that kind and fails there.
    const std::string trigger =
        std::string("CREATE TRIGGER refuse BEFORE INSERT ON aliases WHEN NEW.kind = '") + c.refused_kind +
        "' BEGIN SELECT RAISE(ABORT, 'refused'); END;";
    raw(trigger.c_str());
    auto failed = try_redact(c.function, json::parse(c.result));
    ASSERT_FALSE(failed.has_value());
    // The text raised by the trigger comes through, which proves that the call failed at this
    // insert and not for some other reason.
    EXPECT_EQ(failed.error().text(), "database error: refused");
    // The next case creates a trigger of the same name, so this one has to go first.
    raw("DROP TRIGGER refuse");
  }
  // A blob stands in the shown column where text is expected. The result passed in is an empty
  // object with nothing to replace, so the failure can only come from loading the names.
  raw("INSERT INTO aliases (kind, value, alias, created_at, shown) VALUES ('printer', 'P', 'PRINTER_9', 1, "
      "x'00')");
  EXPECT_FALSE(try_redact("system.something", json::object()).has_value()) << "reading the name lists";
}

TEST_F(ResultRedaction, ErrorMessages) {
  PrivateNames names = add_private_names(kNames, store());
  // The error code stays as it is; only the message is filtered, including the user name inside
  // the path.
  EXPECT_EQ(redact_outcome_message(
                names, common::error_outcome("script_failed", "ana cannot write to C:\\Users\\ana\\x")),
            common::error_outcome("script_failed", "USER_1 cannot write to C:\\Users\\USER_1\\x"));
  // The user name stays in a successful outcome, since this function leaves result data alone;
  // that goes through redact_function_result.
  const common::FunctionOutcome ok = common::ok_outcome(json{{"user", "ana"}}, 4);
  EXPECT_EQ(redact_outcome_message(names, ok), ok) << "only error messages";
  EXPECT_EQ(redact_outcome_message(names, common::DeniedOutcome{}),
            common::FunctionOutcome(common::DeniedOutcome{}));

  // Without the table the message cannot be filtered, so it is replaced whole by "error" rather
  // than passed on with the user name in it. The names object is the one used above, which shows
  // that a later call still depends on the store.
  raw("DROP TABLE aliases");
  EXPECT_EQ(redact_outcome_message(names, common::error_outcome("script_failed", "ana cannot write")),
            common::error_outcome("script_failed", "error"));
}

TEST(ResultPaths, TablesPerFunction) {
  // "*" stands for the elements of an array. The order of the entries matters, as new aliases are
  // numbered in it.
  EXPECT_EQ(result_paths(WIFI_NAME_PATHS, "network.wifi_scan"),
            (std::vector<PathSegments>{{"networks", "*", "network"}, {"saved_in_range", "*"}}));
  EXPECT_EQ(result_paths(MODEL_PATHS, "scanner.status"),
            (std::vector<PathSegments>{{"all_in_ones", "*", "model"}, {"usb", "*", "model"}}));
  EXPECT_EQ(result_paths(PRINTER_NAME_PATHS, "printer.set_address"),
            (std::vector<PathSegments>{{"printer"}}));
  EXPECT_TRUE(result_paths(APP_PATHS, "network.wifi_scan").empty());
  EXPECT_TRUE(result_paths(APP_PATHS, "apps.installed ").empty()) << "ids compare byte for byte";
  // Empty segments are dropped, so leading or doubled slashes do not change a path.
  EXPECT_EQ(path_segments("//a/*/b"), (PathSegments{"a", "*", "b"}));

  const ResultPathRules rules{
      .model_paths = {{"printers", "*", "model"}}, .app_paths = {}, .aliased_paths = {{"x"}, {}}};
  // Goes one level down: an entry that starts with the given key is kept without that first
  // segment, and the others are dropped. Here {"x"} does not match "printers", and the empty entry
  // has no segment left to match.
  const ResultPathRules below = match_result_paths(rules, "printers");
  EXPECT_EQ(below.model_paths, (std::vector<PathSegments>{{"*", "model"}}));
  EXPECT_TRUE(below.aliased_paths.empty()) << "an exhausted entry never follows further";
  EXPECT_EQ(match_result_paths(below, "*").model_paths, (std::vector<PathSegments>{{"model"}}))
      << "\"*\" follows an array element, and an object member whose key is \"*\" as well";
}

}  // namespace
}  // namespace mendly::app::core::redact
