/*
 * Compares two JSON values strictly, by kind first and then by content. Each value is sorted into
 * a class, and values of different classes are unequal, so the integer 1 does not equal the
 * floating 1.0. Arrays and objects recurse through values_equal, which makes the same rules hold
 * at every depth.
 */
#include "mendly/base/json_equal.h"

#include <nlohmann/json.hpp>

namespace mendly::base::json {
namespace {

enum class Class { null, boolean, integer, floating, string, array, object, other };

Class class_of(const nlohmann::json& v) noexcept {
  using V = nlohmann::json::value_t;
  switch (v.type()) {
    case V::null:
      return Class::null;
    case V::boolean:
      return Class::boolean;
    // Both integer forms share one class, so a 5 stored as signed can still equal a 5 stored as
    // unsigned.
    case V::number_unsigned:
    case V::number_integer:
      return Class::integer;
    case V::number_float:
      return Class::floating;
    case V::string:
      return Class::string;
    case V::array:
      return Class::array;
    case V::object:
      return Class::object;
    default:
      return Class::other;
  }
}

// Integers by mathematical value, whichever of nlohmann's two forms holds them.
bool integers_equal(const nlohmann::json& a, const nlohmann::json& b) noexcept {
  using V = nlohmann::json::value_t;
  const auto negative = [](const nlohmann::json& v) {
    return v.type() == V::number_integer && v.get_ref<const nlohmann::json::number_integer_t&>() < 0;
  };
  // Signs are settled first because a cast to unsigned would turn -1 into 18446744073709551615 and
  // make it equal to that number.
  if (negative(a) != negative(b)) return false;
  if (negative(a)) {
    return a.get_ref<const nlohmann::json::number_integer_t&>() ==
           b.get_ref<const nlohmann::json::number_integer_t&>();
  }
  const auto magnitude = [](const nlohmann::json& v) -> std::uint64_t {
    if (v.type() == V::number_unsigned) return v.get_ref<const nlohmann::json::number_unsigned_t&>();
    // The value is known not to be negative here, so the cast keeps it exactly.
    return static_cast<std::uint64_t>(v.get_ref<const nlohmann::json::number_integer_t&>());
  };
  return magnitude(a) == magnitude(b);
}

}  // namespace

bool values_equal(const nlohmann::json& a, const nlohmann::json& b) noexcept {
  const Class ca = class_of(a);
  if (ca != class_of(b)) return false;
  switch (ca) {
    case Class::null:
      return true;
    case Class::boolean:
      return a.get_ref<const nlohmann::json::boolean_t&>() == b.get_ref<const nlohmann::json::boolean_t&>();
    case Class::integer:
      return integers_equal(a, b);
    case Class::floating:
      // Plain floating comparison: 0.0 equals -0.0, and a NaN equals nothing, itself included.
      return a.get_ref<const nlohmann::json::number_float_t&>() ==
             b.get_ref<const nlohmann::json::number_float_t&>();
    case Class::string:
      return a.get_ref<const nlohmann::json::string_t&>() == b.get_ref<const nlohmann::json::string_t&>();
    case Class::array: {
      const auto& x = a.get_ref<const nlohmann::json::array_t&>();
      const auto& y = b.get_ref<const nlohmann::json::array_t&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!values_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case Class::object: {
      const auto& x = a.get_ref<const nlohmann::json::object_t&>();
      const auto& y = b.get_ref<const nlohmann::json::object_t&>();
      if (x.size() != y.size()) return false;
      // Objects keep their keys sorted and unique, so walking both in step pairs equal keys
      // whatever order they were inserted in. The size check above keeps j from running past its
      // end.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !values_equal(i->second, j->second)) return false;
      }
      return true;
    }
    case Class::other:
      return a == b;
  }
  return false;
}

}  // namespace mendly::base::json
