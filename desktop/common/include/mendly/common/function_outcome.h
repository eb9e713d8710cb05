#pragma once
// FunctionOutcome: the one result of every function run (check, action, undo, built-in tool or
// catalog script, in either program), its JSON form, and the result size rule.
//
// What callers rely on:
// - Ok.result is always a JSON object; its members are written and measured in byte order of
//   their names. Error texts have no length limit here.
// - write_function_outcome gives {"status":...} followed by the variant's fields in their
//   declared order, compact; outcome_to_json gives a value whose members sort by name.
// - parse_function_outcome ignores members it does not read and refuses everything else that
//   does not fit (unknown status word, missing or mistyped fields); it never throws.
// - limit_result_size keeps a result whose compact text is at most 8,192 bytes and otherwise
//   gives {"preview": first 4,096 characters of that text, "truncated": true}.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "mendly/base/time.h"

namespace mendly::common {

struct OkOutcome {
  nlohmann::json result = nlohmann::json::object();
  std::uint64_t duration_ms = 0;
  friend bool operator==(const OkOutcome&, const OkOutcome&) = default;
};
struct ErrorOutcome {
  std::string code;
  std::string message;
  friend bool operator==(const ErrorOutcome&, const ErrorOutcome&) = default;
};
struct DeniedOutcome {
  friend bool operator==(const DeniedOutcome&, const DeniedOutcome&) = default;
};
struct TimeoutOutcome {
  friend bool operator==(const TimeoutOutcome&, const TimeoutOutcome&) = default;
};

class FunctionOutcome {
 public:
  using Variant = std::variant<OkOutcome, ErrorOutcome, DeniedOutcome, TimeoutOutcome>;

  FunctionOutcome(OkOutcome ok) : value_(std::move(ok)) {}  // NOLINT: outcomes convert freely
  FunctionOutcome(ErrorOutcome error) : value_(std::move(error)) {}
  FunctionOutcome(DeniedOutcome denied) : value_(denied) {}
  FunctionOutcome(TimeoutOutcome timeout) : value_(timeout) {}

  [[nodiscard]] const Variant& value() const noexcept { return value_; }
  [[nodiscard]] Variant& value() noexcept { return value_; }

  [[nodiscard]] bool is_ok() const noexcept { return std::holds_alternative<OkOutcome>(value_); }
  [[nodiscard]] bool is_error() const noexcept { return std::holds_alternative<ErrorOutcome>(value_); }
  [[nodiscard]] bool is_denied() const noexcept { return std::holds_alternative<DeniedOutcome>(value_); }
  [[nodiscard]] bool is_timeout() const noexcept { return std::holds_alternative<TimeoutOutcome>(value_); }

  // nullptr when the outcome is another variant.
  [[nodiscard]] const OkOutcome* ok() const noexcept { return std::get_if<OkOutcome>(&value_); }
  [[nodiscard]] const ErrorOutcome* error() const noexcept { return std::get_if<ErrorOutcome>(&value_); }

  friend bool operator==(const FunctionOutcome&, const FunctionOutcome&) = default;

 private:
  Variant value_;
};

// The outcome refusals of call and undo checks give; an `Error` outcome always.
template <typename T>
using OutcomeResult = std::expected<T, FunctionOutcome>;

[[nodiscard]] FunctionOutcome error_outcome(std::string_view code, std::string_view message);
[[nodiscard]] FunctionOutcome ok_outcome(nlohmann::json result, std::uint64_t duration_ms);

inline constexpr std::size_t kResultSizeLimit = 8'192;     // bytes of compact JSON text
inline constexpr std::size_t kResultPreviewChars = 4'096;  // Unicode scalar values

// The object unchanged, or the marker object that stands in for a result too large to pass on.
[[nodiscard]] nlohmann::json limit_result_size(nlohmann::json result);

// Whole milliseconds from `start` to `now`, cut down; 0 when `start` lies after `now`.
[[nodiscard]] std::uint64_t millis_between(base::MonotonicTime start, base::MonotonicTime now) noexcept;
// The same up to the clock's present reading.
[[nodiscard]] std::uint64_t millis_since(base::MonotonicTime start, const base::Clock& clock) noexcept;
[[nodiscard]] std::uint64_t millis_since(base::MonotonicTime start) noexcept;

// {"status":"ok","result":{...},"duration_ms":240}; {"status":"denied"}.
[[nodiscard]] std::string write_function_outcome(const FunctionOutcome& outcome);
// The same as a generic value (its members then sort by name).
[[nodiscard]] nlohmann::json outcome_to_json(const FunctionOutcome& outcome);

// An outcome from its JSON form, or a short text naming the member and the fault.
[[nodiscard]] std::expected<FunctionOutcome, std::string> parse_function_outcome(
    const nlohmann::json& value) noexcept;

// One line for logs: `Error { code: "spawn_failed", message: "..." }`, `Timeout`.
[[nodiscard]] std::string outcome_debug_text(const FunctionOutcome& outcome);

}  // namespace mendly::common
