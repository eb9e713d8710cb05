#pragma once
// JSON to and from the text kept in the store, with nlohmann's exceptions stopped here.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "mendly/app/core/store_error.h"

namespace mendly::app::core::detail {

// Exactly one JSON value; white space around it is allowed, anything else after it is not.
[[nodiscard]] StoreResult<nlohmann::json> decode_json_text(std::string_view text) noexcept;

// Compact text; fails on text that is not valid UTF-8.
[[nodiscard]] StoreResult<std::string> encode_json_text(const nlohmann::json& value) noexcept;

}  // namespace mendly::app::core::detail
