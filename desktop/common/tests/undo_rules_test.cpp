/*
 * Checks how a saved change is turned into the call that undoes it, and when that is refused.
 * prepare_undo_call receives saved data that may hold alias tokens and resolves them through a
 * callback; prepare_undo receives the parameters to run with beside the saved data, works on real
 * names and takes no resolver. A refusal returns one fixed error while its reason goes to the log,
 * so the tests read both the result and the captured records. Tests that loop over refusals clear
 * the log before each case. A last test covers the JSON comparison helpers.
 */
#include "mendly/common/undo_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mendly/base/log.h"
#include "runtime_catalog.h"

namespace mendly::common {
namespace {

using base::log::CaptureSink;
using base::log::Level;
using testing_support::error_code;
using testing_support::error_message;
using testing_support::make_catalog;
using testing_support::make_function;

// The text is the same for the different causes of a refusal, so it cannot tell two cases apart;
// the tests turn to logged_reason() for that.
constexpr const char* kRefusal = "Mendly can't undo this change, so nothing was changed.";

// wifi.forget(ssid): its undo reads the saved result's `profile` (a Wi-Fi name that may be
// saved as an alias token) and `count`.
CatalogFunction wifi_forget() {
  auto f =
      make_function("wifi.forget", FunctionKind::action,
                    nlohmann::json{{"type", "object"}, {"properties", {{"ssid", {{"type", "string"}}}}}});
  // Ties the parameter to the wifi kind of alias. A token of another kind, such as PRINTER_1, is
  // not accepted in a member declared this way.
  f.aliases = {{"ssid", "wifi"}};
  Undo undo;
  undo.strategy = UndoStrategy::inverse;
  undo.note = "Re-adds the network.";
  // Describes the members of the saved `result`, not the whole saved object. `profile` must be
  // there and `count` may be left out; members not named here are dropped before the undo sees
  // them.
  undo.data =
      nlohmann::json{{"type", "object"},
                     {"properties", {{"profile", {{"type", "string"}}}, {"count", {{"type", "integer"}}}}},
                     {"required", {"profile"}}};
  undo.aliases = {{"profile", "wifi"}};
  f.undo = undo;
  return f;
}

// Serves two test suites, UndoCall and HelperUndo, through aliases of the same type. GoogleTest
// builds a new one for each test, so the schema cache, the captured log and the list of asked
// tokens start out fresh.
struct Fixture : ::testing::Test {
  Catalog catalog = make_catalog({wifi_forget()});
  SchemaCache cache;
  CaptureSink log;
  std::vector<std::string> asked;
  // Gives the three kinds of answer a lookup can have: a name for WIFI_3, an error for WIFI_8, and
  // an empty optional, meaning that nothing has this alias, for other tokens. Each token is
  // recorded first, so a test can prove which ones were looked up. The lambda captures the fixture
  // and is valid only as long as it.
  AliasResolver resolver = [this](PrivateParamKind, std::string_view token) -> AliasAnswer {
    asked.emplace_back(token);
    if (token == "WIFI_3") return std::optional<std::string>("Home Net");
    if (token == "WIFI_8") return std::unexpected(std::string("the store is locked"));
    return std::optional<std::string>();
  };

  // The one reason logged for a refusal, or "" when none was.
  std::string logged_reason() const {
    std::string reason;
    // Later matches overwrite earlier ones, so with several refusals in the log the last is
    // returned. Records of another level or target are passed over.
    for (const auto& record : log.records()) {
      if (record.level == Level::warn && record.target == "mendly_common::runtime" &&
          record.message.starts_with("an undo was refused: ")) {
        reason = record.message.substr(std::string_view("an undo was refused: ").size());
      }
    }
    return reason;
  }
};

using UndoCall = Fixture;

TEST_F(UndoCall, ResolvesDeclaredTokensAndKeepsOnlyWhatTheUndoReads) {
  // `secret` is not in the undo's schema and must disappear, `count` passes unchanged, and the
  // token in `profile` becomes "Home Net". The parameter already holds a real name, so it needs no
  // lookup.
  const nlohmann::json saved{{"params", {{"ssid", "Home Net"}}},
                             {"result", {{"profile", "WIFI_3"}, {"count", 2}, {"secret", "kept out"}}}};
  auto prepared = prepare_undo_call(catalog, Platform::windows, cache, "wifi.forget", saved, resolver);
  ASSERT_TRUE(prepared.has_value()) << error_message(prepared.error()) << " / " << logged_reason();
  EXPECT_EQ(prepared->saved, (nlohmann::json{{"params", {{"ssid", "Home Net"}}},
                                             {"result", {{"profile", "Home Net"}, {"count", 2}}}}));
  EXPECT_EQ(prepared->params, (nlohmann::json{{"ssid", "Home Net"}}));
  // The result points at the entry in the caller's catalog and not at a copy, so the catalog must
  // outlive it.
  EXPECT_EQ(prepared->function, &catalog.functions[0]);
  EXPECT_EQ(asked, std::vector<std::string>{"WIFI_3"});
}

TEST_F(UndoCall, NoUndoIsNotARefusalAndLogsNothing) {
  // A check function has no undo even when one is declared for it: the kind decides before the
  // declaration does.
  auto check = make_function("disk.check", FunctionKind::check);
  check.undo = wifi_forget().undo;
  auto bare = make_function("bare");
  auto none = wifi_forget();
  none.id = "none";
  none.undo->strategy = UndoStrategy::none;
  const auto local = make_catalog({check, bare, none});
  for (const char* id : {"disk.check", "bare", "none"}) {
    SCOPED_TRACE(id);
    auto prepared =
        prepare_undo_call(local, Platform::windows, cache, id, nlohmann::json::object(), resolver);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(error_code(prepared.error()), "no_undo");
    EXPECT_EQ(error_message(prepared.error()), "This change cannot be undone.");
  }
  // Having no undo is an ordinary answer and leaves no trace in the log. The unknown id is tried
  // only after this check, which therefore says nothing about it.
  EXPECT_TRUE(log.records().empty());
  auto gone = prepare_undo_call(local, Platform::windows, cache, "gone", nlohmann::json::object(), resolver);
  EXPECT_EQ(error_code(gone.error()), "unknown_function");
}

TEST_F(UndoCall, RefusalsShowOneErrorAndLogTheirReason) {
  struct Case {
    const char* note;
    nlohmann::json saved;
    const char* reason;  // prefix of the logged reason
  };
  // Most reasons begin with the path of the member at fault. PRINTER_1 fails by its kind, while
  // WIFI_4 has the right kind but the resolver finds no name for it. WIFI_1 in `x` does no harm,
  // because the undo does not read that member. The empty `ssid` breaks the rule of 1 to 32 bytes.
  const Case cases[] = {
      {"no params", nlohmann::json::object(), "What was saved for this undo has no parameters."},
      {"params an array",
       {{"params", nlohmann::json::array()}},
       "What was saved for this undo has no parameters."},
      {"result a string",
       {{"params", {{"ssid", "a"}}}, {"result", "x"}},
       "What was saved for this undo is not a change's result."},
      {"result missing while the schema requires a member", {{"params", {{"ssid", "a"}}}}, "/result "},
      {"result member of the wrong type",
       {{"params", {{"ssid", "a"}}}, {"result", {{"profile", "a"}, {"count", "2"}}}},
       "/result/count "},
      {"printer token in a wifi member",
       {{"params", {{"ssid", "a"}}}, {"result", {{"profile", "PRINTER_1"}}}},
       "/result/profile is PRINTER_1, an alias that does not name what it takes"},
      {"token in a member the undo does not read never reaches it",
       {{"params", {{"ssid", "a"}}}, {"result", {{"profile", "a"}, {"count", 1}, {"x", "WIFI_1"}}}},
       ""},  // passes
      {"token that names nothing",
       {{"params", {{"ssid", "a"}}}, {"result", {{"profile", "WIFI_4"}}}},
       "/result/profile is WIFI_4, which names nothing this computer knows"},
      {"a resolved name that breaks the rules",
       {{"params", {{"ssid", ""}}}, {"result", {{"profile", "a"}}}},
       "/ssid is not 1 to 32 bytes long, as a Wi-Fi network's name is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // Without this, the reason of an earlier case would still be found when the current one logs
    // nothing.
    log.clear();
    auto prepared = prepare_undo_call(catalog, Platform::windows, cache, "wifi.forget", c.saved, resolver);
    if (std::string_view(c.reason).empty()) {
      EXPECT_TRUE(prepared.has_value());
      continue;
    }
    // Must be fatal, since error() may not be read from a result that holds a value.
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(error_code(prepared.error()), "bad_undo_data");
    EXPECT_EQ(error_message(prepared.error()), kRefusal);
    EXPECT_THAT(logged_reason(), ::testing::StartsWith(c.reason));
  }
}

TEST_F(UndoCall, FailingResolverIsNotHiddenAsARefusal) {
  // WIFI_8 makes the lookup itself fail, which is different from a token that names nothing. The
  // resolver's own text reaches the caller under a separate code instead of the fixed refusal.
  const nlohmann::json saved{{"params", {{"ssid", "a"}}}, {"result", {{"profile", "WIFI_8"}}}};
  auto prepared = prepare_undo_call(catalog, Platform::windows, cache, "wifi.forget", saved, resolver);
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(error_code(prepared.error()), "alias_lookup_failed");
  EXPECT_EQ(error_message(prepared.error()), "the store is locked");
}

TEST_F(UndoCall, TokenInsideAnArrayMemberIsRefused) {
  auto f = wifi_forget();
  // The list has no alias kind declared, so a token inside it cannot be resolved. WIFI_3 would
  // have a name if it were asked for; it is refused because of where it stands.
  f.undo->data = nlohmann::json{{"type", "object"}, {"properties", {{"list", {{"type", "array"}}}}}};
  const auto local = make_catalog({f});
  // The inner braces make an array with one element, which is why the logged path ends in /0.
  const nlohmann::json saved{{"params", {{"ssid", "a"}}}, {"result", {{"list", {"WIFI_3"}}}}};
  auto prepared = prepare_undo_call(local, Platform::windows, cache, "wifi.forget", saved, resolver);
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(logged_reason(), "/result/list/0 is WIFI_3, an alias that does not name what it takes");
}

TEST_F(UndoCall, UndoWithoutDataIsRefused) {
  auto f = wifi_forget();
  // The saved object below is empty as well, yet the logged reason is the missing schema and not
  // the missing parameters, so the schema is looked at first.
  f.undo->data.reset();
  const auto local = make_catalog({f});
  auto prepared =
      prepare_undo_call(local, Platform::windows, cache, "wifi.forget", nlohmann::json::object(), resolver);
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(error_code(prepared.error()), "bad_undo_data");
  EXPECT_EQ(logged_reason(),
            "This catalog doesn't say what this change's undo reads, so it can't be undone.");
}

using HelperUndo = Fixture;

TEST_F(HelperUndo, ParametersMustEqualTheSavedOnesByValueAndClass) {
  const nlohmann::json result{{"profile", "Home Net"}};
  struct Case {
    const char* note;
    nlohmann::json params;
    nlohmann::json saved;
    bool passes;
  };
  // The order of members does not matter, but their set and the class of each number do: 1.0 does
  // not match a saved 1. Saved data without usable parameters gets the same reason as a mismatch
  // here, unlike in prepare_undo_call.
  const Case cases[] = {
      {"same members in another order",
       {{"ssid", "a"}, {"n", 1}},
       {{"params", {{"n", 1}, {"ssid", "a"}}}, {"result", result}},
       true},
      {"one member more",
       {{"ssid", "a"}, {"n", 1}},
       {{"params", {{"ssid", "a"}}}, {"result", result}},
       false},
      {"1.0 where 1 was saved",
       {{"ssid", "a"}, {"n", 1.0}},
       {{"params", {{"ssid", "a"}, {"n", 1}}}, {"result", result}},
       false},
      {"saved change without params", {{"ssid", "a"}}, nlohmann::json::object(), false},
      {"saved params an array", {{"ssid", "a"}}, {{"params", nlohmann::json::array()}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    log.clear();
    auto prepared = prepare_undo(catalog, Platform::windows, cache, "wifi.forget", c.params, c.saved);
    EXPECT_EQ(prepared.has_value(), c.passes);
    // The second condition keeps error() from being read when a case passes against expectation;
    // the check above has already reported that.
    if (!c.passes && !prepared.has_value()) {
      EXPECT_EQ(error_code(prepared.error()), "bad_undo_data");
      EXPECT_EQ(logged_reason(),
                "An undo runs with the parameters of the change it undoes, and these are others.");
    }
  }
}

TEST_F(HelperUndo, RealNamesMustPassTheirRulesAndTheDataSchemaSeesPlaceholders) {
  auto f = wifi_forget();
  // Only the placeholder satisfies this pattern: a real name reaching the schema would fail.
  f.undo->data = nlohmann::json{{"type", "object"},
                                {"properties", {{"profile", {{"type", "string"}, {"pattern", "^WIFI_1$"}}}}}};
  const auto local = make_catalog({f});
  const nlohmann::json params{{"ssid", "a"}};
  // The schema is shown WIFI_1 in place of "Home Net" and is satisfied, while the returned data
  // keeps the real name.
  auto ok = prepare_undo(local, Platform::windows, cache, "wifi.forget", params,
                         {{"params", params}, {"result", {{"profile", "Home Net"}}}});
  ASSERT_TRUE(ok.has_value()) << logged_reason();
  EXPECT_EQ(ok->saved.at("result"), (nlohmann::json{{"profile", "Home Net"}}));

  // 33 bytes is one more than a Wi-Fi name may have. The placeholder would still fit the schema,
  // so the refusal has to come from the rule on the real name.
  auto too_long = prepare_undo(local, Platform::windows, cache, "wifi.forget", params,
                               {{"params", params}, {"result", {{"profile", std::string(33, 'x')}}}});
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(logged_reason(), "/result/profile is not 1 to 32 bytes long, as a Wi-Fi network's name is");
}

TEST_F(HelperUndo, NullOrMissingResultGivesAnEmptyObjectWhenAllowed) {
  auto f = wifi_forget();
  f.undo->data = nlohmann::json{{"type", "object"}};  // no `properties`: the undo reads nothing
  const auto local = make_catalog({f});
  const nlohmann::json params{{"ssid", "a"}};
  // The result is missing, null, or holds a member the schema does not declare. Each ends as an
  // empty object, which is valid here because the schema requires no member.
  for (const nlohmann::json& saved :
       {nlohmann::json{{"params", params}}, nlohmann::json{{"params", params}, {"result", nullptr}},
        nlohmann::json{{"params", params}, {"result", {{"profile", "x"}}}}}) {
    auto prepared = prepare_undo(local, Platform::windows, cache, "wifi.forget", params, saved);
    ASSERT_TRUE(prepared.has_value()) << saved.dump();
    EXPECT_EQ(prepared->saved.at("result"), nlohmann::json::object());
  }
}

TEST(JsonEquality, KeepsNumberClassesApart) {
  // Signed and unsigned integers of equal value match, but an integer never matches a float here.
  // nlohmann's own == would call 1 and 1.0 equal, so it cannot stand in for this helper.
  EXPECT_TRUE(json_value_eq(nlohmann::json(1), nlohmann::json(1u)));
  EXPECT_FALSE(json_value_eq(nlohmann::json(1), nlohmann::json(1.0)));
  EXPECT_TRUE(json_map_eq(nlohmann::json{{"a", 1}, {"b", {1, 2}}}, nlohmann::json{{"b", {1, 2}}, {"a", 1}}));
  // A member that is present with null still counts as a member. The line below shows that two
  // equal arrays are no match either, because the function compares objects only.
  EXPECT_FALSE(json_map_eq(nlohmann::json{{"a", 1}}, nlohmann::json{{"a", 1}, {"b", nullptr}}));
  EXPECT_FALSE(json_map_eq(nlohmann::json::array(), nlohmann::json::array()));
}

}  // namespace
}  // namespace mendly::common
