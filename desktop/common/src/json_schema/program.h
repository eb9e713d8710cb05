#pragma once
// The compiled form of a schema: one Node per schema object, each with its keywords already in
// evaluation order, so validating is a walk over these records with no lookups by name.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_schema/regex.h"
#include "mendly/common/json_schema.h"

namespace mendly::common::json_schema::detail {

struct Node;

// Instance types as bits of a mask.
enum TypeBit : std::uint8_t {
  kNull = 1,
  kBoolean = 2,
  kObject = 4,
  kArray = 8,
  kNumber = 16,
  kString = 32,
  kInteger = 64,
};

// A value's JSON type as schemas and errors name it: "integer" for both integer classes, "number"
// for a float whatever its value.
[[nodiscard]] inline std::string_view type_name(const nlohmann::json& v) noexcept {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::number_float:
      return "number";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer";
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      return "value";
  }
  return "value";
}

struct RefKeyword {
  const Node* target = nullptr;
};
// 2020-12 $dynamicRef: `anchor` is set when the static target carries the same $dynamicAnchor,
// the case in which the dynamic scope decides the target.
struct DynamicRefKeyword {
  const Node* target = nullptr;
  std::string anchor;
};
// 2019-09 $recursiveRef: `dynamic` when the static target has "$recursiveAnchor": true.
struct RecursiveRefKeyword {
  const Node* target = nullptr;
  bool dynamic = false;
};
struct TypeKeyword {
  std::uint8_t mask = 0;
  bool integral_floats_are_integers = true;  // false in draft 4
  std::string expected;                      // "integer", "string or null"
};
struct EnumKeyword {
  std::vector<nlohmann::json> values;
};
struct ConstKeyword {
  nlohmann::json value;
};
struct MultipleOfKeyword {
  nlohmann::json divisor;
};
enum class Bound : std::uint8_t { minimum, exclusive_minimum, maximum, exclusive_maximum };
struct BoundKeyword {
  Bound bound;
  nlohmann::json limit;
};
enum class Count : std::uint8_t {
  min_length,
  max_length,
  min_items,
  max_items,
  min_properties,
  max_properties
};
struct CountKeyword {
  Count count;
  std::uint64_t limit = 0;
};
struct PatternKeyword {
  std::shared_ptr<const Regex> regex;
};
struct UniqueItemsKeyword {};
struct ItemsKeyword {
  std::vector<const Node*> prefix;  // items as an array (before 2020-12) or prefixItems
  const Node* rest = nullptr;       // items schema, or additionalItems after an array
};
struct ContainsKeyword {
  const Node* schema = nullptr;
  std::uint64_t min = 1;
  std::optional<std::uint64_t> max;
  bool annotates = false;  // 2020-12: matched items count as evaluated
};
struct RequiredKeyword {
  std::vector<std::string> names;
};
struct DependentRequiredKeyword {
  std::vector<std::pair<std::string, std::vector<std::string>>> entries;
};
struct MembersKeyword {
  std::vector<std::pair<std::string, const Node*>> properties;  // ascending key order
  std::vector<std::pair<std::shared_ptr<const Regex>, const Node*>> patterns;
  const Node* additional = nullptr;
};
struct PropertyNamesKeyword {
  const Node* schema = nullptr;
};
struct DependentSchemasKeyword {
  std::vector<std::pair<std::string, const Node*>> entries;
};
enum class Combinator : std::uint8_t { all_of, any_of, one_of };
struct CombinatorKeyword {
  Combinator kind;
  std::vector<const Node*> schemas;
};
struct NotKeyword {
  const Node* schema = nullptr;
};
struct IfKeyword {
  const Node* if_schema = nullptr;
  const Node* then_schema = nullptr;
  const Node* else_schema = nullptr;
};
struct UnevaluatedItemsKeyword {
  const Node* schema = nullptr;
};
struct UnevaluatedPropertiesKeyword {
  const Node* schema = nullptr;
};

using Keyword =
    std::variant<RefKeyword, DynamicRefKeyword, RecursiveRefKeyword, TypeKeyword, EnumKeyword, ConstKeyword,
                 MultipleOfKeyword, BoundKeyword, CountKeyword, PatternKeyword, UniqueItemsKeyword,
                 ItemsKeyword, ContainsKeyword, RequiredKeyword, DependentRequiredKeyword, MembersKeyword,
                 PropertyNamesKeyword, DependentSchemasKeyword, CombinatorKeyword, NotKeyword, IfKeyword,
                 UnevaluatedItemsKeyword, UnevaluatedPropertiesKeyword>;

enum class NodeKind : std::uint8_t { accept_all, reject_all, object };

struct Node {
  NodeKind kind = NodeKind::object;
  std::uint32_t resource = 0;
  bool collects_annotations = false;  // has unevaluatedItems or unevaluatedProperties
  std::vector<Keyword> keywords;
};

// A schema resource, for the dynamic scope of $dynamicRef and $recursiveRef.
struct Resource {
  std::string uri;
  const Node* root = nullptr;
  bool recursive_anchor = false;
  std::map<std::string, const Node*, std::less<>> dynamic_anchors;
};

struct Program {
  std::deque<Node> nodes;
  std::vector<Resource> resources;
  const Node* root = nullptr;
  Dialect dialect = Dialect::draft2020_12;
  bool uses_dynamic_scope = false;
  Limits limits;
};

// Builds a program from a schema; the text of the error on failure.
[[nodiscard]] std::expected<std::shared_ptr<const Program>, std::string> compile_program(
    const nlohmann::json& schema, const CompileOptions& options);

enum class Outcome : std::uint8_t { valid, invalid, out_of_steps };

// Evaluation: fast (errors == nullptr, stops at the first failure) or collecting every error.
// out_of_steps when the limits' evaluation steps ran out; what was collected until then means
// nothing, as a subschema cut short may have turned a `not` or an `anyOf` the wrong way.
[[nodiscard]] Outcome evaluate(const Program& program, const nlohmann::json& instance,
                               std::vector<ValidationError>* errors);

// The one error of an evaluation that ran out of steps.
[[nodiscard]] ValidationError out_of_steps_error(const Limits& limits);

}  // namespace mendly::common::json_schema::detail
