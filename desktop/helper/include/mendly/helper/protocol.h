#pragma once
// The helper's side of the one exchange on its pipe: the request line it reads, the reply line it
// writes, and the refusals between them.
//
// What callers rely on:
// - read_helper_request takes the trimmed line and reads it with base's strict reader: exactly
//   one JSON object; a member given twice, a missing required member, a wrong type or anything
//   after the value is an error carrying the reader's text, line and column. Members it does
//   not know are passed over; `undo` given as null counts as absent.
// - write_helper_response never fails: when the reply cannot be encoded it gives the fixed
//   kEncodeFailedLine. The line has no line feed; the caller adds one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "mendly/base/json_reader.h"
#include "mendly/common/function_outcome.h"

namespace mendly::helper {

inline constexpr std::uint32_t kOldestProtocol = 1;
inline constexpr std::uint32_t kNewestProtocol = 2;

inline constexpr std::string_view kEncodeFailedLine =
    R"({"type":"refused","code":"encode_failed","message":""})";

struct HelperRequest {
  std::uint32_t version = 0;
  std::string catalog_dir;
  std::string scripts_base;
  std::string function;
  nlohmann::json params = nlohmann::json::object();
  std::optional<nlohmann::json> undo;  // never holds null
};

[[nodiscard]] base::json::ReadResult<HelperRequest> read_helper_request(std::string_view line) noexcept;

// The function ran, or its script was refused by the script runner: its outcome.
struct OutcomeReply {
  common::FunctionOutcome outcome;
};

// Nothing ran.
struct Refused {
  std::string code;
  std::string message;
  friend bool operator==(const Refused&, const Refused&) = default;
};

using HelperResponse = std::variant<OutcomeReply, Refused>;

[[nodiscard]] Refused make_refusal(std::string_view code, std::string_view message);

// A common check's failure: an error outcome keeps its code and message; anything else is
// bad_request "The call was rejected.".
[[nodiscard]] Refused refusal_from_check(const common::FunctionOutcome& failure);

// {"type":"outcome","outcome":{...}} or {"type":"refused","code":...,"message":...}, compact.
[[nodiscard]] std::string write_helper_response(const HelperResponse& response) noexcept;

// Absolute as Windows reads it: a drive letter with a separator after it (C:\ or C:/), a UNC path
// (\\server\share), or a \\?\ or \\.\ path. C:folder and \folder are not.
[[nodiscard]] bool is_absolute_windows_path(std::string_view path) noexcept;

}  // namespace mendly::helper
