#pragma once
// JSON in and out of the service's handlers: one place that reads request bodies and writes
// answers, so every endpoint refuses and writes the same way.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "http_message.h"

namespace mendly::devservice {

// The body as one JSON document, or none when it is not exactly that.
[[nodiscard]] std::optional<nlohmann::json> parse_json_body(std::string_view text);

// Compact, keys in ascending byte order.
[[nodiscard]] std::string write_json(const nlohmann::json& value);

[[nodiscard]] HttpResponse json_answer(std::uint16_t status, const nlohmann::json& body);
// {"error": code, "message": message}
[[nodiscard]] HttpResponse error_answer(std::uint16_t status, std::string_view code,
                                        std::string_view message);
[[nodiscard]] HttpResponse empty_answer(std::uint16_t status);

// The text member `key` of an object, none when missing or not a text.
[[nodiscard]] std::optional<std::string> string_member(const nlohmann::json& object, std::string_view key);

}  // namespace mendly::devservice
