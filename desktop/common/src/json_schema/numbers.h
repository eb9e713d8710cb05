#pragma once
// Exact arithmetic on JSON numbers. nlohmann keeps three classes (unsigned, signed, float); schema
// keywords compare them by mathematical value, so 1 == 1.0 and 2^64-1 is never rounded to a double.
#include <string>

#include <nlohmann/json.hpp>

namespace mendly::common::json_schema::detail {

// -1, 0 or 1 as a < b, a == b, a > b; both must be numbers (NaN compares equal to nothing: 1).
[[nodiscard]] int compare_numbers(const nlohmann::json& a, const nlohmann::json& b) noexcept;

// Whether `value` is a multiple of `divisor` (> 0). Floats are taken at their shortest decimal
// form, the text a person wrote, so 19.99 is a multiple of 0.01 and 1e308 of nothing fractional.
[[nodiscard]] bool is_multiple_of(const nlohmann::json& value, const nlohmann::json& divisor) noexcept;

// JSON Schema equality: numbers by value, everything else by type and content.
[[nodiscard]] bool json_equal(const nlohmann::json& a, const nlohmann::json& b) noexcept;

// Appends a text that is the same for two values exactly when json_equal holds for them, so that
// sorting or hashing the texts finds equal values: numbers are written by value (a whole-valued
// float in the integer range as that integer, so 1 and 1.0 read alike), strings with their
// length, containers item by item. Gives false, leaving `out` unspecified, for a value that
// equals nothing, not even itself: one nested too deeply for json_equal, or one holding NaN.
[[nodiscard]] bool append_canonical_form(const nlohmann::json& value, std::string& out);

// Whether a float has no fractional part.
[[nodiscard]] bool is_integral(double d) noexcept;

}  // namespace mendly::common::json_schema::detail
