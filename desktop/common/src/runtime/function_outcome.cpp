/*
 * Builds, measures, writes and reads a function outcome, a variant with four states: ok, error,
 * denied and timeout. Two writers, one appending text and one building a JSON object, use the
 * member names that parse_function_outcome requires, so renaming a member means changing all three
 * places. outcome_debug_text is a separate form that the parser does not read. No state is shared
 * between calls; everything passes through arguments and return values.
 */
#include "mendly/common/function_outcome.h"

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "mendly/base/json_writer.h"
#include "mendly/base/text.h"

namespace mendly::common {

namespace json = base::json;

FunctionOutcome error_outcome(std::string_view code, std::string_view message) {
  return ErrorOutcome{std::string(code), std::string(message)};
}

// Neither the shape nor the size of the result is checked here, yet parse_function_outcome accepts
// only a JSON object as `result`.
FunctionOutcome ok_outcome(nlohmann::json result, std::uint64_t duration_ms) {
  return OkOutcome{std::move(result), duration_ms};
}

// The limit is compared with the size in bytes of the compact text, and a result exactly at the
// limit passes unchanged. A larger one is replaced by an object whose preview is a piece of that
// text stored as a string, so the replacement still meets the parser's demand for an object.
nlohmann::json limit_result_size(nlohmann::json result) {
  std::string text = json::write_compact(result);
  if (text.size() <= kResultSizeLimit) return result;
  nlohmann::json marker = nlohmann::json::object();
  marker["preview"] = base::text::take_chars(text, kResultPreviewChars);
  marker["truncated"] = true;
  return marker;
}

std::uint64_t millis_between(base::MonotonicTime start, base::MonotonicTime now) noexcept {
  // Without this test a negative difference would turn into a huge unsigned number in the cast
  // below.
  if (start > now) return 0;
  // Nanoseconds of a steady clock fit 64 signed bits for 292 years; the cast cannot wrap.
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
  // The division rounds down: 1,999,999 ns gives 1 and 999,999 ns gives 0.
  return static_cast<std::uint64_t>(elapsed) / 1'000'000u;
}

// The start must come from the same clock that is passed in, or the difference means nothing.
std::uint64_t millis_since(base::MonotonicTime start, const base::Clock& clock) noexcept {
  return millis_between(start, clock.now_monotonic());
}

std::uint64_t millis_since(base::MonotonicTime start) noexcept {
  return millis_between(start, std::chrono::steady_clock::now());
}

// Members come out in the fixed order written here, for example
// {"status":"ok","result":{},"duration_ms":5}, whereas the object from outcome_to_json keeps its
// keys sorted. Compare the two forms as parsed values, not as text.
std::string write_function_outcome(const FunctionOutcome& outcome) {
  std::string out = "{\"status\":";
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, OkOutcome>) {
          out += "\"ok\",\"result\":";
          json::append_compact(out, v.result);
          out += ",\"duration_ms\":";
          out += std::to_string(v.duration_ms);
        } else if constexpr (std::is_same_v<V, ErrorOutcome>) {
          out += "\"error\",\"code\":";
          // No quotes are added around the code or message here, so append_string has to supply
          // them along with the escaping.
          json::append_string(out, v.code);
          out += ",\"message\":";
          json::append_string(out, v.message);
        } else if constexpr (std::is_same_v<V, DeniedOutcome>) {
          out += "\"denied\"";
        } else {
          // The last branch takes whatever is left, so a new alternative in the variant would be
          // written as a timeout until it gets its own branch.
          out += "\"timeout\"";
        }
      },
      outcome.value());
  out += '}';
  return out;
}

nlohmann::json outcome_to_json(const FunctionOutcome& outcome) {
  nlohmann::json out = nlohmann::json::object();
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, OkOutcome>) {
          out["status"] = "ok";
          out["result"] = v.result;
          out["duration_ms"] = v.duration_ms;
        } else if constexpr (std::is_same_v<V, ErrorOutcome>) {
          out["status"] = "error";
          out["code"] = v.code;
          out["message"] = v.message;
        } else if constexpr (std::is_same_v<V, DeniedOutcome>) {
          out["status"] = "denied";
        } else {
          out["status"] = "timeout";
        }
      },
      outcome.value());
  return out;
}

namespace {

// A member given twice cannot reach here: the strict reader refuses duplicate members before a
// value exists, so "exactly once" is "present".
[[nodiscard]] const nlohmann::json* member_function_outcome(const nlohmann::json& object,
                                                            std::string_view name) {
  // The pointer refers into the given object, so it is good only while that object lives and the
  // member stays in place.
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

[[nodiscard]] std::expected<std::string, std::string> string_member(const nlohmann::json& object,
                                                                    std::string_view name) {
  const nlohmann::json* value = member_function_outcome(object, name);
  if (value == nullptr) return std::unexpected(fmt::format("missing field `{}`", name));
  if (!value->is_string()) return std::unexpected(fmt::format("`{}` is not a string", name));
  return value->get_ref<const std::string&>();
}

}  // namespace

// Members that a status does not need are ignored, so a "denied" outcome that also carries a code
// is still accepted. The catch-all at the end is needed because an exception leaving a noexcept
// function ends the program.
std::expected<FunctionOutcome, std::string> parse_function_outcome(const nlohmann::json& value) noexcept {
  try {
    if (!value.is_object()) return std::unexpected(std::string("an outcome is not a JSON object"));
    const nlohmann::json* status = member_function_outcome(value, "status");
    if (status == nullptr) return std::unexpected(std::string("missing field `status`"));
    if (!status->is_string()) return std::unexpected(std::string("`status` is not a string"));
    const auto& word = status->get_ref<const std::string&>();
    if (word == "ok") {
      const nlohmann::json* result = member_function_outcome(value, "result");
      if (result == nullptr) return std::unexpected(std::string("missing field `result`"));
      if (!result->is_object()) return std::unexpected(std::string("`result` is not a JSON object"));
      const nlohmann::json* duration = member_function_outcome(value, "duration_ms");
      if (duration == nullptr) return std::unexpected(std::string("missing field `duration_ms`"));
      std::uint64_t millis = 0;
      // The unsigned case must come first, because is_number_integer is also true for unsigned
      // values: 18446744073709551615 read as signed would be -1 and be refused. The second case
      // takes non-negative values stored as signed, such as those built from an int. Both -1 and
      // 5.0 end in the error.
      if (duration->is_number_unsigned()) {
        millis = duration->get<std::uint64_t>();
      } else if (duration->is_number_integer() && duration->get<std::int64_t>() >= 0) {
        millis = static_cast<std::uint64_t>(duration->get<std::int64_t>());
      } else {
        return std::unexpected(std::string("`duration_ms` is not an integer from 0 to 18446744073709551615"));
      }
      return ok_outcome(*result, millis);
    }
    if (word == "error") {
      auto code = string_member(value, "code");
      if (!code) return std::unexpected(code.error());
      auto message = string_member(value, "message");
      if (!message) return std::unexpected(message.error());
      return error_outcome(*code, *message);
    }
    if (word == "denied") return FunctionOutcome(DeniedOutcome{});
    if (word == "timeout") return FunctionOutcome(TimeoutOutcome{});
    std::string shown;
    // The unknown word goes through the JSON string writer, so the message shows it as a JSON
    // string and not raw.
    json::append_string(shown, word);
    return std::unexpected(
        fmt::format("unknown variant {}, expected one of `ok`, `error`, `denied`, `timeout`", shown));
  } catch (...) {
    return std::unexpected(std::string("an outcome could not be read"));
  }
}

std::string outcome_debug_text(const FunctionOutcome& outcome) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, OkOutcome>) {
          // Doubled braces are fmt's escape for a literal brace, giving text such as Ok { result:
          // {}, duration_ms: 5 }.
          return fmt::format("Ok {{ result: {}, duration_ms: {} }}", json::write_compact(v.result),
                             v.duration_ms);
        } else if constexpr (std::is_same_v<V, ErrorOutcome>) {
          std::string code;
          json::append_string(code, v.code);
          std::string message;
          json::append_string(message, v.message);
          return fmt::format("Error {{ code: {}, message: {} }}", code, message);
        } else if constexpr (std::is_same_v<V, DeniedOutcome>) {
          return "Denied";
        } else {
          return "Timeout";
        }
      },
      outcome.value());
}

}  // namespace mendly::common
