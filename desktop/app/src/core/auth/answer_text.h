#pragma once
// The text of a service answer as a browser would read it: the charset of the Content-Type
// looked up by the labels of the WHATWG Encoding Standard, UTF-8 by default, a byte-order mark
// winning over the label, malformed bytes as U+FFFD.
#include <optional>
#include <string>
#include <string_view>

namespace mendly::app::core::auth {

// The Encoding Standard's name of the encoding a label stands for ("latin1" -> "windows-1252");
// none for an unknown label. Surrounding ASCII white space and letter case do not matter.
[[nodiscard]] std::optional<std::string_view> encoding_for_label(std::string_view label);

// The value of the "charset" parameter of a Content-Type value, quotes removed; none when the
// value has no such parameter.
[[nodiscard]] std::optional<std::string> content_type_charset(std::string_view content_type);

// The body as UTF-8 text.
[[nodiscard]] std::string decode_answer_text(std::string_view body,
                                             std::optional<std::string_view> content_type);

}  // namespace mendly::app::core::auth
