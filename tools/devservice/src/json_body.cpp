/*
 * Reads JSON out of request text and turns values into complete responses: error_answer goes
 * through json_answer and that through write_json, so a change to the writer reaches both kinds of
 * answer.
 */
#include "json_body.h"

#include <nlohmann/json.hpp>

#include "mendly/base/json_reader.h"
#include "mendly/base/json_writer.h"

namespace mendly::devservice {

std::optional<nlohmann::json> parse_json_body(std::string_view text) {
  // Strict: a member given twice is refused rather than silently taking one of the two.
  auto value = base::json::parse_strict(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::string write_json(const nlohmann::json& value) {
  return base::json::write_compact(value);
}

HttpResponse json_answer(std::uint16_t status, const nlohmann::json& body) {
  return HttpResponse{
      .status = status, .content_type = "application/json", .body = write_json(body), .headers = {}};
}

HttpResponse error_answer(std::uint16_t status, std::string_view code, std::string_view message) {
  return json_answer(status, nlohmann::json{{"error", code}, {"message", message}});
}

HttpResponse empty_answer(std::uint16_t status) {
  return HttpResponse{.status = status, .content_type = {}, .body = {}, .headers = {}};
}

std::optional<std::string> string_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  // The type is checked before get, which throws on a value that is not a string. With {"code":
  // 7}, asking for "code" gives none, the same as for an absent key or a null.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace mendly::devservice
