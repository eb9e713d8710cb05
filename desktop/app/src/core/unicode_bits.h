#pragma once
// The few Unicode steps the core needs before base's text module is there to ask.
// FIXME: move callers to mendly/base/text.h once it offers these.
#include <optional>
#include <string>
#include <string_view>

namespace mendly::app::core::detail {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Removes characters of the Unicode White_Space property from both ends. Bytes that are not
// valid UTF-8 stop the trim on that side.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);

// None when the text holds an unpaired surrogate.
[[nodiscard]] std::optional<std::string> utf16_to_utf8(std::u16string_view text);

}  // namespace mendly::app::core::detail
