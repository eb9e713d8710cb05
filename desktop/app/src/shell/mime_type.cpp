/*
 * Maps a path to a media type by its extension alone: the text after the last dot is lowercased in
 * a stack buffer and looked up in a fixed table, with kOctetStream for whatever the table lacks.
 */
#include "mendly/app/shell/mime_type.h"

#include <array>
#include <utility>

namespace mendly::app::shell {

std::string_view mime_for_path(std::string_view path) noexcept {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
      {"html", "text/html"},       {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"}, {"wasm", "application/wasm"}, {"png", "image/png"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
      {"webp", "image/webp"},      {"svg", "image/svg+xml"},     {"ico", "image/x-icon"},
      {"woff", "font/woff"},       {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
      {"txt", "text/plain"},
  }};
  // The last dot counts, so "app.min.JS" is looked up as "js". Without a dot the whole path is
  // tried: "html" gives text/html.
  const auto dot = path.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
  // Every extension of the table has 2 to 5 letters.
  if (extension.size() < 2 || extension.size() > 5) return kOctetStream;
  // The size check above keeps the loop inside these 5 bytes; a longer table entry needs both
  // raised.
  char lower[5];
  for (std::size_t i = 0; i < extension.size(); ++i) {
    const char c = extension[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view key(lower, extension.size());
  for (const auto& [name, type] : kTypes) {
    if (name == key) return type;
  }
  return kOctetStream;
}

}  // namespace mendly::app::shell
