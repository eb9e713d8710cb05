#pragma once
// URI references (RFC 3986) as far as schema identifiers need them, and JSON Pointers (RFC 6901).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendly::common::json_schema::detail {

// `reference` resolved against `base` (RFC 3986 section 5.2, dot segments removed).
[[nodiscard]] std::string resolve_uri(std::string_view base, std::string_view reference);

// Splits "uri#fragment" into the URI and the fragment (without '#'); no '#' gives an empty one.
struct SplitUri {
  std::string uri;
  std::string fragment;
  bool has_fragment = false;
};
[[nodiscard]] SplitUri split_fragment(std::string_view uri);

// The tokens of a JSON Pointer fragment ("/a~1b/0" -> {"a/b", "0"}), percent-decoded first as a
// URI fragment is; nullopt when it is not a pointer.
[[nodiscard]] std::optional<std::vector<std::string>> parse_pointer_fragment(std::string_view fragment);

// One reference token escaped for a JSON Pointer ('~' -> "~0", '/' -> "~1"), appended to `out`.
void append_pointer_token(std::string& out, std::string_view token);

}  // namespace mendly::common::json_schema::detail
