/*
 * Gives a filter failure as readable text: the store's own message, or the regex error behind a
 * short introduction.
 */
#include "mendly/app/core/redact/filter_error.h"

namespace mendly::app::core::redact {

std::string FilterError::text() const {
  if (const auto* store = std::get_if<StoreError>(&error_)) return store->text();
  return "the privacy filter could not search a text: " + std::get<RegexError>(error_).text;
}

}  // namespace mendly::app::core::redact
