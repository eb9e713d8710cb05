/*
 * Compares JSON numbers by mathematical value and builds deep equality, divisibility and a
 * canonical text on that. Integers become a sign and a 64-bit magnitude, and a mixed comparison
 * splits the double into whole part and fraction, so the integer is not rounded. Divisibility with
 * a float involved goes through decimal mantissas and exponents instead. json_equal and
 * append_canonical_form walk values alike under one depth cap, so a change to what counts as equal
 * in one has to be made in the other.
 */
#include "json_schema/numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mendly::common::json_schema::detail {
namespace {

using json = nlohmann::json;

// Compares a non-negative integer with a non-negative double, exactly.
int compare_magnitude(std::uint64_t mag, double d) noexcept {
  if (std::isnan(d)) return 1;
  // This bound is 2^64. Converting a double that large to uint64_t is undefined, so it has to be
  // ruled out before the cast.
  if (d >= 18446744073709551616.0) return -1;
  const double whole = std::floor(d);
  const auto whole_int = static_cast<std::uint64_t>(whole);
  if (mag < whole_int) return -1;
  if (mag > whole_int) return 1;
  // With equal whole parts the fraction decides: 3 against 3.5 gives -1, 3 against 3.0 gives 0.
  return d > whole ? -1 : 0;
}

struct Integer {
  bool negative;
  std::uint64_t magnitude;
};

Integer as_integer(const json& n) noexcept {
  if (n.is_number_unsigned()) return {false, n.get_ref<const json::number_unsigned_t&>()};
  const auto v = n.get_ref<const json::number_integer_t&>();
  if (v >= 0) return {false, static_cast<std::uint64_t>(v)};
  // Negating the lowest value directly would overflow. For -2^63, v + 1 negates to 2^63 - 1, and
  // the final + 1, done unsigned, gives 2^63.
  return {true, static_cast<std::uint64_t>(-(v + 1)) + 1};
}

int compare_integers(Integer a, Integer b) noexcept {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  int c = a.magnitude < b.magnitude ? -1 : (a.magnitude > b.magnitude ? 1 : 0);
  return a.negative ? -c : c;
}

int compare_integer_double(Integer a, double d) noexcept {
  // Tested before the sign split, because the negated call at the end would turn
  // compare_magnitude's answer for NaN into -1.
  if (std::isnan(d)) return 1;
  if (!a.negative || a.magnitude == 0) {
    if (d < 0) return 1;
    return compare_magnitude(a.magnitude, d);
  }
  if (d >= 0) return -1;
  return -compare_magnitude(a.magnitude, -d);
}

// value = mantissa * 10^exponent, sign apart.
struct Decimal {
  bool negative = false;
  std::uint64_t mantissa = 0;
  int exponent = 0;
};

// Takes a float apart from its shortest scientific text, not its binary value. 19.99 prints as
// 1.999e+01: mantissa 1999 with three fraction digits, so the exponent is 1 - 3 = -2. Infinity and
// NaN have no such form and give nullopt.
std::optional<Decimal> to_decimal(const json& n) noexcept {
  if (!n.is_number_float()) {
    const Integer i = as_integer(n);
    return Decimal{i.negative, i.magnitude, 0};
  }
  const double d = n.get_ref<const json::number_float_t&>();
  if (!std::isfinite(d)) return std::nullopt;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (res.ec != std::errc{}) return std::nullopt;
  // Shortest round-trip form: [-]d[.ddd]e[+-]xx
  Decimal out;
  const char* p = buf;
  if (*p == '-') {
    out.negative = true;
    ++p;
  }
  int fraction_digits = 0;
  bool in_fraction = false;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p == '.') {
      in_fraction = true;
      continue;
    }
    out.mantissa = out.mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
    if (in_fraction) ++fraction_digits;
  }
  int exp = 0;
  if (p < res.ptr && *p == 'e') {
    ++p;
    // std::from_chars accepts a minus sign but no plus, so the plus is stepped over.
    std::from_chars(*p == '+' ? p + 1 : p, res.ptr, exp);
  }
  out.exponent = exp - fraction_digits;
  return out;
}

void normalise(Decimal& d) noexcept {
  // Zero stays divisible by 10; without this exit the loop would not end.
  if (d.mantissa == 0) return;
  while (d.mantissa % 10 == 0) {
    d.mantissa /= 10;
    ++d.exponent;
  }
}

}  // namespace

bool is_integral(double d) noexcept {
  return std::isfinite(d) && std::floor(d) == d;
}

int compare_numbers(const json& a, const json& b) noexcept {
  if (a.is_number_integer() && !a.is_number_unsigned() && b.is_number_integer() && !b.is_number_unsigned()) {
    const auto x = a.get_ref<const json::number_integer_t&>();
    const auto y = b.get_ref<const json::number_integer_t&>();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  const bool af = a.is_number_float();
  const bool bf = b.is_number_float();
  if (af && bf) {
    const double x = a.get_ref<const json::number_float_t&>();
    const double y = b.get_ref<const json::number_float_t&>();
    // NaN fails the three tests and ends at 1, so it is unequal even to itself.
    return x < y ? -1 : (x > y ? 1 : (x == y ? 0 : 1));
  }
  if (!af && !bf) return compare_integers(as_integer(a), as_integer(b));
  // The helper wants the integer first, so the operands are swapped and the result's sign turned
  // back.
  if (af) return -compare_integer_double(as_integer(b), a.get_ref<const json::number_float_t&>());
  return compare_integer_double(as_integer(a), b.get_ref<const json::number_float_t&>());
}

bool is_multiple_of(const json& value, const json& divisor) noexcept {
  if (!value.is_number_float() && !divisor.is_number_float()) {
    const Integer v = as_integer(value);
    const Integer m = as_integer(divisor);
    // The sign plays no part in divisibility, so magnitudes suffice. A zero divisor is answered
    // here because % by zero is undefined.
    if (m.magnitude == 0) return false;
    return v.magnitude % m.magnitude == 0;
  }
  auto v = to_decimal(value);
  auto m = to_decimal(divisor);
  if (!v || !m || m->mantissa == 0) return false;
  if (v->mantissa == 0) return true;
  normalise(*v);
  normalise(*m);
  __extension__ typedef unsigned __int128 u128;  // 10^38 fits; GCC and Clang both have it
  if (m->exponent >= v->exponent) {
    // v = a, m = b * 10^k with both scaled to v's exponent.
    const int k = m->exponent - v->exponent;
    if (k > 38) return false;  // the divisor is far larger than the value
    u128 b = m->mantissa;
    for (int i = 0; i < k; ++i) {
      // v's mantissa is below 2^64, so once b nears the 128-bit limit it already exceeds the value
      // and cannot divide it.
      if (b > (~u128{0}) / 10) return false;
      b *= 10;
    }
    return u128{v->mantissa} % b == 0;
  }
  // v = a * 10^k, m = b: reduce a * 10^k modulo b step by step.
  const int k = v->exponent - m->exponent;
  const u128 b = m->mantissa;
  // r stays below b, itself under 2^64, so r * 10 fits in 128 bits. For 1000 and 0.4 the operands
  // are 1e3 and 4e-1, k is 4, and r goes 1, 2, 0: a multiple.
  u128 r = u128{v->mantissa} % b;
  for (int i = 0; i < k && r != 0; ++i) r = (r * 10) % b;
  return r == 0;
}

namespace {
// Values nested deeper than this compare unequal: the comparison recurses and must not overflow
// the stack on a hostile instance.
constexpr int kMaxEqualDepth = 1000;

bool equal_at(const json& a, const json& b, int depth) noexcept {
  if (depth > kMaxEqualDepth) return false;
  // Numbers are handled before the type check, since 1 and 1.0 have different nlohmann types but
  // must be equal.
  if (a.is_number() && b.is_number()) return compare_numbers(a, b) == 0;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::array: {
      const auto& x = a.get_ref<const json::array_t&>();
      const auto& y = b.get_ref<const json::array_t&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!equal_at(x[i], y[i], depth + 1)) return false;
      }
      return true;
    }
    case json::value_t::object: {
      const auto& x = a.get_ref<const json::object_t&>();
      const auto& y = b.get_ref<const json::object_t&>();
      if (x.size() != y.size()) return false;
      // Walking both in step works because the object's map is sorted by key; equal sizes keep j
      // in range.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first != j->first || !equal_at(i->second, j->second, depth + 1)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}
}  // namespace

bool json_equal(const json& a, const json& b) noexcept {
  return equal_at(a, b, 0);
}

namespace {

// The closing ';' keeps neighbours apart: [1, 23] and [12, 3] become [i1;i23;] and [i12;i3;].
void append_integer(std::string& out, Integer n) {
  out += 'i';
  if (n.negative) out += '-';
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n.magnitude).ptr;
  out.append(digits, end);
  out += ';';
}

bool append_number(std::string& out, const json& n) {
  if (!n.is_number_float()) {
    append_integer(out, as_integer(n));
    return true;
  }
  const double d = n.get_ref<const json::number_float_t&>();
  if (std::isnan(d)) return false;
  // Exactly the floats an integer can equal: whole values in [-2^63, 2^64), -0.0 among them.
  if (is_integral(d) && d >= -9223372036854775808.0 && d < 18446744073709551616.0) {
    // -0.0 is not below 0, so it takes the second branch and is written "i0;", as integer 0 is.
    append_integer(out, d < 0 ? Integer{true, static_cast<std::uint64_t>(-d)}
                              : Integer{false, static_cast<std::uint64_t>(d)});
    return true;
  }
  // Any other float equals only itself; its shortest round-trip form tells it apart.
  char digits[32];
  const auto written = std::to_chars(digits, digits + sizeof digits, d);
  if (written.ec != std::errc{}) return false;
  out += 'd';
  out.append(digits, written.ptr);
  out += ';';
  return true;
}

// The length prefix stops content from imitating structure: ["a", "b"] gives [s1:as1:b], while
// ["as1:b"] gives [s5:as1:b].
void append_sized(std::string& out, char tag, std::string_view bytes) {
  out += tag;
  out += std::to_string(bytes.size());
  out += ':';
  out += bytes;
}

bool append_canonical_at(const json& v, std::string& out, int depth) {
  if (depth > kMaxEqualDepth) return false;
  switch (v.type()) {
    case json::value_t::null:
      out += 'z';
      return true;
    case json::value_t::boolean:
      out += v.get<bool>() ? 't' : 'f';
      return true;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return append_number(out, v);
    case json::value_t::string:
      append_sized(out, 's', v.get_ref<const std::string&>());
      return true;
    case json::value_t::array:
      out += '[';
      for (const auto& item : v.get_ref<const json::array_t&>()) {
        if (!append_canonical_at(item, out, depth + 1)) return false;
      }
      out += ']';
      return true;
    case json::value_t::object:
      // Members come in ascending key order, as the object keeps them.
      out += '{';
      for (const auto& [key, value] : v.get_ref<const json::object_t&>()) {
        append_sized(out, 's', key);
        if (!append_canonical_at(value, out, depth + 1)) return false;
      }
      out += '}';
      return true;
    case json::value_t::binary: {
      const auto& bytes = v.get_binary();
      // nlohmann's equality also compares the subtype, so the text carries it, with '-' for none.
      out += bytes.has_subtype() ? std::to_string(bytes.subtype()) : std::string("-");
      append_sized(out, 'b', std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      return true;
    }
    case json::value_t::discarded:
      return false;
  }
  return false;
}

}  // namespace

bool append_canonical_form(const json& value, std::string& out) {
  return append_canonical_at(value, out, 0);
}

}  // namespace mendly::common::json_schema::detail
