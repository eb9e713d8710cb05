#pragma once
// The compact JSON text that the system writes: no white space, object members in ascending
// byte order of their keys (nlohmann's object is a std::map), and only `"`, `\` and characters
// below U+0020 escaped; everything else, U+007F and non-ASCII included, is written as UTF-8.
//
// What callers rely on:
// - Writing never throws and never fails. A string holding invalid UTF-8 is written with each
//   maximal invalid sequence replaced by U+FFFD, so the output is always valid UTF-8 and JSON.
//   A float that is not finite is written as null; an integer stays an integer and a float
//   keeps a fraction or an exponent (1.0, 1e300), so reading the text back gives the same class.
// - ObjectWriter writes a fixed record with its members in the order they are added, for
//   records whose declared field order is part of their format.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace mendly::base::json {

[[nodiscard]] std::string write_compact(const nlohmann::json& value) noexcept;
void append_compact(std::string& out, const nlohmann::json& value);
// A JSON string literal, quotes included.
void append_string(std::string& out, std::string_view text);

class ObjectWriter {
 public:
  ObjectWriter() { text_.push_back('{'); }

  ObjectWriter& field(std::string_view key, const nlohmann::json& value);
  ObjectWriter& field(std::string_view key, std::string_view text);
  ObjectWriter& field(std::string_view key, const char* text) { return field(key, std::string_view(text)); }
  ObjectWriter& field(std::string_view key, const std::string& text) {
    return field(key, std::string_view(text));
  }
  // A member whose value is already compact JSON text (a nested ObjectWriter's result).
  ObjectWriter& raw_field(std::string_view key, std::string_view json_text);

  [[nodiscard]] std::string finish() &&;

 private:
  void key(std::string_view key);
  std::string text_;
  bool empty_ = true;
};

}  // namespace mendly::base::json
