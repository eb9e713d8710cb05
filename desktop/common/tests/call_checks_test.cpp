/*
 * Tests the checks between a requested call and its run: finding the function for a platform,
 * validating parameters against the catalog's schema, swapping alias tokens such as "WIFI_7" for
 * private values, and caching compiled schemas. The prepare_call tests build a small catalog, pass
 * a request and a resolver, and compare the refusal's code and message or the resolved parameters.
 * RecordingResolver notes what it was asked, which lets a test prove that no lookup took place.
 * The compile count of SchemaCache shows whether a schema was reused.
 */
#include "mendly/common/call_checks.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "runtime_catalog.h"

namespace mendly::common {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::error_code;
using testing_support::error_message;
using testing_support::make_catalog;
using testing_support::make_function;

// A Wi-Fi action whose schema accepts only the token form, so a real name reaching the schema
// would fail: the schema must see "WIFI_7" first and the placeholder "WIFI_1" after resolving.
CatalogFunction wifi_join() {
  // Only "count" is required, so a case can leave it out to get an error about the whole object,
  // while "ssid" may be absent.
  auto f = make_function("wifi.join", FunctionKind::action,
                         nlohmann::json{{"type", "object"},
                                        {"properties",
                                         {{"ssid", {{"type", "string"}, {"pattern", "^WIFI_[0-9]+$"}}},
                                          {"count", {{"type", "integer"}}}}},
                                        {"required", {"count"}}});
  // Declares "ssid" as a private name of the wifi kind; a token in a parameter with no such entry
  // is refused.
  f.aliases = {{"ssid", "wifi"}};
  return f;
}

CallRequest call_of(std::string function, nlohmann::json params) {
  return CallRequest{
      .call_id = "c1", .function = std::move(function), .problem_id = "p1", .params = std::move(params)};
}

// Knows one token, "WIFI_7", and answers any other with an empty optional, meaning that nothing
// stands behind it. Each question is recorded in order, also those without an answer.
struct RecordingResolver {
  std::vector<std::pair<PrivateParamKind, std::string>> asked;
  AliasResolver resolver() {
    // The lambda holds this, so the RecordingResolver must stay alive and in place while the
    // AliasResolver made from it is in use.
    return [this](PrivateParamKind kind, std::string_view token) -> AliasAnswer {
      asked.emplace_back(kind, std::string(token));
      if (token == "WIFI_7") return std::optional<std::string>("Home Net");
      return std::optional<std::string>();
    };
  }
};

// Two functions share the id "dup": the UI one stands first and decides, so the action behind it
// is not reached. "ui.mac" is both a UI function and meant for another platform, and it gets the
// platform's answer, which shows that this test runs first.
TEST(FindRunnableFunction, FirstIdDecidesAndPlatformComesBeforeKind) {
  auto ui_here = make_function("dup", FunctionKind::ui);
  auto action = make_function("dup", FunctionKind::action);
  auto ui_elsewhere = make_function("ui.mac", FunctionKind::ui);
  ui_elsewhere.platforms = {Platform::macos};
  auto nowhere = make_function("none");
  // An empty platform list means the function runs nowhere, not everywhere.
  nowhere.platforms = {};
  const auto catalog = make_catalog({ui_here, action, ui_elsewhere, nowhere});
  struct Case {
    const char* id;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"dup", "ui_function", "UI functions are shown by the app, not run."},
      {"ui.mac", "wrong_platform", "This function does not run on this platform."},
      {"none", "wrong_platform", "This function does not run on this platform."},
      {"missing", "unknown_function", "missing is not in the catalog."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto found = find_runnable_function(catalog.functions, Platform::windows, c.id);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(error_code(found.error()), c.code);
    EXPECT_EQ(error_message(found.error()), c.message);
  }
}

TEST(PrepareCall, ResolvesADeclaredTokenAndValidatesWithPlaceholders) {
  const auto catalog = make_catalog({wifi_join()});
  SchemaCache cache;
  RecordingResolver resolver;
  const auto call = call_of("wifi.join", {{"ssid", "WIFI_7"}, {"count", 2}});
  auto prepared = prepare_call(catalog, Platform::windows, cache, call, resolver.resolver());
  ASSERT_TRUE(prepared.has_value()) << error_message(prepared.error());
  EXPECT_EQ(prepared->call.params, (nlohmann::json{{"ssid", "Home Net"}, {"count", 2}}));
  EXPECT_EQ(prepared->call.call_id, "c1");
  EXPECT_EQ(prepared->call.problem_id, "p1");
  // The prepared call points at the catalog's own function and not at a copy, so it is good only
  // while the catalog lives.
  EXPECT_EQ(prepared->function, &catalog.functions[0]);
  EXPECT_EQ(call.params.at("ssid"), "WIFI_7");  // the request itself is untouched
  // Two validations take place, but the token is looked up once.
  ASSERT_EQ(resolver.asked.size(), 1u);
  EXPECT_EQ(resolver.asked[0], std::make_pair(PrivateParamKind::wifi, std::string("WIFI_7")));
}

// The message shows which check answered, so the cases together fix the order: alias kinds, the
// schema, the place of each token, and last the lookup.
TEST(PrepareCall, RefusalsInTheirOrder) {
  // Both the alias kind and the schema are unusable here. Had the schema come first, the message
  // would begin with "bad schema in the catalog".
  auto odd_kind =
      make_function("odd", FunctionKind::action, nlohmann::json{{"type", "object"}, {"$ref", "#/nowhere"}});
  odd_kind.aliases = {{"x", "mac"}};
  auto bad_schema = make_function("bad.schema", FunctionKind::action, nlohmann::json{{"$ref", "#/nowhere"}});
  auto plain = make_function("plain", FunctionKind::action, nlohmann::json{{"type", "object"}});
  const auto catalog = make_catalog({wifi_join(), odd_kind, bad_schema, plain});
  struct Case {
    const char* note;
    CallRequest call;
    const char* code;
    const char* message;  // exact, or a prefix when `prefix_only`
    bool prefix_only = false;
  };
  // A message begins with the location of the fault in the parameters: "/list/0" is the first
  // element of "list". A fault of the whole object has an empty location, so its message starts
  // with the space that follows it.
  const Case cases[] = {
      {"unknown alias kind, before the schema is consulted", call_of("odd", {{"x", 1}}), "bad_params",
       "/x holds a kind of name (mac) this version of Mendly does not know"},
      {"schema that does not compile", call_of("bad.schema", nlohmann::json::object()), "bad_params",
       "bad schema in the catalog: ", true},
      {"printer token in a wifi parameter, which the schema refuses first",
       call_of("wifi.join", {{"ssid", "PRINTER_2"}, {"count", 1}}), "bad_params", "/ssid ", true},
      {"missing required argument: empty location", call_of("wifi.join", {{"ssid", "WIFI_7"}}), "bad_params",
       " ", true},
      {"token in an undeclared argument", call_of("plain", {{"name", "WIFI_1"}}), "bad_params",
       "/name is WIFI_1, an alias that does not name what it takes"},
      {"token inside an array", call_of("plain", {{"list", {"PRINTER_1"}}}), "bad_params",
       "/list/0 is PRINTER_1, an alias that does not name what it takes"},
      {"token nothing stands behind", call_of("wifi.join", {{"ssid", "WIFI_9"}, {"count", 1}}), "bad_params",
       "/ssid is WIFI_9, which names nothing this computer knows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // A new cache and resolver for each case keep one case's compiled schema and questions out of
    // the next.
    SchemaCache cache;
    RecordingResolver resolver;
    auto prepared = prepare_call(catalog, Platform::windows, cache, c.call, resolver.resolver());
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(error_code(prepared.error()), c.code);
    if (c.prefix_only) {
      // The text after the prefix is the validator's own wording, which the test leaves open.
      EXPECT_THAT(error_message(prepared.error()), StartsWith(c.message));
    } else {
      EXPECT_EQ(error_message(prepared.error()), c.message);
    }
  }
}

TEST(PrepareCall, PrinterTokenInAWifiParameterIsNeverLookedUp) {
  auto f = wifi_join();
  f.params = nlohmann::json{{"type", "object"}};  // the schema lets it through: the alias check refuses
  const auto catalog = make_catalog({f});
  SchemaCache cache;
  RecordingResolver resolver;
  auto prepared = prepare_call(catalog, Platform::windows, cache,
                               call_of("wifi.join", {{"ssid", "PRINTER_2"}}), resolver.resolver());
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(error_message(prepared.error()), "/ssid is PRINTER_2, an alias that does not name what it takes");
  // That the kinds disagree can be seen from the token alone, so it must be refused before the
  // resolver is asked.
  EXPECT_TRUE(resolver.asked.empty());
}

// Declaring an alias does not make the parameter required: {} and {"ssid": null} come through
// unchanged.
TEST(PrepareCall, AbsentOrNullDeclaredParameterIsLeftAlone) {
  auto f = wifi_join();
  // The looser schema is needed because the one from wifi_join requires "count" and takes only
  // strings for "ssid", so it would refuse both inputs.
  f.params = nlohmann::json{{"type", "object"}};
  const auto catalog = make_catalog({f});
  for (const nlohmann::json& params : {nlohmann::json::object(), nlohmann::json{{"ssid", nullptr}}}) {
    SchemaCache cache;
    RecordingResolver resolver;
    auto prepared =
        prepare_call(catalog, Platform::windows, cache, call_of("wifi.join", params), resolver.resolver());
    ASSERT_TRUE(prepared.has_value()) << params.dump();
    EXPECT_EQ(prepared->call.params, params);
    EXPECT_TRUE(resolver.asked.empty());
  }
}

// The length rule applies to what the resolver returns, not to the token: "WIFI_7" is short, but
// the name behind it has 40 bytes, over the limit of 32. The message names the parameter and
// leaves out the value.
TEST(PrepareCall, ResolvedNameMustPassTheNameRules) {
  auto f = wifi_join();
  const auto catalog = make_catalog({f});
  SchemaCache cache;
  const AliasResolver long_name = [](PrivateParamKind, std::string_view) -> AliasAnswer {
    return std::optional<std::string>(std::string(40, 'n'));
  };
  auto prepared = prepare_call(catalog, Platform::windows, cache,
                               call_of("wifi.join", {{"ssid", "WIFI_7"}, {"count", 1}}), long_name);
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(error_message(prepared.error()), "/ssid is not 1 to 32 bytes long, as a Wi-Fi network's name is");
}

// check_params is given no resolver, so "WIFI_5" is taken as a network's literal name and not
// looked up. The other members are still held to the schema, as the text in "count" shows.
TEST(CheckParams, HelperTakesATokenShapedValueAsAName) {
  const auto f = wifi_join();
  SchemaCache cache;
  EXPECT_TRUE(
      check_params("1.0.0", Platform::windows, f, cache, {{"ssid", "WIFI_5"}, {"count", 1}}).has_value());
  auto refused = check_params("1.0.0", Platform::windows, f, cache, {{"ssid", "WIFI_5"}, {"count", "x"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(error_message(refused.error()), StartsWith("/count "));
}

// The schema sees the placeholder in the second validation even after earlier calls passed: a
// schema that refuses "WIFI_1" where it took "WIFI_7", on its own or only beside another member.
TEST(PrepareCall, PlaceholderIsValidatedOnEveryCall) {
  // Takes "WIFI_7" but not "WIFI_1", so the first validation passes and the one with the
  // placeholder fails.
  const nlohmann::json refuses_placeholder{
      {"type", "object"},
      {"properties", {{"ssid", {{"not", {{"const", "WIFI_1"}}}}}, {"count", nlohmann::json::object()}}}};
  // The placeholder is refused only beside a "count" of 0. A verdict on "ssid" remembered from the
  // calls with 1 and 2 would miss that.
  const nlohmann::json refuses_beside_zero{
      {"properties", {{"ssid", {{"type", "string"}}}, {"count", nlohmann::json::object()}}},
      {"if", {{"properties", {{"count", {{"const", 0}}}}}, {"required", {"count"}}}},
      {"then", {{"properties", {{"ssid", {{"not", {{"const", "WIFI_1"}}}}}}}}}};
  struct Case {
    const char* note;
    nlohmann::json schema;
    // -1 means that every call is refused; the loop below never sends that count.
    int refused_count;  // the count of the call that must be refused; the others pass
  };
  const Case cases[] = {
      {"the member's own subschema refuses the placeholder", refuses_placeholder, -1},
      {"another member decides whether the placeholder passes", refuses_beside_zero, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    auto f = make_function("wifi.join", FunctionKind::action, c.schema);
    f.aliases = {{"ssid", "wifi"}};
    const auto catalog = make_catalog({f});
    SchemaCache cache;
    RecordingResolver resolver;
    // 1 and 2 come first so that there is an earlier success that could be reused by mistake, and
    // 0 comes twice to show that the refusal repeats.
    for (const int count : {1, 2, 0, 0}) {
      auto prepared =
          prepare_call(catalog, Platform::windows, cache,
                       call_of("wifi.join", {{"ssid", "WIFI_7"}, {"count", count}}), resolver.resolver());
      if (c.refused_count == -1 || count == c.refused_count) {
        ASSERT_FALSE(prepared.has_value()) << count;
        EXPECT_EQ(error_code(prepared.error()), "bad_params");
        EXPECT_THAT(error_message(prepared.error()), StartsWith("/ssid "));
      } else {
        ASSERT_TRUE(prepared.has_value()) << count;
        EXPECT_EQ(prepared->call.params.at("ssid"), "Home Net");
      }
    }
    // Four calls with two validations at most in each still compile the schema once, and a refusal
    // does not drop the compiled form.
    EXPECT_EQ(cache.compiles(), 1u);
  }
}

// More declared parameters than prepare_call keeps on its stack: every one is resolved, the
// schema sees each in placeholder form, and each gets its own private value back.
TEST(PrepareCall, ManyDeclaredParametersEachGetTheirOwnValue) {
  const std::vector<std::string> names{"a", "b", "c", "d", "e", "f"};
  nlohmann::json properties = nlohmann::json::object();
  for (const auto& name : names) properties[name] = {{"type", "string"}, {"pattern", "^WIFI_[0-9]+$"}};
  // The placeholder WIFI_1 in the last member, past the first four, is refused by the second case.
  nlohmann::json last_refuses = properties;
  // The pattern takes "WIFI_7", the token sent for "f", but not the placeholder "WIFI_1", so only
  // the second validation can refuse it.
  last_refuses["f"] = {{"type", "string"}, {"pattern", "^WIFI_[2-9]$"}};
  struct Case {
    const char* note;
    nlohmann::json properties;
    bool refused;
  };
  const Case cases[] = {{"all placeholders pass", properties, false},
                        {"the last member refuses its placeholder", last_refuses, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    // allOf at the root: the second validation runs on every call.
    auto f = make_function(
        "wifi.many", FunctionKind::action,
        nlohmann::json{{"type", "object"}, {"properties", c.properties}, {"allOf", {{{"required", {"a"}}}}}});
    nlohmann::json params = nlohmann::json::object();
    for (std::size_t i = 0; i < names.size(); ++i) {
      f.aliases[names[i]] = "wifi";
      // The tokens run from "WIFI_2" for "a" to "WIFI_7" for "f". Starting at 2 keeps each one
      // different from the placeholder.
      params[names[i]] = fmt::format("WIFI_{}", i + 2);
    }
    const auto catalog = make_catalog({f});
    SchemaCache cache;
    std::vector<std::string> asked;
    const AliasResolver resolver = [&asked](PrivateParamKind, std::string_view token) -> AliasAnswer {
      asked.emplace_back(token);
      // Cutting the five characters of "WIFI_" turns "WIFI_2" into "Net 2". Each member has its
      // own value, so a mix-up between members would show in the comparison below.
      return std::optional<std::string>(fmt::format("Net {}", token.substr(5)));
    };
    // The second round meets a schema that is already compiled and must come out the same.
    for (int round = 0; round < 2; ++round) {
      asked.clear();
      auto prepared = prepare_call(catalog, Platform::windows, cache, call_of("wifi.many", params), resolver);
      // This holds for the refused case too, since all six lookups come before the validation that
      // sees the placeholders.
      EXPECT_EQ(asked.size(), names.size());
      if (c.refused) {
        ASSERT_FALSE(prepared.has_value());
        EXPECT_THAT(error_message(prepared.error()), StartsWith("/f "));
        continue;
      }
      ASSERT_TRUE(prepared.has_value()) << error_message(prepared.error());
      for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(prepared->call.params.at(names[i]), fmt::format("Net {}", i + 2)) << names[i];
      }
    }
  }
}

// Follows the compile count through changes of version, schema and slot. validate answers nullopt
// when the instance passes, and a message otherwise.
TEST(SchemaCache, CompilesOncePerVersionAndSchema) {
  SchemaCache cache;
  const nlohmann::json schema{{"type", "object"}};
  const nlohmann::json instance = nlohmann::json::object();
  EXPECT_EQ(cache.validate("1", "f", SchemaSlot::params, schema, instance), std::nullopt);
  EXPECT_EQ(cache.validate("1", "f", SchemaSlot::params, schema, instance), std::nullopt);
  EXPECT_EQ(cache.compiles(), 1u);
  // Another catalog version for the same id compiles again and replaces the entry.
  EXPECT_EQ(cache.validate("2", "f", SchemaSlot::params, schema, instance), std::nullopt);
  EXPECT_EQ(cache.compiles(), 2u);
  EXPECT_EQ(cache.size(), 1u);
  // A schema equal by value reuses; 1 and 1.0 are not equal schemas.
  EXPECT_EQ(cache.validate("2", "f", SchemaSlot::params,
                           nlohmann::json{{"type", "object"}, {"minProperties", 0}}, instance),
            std::nullopt);
  EXPECT_EQ(cache.validate("2", "f", SchemaSlot::params,
                           nlohmann::json{{"type", "object"}, {"minProperties", 0.0}}, instance),
            std::nullopt);
  // 0 and 0.0 each cost a compile, which takes the count from 2 to 4. The JSON library's own ==
  // calls the two numbers equal, so the cache needs a stricter comparison.
  EXPECT_EQ(cache.compiles(), 4u);
  // The undo slot is its own entry.
  EXPECT_EQ(cache.validate("2", "f", SchemaSlot::undo_data, schema, instance), std::nullopt);
  // The four compiles so far shared one entry, each replacing the last, so the undo slot makes
  // two.
  EXPECT_EQ(cache.size(), 2u);
}

// A failed compile leaves no entry behind, so the second call meets the same error again and not a
// stored result.
TEST(SchemaCache, SchemaThatDoesNotCompileIsTriedAgain) {
  SchemaCache cache;
  const nlohmann::json broken{{"$ref", "#/nowhere"}};
  for (int i = 0; i < 2; ++i) {
    const auto message = cache.validate("1", "f", SchemaSlot::params, broken, nlohmann::json::object());
    // Without a message, value_or gives an empty string, which fails the prefix check instead of
    // reading an empty optional.
    EXPECT_THAT(message.value_or(""), StartsWith("bad schema in the catalog: "));
  }
  EXPECT_EQ(cache.size(), 0u);
}

// A loaded catalog's schema is known again by the catalog's identity and the schema's address;
// a changed copy of that catalog has the identity but not the address, so it is compared.
TEST(SchemaCache, ALoadedCatalogsSchemaIsKnownAgainAndAChangedCopyIsNot) {
  auto loaded = make_catalog({wifi_join()});
  loaded.identity = 41;
  SchemaCache cache;
  RecordingResolver resolver;
  const auto call = call_of("wifi.join", {{"ssid", "WIFI_7"}, {"count", 2}});
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(prepare_call(loaded, Platform::windows, cache, call, resolver.resolver()));
  EXPECT_EQ(cache.compiles(), 1u);

  auto changed = loaded;
  // The call sends no "band", so it would pass if the schema compiled for the first catalog were
  // reused; the refusal proves that the changed one was used.
  changed.functions[0].params["required"] = {"count", "band"};
  EXPECT_EQ(changed.identity, loaded.identity);
  const auto refused = prepare_call(changed, Platform::windows, cache, call, resolver.resolver());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(cache.compiles(), 2u);
  // The first catalog again: its schema is compared with the changed one that replaced it.
  EXPECT_TRUE(prepare_call(loaded, Platform::windows, cache, call, resolver.resolver()));
  // One entry is kept for this function and slot, so going back to the first catalog costs a third
  // compile.
  EXPECT_EQ(cache.compiles(), 3u);
  // The identity is not part of a catalog's content.
  EXPECT_EQ(loaded, make_catalog({wifi_join()}));
}

// Four threads make 50 calls each on one cache, which gives 200 successes. A single compile shows
// that threads arriving together do not each compile the schema for themselves.
TEST(SchemaCache, ConcurrentCallsShareOneEntry) {
  const auto catalog = make_catalog({wifi_join()});
  SchemaCache cache;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each thread has its own resolver, because asked is a plain vector with no lock. The cache
      // and the catalog are what the threads share.
      RecordingResolver resolver;
      for (int i = 0; i < 50; ++i) {
        auto prepared =
            prepare_call(catalog, Platform::windows, cache,
                         call_of("wifi.join", {{"ssid", "WIFI_7"}, {"count", i}}), resolver.resolver());
        if (prepared) ++ok;
      }
    });
  }
  // The joins come before the counts are read, so all calls are finished by then, and they must
  // come before the cache and the catalog go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 200);
  EXPECT_EQ(cache.compiles(), 1u);
}

}  // namespace
}  // namespace mendly::common
