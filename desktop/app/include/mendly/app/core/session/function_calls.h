#pragma once
// The session's side of the service's function calls: a call line per function_call, decided by
// the catalog and the user's permission modes (run at once, wait for an answer or an approval,
// approve on the user's behalf, or refuse), and the user's decision, the user's answer and the
// outcome of a run, each with the matching call_approved or function_result.
//
// What callers rely on:
// - Lines are found by comparing the call id byte for byte with the call lines of the open
//   problem, first match; without an open problem nothing happens.
// - Decisions, answers and outcomes that no longer fit the line's phase are dropped silently;
//   so is the outcome of a run that belongs to another problem than the open one.
// - An approved action runs only once the service sends call_proceed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/core/protocol/client_message.h"
#include "mendly/app/core/session/session_state.h"
#include "mendly/common/function_outcome.h"

namespace mendly::app::core {

struct Core;

inline constexpr std::size_t kResultErrorCodeChars = 64;
inline constexpr std::size_t kResultErrorMessageChars = 1000;

struct FunctionCallRequest {
  std::string_view problem_id;
  std::string_view call_id;
  std::string_view function;
  const nlohmann::json& params;
  const std::optional<std::string>& why;
};

[[nodiscard]] SessionEffects take_function_call(SessionState& state, Core& core,
                                                const FunctionCallRequest& call);
[[nodiscard]] SessionEffects take_call_decision(SessionState& state, Core& core, std::string_view call_id,
                                                bool approved, bool always_allow);
[[nodiscard]] SessionEffects take_call_answer(SessionState& state, std::string_view call_id,
                                              const nlohmann::json& answer);
// The end of a run of `problem_id`'s call; the undo record's id when the change can be undone.
// The outcome is taken over: its result moves into the call line.
[[nodiscard]] SessionEffects finish_call(SessionState& state, std::string_view problem_id,
                                         std::string_view call_id, common::FunctionOutcome outcome,
                                         std::optional<std::int64_t> undo_id);
// An error's code cut to 64 characters and its message to 1000.
[[nodiscard]] ClientMessage function_result_message(std::string_view problem_id, std::string_view call_id,
                                                    const common::FunctionOutcome& outcome);

}  // namespace mendly::app::core
