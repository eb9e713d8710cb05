#pragma once
// JSON Schema validator: draft 4, 6, 7, 2019-09 and 2020-12, chosen by the schema's `$schema`
// (2020-12 when it has none).
//
// Contract:
// - `Validator::compile` turns a schema into a validator, or gives a one-line English description
//   of why it cannot (unknown `$schema`, a `$ref` that names nothing, a pattern PCRE2 refuses, a
//   reference loop that never descends into the instance, ...).
// - References resolve only inside the schema itself and to the dialects' own meta-schemas, which
//   are built into the library. Nothing is ever read from disk or the network; `CompileOptions`'s
//   `resolver` is the one way to add documents, and only tests use it.
// - `format` is an annotation: it is never asserted (the 2019-09 and 2020-12 default).
// - `validate` lists every error. Their order is fixed and does not depend on the run or the
//   build: depth first over the schema, its keywords in the order below, members of an object in
//   ascending byte order of their keys and array items by index:
//     $ref / $dynamicRef / $recursiveRef, type, enum, const,
//     multipleOf, minimum, exclusiveMinimum, maximum, exclusiveMaximum,
//     minLength, maxLength, pattern,
//     minItems, maxItems, uniqueItems, prefixItems / items / additionalItems (item by item),
//     contains (with minContains / maxContains),
//     minProperties, maxProperties, required, dependentRequired / dependencies (arrays),
//     properties / patternProperties / additionalProperties (member by member),
//     propertyNames, dependentSchemas / dependencies (schemas),
//     allOf, anyOf, oneOf, not, if / then / else, unevaluatedItems, unevaluatedProperties.
//   allOf, $ref, then/else, dependentSchemas and the member and item keywords pass on the errors of
//   their subschemas; anyOf, oneOf, not, contains and propertyNames give one error of their own.
// - Each error carries its instance location as an RFC 6901 JSON Pointer ("" for the instance
//   itself) and a short English description ("must be integer, not string").
// - Patterns run through PCRE2 (UTF, UCP) with match and depth limits; a match that exceeds them
//   fails validation rather than hanging. Validation depth is bounded, so neither a `$ref` loop
//   nor a deeply nested instance can overflow the stack.
// - A compiled `Validator` is immutable: copies share it and `validate` may run on several
//   threads at once.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace mendly::common::json_schema {

enum class Dialect : std::uint8_t { draft4, draft6, draft7, draft2019_09, draft2020_12 };

struct Limits {
  // Nesting of the instance below which errors are still looked for; deeper values fail.
  std::size_t max_instance_depth = 256;
  // Nested subschema evaluations at one time (references included).
  std::size_t max_evaluation_depth = 2048;
  // Subschema evaluations in one pass over the instance (references included). A schema whose
  // checks fan out past it, such as an allOf of references that doubles at each level, fails
  // with one error, "needs more than N evaluation steps to be checked", instead of running for
  // seconds.
  std::size_t max_evaluation_steps = 1'000'000;
  // PCRE2 limits per match: backtracking steps, backtracking depth and heap (KiB).
  std::uint32_t regex_match_limit = 100'000;
  std::uint32_t regex_depth_limit = 1'000;
  std::uint32_t regex_heap_limit_kib = 2'048;
  // Longest pattern accepted, in bytes.
  std::size_t max_pattern_length = 4'096;
};

// Finds a document that a reference names outside the schema (absolute URI without fragment).
// Returns nullptr when it knows none; the document must outlive the compile call.
using Resolver = std::function<const nlohmann::json*(std::string_view uri)>;

struct CompileOptions {
  Limits limits{};
  // The dialect of a schema without `$schema`. Callers keep the default; the conformance suite
  // states each draft's dialect this way.
  Dialect default_dialect = Dialect::draft2020_12;
  Resolver resolver{};  // empty: nothing outside the schema and the meta-schemas resolves
};

struct ValidationError {
  std::string instance_location;  // RFC 6901 JSON Pointer
  std::string description;

  friend bool operator==(const ValidationError&, const ValidationError&) = default;
};

namespace detail {
struct Program;
}

class Validator {
 public:
  // Compiles `schema`; the validator keeps what it needs, `schema` may go away afterwards.
  [[nodiscard]] static std::expected<Validator, std::string> compile(
      const nlohmann::json& schema, const CompileOptions& options = {}) noexcept;

  // Every error of `instance`, in the documented order; empty when it is valid.
  [[nodiscard]] std::vector<ValidationError> validate(const nlohmann::json& instance) const;

  // True when `instance` is valid; stops at the first failure and allocates nothing for the
  // schemas a catalog uses (no unevaluated* or dynamic references).
  [[nodiscard]] bool is_valid(const nlohmann::json& instance) const noexcept;

  [[nodiscard]] Dialect dialect() const noexcept;

 private:
  explicit Validator(std::shared_ptr<const detail::Program> program) : program_(std::move(program)) {}
  std::shared_ptr<const detail::Program> program_;
};

// The dialect a `$schema` URI names, with or without its empty fragment ("...schema#").
[[nodiscard]] std::expected<Dialect, std::string> dialect_for_uri(std::string_view uri);

}  // namespace mendly::common::json_schema
