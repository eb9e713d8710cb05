#pragma once
// Which neighbouring characters belong to one word, so that a private name is replaced only
// where it stands as a word of its own: Anna in "Hi Anna," but not in "Annabel". Scripts written
// without spaces (Chinese, Japanese, Thai, ...) never join, so a name in them is found inside a
// sentence; a Latin letter next to a letter of another script does not join either.
namespace mendly::app::core::redact {

// Unicode Alphabetic or general category Number, or the underscore.
[[nodiscard]] bool is_word_char(char32_t c) noexcept;

// A-Z, a-z, and U+00C0..U+024F, U+1E00..U+1EFF, U+2C60..U+2C7F, U+A720..U+A7FF, U+AB30..U+AB6F.
[[nodiscard]] bool is_latin_letter(char32_t c) noexcept;

// A character of a script written without spaces between words, by a fixed table of ranges
// (Thai to Tibetan, Myanmar, Hangul, Khmer, CJK, kana, Yi, full-width forms, ...).
[[nodiscard]] bool is_unspaced_script_char(char32_t c) noexcept;

// True when a and b, side by side, are one word: both word characters, neither of an unspaced
// script, and either one a digit (category Number) or the underscore, or both Latin letters or
// both not. Symmetric.
[[nodiscard]] bool joins_word(char32_t a, char32_t b) noexcept;

}  // namespace mendly::app::core::redact
