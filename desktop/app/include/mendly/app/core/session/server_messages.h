#pragma once
// The session's side of the conversation with the service: each server message, each change of
// the connection state, and the hello of each new socket.
//
// What callers rely on:
// - A sequenced message (problem_started, assistant_text, function_call, call_proceed,
//   call_blocked, problem_update, turn_stopped) is taken only for the current problem, not
//   ended, with a seq above its last_seq; anything else is dropped without a word. There is no
//   buffer for messages out of order.
// - While a Stop waits for the service's answer, the problem's assistant_text, function_call,
//   call_proceed, call_blocked and non-final problem_update only raise last_seq.
// - A problem, a held start and a pending Stop survive every connection change; an active
//   control session does not survive the connection leaving `online`.
#include <optional>
#include <string_view>

#include "mendly/app/core/protocol/client_message.h"
#include "mendly/app/core/protocol/connection_state.h"
#include "mendly/app/core/protocol/server_message.h"
#include "mendly/app/core/session/session_state.h"

namespace mendly::app::core {

struct Core;

// on_server_message, then the messages held behind the start once the service has acknowledged
// the problem.
[[nodiscard]] SessionEffects handle_server_message(SessionState& state, const ServerMessage& message,
                                                   Core& core);
[[nodiscard]] SessionEffects on_server_message(SessionState& state, const ServerMessage& message, Core& core);
[[nodiscard]] SessionEffects on_connection_change(SessionState& state, const ConnectionState& next);

struct HelloValues {
  std::string_view token;
  std::string_view device_id;
  std::string_view app_version;
  std::string_view os_version;
  std::string_view catalog_version;
  std::optional<std::string_view> locale;
};

// The versions are cut to 32 characters, the locale to 16; `resume` names the open problem
// unless it is local or its start never left the app.
[[nodiscard]] ClientMessage::Hello build_hello(const SessionState& state, const HelloValues& values);

// Calls still waiting for the user or the service time out ("no_answer"); nothing is sent.
[[nodiscard]] SessionEffects expire_waiting_calls(SessionState& state);
// The service lost the open problem with that id: it ends here with `summary` as its summary.
[[nodiscard]] SessionEffects end_problem_on_error(SessionState& state, std::string_view problem_id,
                                                  std::string_view summary);

}  // namespace mendly::app::core
