/*
 * Builds a Tree from a Reader and converts it to nlohmann::json or to the short phrase used in
 * type errors. read_tree picks a branch by the next byte, lets the Reader's calls consume the
 * value and recurses for nested ones, so syntax checks, depth limit and positions come from the
 * Reader. Objects stay a list of members in source order, repeated keys included, until to_json
 * folds them into a map.
 */
#include "mendly/base/json_tree.h"

#include <nlohmann/json.hpp>

namespace mendly::base::json {

// Compares the kind before the content, so the integer 1 and the float 1.0 differ. Member order
// counts as well, as objects are sequences.
bool operator==(const Tree& a, const Tree& b) {
  return a.value == b.value;
}

ReadResult<Tree> read_tree(Reader& reader) {
  // Only whitespace is consumed here; the calls below expect the first byte of the value to be
  // unread.
  const auto next = reader.peek();
  if (next == '[') {
    if (auto ok = reader.begin_array(); !ok) return std::unexpected(std::move(ok).error());
    Tree::Array elements;
    while (true) {
      auto more = reader.next_element();
      if (!more) return std::unexpected(std::move(more).error());
      if (!*more) break;
      auto element = read_tree(reader);
      if (!element) return element;
      elements.push_back(std::move(*element));
    }
    if (auto ok = reader.end_array(); !ok) return std::unexpected(std::move(ok).error());
    return Tree{std::move(elements)};
  }
  if (next == '{') {
    if (auto ok = reader.begin_object(); !ok) return std::unexpected(std::move(ok).error());
    Tree::Object members;
    while (true) {
      auto key = reader.next_key();
      if (!key) return std::unexpected(std::move(key).error());
      if (!*key) break;
      if (auto ok = reader.colon(); !ok) return std::unexpected(std::move(ok).error());
      auto value = read_tree(reader);
      if (!value) return value;
      // Appends without looking for the key, so `{"a":1,"a":2}` gives two members.
      members.push_back(TreeMember{std::move(**key), std::move(*value)});
    }
    if (auto ok = reader.end_object(); !ok) return std::unexpected(std::move(ok).error());
    return Tree{std::move(members)};
  }
  if (next == '"') {
    auto text = reader.read_string();
    if (!text) return std::unexpected(std::move(text).error());
    return Tree{std::move(*text)};
  }
  if (next == 't' || next == 'f') {
    auto flag = reader.read_bool();
    if (!flag) return std::unexpected(std::move(flag).error());
    return Tree{*flag};
  }
  if (next == 'n') {
    auto null = reader.read_null();
    if (!null) return std::unexpected(std::move(null).error());
    return Tree{};
  }
  // Numbers, and the reader's own error for anything that is no value.
  // (read_number answers "expected value" for a byte that starts no value.)
  auto number = reader.read_number();
  // The end of input also lands here: an empty `next` matches no case above, and read_number
  // reports it.
  if (!number) return std::unexpected(std::move(number).error());
  return Tree{*number};
}

nlohmann::json to_json(const Tree& tree) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::nullptr_t>) {
          return nullptr;
        } else if constexpr (std::is_same_v<V, Number>) {
          // Hands over the held number type unchanged, so a large unsigned integer is not turned
          // into a float.
          return std::visit([](auto n) { return nlohmann::json(n); }, v);
        } else if constexpr (std::is_same_v<V, Tree::Array>) {
          nlohmann::json array = nlohmann::json::array();
          auto& out = array.get_ref<nlohmann::json::array_t&>();
          out.reserve(v.size());
          for (const auto& element : v) out.push_back(to_json(element));
          return array;
        } else if constexpr (std::is_same_v<V, Tree::Object>) {
          nlohmann::json object = nlohmann::json::object();
          auto& out = object.get_ref<nlohmann::json::object_t&>();
          // A later member replaces an earlier one with the same key, so `{"a":1,"a":2}` becomes
          // `{"a":2}`. Source order is lost, as the map sorts its keys.
          for (const auto& member : v) out.insert_or_assign(member.key, to_json(member.value));
          return object;
        } else {
          return nlohmann::json(v);
        }
      },
      tree.value);
}

// Uses the same phrases as Reader::invalid_type, so an error about a stored tree reads like one
// raised during parsing.
std::string describe(const Tree& tree) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::nullptr_t>)
          return "null";
        else if constexpr (std::is_same_v<V, bool>)
          return v ? "boolean `true`" : "boolean `false`";
        else if constexpr (std::is_same_v<V, Number>)
          return describe_number(v);
        else if constexpr (std::is_same_v<V, std::string>)
          return describe_string(v);
        else if constexpr (std::is_same_v<V, Tree::Array>)
          return "sequence";
        else
          return "map";
      },
      tree.value);
}

}  // namespace mendly::base::json
