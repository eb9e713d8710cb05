/*
 * Takes a requested function call from its arrival to its reported result, as one line among the
 * entries of the current problem. A new call is looked up in the catalog, and the function's kind,
 * its risk and the user's permission mode choose the phase in which the line starts. A decision,
 * an answer or the outcome of a run later finds that line by its call id and moves it on, provided
 * that it is in the phase which that input belongs to. The methods change the session state and
 * return effects for the caller to carry out, with the event that shows the line placed before the
 * message that reports it.
 */
#include "mendly/app/core/session/function_calls.h"

#include <algorithm>
#include <limits>
#include <variant>

#include "mendly/app/core/core.h"
#include "mendly/app/core/session/permission_modes.h"
#include "mendly/app/core/session/stop.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"

namespace mendly::app::core {

namespace {

constexpr std::string_view kFunctionCallsLog = "mendly_desktop_lib::core::session";

// Null means either that no catalog is loaded or that the id is not in it. take_function_call
// answers both cases with the same unknown_function error.
const common::CatalogFunction* catalog_function(const Core& core, std::string_view id) {
  return core.catalog ? common::find_function(*core.catalog, id) : nullptr;
}

// Messages carry a signed duration. A plain cast would turn a value from 2^63 upwards negative, so
// it is cut to the largest signed value first: 2^63 becomes 2^63 - 1, while 1500 stays 1500.
std::int64_t clamp_to_i64(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

// The user's mode for the function's group; `ask` without a known group or when it cannot be read.
PermissionMode mode_for(Core& core, const common::CatalogFunction& function) {
  if (!function.permission_group) return PermissionMode::ask;
  const auto group = permission_group_index(*function.permission_group);
  if (!group) return PermissionMode::ask;
  return permission_mode(core.store, *group).value_or(PermissionMode::ask);
}

// Looks only at the current problem's own entries, so a Stop in a problem that was already
// archived has no effect here. Any Stop line counts, whatever state it is in.
bool has_stop_line(const ProblemState& problem) {
  return std::ranges::any_of(
      problem.entries, [](const Entry& entry) { return std::holds_alternative<Entry::Stop>(entry.value); });
}

// The phase `running` is only a starting value, and take_function_call sets the real one on each
// of its paths. Without a catalog entry the raw function name serves as the title, and the risk,
// kind and group keep their defaults.
CallEntry new_call_line(const FunctionCallRequest& call, const common::CatalogFunction* function) {
  CallEntry line{.id = std::string(call.call_id),
                 .function = std::string(call.function),
                 .params = call.params,
                 .why = call.why,
                 .phase = CallPhase::running};
  if (function == nullptr) {
    line.title = std::string(call.function);
    return line;
  }
  line.title = function->title;
  line.summary = function->summary;
  line.function_kind = function->kind;
  line.risk = function->risk;
  // The Windows value wins whenever it is set, even to false: needs_admin true with
  // needs_admin_windows false gives false.
  line.needs_admin = function->needs_admin_windows.value_or(function->needs_admin);
  line.permission_group = function->permission_group;
  line.undo = function->undo;
  return line;
}

// The line appended, then its entry event, then what the decision sends or runs.
SessionEffects line_and(ProblemState& problem, CallEntry line, std::optional<SessionEffect> after) {
  // The line is moved into the list, so the event has to be built from the stored entry and not
  // from `line`. The push may also move the other entries in memory, so a pointer to an entry
  // taken earlier must not be used after it.
  problem.entries.push_back(Entry{std::move(line)});
  SessionEffects effects;
  effects.reserve(2);
  effects.push_back(entry_event(problem.problem_id, problem.entries.back()));
  if (after) effects.push_back(std::move(*after));
  return effects;
}

}  // namespace

// Appends one line for the call and returns its entry event, followed by at most one more effect:
// a run for a check, a result for a refused or unknown function, or an approval message. A line
// that waits for the user gets the event alone.
SessionEffects take_function_call(SessionState& state, Core& core, const FunctionCallRequest& call) {
  if (!state.problem) return {};
  ProblemState& problem = *state.problem;
  const common::CatalogFunction* function = catalog_function(core, call.function);
  CallEntry line = new_call_line(call, function);
  std::optional<SessionEffect> after;
  // An unknown function still gets a line and an error result, so the user sees what was asked for
  // and the other side is not left waiting for an answer.
  if (function == nullptr) {
    line.phase = CallPhase::error;
    line.error = ErrorInfo{.code = "unknown_function",
                           .message = "This version of the app does not know that function."};
    after = (send(function_result_message(
        problem.problem_id, call.call_id,
        common::error_outcome("unknown_function", "This version of the app does not know that function."))));
    return line_and(problem, std::move(line), std::move(after));
  }

  switch (function->kind) {
    case common::FunctionKind::check:
      line.phase = CallPhase::running;
      // Only checks are handed over to run straight from here, without a look at the permission
      // mode. The id, name and parameters are copied, because `line` itself is moved into the
      // entries afterwards.
      after = (SessionEffect{SessionEffect::RunCall{.problem_id = problem.problem_id,
                                                    .call_id = line.id,
                                                    .function = line.function,
                                                    .params = line.params}});
      break;
    case common::FunctionKind::ui:
      line.phase = CallPhase::awaiting_answer;
      break;
    case common::FunctionKind::action:
    // A kind not named above is treated as an action, so it has to pass the permission rules
    // instead of running at once.
    default: {
      PermissionMode mode = mode_for(core, *function);
      // After a Stop in this problem, nothing changes without the user's word.
      if (mode == PermissionMode::auto_ && has_stop_line(problem)) mode = PermissionMode::ask;
      // Tested before the risk, so that a forbidden change is refused without a question. The Stop
      // rule above lowers only `auto_`, which means that a `never` stays a `never`.
      if (mode == PermissionMode::never) {
        line.phase = CallPhase::denied;
        line.error = ErrorInfo{.code = "not_allowed_by_user",
                               .message = "Your settings don't allow this kind of change."};
        after = (send(function_result_message(
            problem.problem_id, call.call_id,
            common::error_outcome("not_allowed_by_user",
                                  "The user's settings do not allow this kind of change."))));
      } else if (mode == PermissionMode::ask || function->risk == common::Risk::high) {
        line.phase = CallPhase::awaiting_approval;
      } else {
        // Reached only with mode `auto_`, no Stop line and a risk below high. With `auto_` and
        // high risk the branch above still asks. The approval is reported with auto_approved set,
        // and no run effect is made here.
        line.phase = CallPhase::approved;
        after = (send(ClientMessage{ClientMessage::CallApproved{.problem_id = problem.problem_id,
                                                                .call_id = line.id,
                                                                .auto_approved = true,
                                                                .always_allow = std::nullopt}}));
      }
      break;
    }
  }
  return line_and(problem, std::move(line), std::move(after));
}

// Takes the user's yes or no for a line that is awaiting approval. A second click, or one for an
// unknown id, finds no line in that phase and gives no effects, so a call cannot be decided twice.
SessionEffects take_call_decision(SessionState& state, Core& core, std::string_view call_id, bool approved,
                                  bool always_allow) {
  if (!state.problem) return {};
  ProblemState& problem = *state.problem;
  Entry* entry = find_call_entry(problem.entries, call_id);
  // std::get throws if the entry holds another kind, so this relies on find_call_entry returning
  // only call lines. The same holds for the two methods below.
  CallEntry* call = entry != nullptr ? &std::get<CallEntry>(entry->value) : nullptr;
  if (call == nullptr || call->phase != CallPhase::awaiting_approval) return {};
  SessionEffects effects;
  // A refusal returns before the permission mode is touched, so always_allow has no effect
  // together with a no.
  if (!approved) {
    call->phase = CallPhase::denied;
    call->error = ErrorInfo{.code = "declined", .message = "You chose not to do this."};
    effects.push_back(entry_event(problem.problem_id, *entry));
    effects.push_back(send(function_result_message(problem.problem_id, call->id, common::DeniedOutcome{})));
    return effects;
  }
  call->phase = CallPhase::approved;
  if (always_allow) {
    const common::CatalogFunction* function = catalog_function(core, call->function);
    const auto group = function != nullptr && function->permission_group
                           ? permission_group_index(*function->permission_group)
                           : std::nullopt;
    if (group) {
      // A failed save is only logged: this call stays approved and the message still carries
      // always_allow as the user chose it. The saved mode matters for later calls, while lines
      // already waiting for approval keep waiting.
      if (auto saved = set_permission_mode(core.store, *group, PermissionMode::auto_); !saved) {
        base::log::warn(kFunctionCallsLog, "could not save Always allow: {}", saved.error().text());
      }
    }
  }
  effects.push_back(entry_event(problem.problem_id, *entry));
  effects.push_back(send(ClientMessage{ClientMessage::CallApproved{.problem_id = problem.problem_id,
                                                                   .call_id = call->id,
                                                                   .auto_approved = false,
                                                                   .always_allow = always_allow}}));
  return effects;
}

// Completes a line that waits for the user's answer, the phase that take_function_call gives to
// `ui` functions. The answer becomes the result both in the line and in the message, with a
// duration of 0 because nothing was run.
SessionEffects take_call_answer(SessionState& state, std::string_view call_id, const nlohmann::json& answer) {
  if (!state.problem) return {};
  ProblemState& problem = *state.problem;
  Entry* entry = find_call_entry(problem.entries, call_id);
  CallEntry* call = entry != nullptr ? &std::get<CallEntry>(entry->value) : nullptr;
  if (call == nullptr || call->phase != CallPhase::awaiting_answer) return {};
  call->phase = CallPhase::ok;
  call->result = answer;
  SessionEffects effects;
  effects.push_back(entry_event(problem.problem_id, *entry));
  effects.push_back(
      send(function_result_message(problem.problem_id, call->id, common::ok_outcome(answer, 0))));
  return effects;
}

// Puts the outcome of a run on its line, reports it, and then ends a Stop that was waiting for
// this very call. The line must be `running`: an outcome for a line that is merely `approved`, or
// already finished, is dropped.
SessionEffects finish_call(SessionState& state, std::string_view problem_id, std::string_view call_id,
                           common::FunctionOutcome outcome, std::optional<std::int64_t> undo_id) {
  // A run of an earlier problem that ends late must not land on a call of the current one that
  // happens to have the same id.
  if (!state.problem || state.problem->problem_id != problem_id) return {};
  ProblemState& problem = *state.problem;
  // Worked out before the line is checked, because the Stop has to be ended on the early return as
  // well as after a normal finish.
  const bool stop_waits = state.pending_stop && state.pending_stop->running_call_id == call_id;
  Entry* entry = find_call_entry(problem.entries, call_id);
  CallEntry* call = entry != nullptr ? &std::get<CallEntry>(entry->value) : nullptr;
  if (call == nullptr || call->phase != CallPhase::running) {
    // The outcome is dropped, but a Stop that waited for this action (blocked meanwhile) must
    // not wait for ever.
    return stop_waits ? end_stopped_call(state, std::nullopt) : SessionEffects{};
  }
  const bool ok = outcome.is_ok();
  SessionEffects effects;
  effects.reserve(4);
  if (auto* result = std::get_if<common::OkOutcome>(&outcome.value())) {
    // The outcome is ours: its result moves into the line, and the message copies it from there.
    call->phase = CallPhase::ok;
    call->result = std::move(result->result);
    call->duration_ms = result->duration_ms;
    call->undo_id = undo_id;
    effects.push_back(entry_event(problem.problem_id, *entry));
    // Built by hand because function_result_message would read the result from `outcome`, and that
    // has just been moved into the line. The duration is a separate field, so it can still be read
    // from `result`.
    effects.push_back(
        send(ClientMessage{ClientMessage::FunctionResult{.problem_id = problem.problem_id,
                                                         .call_id = call->id,
                                                         .status = ResultStatus::ok,
                                                         .result = call->result,
                                                         .duration_ms = clamp_to_i64(result->duration_ms)}}));
  } else {
    if (const auto* error = outcome.error()) {
      call->phase = CallPhase::error;
      // The line keeps the full code and message, while function_result_message cuts both to their
      // limits for sending.
      call->error = ErrorInfo{.code = error->code, .message = error->message};
    } else {
      // What is neither ok, an error nor denied counts as a timeout. In both of these cases the
      // line gets a phase but no error text.
      call->phase = outcome.is_denied() ? CallPhase::denied : CallPhase::timeout;
    }
    effects.push_back(entry_event(problem.problem_id, *entry));
    effects.push_back(send(function_result_message(problem.problem_id, call->id, outcome)));
  }
  // The Stop ends after the result has been queued, so its effects follow those of the call. Only
  // a successful call can give a change to report; otherwise the Stop ends with none.
  if (stop_waits) {
    std::optional<StopChange> change;
    if (ok) change = stop_change(*call, {});
    append_effects(effects, end_stopped_call(state, std::move(change)));
  }
  return effects;
}

// Turns an outcome into the message that reports it. A result and duration go only with ok, and a
// code and message only with an error; denied and timeout are told by the status alone.
ClientMessage function_result_message(std::string_view problem_id, std::string_view call_id,
                                      const common::FunctionOutcome& outcome) {
  ClientMessage::FunctionResult message{.problem_id = std::string(problem_id),
                                        .call_id = std::string(call_id)};
  std::visit(
      [&](const auto& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, common::OkOutcome>) {
          message.status = ResultStatus::ok;
          message.result = o.result;
          message.duration_ms = clamp_to_i64(o.duration_ms);
        } else if constexpr (std::is_same_v<O, common::ErrorOutcome>) {
          message.status = ResultStatus::error;
          message.error = ErrorInfo{.code = base::text::take_chars(o.code, kResultErrorCodeChars),
                                    .message = base::text::take_chars(o.message, kResultErrorMessageChars)};
        } else if constexpr (std::is_same_v<O, common::DeniedOutcome>) {
          message.status = ResultStatus::denied;
        } else {
          message.status = ResultStatus::timeout;
        }
      },
      outcome.value());
  return ClientMessage{std::move(message)};
}

}  // namespace mendly::app::core
