#pragma once
// Whether two texts name the same printer model (a queue's name, a driver's name, what a device
// announces), and the small normalizers the printer and scanner tools share. Pure functions on
// texts: no Windows call and no state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mendly::app::functions {

// A token that carries a model number: q404dn, 4050, or a range q404-q405.
struct ModelToken {
  std::string prefix;  // the letters before the first digit
  std::string suffix;  // what follows the digits; never a digit
  std::string text;
  std::uint64_t number = 0;
  std::uint64_t number_hi = 0;  // equal to number for a single model
  friend bool operator==(const ModelToken&, const ModelToken&) = default;
};

struct ParsedName {
  std::vector<std::string> words;
  std::vector<ModelToken> models;
  std::optional<std::string> maker;
  friend bool operator==(const ParsedName&, const ParsedName&) = default;
};

[[nodiscard]] ParsedName parse_printer_name(std::string_view text);
[[nodiscard]] std::optional<ModelToken> parse_model_token(std::string_view token);
[[nodiscard]] bool has_model_words(std::string_view text);
// Not symmetric: `a` is the installed printer's text, `b` the device's.
[[nodiscard]] bool same_printer_model(std::string_view a, std::string_view b);
// At most `max_chars` characters, control characters as spaces, trimmed.
[[nodiscard]] std::string normalize_words(std::string_view text, std::size_t max_chars);
[[nodiscard]] std::optional<std::string> normalize_uuid(std::string_view text);
// 12 hexadecimal digits of SHA-256 over "scope|name"; none for a blank scope.
[[nodiscard]] std::optional<std::string> device_key(std::string_view scope, std::string_view name);
[[nodiscard]] bool same_host_name(std::string_view a, std::string_view b);
[[nodiscard]] std::string trim_parens(std::string_view text);

}  // namespace mendly::app::functions
