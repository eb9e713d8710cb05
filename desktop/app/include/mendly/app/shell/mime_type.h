#pragma once
// The content type of a front-end file, by the extension of its path.
#include <string_view>

namespace mendly::app::shell {

inline constexpr std::string_view kOctetStream = "application/octet-stream";

// The extension is the text after the last "." of the whole path, or the whole path when it
// has no "." (so "css" at the top counts as CSS, and "old.2/app" has the extension "2/app"); it
// is compared after ASCII lower-casing. html/htm, js/mjs, css, json/map, wasm, png, jpg/jpeg,
// gif, webp, svg, ico, woff, woff2, ttf and txt have their types; anything else, and an empty
// extension, is application/octet-stream.
[[nodiscard]] std::string_view mime_for_path(std::string_view path) noexcept;

}  // namespace mendly::app::shell
