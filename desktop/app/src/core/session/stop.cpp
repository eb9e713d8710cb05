/*
 * Carries a press of Stop from the click to the final line in the conversation. request_stop halts
 * what can be halted, adds a stop entry that lists the finished actions, and records a
 * pending_stop that the later steps depend on. Afterwards end_stopped_call finishes that entry
 * when the running action is over, or supersede_pending_stop blanks it, and both rewrite it
 * through settle_stop_entry. The functions that take the state change it in place and return the
 * effects for the caller to carry out.
 */
#include "mendly/app/core/session/stop.h"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "mendly/app/core/session/control_requests.h"
#include "mendly/base/json_equal.h"

namespace mendly::app::core {

namespace {

// A missing result, a missing key or a value that is not a string all count as no match. The
// string test has to come first because get_ref throws on another type.
bool result_says(const std::optional<nlohmann::json>& result, std::string_view key, std::string_view word) {
  if (!result || !result->is_object()) return false;
  const auto found = result->find(key);
  return found != result->end() && found->is_string() && found->get_ref<const std::string&>() == word;
}

// The pointer refers into params, so it is valid only while that object lives unchanged.
const nlohmann::json* disk_param(const nlohmann::json& params) {
  if (!params.is_object()) return nullptr;
  const auto found = params.find("disk");
  return found == params.end() ? nullptr : &*found;
}

bool same_disk(const nlohmann::json& a, const nlohmann::json& b) {
  const nlohmann::json* disk_a = disk_param(a);
  const nlohmann::json* disk_b = disk_param(b);
  // Two calls that both name no disk count as the same disk, but one with a disk never matches one
  // without.
  if (disk_a == nullptr || disk_b == nullptr) return disk_a == disk_b;
  return base::json::values_equal(*disk_a, *disk_b);
}

// A later disk_verify of the same disk that ended ok and no longer reports the repair running.
bool repair_has_ended(const CallEntry& repair, std::span<const Entry> later) {
  for (const auto& entry : later) {
    const auto* call = std::get_if<CallEntry>(&entry.value);
    if (call == nullptr || call->function != kDiskVerifyFunction || call->phase != CallPhase::ok) continue;
    if (!same_disk(call->params, repair.params)) continue;
    // Both words are needed to keep the repair open: a verify still running for another reason
    // counts as proof that the repair is over. A verify that does report repairing is skipped,
    // since a later one may say otherwise.
    if (result_says(call->result, "result", "still_running") &&
        result_says(call->result, "reason", "repairing")) {
      continue;
    }
    return true;
  }
  return false;
}

}  // namespace

// All the refusals come before the first change, so a press that cannot be honoured returns no
// effects and leaves the state as it was.
SessionEffects request_stop(SessionState& state) {
  if (!state.session || !state.session->can_stop) return {};
  if (!std::holds_alternative<ConnectionState::Online>(state.connection.value)) return {};
  // A second press while one is pending does nothing, which prevents a second stop entry for the
  // same stop.
  if (state.pending_stop) return {};
  if (!state.problem || state.problem->ended || state.problem->local) return {};
  ProblemState& problem = *state.problem;
  // A call waiting for the user's approval or answer blocks the stop, wherever it stands in the
  // list.
  for (const auto& entry : problem.entries) {
    const auto* call = std::get_if<CallEntry>(&entry.value);
    if (call != nullptr &&
        (call->phase == CallPhase::awaiting_approval || call->phase == CallPhase::awaiting_answer)) {
      return {};
    }
  }

  // The same number goes into pending_stop and into StopTurn, so when post_user_message repeats
  // the stop it still refers to the moment of the press.
  const std::int64_t seen_seq = problem.last_seq;
  SessionEffects effects;
  const CallEntry* running = nullptr;
  for (auto& entry : problem.entries) {
    auto* call = std::get_if<CallEntry>(&entry.value);
    if (call == nullptr) continue;
    // An approved call is stopped before it starts and gets an error that says why.
    if (call->phase == CallPhase::approved) {
      call->phase = CallPhase::stopped;
      call->error = ErrorInfo{.code = "stopped", .message = "You pressed Stop."};
      effects.push_back(entry_event(problem.problem_id, entry));
    } else if (call->phase == CallPhase::running) {
      // A running action is left to finish and is only remembered, because its outcome is reported
      // later. Other running calls are marked stopped at once.
      if (call->function_kind == common::FunctionKind::action) {
        running = call;
      } else {
        call->phase = CallPhase::stopped;
        effects.push_back(entry_event(problem.problem_id, entry));
      }
    }
  }
  // This status makes the next user message start a new turn in post_user_message.
  problem.status = ProblemStatus::waiting_for_user;

  // Finds the position just after the last stop entry. The index i is one above the entry tested,
  // so a stop at position 4 gives from = 5, and with no stop it stays 0.
  std::size_t from = 0;
  for (std::size_t i = problem.entries.size(); i > 0; --i) {
    if (std::holds_alternative<Entry::Stop>(problem.entries[i - 1].value)) {
      from = i;
      break;
    }
  }
  // With from = 5 and a turn that started at 7, the list begins at 7. Taking the larger value
  // keeps out both earlier turns and changes an earlier stop already listed.
  from = std::max(from, problem.turn_start);
  std::vector<StopChange> changes;
  for (std::size_t i = from; i < problem.entries.size(); ++i) {
    const auto* call = std::get_if<CallEntry>(&problem.entries[i].value);
    if (call == nullptr || call->function_kind != common::FunctionKind::action ||
        call->phase != CallPhase::ok)
      continue;
    // The entries after this one are passed along so that a later disk check can show a repair has
    // ended. For the last entry that span is empty.
    changes.push_back(stop_change(*call, std::span<const Entry>(problem.entries).subspan(i + 1)));
  }

  // The id and function are copied out now because the push_back below may move the entries in
  // memory and leave the running pointer dangling.
  std::optional<std::string> running_call_id;
  std::optional<std::string> running_function;
  if (running != nullptr) {
    running_call_id = running->id;
    running_function = running->function;
  }
  // The first stop of a problem is "stop_1"; compose_user_message_with_id sets the counter back to
  // 0 for a new problem.
  const std::string line_id = "stop_" + std::to_string(state.stop_entry_counter + 1);
  problem.entries.push_back(make_stop_entry(line_id, running ? StopState::stopping : StopState::stopped,
                                            std::move(changes), running_function));
  problem.stopping = true;
  effects.push_back(entry_event(problem.problem_id, problem.entries.back()));
  state.stop_entry_counter += 1;

  // With no action running, running_call_id is empty and the entry is already in its stopped form,
  // but the stop stays pending until it is closed elsewhere.
  state.pending_stop = PendingStop{.entry_id = line_id,
                                   .running_call_id = std::move(running_call_id),
                                   .seen_seq = seen_seq,
                                   .acknowledged = false};
  append_effects(effects, cancel_control_request(state, ControlEnd::stop_pressed));
  append_effects(effects, problem_event(state));
  append_effects(effects,
                 hold_or_send(state, ClientMessage{ClientMessage::StopTurn{
                                         .problem_id = state.problem->problem_id, .seen_seq = seen_seq}}));
  return effects;
}

// The text follows from the state alone, apart from the extra sentence for a disk repair. The
// changes are stored in every state but are spelled out in the text only once stopped, and a
// superseded entry has an empty text.
Entry make_stop_entry(std::string id, StopState state, std::vector<StopChange> changes,
                      std::optional<std::string_view> running_function) {
  std::string text;
  switch (state) {
    case StopState::stopping:
      text = running_function && *running_function == kDiskRepairFunction
                 ? "Stopping after this step\u2026 Keep the drive plugged in."
                 : "Stopping after this step\u2026";
      break;
    case StopState::stopped:
      text = "Stopped. Type below to carry on, or start a new problem.";
      for (const auto& change : changes) {
        text += '\n';
        text += change.text;
      }
      break;
    case StopState::superseded:
    default:
      break;
  }
  return Entry{Entry::Stop{.id = std::move(id),
                           .state = state,
                           .text = std::move(text),
                           .done = true,
                           .changes = std::move(changes)}};
}

StopChange stop_change(const CallEntry& action, std::span<const Entry> later) {
  StopChange change{.call_id = action.id, .title = action.title, .undo_id = action.undo_id, .text = {}};
  const std::string finished = fmt::format("\u201c{}\u201d finished before Mendly stopped.", action.title);
  // A call in phase ok has returned, yet its result may say the work goes on. Only without that
  // word is the action described as finished.
  if (!result_says(action.result, "result", "still_running")) {
    change.text = finished;
  } else if (action.function == kDiskRepairFunction) {
    // The repair's own result is not updated here, so a later verify of the same disk decides
    // between finished and still running.
    change.text = repair_has_ended(action, later)
                      ? finished
                      : fmt::format(
                            "\u201c{}\u201d is still running. Keep the drive plugged in until Mendly says "
                            "it's done. Type below to ask how it's going.",
                            action.title);
  } else {
    change.text = fmt::format("\u201c{}\u201d is still running.", action.title);
  }
  return change;
}

// Does nothing if the problem is gone, the id is unknown or the entry is not a stop.
SessionEffects settle_stop_entry(SessionState& state, std::string_view entry_id, StopState next,
                                 std::optional<StopChange> extra) {
  if (!state.problem) return {};
  Entry* entry = find_entry(state.problem->entries, entry_id);
  auto* stop = entry != nullptr ? std::get_if<Entry::Stop>(&entry->value) : nullptr;
  if (stop == nullptr) return {};
  // The changes are taken out before the entry is overwritten, then the extra one is added at the
  // end: two listed changes and an extra give three.
  std::vector<StopChange> changes = std::move(stop->changes);
  if (extra) changes.push_back(std::move(*extra));
  *entry = make_stop_entry(std::string(entry_id), next, std::move(changes), std::nullopt);
  SessionEffects effects;
  effects.push_back(entry_event(state.problem->problem_id, *entry));
  return effects;
}

SessionEffects supersede_pending_stop(SessionState& state) {
  if (!state.pending_stop) return {};
  // The id is moved out first because reset() destroys the pending stop that holds it.
  const std::string entry_id = std::move(state.pending_stop->entry_id);
  state.pending_stop.reset();
  if (state.problem) state.problem->stopping = false;
  return settle_stop_entry(state, entry_id, StopState::superseded, std::nullopt);
}

// Call this when the action that was running at the stop has ended; change describes what it did,
// if anything is to be listed.
SessionEffects end_stopped_call(SessionState& state, std::optional<StopChange> change) {
  if (!state.pending_stop) return {};
  state.pending_stop->running_call_id.reset();
  const std::string entry_id = state.pending_stop->entry_id;
  SessionEffects effects = settle_stop_entry(state, entry_id, StopState::stopped, std::move(change));
  // The stop is closed here only if it was acknowledged already. Otherwise pending_stop remains,
  // now without a running call.
  if (state.pending_stop && state.pending_stop->acknowledged)
    append_effects(effects, end_pending_stop(state));
  return effects;
}

}  // namespace mendly::app::core
