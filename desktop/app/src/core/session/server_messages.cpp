/*
 * Applies messages from the service to the session state and returns the effects to carry out, in
 * order. handle_server_message passes a message to the handler for its type, then releases
 * messages that were held back until the service was known to have the problem. Messages about a
 * problem's work go through take_sequenced first, and several kinds are then dropped while a Stop
 * waits for its answer. The same code keeps the connection state, builds the hello that resumes a
 * problem, and closes calls or problems that cannot go on.
 */
#include "mendly/app/core/session/server_messages.h"

#include <algorithm>
#include <variant>

#include "mendly/app/core/core.h"
#include "mendly/app/core/session/control_requests.h"
#include "mendly/app/core/session/function_calls.h"
#include "mendly/app/core/session/stop.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"

namespace mendly::app::core {

namespace {

constexpr std::string_view kServerMessagesLog = "mendly_desktop_lib::core::session";
constexpr std::size_t kServerMessagesVersionChars = 32;
constexpr std::size_t kLocaleChars = 16;
constexpr std::string_view kNotOpen = "That problem is not open in the app.";
constexpr std::string_view kNoMouse = "This app cannot use the mouse.";

// An absent feature list counts as supporting nothing, so an optional ability stays off until the
// server names it.
bool has_feature(const std::optional<std::vector<std::string>>& features, std::string_view name) {
  return features && std::ranges::find(*features, name) != features->end();
}

bool is_final(ProblemStatus status) noexcept {
  switch (status) {
    case ProblemStatus::fixed:
    case ProblemStatus::not_fixed:
    case ProblemStatus::refused:
    case ProblemStatus::ended:
      return true;
    default:
      return false;
  }
}

std::string_view loaded_catalog_version(const Core& core) {
  return core.catalog ? std::string_view(core.catalog->catalog.version) : std::string_view("none");
}

// The current problem when the message is taken: same id, not ended, seq above last_seq. A taken
// message raises last_seq whatever follows.
ProblemState* take_sequenced(SessionState& state, std::string_view problem_id, std::int64_t seq) {
  if (!state.problem || state.problem->problem_id != problem_id || state.problem->ended) return nullptr;
  // Gaps are accepted, repeats are not: with last_seq at 7, a seq of 7 is dropped and 9 is taken,
  // after which a late 8 is dropped too.
  if (seq <= state.problem->last_seq) return nullptr;
  state.problem->last_seq = seq;
  return &*state.problem;
}

// A Stop waits for the service's answer: the problem's own work is consumed without effect.
bool stop_gate_closed(const SessionState& state) {
  return state.pending_stop && !state.pending_stop->acknowledged;
}

// Brings both sides back in step after a connect: records what the server can do, announces the
// state, then repeats what may have been lost, first the problem's start and then an unanswered
// Stop.
SessionEffects on_hello_ok(SessionState& state, const ServerMessage::HelloOk& m, Core& core) {
  const bool can_stop = has_feature(m.features, "stop_turn");
  state.earlier_turns_supported = has_feature(m.features, "conversation");
  state.session =
      SessionInfo{.email = m.user.email, .server_version = m.server_version, .can_stop = can_stop};

  SessionEffects effects = on_connection_change(state, ConnectionState{ConnectionState::Online{}});
  effects.push_back(emit(CoreEvent{CoreEvent::Session{*state.session}}));
  if (m.catalog_version && *m.catalog_version != loaded_catalog_version(core)) {
    effects.push_back(SessionEffect{SessionEffect::UpdateCatalog{*m.catalog_version}});
  }
  // A start counted as sent may have been lost with the old connection. If the server did not
  // resume that same problem, the start goes out again; clearing sent makes build_hello leave out
  // the resume until the flag is set again.
  if (state.held_start && state.held_start->sent &&
      (!m.resumed_problem_id || *m.resumed_problem_id != state.held_start->problem_id)) {
    base::log::info(kServerMessagesLog, "the server never got the problem's start; sending it again");
    state.held_start->sent = false;
    effects.push_back(send(ClientMessage{state.held_start->start}));
  }
  if (state.pending_stop && state.problem && !state.pending_stop->acknowledged) {
    // Without the feature no TurnStopped can be expected, and the closed stop gate would go on
    // discarding the problem's work, so the stop is dropped here.
    if (!can_stop) {
      base::log::warn(kServerMessagesLog, "the server does not take Stop any more; the stop is given up");
      append_effects(effects, supersede_pending_stop(state));
      append_effects(effects, problem_event(state));
    } else if (m.resumed_problem_id && *m.resumed_problem_id == state.problem->problem_id) {
      ClientMessage again{ClientMessage::StopTurn{.problem_id = state.problem->problem_id,
                                                  .seen_seq = state.pending_stop->seen_seq}};
      // With a start still pending, an equal Stop may already sit in the held list; adding another
      // would send it twice once the list is released.
      if (!state.held_start || !held_list_contains(state.held_start->held, again)) {
        append_effects(effects, hold_or_send(state, std::move(again)));
      }
    }
  }
  return effects;
}

SessionEffects on_error(SessionState& state, const ServerMessage::Error& m) {
  const bool about_held_start =
      state.held_start && m.problem_id && *m.problem_id == state.held_start->problem_id;
  // A resume can name a problem whose start was lost or is still under way. Ending it here would
  // throw away a problem that is about to open, so this answer is not even shown.
  if (about_held_start && m.code == ErrorCode::problem_not_found) {
    base::log::info(kServerMessagesLog, "the server does not know the problem yet; its start is on its way");
    return {};
  }
  SessionEffects effects;
  effects.push_back(emit(CoreEvent{CoreEvent::Error{.code = std::string(name_of(m.code)),
                                                    .message = m.message,
                                                    .problem_id = m.problem_id,
                                                    .fatal = m.fatal}}));
  const std::string_view lost = ui_texts().connection_lost_long;
  switch (m.code) {
    case ErrorCode::unauthorized:
      if (m.fatal) effects.push_back(SessionEffect{SessionEffect::CloseConnection{}});
      break;
    case ErrorCode::bad_message:
      // A bad message about a problem still waiting to start is taken as a refusal of that start,
      // so the problem ends. about_held_start also guarantees that m.problem_id has a value.
      if (about_held_start) append_effects(effects, end_problem_on_error(state, *m.problem_id, lost));
      break;
    case ErrorCode::unsupported_protocol:
    case ErrorCode::app_too_old:
      append_effects(effects, on_connection_change(
                                  state, ConnectionState{ConnectionState::Blocked{
                                             .code = std::string(name_of(m.code)), .message = m.message}}));
      effects.push_back(SessionEffect{SessionEffect::BlockConnection{}});
      break;
    case ErrorCode::problem_not_found:
      if (m.problem_id) append_effects(effects, end_problem_on_error(state, *m.problem_id, lost));
      break;
    case ErrorCode::rate_limited:
    case ErrorCode::server_error:
    default:
      break;
  }
  return effects;
}

// Builds an assistant line from deltas that share a message_id: "Hel" creates the entry, "lo" is
// appended to it, and each time the event carries the whole text so far.
SessionEffects on_assistant_text(SessionState& state, const ServerMessage::AssistantText& m) {
  ProblemState* problem = take_sequenced(state, m.problem_id, m.seq);
  if (problem == nullptr || stop_gate_closed(state)) return {};
  SessionEffects effects = expire_waiting_calls(state);
  Entry* found = find_entry(problem->entries, m.message_id);
  auto* line = found != nullptr ? std::get_if<Entry::Assistant>(&found->value) : nullptr;
  if (line != nullptr) {
    line->text += m.delta;
    line->done = m.done;
  } else {
    problem->entries.push_back(Entry{Entry::Assistant{.id = m.message_id, .text = m.delta, .done = m.done}});
    found = &problem->entries.back();
  }
  effects.push_back(entry_event(problem->problem_id, *found));
  return effects;
}

SessionEffects on_function_call(SessionState& state, const ServerMessage::FunctionCall& m, Core& core) {
  if (take_sequenced(state, m.problem_id, m.seq) == nullptr || stop_gate_closed(state)) return {};
  // Must come before the new call is added; a call that starts out waiting for approval would
  // otherwise be expired at once.
  SessionEffects effects = expire_waiting_calls(state);
  append_effects(effects, take_function_call(state, core,
                                             FunctionCallRequest{.problem_id = m.problem_id,
                                                                 .call_id = m.call_id,
                                                                 .function = m.function,
                                                                 .params = m.params,
                                                                 .why = m.why}));
  return effects;
}

// Only a call in phase approved moves to running and yields RunCall, so a proceed for a call that
// is unknown, expired or already running has no effect beyond raising last_seq. Waiting calls are
// not expired first, since approved is one of the phases that would be closed and the call could
// then never start.
SessionEffects on_call_proceed(SessionState& state, const ServerMessage::CallProceed& m) {
  ProblemState* problem = take_sequenced(state, m.problem_id, m.seq);
  if (problem == nullptr || stop_gate_closed(state)) return {};
  Entry* entry = find_call_entry(problem->entries, m.call_id);
  CallEntry* call = entry != nullptr ? &std::get<CallEntry>(entry->value) : nullptr;
  if (call == nullptr || call->phase != CallPhase::approved) return {};
  call->phase = CallPhase::running;
  SessionEffects effects;
  effects.push_back(entry_event(problem->problem_id, *entry));
  effects.push_back(SessionEffect{SessionEffect::RunCall{.problem_id = problem->problem_id,
                                                         .call_id = call->id,
                                                         .function = call->function,
                                                         .params = call->params}});
  return effects;
}

SessionEffects on_call_blocked(SessionState& state, const ServerMessage::CallBlocked& m) {
  ProblemState* problem = take_sequenced(state, m.problem_id, m.seq);
  if (problem == nullptr || stop_gate_closed(state)) return {};
  Entry* entry = find_call_entry(problem->entries, m.call_id);
  if (entry == nullptr) return {};
  auto& call = std::get<CallEntry>(entry->value);
  call.phase = CallPhase::blocked;
  call.blocked_reason = blocked_reason_text(m.reason);
  SessionEffects effects;
  effects.push_back(entry_event(problem->problem_id, *entry));
  return effects;
}

// A final status gets through even while a Stop is unanswered, since the end of the problem
// settles the stop as well; other updates are consumed by the gate.
SessionEffects on_problem_update(SessionState& state, const ServerMessage::ProblemUpdate& m) {
  ProblemState* problem = take_sequenced(state, m.problem_id, m.seq);
  if (problem == nullptr) return {};
  const bool final = is_final(m.status);
  if (!final && stop_gate_closed(state)) return {};
  SessionEffects effects = expire_waiting_calls(state);
  problem->status = m.status;
  // An absent title or summary leaves the earlier one in place; it does not clear it.
  if (m.title) problem->title = m.title;
  if (m.summary) problem->summary = m.summary;
  if (final) {
    problem->ended = true;
    append_effects(effects, supersede_pending_stop(state));
    // The service ended the problem: a control session of it ends too, as when the app ends it,
    // so that the screen is given back and the line does not stay "working".
    append_effects(effects, cancel_control_request(state, ControlEnd::session_ended));
  }
  append_effects(effects, problem_event(state));
  return effects;
}

// The service's answer opens the stop gate by setting acknowledged. The stop itself ends here only
// when no call is running; otherwise it stays pending, and end_pending_stop is left for later.
SessionEffects on_turn_stopped(SessionState& state, const ServerMessage::TurnStopped& m) {
  if (take_sequenced(state, m.problem_id, m.seq) == nullptr) return {};
  if (!state.pending_stop || state.pending_stop->acknowledged || state.pending_stop->seen_seq < m.seen_seq)
    return {};
  state.pending_stop->acknowledged = true;
  if (state.pending_stop->running_call_id) return {};
  return end_pending_stop(state);
}

// Control requests skip take_sequenced and the stop gate; they need an open, non-local problem and
// control_supported. A failed check is answered at once, so the service is not left without a
// reply.
SessionEffects on_control_request(SessionState& state, const ServerMessage::ControlRequest& m) {
  const bool is_end = m.op == ControlOp::end;
  const auto refuse = [&](ControlFailure kind, std::string_view text) {
    SessionEffects effects;
    // An end that finds nothing to end is answered with OK, because the state it asks for already
    // holds.
    effects.push_back(is_end ? control_reply_effect(m, ControlOutcomeValue{ControlOutcomeValue::Text{"OK"}})
                             : control_reply_effect(m, ControlOutcomeValue{ControlOutcomeValue::Failure{
                                                           .kind = kind, .message = std::string(text)}}));
    return effects;
  };
  if (!state.problem || state.problem->problem_id != m.problem_id || state.problem->ended ||
      state.problem->local) {
    return refuse(ControlFailure::refused, kNotOpen);
  }
  if (!state.control_supported) return refuse(ControlFailure::unavailable, kNoMouse);
  switch (m.op) {
    case ControlOp::begin:
      return begin_control(state, m);
    case ControlOp::screenshot:
    case ControlOp::action:
      return forward_control_request(state, m, m.op);
    case ControlOp::end:
    default:
      return end_control(state, m);
  }
}

}  // namespace

SessionEffects on_server_message(SessionState& state, const ServerMessage& message, Core& core) {
  return std::visit(
      [&](const auto& m) -> SessionEffects {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, ServerMessage::HelloOk>) {
          return on_hello_ok(state, m, core);
        } else if constexpr (std::is_same_v<M, ServerMessage::Error>) {
          return on_error(state, m);
        } else if constexpr (std::is_same_v<M, ServerMessage::ProblemStarted>) {
          if (take_sequenced(state, m.problem_id, m.seq) == nullptr) return {};
          return problem_event(state);
        } else if constexpr (std::is_same_v<M, ServerMessage::AssistantText>) {
          return on_assistant_text(state, m);
        } else if constexpr (std::is_same_v<M, ServerMessage::FunctionCall>) {
          return on_function_call(state, m, core);
        } else if constexpr (std::is_same_v<M, ServerMessage::CallProceed>) {
          return on_call_proceed(state, m);
        } else if constexpr (std::is_same_v<M, ServerMessage::CallBlocked>) {
          return on_call_blocked(state, m);
        } else if constexpr (std::is_same_v<M, ServerMessage::ProblemUpdate>) {
          return on_problem_update(state, m);
        } else if constexpr (std::is_same_v<M, ServerMessage::TurnStopped>) {
          return on_turn_stopped(state, m);
        } else {
          return on_control_request(state, m);
        }
      },
      message.value);
}

// Runs the handler and then checks whether the held start is confirmed. A last_seq above 0 shows
// that the service has sent something for the problem and so knows it; until then the held
// messages wait. They follow the handler's own effects in the order they were held, including any
// that the handler itself put through hold_or_send.
SessionEffects handle_server_message(SessionState& state, const ServerMessage& message, Core& core) {
  SessionEffects effects = on_server_message(state, message, core);
  if (state.held_start && state.problem && state.problem->problem_id == state.held_start->problem_id &&
      state.problem->last_seq > 0) {
    std::vector<ClientMessage> held = std::move(state.held_start->held);
    state.held_start.reset();
    for (auto& m : held) effects.push_back(send(std::move(m)));
  }
  return effects;
}

// A change to an equal state is dropped, so an event goes out only for a real change. A new state
// other than Online also ends a control session, since its requests and replies need the
// connection.
SessionEffects on_connection_change(SessionState& state, const ConnectionState& next) {
  if (connection_state_eq(next, state.connection)) return {};
  state.connection = next;
  SessionEffects effects;
  effects.push_back(emit(CoreEvent{CoreEvent::Connection{next}}));
  if (!std::holds_alternative<ConnectionState::Online>(next.value)) {
    append_effects(effects, cancel_control_request(state, ControlEnd::session_ended));
  }
  return effects;
}

ClientMessage::Hello build_hello(const SessionState& state, const HelloValues& values) {
  ClientMessage::Hello hello{
      .protocol = 1,
      .token = std::string(values.token),
      .device_id = std::string(values.device_id),
      .app_version = base::text::take_chars(values.app_version, kServerMessagesVersionChars),
      .platform = common::Platform::windows,
      .os_version = base::text::take_chars(values.os_version, kServerMessagesVersionChars),
      .catalog_version = base::text::take_chars(values.catalog_version, kServerMessagesVersionChars)};
  if (values.locale) hello.locale = base::text::take_chars(*values.locale, kLocaleChars);
  // A resume is asked only for a problem the service can know: not local, not ended, and with a
  // start that has left the app. With a sent start and last_seq 12 the hello carries that id and
  // 12; with an unsent start it names no problem.
  if (state.problem && !state.problem->ended && !state.problem->local) {
    const bool start_never_left = state.held_start &&
                                  state.held_start->problem_id == state.problem->problem_id &&
                                  !state.held_start->sent;
    if (!start_never_left) {
      hello.resume = ResumeInfo{.problem_id = state.problem->problem_id, .last_seq = state.problem->last_seq};
    }
  }
  return hello;
}

// Closes the calls that still wait for an approval, an answer or a proceed, because newer work
// from the service shows that it has moved on. Calls in other phases are untouched. Phase and
// error are set before the event is built, as it shows the entry at that moment. With no problem
// the result is empty.
SessionEffects expire_waiting_calls(SessionState& state) {
  SessionEffects effects;
  if (!state.problem) return effects;
  for (auto& entry : state.problem->entries) {
    auto* call = std::get_if<CallEntry>(&entry.value);
    if (call == nullptr) continue;
    if (call->phase != CallPhase::awaiting_approval && call->phase != CallPhase::awaiting_answer &&
        call->phase != CallPhase::approved) {
      continue;
    }
    call->phase = CallPhase::timeout;
    call->error = ErrorInfo{.code = "no_answer", .message = "No answer in time."};
    effects.push_back(entry_event(state.problem->problem_id, entry));
  }
  return effects;
}

// Ends the current problem from the app's side. Another id or a problem already ended changes
// nothing, so a repeated error gives no second problem event.
SessionEffects end_problem_on_error(SessionState& state, std::string_view problem_id,
                                    std::string_view summary) {
  if (!state.problem || state.problem->problem_id != problem_id || state.problem->ended) return {};
  state.problem->ended = true;
  state.problem->status = ProblemStatus::ended;
  state.problem->summary = std::string(summary);
  // If this stayed set, hold_or_send would go on queueing messages behind a start that can no
  // longer be confirmed.
  state.held_start.reset();
  SessionEffects effects = supersede_pending_stop(state);
  append_effects(effects, cancel_control_request(state, ControlEnd::session_ended));
  append_effects(effects, problem_event(state));
  return effects;
}

}  // namespace mendly::app::core
