#pragma once
// Case-insensitive expressions for names outside ASCII, the serial number and the profile path:
// every character of the name is a literal, whatever it is (a name of a network nearby can be
// made of nothing but metacharacters), and the four apostrophe forms match one another.
#include <string>
#include <string_view>

#include "mendly/app/core/redact/regex.h"

namespace mendly::app::core::redact {

// The character class of the four apostrophe forms: ', ’, ‘ and ʼ between brackets.
inline constexpr std::string_view kApostropheClass = "['\u2019\u2018\u02BC]";

// U+0027, U+02BC, U+2018 and U+2019, which count as one apostrophe wherever a name is compared.
[[nodiscard]] bool is_apostrophe(char32_t c) noexcept;

// kApostropheClass for an apostrophe form; otherwise the character as a literal: a backslash
// before each of \ . + * ? ( ) | [ ] { } ^ $ # & - ~, every other character as it is.
[[nodiscard]] std::string lookalike_char_class(char32_t c);

// The fragments of lookalike_char_class for the name's characters, joined; empty for an empty
// name. An ill-formed UTF-8 sequence is copied as it is, so the source then does not compile.
[[nodiscard]] std::string name_regex_source(std::string_view name);

// name_regex_source compiled case-insensitive (Unicode case folding); none for an empty name or
// when it cannot be compiled. The failure is not reported.
[[nodiscard]] SharedRegex name_regex(std::string_view name, RegexLimits limits = {});

}  // namespace mendly::app::core::redact
