/*
 * Turns parsed JSON values into typed results or into a finished error sentence. The two record
 * walkers match members or positions to a table of field specs and hand each value to the caller's
 * convert function by its index in that table, so the table's order and the caller's handling of
 * indexes must agree. The scalar readers each check one value, and the word readers turn a
 * spelling into its position in a word list. The first error ends a read, and whatever convert
 * stored before it stays stored.
 */
#include "record_fields.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace mendly::app::core::detail {

namespace json = base::json;

std::string invalid_type(const Tree& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json::describe(found), expected);
}

// Words a value for the "invalid type" texts. The type is settled by the switch before each get,
// which matters for get_ref: it hands out a reference to the held string and needs the held type
// to match.
std::string describe(const nlohmann::json& value) {
  using V = nlohmann::json::value_t;
  switch (value.type()) {
    case V::null:
      return "null";
    case V::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case V::number_unsigned:
      return json::describe_unsigned(value.get<std::uint64_t>());
    case V::number_integer:
      return json::describe_signed(value.get<std::int64_t>());
    case V::number_float:
      return json::describe_float(value.get<double>());
    case V::string:
      return json::describe_string(value.get_ref<const std::string&>());
    case V::array:
      return "sequence";
    case V::object:
      return "map";
    // Reached by the kinds JSON text cannot give, binary and discarded.
    default:
      return "null";
  }
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

FieldResult<std::string> read_text(const Tree& value) {
  if (const auto* text = value.as_string()) return *text;
  return std::unexpected(invalid_type(value, "a string"));
}

FieldResult<std::optional<std::string>> read_optional_text(const Tree& value) {
  if (value.is_null()) return std::optional<std::string>{};
  if (const auto* text = value.as_string()) return std::optional<std::string>{*text};
  return std::unexpected(invalid_type(value, "a string"));
}

FieldResult<bool> read_bool(const Tree& value) {
  if (const auto* flag = value.as_bool()) return *flag;
  return std::unexpected(invalid_type(value, "a boolean"));
}

// The number may be held signed or unsigned, so both are tried. One that is neither, such as 1.5,
// falls through to "invalid type", while an integer that is too large gets "invalid value".
FieldResult<std::int64_t> read_i64(const Tree& value) {
  if (const auto* number = value.as_number()) {
    if (const auto* s = std::get_if<std::int64_t>(number)) return *s;
    if (const auto* u = std::get_if<std::uint64_t>(number)) {
      // The limit is cast to unsigned so that both sides compare without a sign change.
      // 9223372036854775807 passes and fits the cast below; 9223372036854775808 does not.
      if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(*u);
      }
      return std::unexpected(fmt::format("invalid value: {}, expected i64", json::describe_unsigned(*u)));
    }
  }
  return std::unexpected(invalid_type(value, "i64"));
}

FieldResult<std::uint64_t> read_u64(const Tree& value) {
  if (const auto* number = value.as_number()) {
    if (const auto* u = std::get_if<std::uint64_t>(number)) return *u;
    // Refused without looking at the sign, so this relies on the tree holding non-negative
    // integers as unsigned.
    if (const auto* s = std::get_if<std::int64_t>(number)) {
      return std::unexpected(fmt::format("invalid value: {}, expected u64", json::describe_signed(*s)));
    }
  }
  return std::unexpected(invalid_type(value, "u64"));
}

FieldResult<nlohmann::json> read_map(const Tree& value) {
  // Tested before the conversion, which would otherwise let an array or a plain value through as
  // JSON of another type.
  if (value.as_object() == nullptr) return std::unexpected(invalid_type(value, "a map"));
  return json::to_json(value);
}

// Makes one pass over the members, then one over the fields. Because missing fields are looked for
// last, a bad value or a duplicate is reported ahead of a missing field.
FieldResult<void> read_object_fields(const Tree::Object& members, std::span<const FieldSpec> fields,
                                     const ConvertField& convert) {
  std::vector<bool> seen(fields.size(), false);
  for (const auto& member : members) {
    std::size_t index = 0;
    while (index < fields.size() && fields[index].name != member.key) ++index;
    // The search ran off the end of the table, so the name is unknown; convert is not called, and
    // repeats of such a name are no error.
    if (index == fields.size()) continue;
    // Checked before convert, so the second value of a repeated field never overwrites the first.
    if (seen[index]) return std::unexpected(fmt::format("duplicate field `{}`", member.key));
    seen[index] = true;
    if (auto ok = convert(index, member.value); !ok) return ok;
  }
  for (std::size_t index = 0; index < fields.size(); ++index) {
    // Only `required` counts here; a field that is `in_array_form` may be absent from an object,
    // just as an optional one may.
    if (!seen[index] && fields[index].presence == Presence::required) {
      return std::unexpected(fmt::format("missing field `{}`", fields[index].name));
    }
  }
  return {};
}

// Walks the fields rather than the values, so that fields past the last value are still judged by
// their presence.
FieldResult<void> read_array_fields(std::span<const Tree> values, std::span<const FieldSpec> fields,
                                    std::string_view expected, const ConvertField& convert) {
  for (std::size_t index = 0; index < fields.size(); ++index) {
    if (index >= values.size()) {
      // Moves on instead of stopping, because a later field may still need its value.
      // `in_array_form` does not pass here: in an array its place must be filled, if only by null.
      if (fields[index].presence == Presence::optional) continue;
      // With three required fields and two values, index 2 is the first gap and the text starts
      // "invalid length 2".
      return std::unexpected(fmt::format("invalid length {}, expected {}", index, expected));
    }
    if (auto ok = convert(index, values[index]); !ok) return ok;
  }
  // Comes after the loop, so a value that fails to convert is reported before a surplus. Four
  // values for three fields give "invalid length 4, expected 3 elements in sequence".
  if (values.size() > fields.size()) {
    return std::unexpected(invalid_length_in_sequence(values.size(), fields.size()));
  }
  return {};
}

std::string invalid_length_in_sequence(std::size_t total, std::size_t count) {
  return fmt::format("invalid length {}, expected {} element{} in sequence", total, count,
                     count == 1 ? "" : "s");
}

// The wording depends on the count: "`a`", "`a` or `b`", then "one of `a`, `b`, `c`" from three
// on.
std::string expected_words(std::span<const std::string_view> words) {
  if (words.empty()) return "there are no variants";
  if (words.size() == 1) return fmt::format("`{}`", words[0]);
  if (words.size() == 2) return fmt::format("`{}` or `{}`", words[0], words[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", words[i]);
  }
  return out;
}

std::string unknown_variant(std::string_view word, std::span<const std::string_view> words) {
  return fmt::format("unknown variant `{}`, expected {}", word, expected_words(words));
}

// Compares exactly, case included, and returns the first match, so a word listed twice yields its
// earlier position.
FieldResult<std::size_t> word_index(std::string_view word, std::span<const std::string_view> words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) return i;
  }
  return std::unexpected(unknown_variant(word, words));
}

// Accepts a word either as a string or as the only key of a map with an empty payload. "a" and
// {"a":null} give the same index; {"a":{}} does so only under WordRule::entries.
FieldResult<std::size_t> read_word_index(const Tree& value, std::span<const std::string_view> words,
                                         WordRule rule) {
  if (const auto* text = value.as_string()) return word_index(*text, words);
  const auto* members = value.as_object();
  if (members == nullptr) return std::unexpected(invalid_type(value, "string or map"));
  // Keeps front() below from being called on an empty list.
  if (members->size() != 1)
    return std::unexpected(std::string("invalid value: map, expected map with a single key"));
  const auto& only = members->front();
  auto index = word_index(only.key, words);
  // The key is judged before its value, so an unknown word is reported even when the payload is
  // wrong too.
  if (!index) return index;
  const auto* inner = only.value.as_object();
  const bool unit = only.value.is_null() || (rule == WordRule::entries && inner != nullptr && inner->empty());
  if (!unit) return std::unexpected(invalid_type(only.value, "unit"));
  return index;
}

// Same rules as the tree overload, with one difference in what reaches it: nlohmann objects hold a
// key once, so {"a":null,"a":null} counts as one member here but as two in a tree that keeps
// repeats.
FieldResult<std::size_t> read_word_index(const nlohmann::json& value, std::span<const std::string_view> words,
                                         WordRule rule) {
  if (value.is_string()) return word_index(value.get_ref<const std::string&>(), words);
  if (!value.is_object()) return std::unexpected(invalid_type(value, "string or map"));
  if (value.size() != 1)
    return std::unexpected(std::string("invalid value: map, expected map with a single key"));
  const auto only = value.begin();
  auto index = word_index(only.key(), words);
  if (!index) return index;
  const bool unit = only->is_null() || (rule == WordRule::entries && only->is_object() && only->empty());
  if (!unit) return std::unexpected(invalid_type(*only, "unit"));
  return index;
}

}  // namespace mendly::app::core::detail
