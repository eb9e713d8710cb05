/*
 * Holds the helpers that the session handlers share: making the first state, finding entries and
 * the open problem, and wrapping events and outgoing messages as effects. State has to be changed
 * before an event or snapshot is built from it, since these show the values of that moment. The
 * JSON writers turn a snapshot into text piece by piece and leave out absent parts.
 */
#include "mendly/app/core/session/session_state.h"

#include <variant>

#include "mendly/app/core/core.h"
#include "mendly/app/core/session/user_messages.h"
#include "mendly/base/crypto.h"
#include "mendly/base/json_writer.h"

namespace mendly::app::core {

// Order is kept: what was in to stays in front. from is consumed, and its buffer is taken over
// when to is empty.
void append_effects(SessionEffects& to, SessionEffects from) {
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  to.reserve(to.size() + from.size());
  for (auto& effect : from) to.push_back(std::move(effect));
}

SessionState new_session_state(const Core& core) {
  SessionState state;
  state.control_supported = read_control_supported(core.device.os_version);
  state.new_id = [] { return base::crypto::random_uuid_v4(); };
  return state;
}

// An absent title or summary is left out instead of written as null, and local and stopping appear
// only when true, while ended is always written. No comma is added before the entries, so
// write_entries_field has to bring its own.
void write_problem_view(std::string& out, const ProblemView& view) {
  const ProblemSummary& s = view.summary;
  out += "{\"problem_id\":";
  base::json::append_string(out, s.problem_id);
  out += ",\"status\":";
  base::json::append_string(out, name_of(s.status));
  if (s.title) {
    out += ",\"title\":";
    base::json::append_string(out, *s.title);
  }
  if (s.summary) {
    out += ",\"summary\":";
    base::json::append_string(out, *s.summary);
  }
  out += s.ended ? ",\"ended\":true" : ",\"ended\":false";
  out += ",\"last_seq\":";
  out += std::to_string(view.last_seq);
  write_entries_field(out, view.entries);
  if (s.local) out += ",\"local\":true";
  if (s.stopping) out += ",\"stopping\":true";
  out.push_back('}');
}

std::string write_snapshot(const Snapshot& snapshot) {
  std::string out = "{\"connection\":";
  write_connection_state(out, snapshot.connection);
  if (snapshot.session) {
    out += ",\"session\":";
    write_session_info(out, *snapshot.session);
  }
  if (snapshot.problem) {
    out += ",\"problem\":";
    write_problem_view(out, *snapshot.problem);
  }
  if (snapshot.conversation) {
    out += ",\"conversation\":";
    write_conversation_view(out, *snapshot.conversation);
  }
  out.push_back('}');
  return out;
}

ProblemSummary problem_summary(const ProblemState& problem) {
  return ProblemSummary{.problem_id = problem.problem_id,
                        .status = problem.status,
                        .title = problem.title,
                        .summary = problem.summary,
                        .ended = problem.ended,
                        .local = problem.local,
                        .stopping = problem.stopping};
}

SessionEffect emit(CoreEvent event) {
  SessionEffect effect;
  effect.value.emplace<SessionEffect::Emit>(std::move(event));
  return effect;
}

SessionEffect send(ClientMessage message) {
  return SessionEffect{SessionEffect::Send{std::move(message)}};
}

// Call it after the entry has been changed, because the event shows the entry as it is now.
SessionEffect entry_event(std::string_view problem_id, const Entry& entry) {
  return emit(CoreEvent{CoreEvent::EntryChanged{.problem_id = std::string(problem_id), .entry = entry}});
}

SessionEffects problem_event(const SessionState& state) {
  SessionEffects effects;
  if (state.problem) effects.push_back(emit(CoreEvent{CoreEvent::Problem{problem_summary(*state.problem)}}));
  return effects;
}

// While held_start exists the service may not know the problem yet, so the message is queued and
// the returned list is empty; handle_server_message sends the queue later in the same order.
SessionEffects hold_or_send(SessionState& state, ClientMessage message) {
  SessionEffects effects;
  if (state.held_start) {
    state.held_start->held.push_back(std::move(message));
  } else {
    effects.push_back(send(std::move(message)));
  }
  return effects;
}

// The pending stop is cleared even when no problem is left. stopping is reset before the event is
// built, so that the summary shows the change.
SessionEffects end_pending_stop(SessionState& state) {
  state.pending_stop.reset();
  if (!state.problem) return {};
  state.problem->stopping = false;
  return problem_event(state);
}

Snapshot build_snapshot(const SessionState& state) {
  Snapshot snapshot{.connection = state.connection, .session = state.session};
  if (state.problem) {
    snapshot.problem = ProblemView{.summary = problem_summary(*state.problem),
                                   .last_seq = state.problem->last_seq,
                                   .entries = state.problem->entries};
  }
  snapshot.conversation = state.conversation;
  return snapshot;
}

bool held_list_contains(std::span<const ClientMessage> held, const ClientMessage& message) {
  for (const auto& candidate : held) {
    if (candidate == message) return true;
  }
  return false;
}

// The view points into the entry, so it must not outlive the entry or a change of its id.
std::string_view entry_id(const Entry& entry) noexcept {
  return std::visit([](const auto& e) -> std::string_view { return e.id; }, entry.value);
}

// Looks at entries of all kinds, whereas find_call_entry skips those that are not calls. The
// pointer can become invalid when the vector grows.
Entry* find_entry(std::vector<Entry>& entries, std::string_view id) noexcept {
  for (auto& entry : entries) {
    if (entry_id(entry) == id) return &entry;
  }
  return nullptr;
}

Entry* find_call_entry(std::vector<Entry>& entries, std::string_view call_id) noexcept {
  for (auto& entry : entries) {
    if (auto* call = std::get_if<CallEntry>(&entry.value); call != nullptr && call->id == call_id)
      return &entry;
  }
  return nullptr;
}

CallEntry* find_call(std::vector<Entry>& entries, std::string_view call_id) noexcept {
  Entry* entry = find_call_entry(entries, call_id);
  return entry != nullptr ? &std::get<CallEntry>(entry->value) : nullptr;
}

// A local problem is returned too; only a missing or ended one gives null.
ProblemState* active_problem(SessionState& state) noexcept {
  if (!state.problem || state.problem->ended) return nullptr;
  return &*state.problem;
}

}  // namespace mendly::app::core
