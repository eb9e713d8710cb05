/*
 * Turns store text into JSON values and back, handing failures on as a StoreError result instead
 * of an exception. Both functions are noexcept, so an exception thrown inside one of the handlers
 * would end the process.
 */
#include "json_text.h"

#include <nlohmann/json.hpp>

namespace mendly::app::core::detail {

StoreResult<nlohmann::json> decode_json_text(std::string_view text) noexcept {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(StoreError::json(error.what()));
  } catch (const std::exception& error) {
    // Takes what is not the library's own, such as std::bad_alloc from a very large text.
    return std::unexpected(StoreError::json(error.what()));
  }
}

StoreResult<std::string> encode_json_text(const nlohmann::json& value) noexcept {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(StoreError::json(error.what()));
  } catch (const std::exception& error) {
    return std::unexpected(StoreError::json(error.what()));
  }
}

}  // namespace mendly::app::core::detail
