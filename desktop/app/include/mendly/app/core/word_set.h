#pragma once
// Closed sets of words of the protocol and the conversation records: each enumeration declares
// its words once (WordList<E>, in declaration order), and writing, looking up and the reading
// rules follow from that list.
//
// What callers rely on:
// - name_of(value) is the word; value_of<E>(text) compares byte for byte and fails with
//   "unknown variant `{word}`, expected {list}" ("`a`", "`a` or `b`", "one of `a`, `b`, `c`").
// - read_entry_word reads a word from a service message or a stored entry: a JSON string, or an
//   object with exactly one member named by the word whose value is null or {}.
//   read_argument_word reads a command argument: the same, but only null as the member's value.
//   Their other failures: "invalid value: map, expected map with a single key",
//   "invalid type: {what}, expected string or map", "invalid type: {what}, expected unit".
#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "mendly/base/json_tree.h"

namespace mendly::app::core {

// Specialised next to each enumeration: static constexpr std::array<std::string_view, N> words.
template <typename E>
struct WordList;

enum class WordRule {
  entries,   // service messages and stored entries: null or {}
  argument,  // command arguments: null only
};

namespace detail {
[[nodiscard]] std::expected<std::size_t, std::string> word_index(std::string_view word,
                                                                 std::span<const std::string_view> words);
[[nodiscard]] std::expected<std::size_t, std::string> read_word_index(const base::json::Tree& value,
                                                                      std::span<const std::string_view> words,
                                                                      WordRule rule);
[[nodiscard]] std::expected<std::size_t, std::string> read_word_index(const nlohmann::json& value,
                                                                      std::span<const std::string_view> words,
                                                                      WordRule rule);
[[nodiscard]] std::string expected_words(std::span<const std::string_view> words);
}  // namespace detail

template <typename E>
[[nodiscard]] constexpr std::string_view name_of(E value) noexcept {
  constexpr auto& words = WordList<E>::words;
  const auto index = static_cast<std::size_t>(value);
  return index < words.size() ? words[index] : std::string_view{};
}

template <typename E>
[[nodiscard]] std::expected<E, std::string> value_of(std::string_view word) {
  auto index = detail::word_index(word, WordList<E>::words);
  if (!index) return std::unexpected(std::move(index).error());
  return static_cast<E>(*index);
}

template <typename E>
[[nodiscard]] std::expected<E, std::string> read_entry_word(const base::json::Tree& value) {
  auto index = detail::read_word_index(value, WordList<E>::words, WordRule::entries);
  if (!index) return std::unexpected(std::move(index).error());
  return static_cast<E>(*index);
}

template <typename E>
[[nodiscard]] std::expected<E, std::string> read_argument_word(const nlohmann::json& value) {
  auto index = detail::read_word_index(value, WordList<E>::words, WordRule::argument);
  if (!index) return std::unexpected(std::move(index).error());
  return static_cast<E>(*index);
}

}  // namespace mendly::app::core
