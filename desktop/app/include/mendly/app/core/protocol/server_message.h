#pragma once
// What the service sends: one ServerMessage per WebSocket text frame, a JSON object tagged by
// `type` (or an array whose first element is the tag and whose others are the fields in order).
//
// What callers rely on:
// - parse_server_message reads one value from the start of the text and stops after it; it
//   holds no state. parse_server_frame adds the frame rule: only white space may follow
//   ("trailing characters" with the position).
// - Errors of reading the text (syntax, nesting beyond 127 levels, the tag, what follows) carry
//   " at line L column C"; errors of converting the fields carry no position.
// - The tag may stand anywhere; unknown members are skipped however often they repeat; a field
//   given twice is refused, also when its first value was null. Held objects (`params`,
//   `input`) keep their keys sorted and the later of two equal keys.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/core/protocol/protocol_words.h"
#include "mendly/base/json_reader.h"

namespace mendly::app::core {

struct ServerMessage {
  struct HelloOk {
    std::int64_t protocol = 0;
    std::string server_version;
    ServerMessageHelloOkUser user;
    std::optional<std::string> min_app_version;
    std::optional<std::string> catalog_version;
    std::optional<std::string> resumed_problem_id;
    std::optional<std::vector<std::string>> features;
    friend bool operator==(const HelloOk&, const HelloOk&) = default;
  };
  struct Error {
    ErrorCode code = ErrorCode::server_error;
    std::string message;
    std::optional<std::string> problem_id;
    bool fatal = false;
    friend bool operator==(const Error&, const Error&) = default;
  };
  struct ProblemStarted {
    std::string problem_id;
    std::int64_t seq = 0;
    friend bool operator==(const ProblemStarted&, const ProblemStarted&) = default;
  };
  struct AssistantText {
    std::string problem_id;
    std::int64_t seq = 0;
    std::string message_id;
    std::string delta;
    bool done = false;
    friend bool operator==(const AssistantText&, const AssistantText&) = default;
  };
  struct FunctionCall {
    std::string problem_id;
    std::int64_t seq = 0;
    std::string call_id;
    std::string function;
    nlohmann::json params = nlohmann::json::object();
    std::optional<std::string> why;
    Approval approval;
    friend bool operator==(const FunctionCall&, const FunctionCall&) = default;
  };
  struct CallProceed {
    std::string problem_id;
    std::int64_t seq = 0;
    std::string call_id;
    friend bool operator==(const CallProceed&, const CallProceed&) = default;
  };
  struct CallBlocked {
    std::string problem_id;
    std::int64_t seq = 0;
    std::string call_id;
    BlockedReason reason = BlockedReason::server_error;
    friend bool operator==(const CallBlocked&, const CallBlocked&) = default;
  };
  struct ProblemUpdate {
    std::string problem_id;
    std::int64_t seq = 0;
    ProblemStatus status = ProblemStatus::ended;
    std::optional<std::string> title;
    std::optional<std::string> summary;
    friend bool operator==(const ProblemUpdate&, const ProblemUpdate&) = default;
  };
  struct TurnStopped {
    std::string problem_id;
    std::int64_t seq = 0;
    std::int64_t seen_seq = 0;
    friend bool operator==(const TurnStopped&, const TurnStopped&) = default;
  };
  struct ControlRequest {
    std::string problem_id;
    std::string request_id;
    ControlOp op = ControlOp::end;
    std::optional<std::string> page;
    std::optional<std::string> name;
    std::optional<nlohmann::json> input;
    std::optional<ControlOutcome> outcome;
    std::optional<std::string> message;
    friend bool operator==(const ControlRequest&, const ControlRequest&) = default;
  };

  std::variant<HelloOk, Error, ProblemStarted, AssistantText, FunctionCall, CallProceed, CallBlocked,
               ProblemUpdate, TurnStopped, ControlRequest>
      value;

  friend bool operator==(const ServerMessage&, const ServerMessage&) = default;
};

[[nodiscard]] base::json::ReadResult<ServerMessage> parse_server_message(std::string_view text) noexcept;
[[nodiscard]] base::json::ReadResult<ServerMessage> parse_server_frame(std::string_view text) noexcept;

}  // namespace mendly::app::core
