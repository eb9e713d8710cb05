#pragma once
// Field-by-field reading of records held as a member-ordered tree (base/json_tree.h): the
// second pass of the protocol's and the conversation records' readers. Errors here carry no
// position; the text they give is the whole error.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/core/word_set.h"
#include "mendly/base/json_tree.h"

namespace mendly::app::core::detail {

using base::json::Tree;

template <typename T>
using FieldResult = std::expected<T, std::string>;

// "invalid type: {what}, expected {expected}".
[[nodiscard]] std::string invalid_type(const Tree& found, std::string_view expected);
[[nodiscard]] std::string invalid_type(const nlohmann::json& found, std::string_view expected);
[[nodiscard]] std::string describe(const nlohmann::json& value);

[[nodiscard]] FieldResult<std::string> read_text(const Tree& value);
// null reads as no value.
[[nodiscard]] FieldResult<std::optional<std::string>> read_optional_text(const Tree& value);
[[nodiscard]] FieldResult<bool> read_bool(const Tree& value);
// An integer in i64's range; 2^63 to 2^64 - 1 is "invalid value", never wrapped.
[[nodiscard]] FieldResult<std::int64_t> read_i64(const Tree& value);
// An integer from 0 to 2^64 - 1; a negative one is "invalid value".
[[nodiscard]] FieldResult<std::uint64_t> read_u64(const Tree& value);
// A JSON object, held with sorted keys and the later of equal keys.
[[nodiscard]] FieldResult<nlohmann::json> read_map(const Tree& value);

// How a field behaves when it is not given.
enum class Presence {
  required,       // object form: "missing field"; array form: the value must be there
  optional,       // object form: no value; array form: may be left off the end
  in_array_form,  // object form: no value; array form: must be there (null for no value)
};

struct FieldSpec {
  std::string_view name;
  Presence presence;
};

// The field kinds the record tables list.
constexpr FieldSpec required_field(std::string_view name) {
  return {name, Presence::required};
}
constexpr FieldSpec optional_field(std::string_view name) {
  return {name, Presence::optional};
}
constexpr FieldSpec array_form_field(std::string_view name) {
  return {name, Presence::in_array_form};
}

// `,"name":` before a member's value, for records written member by member after a first one.
inline void append_member_key(std::string& out, std::string_view name) {
  out += ",\"";
  out += name;
  out += "\":";
}

using ConvertField = std::function<FieldResult<void>(std::size_t index, const Tree& value)>;

// Object form: members in their order; a known field twice is "duplicate field", unknown
// members are skipped, then the first required field not seen is "missing field".
[[nodiscard]] FieldResult<void> read_object_fields(const Tree::Object& members,
                                                   std::span<const FieldSpec> fields,
                                                   const ConvertField& convert);
// Array form: values by position. `expected` completes "invalid length {i}, expected ..." for a
// value that is missing; too many values are "invalid length {n}, expected {count} elements in
// sequence".
[[nodiscard]] FieldResult<void> read_array_fields(std::span<const Tree> values,
                                                  std::span<const FieldSpec> fields,
                                                  std::string_view expected, const ConvertField& convert);

[[nodiscard]] std::string unknown_variant(std::string_view word, std::span<const std::string_view> words);
[[nodiscard]] std::string invalid_length_in_sequence(std::size_t total, std::size_t count);

}  // namespace mendly::app::core::detail
