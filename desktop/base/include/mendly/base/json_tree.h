#pragma once
// A JSON value read with its object members in document order, repeats kept: the form record
// readers take a message or a stored entry in before they look at its fields, so that a tag may
// stand anywhere, a known field given twice can be refused and unknown members skipped, while
// objects held as values keep the later of two equal keys.
//
// What callers rely on:
// - read_tree reads through a Reader's own calls, so its positions, errors and depth count are
//   the Reader's: the document's own array or object is level 1 and level 128 fails with
//   "recursion limit exceeded", inside members nobody will look at as well. Recursion is bounded
//   by that count.
// - to_json turns a tree into an nlohmann value (keys sorted by bytes, the later of equal keys
//   kept); numbers keep their class. It cannot fail other than by running out of memory.
// - describe() is the "what was found" text of "invalid type: ..." messages.
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/base/json_reader.h"

namespace mendly::base::json {

struct TreeMember;

struct Tree {
  using Array = std::vector<Tree>;
  using Object = std::vector<TreeMember>;
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> value = nullptr;

  [[nodiscard]] bool is_null() const noexcept { return std::holds_alternative<std::nullptr_t>(value); }
  [[nodiscard]] const bool* as_bool() const noexcept { return std::get_if<bool>(&value); }
  [[nodiscard]] const Number* as_number() const noexcept { return std::get_if<Number>(&value); }
  [[nodiscard]] const std::string* as_string() const noexcept { return std::get_if<std::string>(&value); }
  [[nodiscard]] const Array* as_array() const noexcept { return std::get_if<Array>(&value); }
  [[nodiscard]] const Object* as_object() const noexcept { return std::get_if<Object>(&value); }

  friend bool operator==(const Tree&, const Tree&);
};

struct TreeMember {
  std::string key;
  Tree value;
  friend bool operator==(const TreeMember&, const TreeMember&) = default;
};

// One value at the reader's position (white space before it skipped).
[[nodiscard]] ReadResult<Tree> read_tree(Reader& reader);

[[nodiscard]] nlohmann::json to_json(const Tree& tree);

// "null", "boolean `true`", "integer `3`", "floating point `3.0`", "string \"x\"", "sequence",
// "map".
[[nodiscard]] std::string describe(const Tree& tree);

}  // namespace mendly::base::json
