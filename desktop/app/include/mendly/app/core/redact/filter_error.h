#pragma once
// Why the privacy filter could not filter a text: the alias map could not be read or written,
// or a search could not be completed. Either way the caller must not pass the text on. The text
// of a store failure is the store error's own ("the alias map is full: ..."); neither form
// carries a private value or a part of the text being filtered.
#include <expected>
#include <string>
#include <variant>

#include "mendly/app/core/redact/regex.h"
#include "mendly/app/core/store_error.h"

namespace mendly::app::core::redact {

class FilterError {
 public:
  // Implicit on purpose, so that both failures propagate through MENDLY_TRY.
  FilterError(StoreError error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  FilterError(RegexError error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  // The store error's text, or "the privacy filter could not search a text: " and the reason.
  [[nodiscard]] std::string text() const;
  // The store error, when it is one.
  [[nodiscard]] const StoreError* store_error() const noexcept { return std::get_if<StoreError>(&error_); }

  friend bool operator==(const FilterError&, const FilterError&) = default;

 private:
  std::variant<StoreError, RegexError> error_;
};

template <typename T>
using FilterResult = std::expected<T, FilterError>;

}  // namespace mendly::app::core::redact
