/*
 * Fixes the behaviour of the JSON Schema validator that callers can see: the order, location and
 * wording of errors, exact number comparison, pattern rules and the choice of dialect. Most tests
 * compile a small schema with compile_ok and compare the list from validate, often checking that
 * is_valid gives the same verdict. Schemas that must be refused go through compile_error instead.
 * Others push against the limits on matching, depth and evaluation steps, which must end in an
 * error and not in a hang, a crash or a false success.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mendly/common/json_schema.h"

namespace mendly::common::json_schema {
// Must stay in the namespace of ValidationError, because GoogleTest finds it by argument-dependent
// lookup. Without it a failed comparison would print the raw bytes of the errors.
void PrintTo(const ValidationError& e, std::ostream* os) {
  *os << '"' << e.instance_location << "\" " << e.description;
}
}  // namespace mendly::common::json_schema

namespace {

using mendly::common::json_schema::CompileOptions;
using mendly::common::json_schema::Dialect;
using mendly::common::json_schema::ValidationError;
using mendly::common::json_schema::Validator;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Aborts the whole test program when the schema does not compile, since there would be no
// validator to return and the caller's checks would mean nothing.
Validator compile_ok(const json& schema, const CompileOptions& options = {}) {
  auto v = Validator::compile(schema, options);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error());
  if (!v) std::abort();
  return std::move(*v);
}

// Returns an empty string if the schema compiles after all, so the caller's comparison with a
// message fails as well.
std::string compile_error(const json& schema) {
  auto v = Validator::compile(schema);
  EXPECT_FALSE(v.has_value()) << schema.dump();
  return v ? std::string() : v.error();
}

ValidationError err(std::string location, std::string description) {
  return ValidationError{std::move(location), std::move(description)};
}

// The order callers rely on: keywords in their fixed order, members by key, items by index,
// nested errors where the subschema is evaluated.
TEST(ValidatorErrors, ComeInKeywordThenKeyOrderWithPointers) {
  // The instance breaks rules at several depths at once, so the list below shows how errors
  // interleave. The key "a/b~c" appears in a JSON Pointer as "a~1b~0c", because / and ~ must be
  // escaped there.
  const auto v = compile_ok(json::parse(R"({
    "type": "object",
    "required": ["id", "name"],
    "properties": {
      "tags": {"type": "array", "maxItems": 3, "items": {"type": "string", "minLength": 2}},
      "owner": {
        "type": "object",
        "properties": {"age": {"type": "integer", "minimum": 0}, "email": {"type": "string"}},
        "additionalProperties": false
      },
      "a/b~c": {"enum": ["x", "y"]}
    },
    "additionalProperties": false
  })"));
  const json instance = json::parse(R"({
    "zz": 1,
    "tags": ["ok", "a", 7, "fine", "b"],
    "owner": {"age": -1.5, "nick": "x"},
    "a/b~c": "z"
  })");
  // Errors of the object itself come first, then its members by key: "a/b~c", "owner", "tags",
  // "zz". Members refused by additionalProperties take their place in that order and are not
  // gathered at the end. One value can yield several errors, as -1.5 does for type and minimum.
  EXPECT_THAT(
      v.validate(instance),
      ElementsAre(err("", R"(must have property "id")"), err("", R"(must have property "name")"),
                  err("/a~1b~0c", R"(must be one of "x", "y")"),
                  err("/owner/age", "must be integer, not number"), err("/owner/age", "must be at least 0"),
                  err("/owner/nick", "is not allowed"), err("/tags", "must have at most 3 items"),
                  err("/tags/1", "must be at least 2 characters long"),
                  err("/tags/2", "must be string, not integer"),
                  err("/tags/4", "must be at least 2 characters long"), err("/zz", "is not allowed")));
  // Same input, same list: nothing depends on the run.
  EXPECT_EQ(v.validate(instance), v.validate(instance));
  EXPECT_FALSE(v.is_valid(instance));
}

TEST(ValidatorErrors, ApplicatorsReportAtTheirOwnLocation) {
  // nlohmann::json sorts members by name, so allOf comes first in the parsed schema. Its error is
  // still expected last, which shows that the keyword order is the validator's own.
  const auto v = compile_ok(json::parse(R"({
    "items": {
      "anyOf": [{"type": "string"}, {"type": "integer"}],
      "not": {"const": 3}
    },
    "contains": {"const": "needle"},
    "allOf": [{"maxItems": 1}]
  })"));
  // true fails anyOf but passes not, and 3 does the reverse, so each item gives one error. The
  // failures inside the anyOf branches are not listed, whereas allOf passes on the error of its
  // subschema.
  EXPECT_THAT(v.validate(json::parse(R"([true, 3])")),
              ElementsAre(err("/0", "must match at least one schema in anyOf"),
                          err("/1", "must not match the schema in not"),
                          err("", "must contain an item that matches the contains schema"),
                          err("", "must have at most 1 item")));
  // The two ranges overlap from 0 to 10: 5 matches both and is reported with both indexes, while
  // -5 matches only the second and is valid.
  const auto one_of = compile_ok(
      json::parse(R"({"oneOf": [{"type": "integer", "minimum": 0}, {"type": "integer", "maximum": 10}]})"));
  EXPECT_THAT(one_of.validate(5),
              ElementsAre(err("", "must match exactly one schema in oneOf, but matches 0 and 1")));
  EXPECT_THAT(one_of.validate("five"),
              ElementsAre(err("", "must match exactly one schema in oneOf, but matches none")));
  EXPECT_TRUE(one_of.validate(-5).empty());
}

TEST(ValidatorNumbers, AreComparedExactly) {
  struct Case {
    const char* note;
    const char* schema;
    const char* instance;
    bool valid;
  };
  // Schemas and instances are kept as text so that json::parse decides the number class: 1 becomes
  // an integer and 1.0 a float. Several rows would go wrong in doubles: 18446744073709551614 and
  // 18446744073709551615 both round to 2^64, and 1e308 / 0.123456789 exceeds the largest double.
  const Case kCases[] = {
      {"1.0 is an integer from draft 6 on", R"({"type": "integer"})", "1.0", true},
      {"but not in draft 4", R"({"$schema": "http://json-schema.org/draft-04/schema#", "type": "integer"})",
       "1.0", false},
      {"1.5 is never an integer", R"({"type": "integer"})", "1.5", false},
      {"u64 maximum at the limit", R"({"maximum": 18446744073709551615})", "18446744073709551615", true},
      {"u64 one past the limit (equal as doubles)", R"({"maximum": 18446744073709551614})",
       "18446744073709551615", false},
      {"2^53 + 1 against a 2^53 bound (equal as doubles)", R"({"maximum": 9007199254740992})",
       "9007199254740993", false},
      {"integer against a float bound just above", R"({"exclusiveMaximum": 9007199254740994.0})",
       "9007199254740993", true},
      {"negative i64 minimum", R"({"minimum": -9223372036854775808})", "-9223372036854775808", true},
      {"0.3 is a multiple of 0.1 (fmod says no)", R"({"multipleOf": 0.1})", "0.3", true},
      {"19.99 is a multiple of 0.01", R"({"multipleOf": 0.01})", "19.99", true},
      {"19.995 is not", R"({"multipleOf": 0.01})", "19.995", false},
      {"1e308 against a fractional divisor does not overflow", R"({"multipleOf": 0.123456789})", "1e308",
       false},
      {"u64 max is a multiple of 5", R"({"multipleOf": 5})", "18446744073709551615", true},
      {"integer value, float divisor", R"({"multipleOf": 1.5})", "9", true},
      {"enum holds 1, instance 1.0", R"({"enum": [1]})", "1.0", true},
      {"const compares nested numbers by value", R"({"const": {"a": [1, 2.0]}})", R"({"a": [1.0, 2]})", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    const auto v = compile_ok(json::parse(c.schema));
    EXPECT_EQ(v.validate(json::parse(c.instance)).empty(), c.valid);
  }
}

TEST(ValidatorPatterns, HostilePatternsHitTheLimitsInsteadOfHanging) {
  // Catastrophic backtracking: without limits this runs for longer than the universe.
  const std::string subject = std::string(5000, 'a') + "!";
  // The run of letters can be split between the two plus signs in exponentially many ways, and the
  // final "!" makes every one of them fail.
  const auto v = compile_ok(json{{"pattern", "^(a+)+$"}});
  EXPECT_THAT(
      v.validate(subject),
      ElementsAre(err("", "could not be matched against the pattern ^(a+)+$ within the matching limits")));
  // A match that was given up counts as invalid, so an undecided pattern never lets a value
  // through.
  EXPECT_FALSE(v.is_valid(subject));

  // The same limit applies when a pattern is matched against member names, where the subject is
  // the key and not the value.
  const auto names =
      compile_ok(json{{"patternProperties", {{"^(a|aa)+$", true}}}, {"additionalProperties", false}});
  const json object = {{std::string(3000, 'a') + "b", 1}};
  const auto errors = names.validate(object);
  // Only the first error is examined below, so the list must not be empty; how many follow it is
  // left open.
  ASSERT_FALSE(errors.empty());
  EXPECT_THAT(errors[0].description, HasSubstr("within the matching limits"));

  // A plain pattern over a long string stays inside the limits.
  const auto plain = compile_ok(json{{"pattern", "^[a-z]+$"}});
  EXPECT_TRUE(plain.is_valid(std::string(1'000'000, 'q')));

  // Nesting and length are bounded at compile time.
  EXPECT_THAT(compile_error(json{{"pattern", std::string(200, '(') + std::string(200, ')')}}),
              HasSubstr("is not a valid regular expression"));
  // 4097 is one byte past the longest pattern accepted, and it is refused for its length although
  // the expression itself is valid.
  EXPECT_EQ(compile_error(json{{"pattern", std::string(4097, 'a')}}), "pattern is longer than 4096 bytes");
  // Compares just the first 46 characters, the validator's own wording, and leaves open what
  // follows it.
  EXPECT_EQ(compile_error(json{{"pattern", "a("}}).substr(0, 46),
            "pattern \"a(\" is not a valid regular expression");
}

TEST(ValidatorPatterns, FollowEcmaScriptWhereItDiffersFromPcre) {
  struct Case {
    const char* note;
    const char* pattern;
    const char* subject;
    bool matches;
  };
  const Case kCases[] = {
      {"\\d is ASCII: Arabic-Indic three is not a digit", R"(^\d$)", "\u0663", false},
      {"\\d matches 7", R"(^\d$)", "7", true},
      {"\\D matches Arabic-Indic three", R"(^\D$)", "\u0663", true},
      {"\\d inside a class", R"(^[\d]+$)", "\u0663", false},
      {"\\D inside a class excludes only ASCII digits", R"(^[\Dx]+$)", "a\u0663", true},
      {"$ does not match before a final newline", R"(^abc$)", "abc\n", false},
      {"\\u escapes", R"(^\u00e9$)", "\u00e9", true},
      {"long Unicode property names", R"(^\p{Letter}+$)", "\u00e9t\u00e9", true},
      {"search is unanchored", "b", "abc", true},
      {"\\w is Unicode-aware (UCP)", R"(^\w+$)", "caf\u00e9", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    const auto v = compile_ok(json{{"pattern", c.pattern}});
    EXPECT_EQ(v.is_valid(c.subject), c.matches);
  }
}

TEST(ValidatorCompile, RefusesWhatItCannotHonour) {
  // An unknown dialect is refused at compile time; the schema is not checked under a default
  // dialect instead.
  EXPECT_EQ(compile_error(json{{"$schema", "http://example.com/my-dialect"}}),
            R"(unknown $schema "http://example.com/my-dialect")");
  // Nothing outside the schema resolves without a resolver: no file, no network.
  EXPECT_EQ(compile_error(json{{"$ref", "http://example.com/other.json"}}),
            R"(no schema is known as "http://example.com/other.json")");
  // A broken reference or a bad keyword value is found while compiling, before any instance is
  // seen, and the keyword error names the place in the schema.
  EXPECT_EQ(compile_error(json{{"$ref", "#/$defs/missing"}}), R"($ref "#/$defs/missing" names no schema)");
  EXPECT_EQ(compile_error(json{{"properties", {{"a", {{"minLength", -1}}}}}}),
            "minLength must be a non-negative integer (at #/properties/a)");
  // Loops that never descend into the instance.
  EXPECT_EQ(compile_error(json{{"$ref", "#"}}),
            "the schema refers to itself without descending into the instance");
  // The loop runs from a through allOf to b and through not back to a. Both keywords apply to the
  // same instance, so following them would never end.
  EXPECT_EQ(compile_error(json::parse(
                R"({"$defs": {"a": {"allOf": [{"$ref": "#/$defs/b"}]}, "b": {"not": {"$ref": "#/$defs/a"}}},
                                          "$ref": "#/$defs/a"})")),
            "the schema refers to itself without descending into the instance");
  // Recursion through a member is fine.
  const auto tree =
      compile_ok(json::parse(R"({"properties": {"kids": {"items": {"$ref": "#"}}}, "required": ["v"]})"));
  // Here each round of the recursion goes down through kids and items, so it ends where the
  // instance does. The second child has no "v" and is reported at its own path.
  EXPECT_THAT(tree.validate(json::parse(R"({"v": 1, "kids": [{"v": 2}, {"kids": []}]})")),
              ElementsAre(err("/kids/1", R"(must have property "v")")));
}

TEST(ValidatorDepth, DeepInstancesAreBoundedWithoutOverflow) {
  // The schema applies to itself at each level, so the depth of the check is set by the instance
  // alone.
  const auto v = compile_ok(json{{"items", {{"$ref", "#"}}}});
  json deep = json::array();
  // Moves the value into its new parent; copying it would repeat the whole nesting on each pass.
  // The explicit json::array makes each level a one-item array.
  for (int i = 0; i < 100'000; ++i) deep = json::array({std::move(deep)});
  const auto errors = v.validate(deep);
  // Exactly one error is expected: the check stops at the first level past the limit and does not
  // go on into the rest.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].description, "is nested too deeply to be checked");
  EXPECT_EQ(errors[0].instance_location.size(), 2u * 257u);  // "/0" for each level up to one past the limit

  CompileOptions shallow;
  // The root counts as depth 0, so in [[[1]]] the number sits at depth 3 and is still checked,
  // while a fourth pair of brackets puts it at 4.
  shallow.limits.max_instance_depth = 3;
  const auto limited = compile_ok(json{{"items", {{"$ref", "#"}}}}, shallow);
  EXPECT_TRUE(limited.is_valid(json::parse("[[[1]]]")));     // at the limit
  EXPECT_FALSE(limited.is_valid(json::parse("[[[[1]]]]")));  // one past it
}

// uniqueItems compares by the schema's equality: numbers by value whatever their class, objects
// member by member, arrays item by item. The first pair (by the earlier index, then the later)
// is the one named.
TEST(ValidatorUniqueItems, EqualItemsAreFoundByValue) {
  const auto v = compile_ok(json{{"uniqueItems", true}});
  // The pair holds the indexes of the two equal items, counted from 0. In [3, 1, 2, 1, 3] the pair
  // 1 and 3 is complete first when reading from the left, but 0 and 4 must be named because its
  // earlier index is lower.
  const struct {
    const char* items;
    std::optional<std::pair<int, int>> equal;  // nullopt: every item differs
  } cases[] = {
      {"[1, 1.0]", std::pair{0, 1}},
      {"[0, -0.0]", std::pair{0, 1}},
      {"[-9223372036854775808, -9.223372036854775808e18]", std::pair{0, 1}},
      {"[1e300, 1.0e300]", std::pair{0, 1}},
      {"[1.5, 1.50]", std::pair{0, 1}},
      {R"([{"a": 1, "b": [2]}, {"b": [2.0], "a": 1.0}])", std::pair{0, 1}},
      {"[3, 1, 2, 1, 3]", std::pair{0, 4}},
      {"[1, 2, 2, 1]", std::pair{0, 3}},
      {R"(["x", "a", "b", "a"])", std::pair{1, 3}},
      // 2^64 - 1 and 2^64; 2^53 + 1 and 2^53: no rounding through a double.
      {"[18446744073709551615, 1.8446744073709552e19]", std::nullopt},
      {"[9007199254740993, 9007199254740992.0]", std::nullopt},
      {"[0.1, 0.10000000000000002]", std::nullopt},
      {"[1e300, 1e299]", std::nullopt},
      {R"([false, 0, null, "", [], {}, "0", "null", "false"])", std::nullopt},
      // Values a plain join of their texts would confuse.
      {R"([["a,b"], ["a", "b"], "a,b"])", std::nullopt},
      {R"([{"a": "b"}, {"a": ["b"]}, {"ab": ""}, {"a": "", "b": ""}])", std::nullopt},
      {R"([[1, "2"], [1, 2], [[1, 2]]])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    const json items = json::parse(c.items);
    // Equal items give one error for the whole array, naming just the first pair even when there
    // are more.
    if (c.equal) {
      EXPECT_THAT(v.validate(items),
                  ElementsAre(err("", fmt::format("must not contain equal items ({} and {})", c.equal->first,
                                                  c.equal->second))));
    } else {
      EXPECT_THAT(v.validate(items), ::testing::IsEmpty());
    }
    // is_valid must reach the same verdict as validate, although it returns no error that would
    // show where they part.
    EXPECT_EQ(v.is_valid(items), !c.equal.has_value());
  }
}

TEST(ValidatorUniqueItems, ALongArrayIsCheckedWhole) {
  const auto v = compile_ok(json{{"uniqueItems", true}});
  json items = json::array();
  // The number at index i is i itself, so the values differ until a float equal to one of them is
  // added. Comparing each pair here would take about five billion steps.
  for (int i = 0; i < 100'000; ++i) items.push_back(i);
  EXPECT_TRUE(v.is_valid(items));
  // Lands at index 100000 and equals the integer at 12345, so the match must be found across the
  // length of the array and across number classes.
  items.push_back(12'345.0);
  EXPECT_THAT(v.validate(items), ElementsAre(err("", "must not contain equal items (12345 and 100000)")));
}

// A schema whose evaluation doubles at each level: every level is an allOf of two references to
// the next, the last level is {"type": "integer"}.
json fan_out(int levels) {
  // With one level, d0 is an allOf of two references to d1, and d1 is the integer type. Each
  // further level doubles how often the last definition is evaluated, although the schema grows by
  // one entry.
  json defs = json::object();
  for (int i = 0; i < levels; ++i) {
    const json next = {{"$ref", fmt::format("#/$defs/d{}", i + 1)}};
    defs[fmt::format("d{}", i)] = {{"allOf", json::array({next, next})}};
  }
  // Ends the chain: the deepest references point to this name, and without it the schema would not
  // compile.
  defs[fmt::format("d{}", levels)] = {{"type", "integer"}};
  return {{"$defs", defs}, {"$ref", "#/$defs/d0"}};
}

TEST(ValidatorSteps, ExponentialFanOutRunsOutOfStepsWithAClearError) {
  // 2^24 evaluations of the last level: far past the default budget.
  const auto v = compile_ok(fan_out(24));
  // The instance 1 satisfies the type, so running out of steps is the sole reason for the error,
  // and it is reported once at the root.
  EXPECT_THAT(v.validate(1), ElementsAre(err("", "needs more than 1000000 evaluation steps to be checked")));
  EXPECT_FALSE(v.is_valid(1));

  // Three levels take 30 subschema evaluations: the root, each level and each reference.
  CompileOptions options;
  // With three levels the references and the definitions they lead to add up as 1 + (1 + 2 + 2 + 4
  // + 4 + 8 + 8) = 30, where the first 1 is the root.
  options.limits.max_evaluation_steps = 30;
  EXPECT_TRUE(compile_ok(fan_out(3), options).is_valid(1));  // at the limit
  options.limits.max_evaluation_steps = 29;
  const auto limited = compile_ok(fan_out(3), options);  // one past it
  EXPECT_FALSE(limited.is_valid(1));
  EXPECT_THAT(limited.validate(1), ElementsAre(err("", "needs more than 29 evaluation steps to be checked")));

  // Running out is not a subschema's failure that not or anyOf could turn into a success.
  options.limits.max_evaluation_steps = 1'000;
  // The root reference is moved under not, so the expansion is reached only through it. If running
  // out counted as a plain failure, not would turn it into success and the schema would accept 1.
  json negated = fan_out(24);
  negated["not"] = {{"$ref", "#/$defs/d0"}};
  negated.erase("$ref");
  const auto not_valid = compile_ok(negated, options);
  EXPECT_FALSE(not_valid.is_valid(1));
  EXPECT_THAT(not_valid.validate(1),
              ElementsAre(err("", "needs more than 1000 evaluation steps to be checked")));
  json any = fan_out(24);
  // The second branch accepts anything, so this schema would be valid if the exhausted first
  // branch were merely treated as one that does not match.
  any["anyOf"] = json::array({{{"$ref", "#/$defs/d0"}}, true});
  any.erase("$ref");
  EXPECT_FALSE(compile_ok(any, options).is_valid(1));
}

TEST(ValidatorDialects, FollowSchemaAndShipTheirMetaSchemas) {
  // A schema without $schema gets the newest dialect tested here. The rows below name theirs, and
  // the address works with or without the trailing "#".
  EXPECT_EQ(compile_ok(json::object()).dialect(), Dialect::draft2020_12);
  EXPECT_EQ(compile_ok(json{{"$schema", "http://json-schema.org/draft-04/schema#"}}).dialect(),
            Dialect::draft4);
  EXPECT_EQ(compile_ok(json{{"$schema", "http://json-schema.org/draft-07/schema"}}).dialect(),
            Dialect::draft7);
  EXPECT_EQ(compile_ok(json{{"$schema", "https://json-schema.org/draft/2019-09/schema"}}).dialect(),
            Dialect::draft2019_09);

  // The built-in meta-schemas check schemas, with locations inside them.
  for (const char* meta :
       {"http://json-schema.org/draft-04/schema#", "http://json-schema.org/draft-06/schema#",
        "http://json-schema.org/draft-07/schema#", "https://json-schema.org/draft/2019-09/schema",
        "https://json-schema.org/draft/2020-12/schema"}) {
    SCOPED_TRACE(meta);
    // No resolver is passed, so this compiles only if the meta-schema is built in. The schema
    // under test then plays the part of the instance.
    const auto v = compile_ok(json{{"$ref", meta}});
    EXPECT_TRUE(v.is_valid(json::parse(R"({"properties": {"a": {"type": "string", "minLength": 1}}})")));
    const auto errors = v.validate(json::parse(R"({"properties": {"a": {"minLength": -1}}})"));
    ASSERT_FALSE(errors.empty());
    // The pointer leads into the schema being checked, down to the bad keyword, and not into the
    // meta-schema.
    EXPECT_EQ(errors[0].instance_location, "/properties/a/minLength");
  }

  // `format` is an annotation only.
  EXPECT_TRUE(compile_ok(json{{"format", "email"}}).is_valid("not an address"));
}

}  // namespace
