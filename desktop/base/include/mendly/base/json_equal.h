#pragma once
// Equality of JSON values that keeps number classes apart, for comparisons whose outcome must
// not depend on how a value was written: an undo runs only with the very arguments of the change
// it undoes.
//
// Two values are equal only when they have the same JSON type. Booleans and null compare by
// value, strings byte by byte, arrays element by element in order, objects member by member
// (same keys, equal values; member order in a text never matters, as objects are ordered maps).
// Numbers compare within their class only: non-negative integers, negative integers and floats.
// So 1 and 1.0 differ, while an unsigned 1 read from a text equals a signed 1 built in code: both
// are the non-negative integer 1 (nlohmann stores either form).
#include <nlohmann/json_fwd.hpp>

namespace mendly::base::json {

[[nodiscard]] bool values_equal(const nlohmann::json& a, const nlohmann::json& b) noexcept;

}  // namespace mendly::base::json
