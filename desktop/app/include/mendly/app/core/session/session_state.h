#pragma once
// The problem session's whole data: one SessionState, owned by AgentClient under its one lock.
// Every session step is a plain function over it that changes it and returns the ordered effects
// to apply once the lock is released; a step does no input or output but the store and lets no
// exception out.
//
// What the steps share:
// - The held start: the start_problem of a problem the service has not acknowledged yet. The
//   user's own messages (user_message, user_event, stop_turn) queue behind it (hold_or_send) and
//   go out, in order, after the first accepted sequenced message of that problem; when the
//   problem ends or is replaced, the start and what it holds are dropped unsent.
// - The entry counters start again at 0 whenever a problem opens or a conversation is loaded, so
//   entry ids ("u_1", "stop_1", "control_1") are unique within one problem only;
//   control_counter is never reset.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/app/core/protocol/client_message.h"
#include "mendly/app/core/protocol/connection_state.h"
#include "mendly/app/core/protocol/protocol_words.h"
#include "mendly/app/core/session/core_event.h"
#include "mendly/app/core/session/entry.h"
#include "mendly/app/core/session/session_effect.h"
#include "mendly/base/expected.h"

namespace mendly::app::core {

struct Core;

struct ProblemState {
  std::string problem_id;
  ProblemStatus status = ProblemStatus::diagnosing;
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::vector<Entry> entries;
  std::int64_t last_seq = 0;
  std::size_t turn_start = 0;  // first entry of the current turn
  bool ended = false;
  bool local = false;  // the offline rescue: never resumed, never stopped
  bool stopping = false;
};

struct HeldStart {
  ClientMessage::StartProblem start;
  std::string problem_id;
  std::vector<ClientMessage> held;
  bool sent = false;  // the connection loop has written `start` to a socket
};

struct PendingStop {
  std::string entry_id;
  std::optional<std::string> running_call_id;
  std::int64_t seen_seq = 0;
  bool acknowledged = false;
};

// Why a control session ended on this side.
enum class ControlEnd { stop_pressed, consent_declined, took_over, session_ended };

struct PendingControl {
  std::string problem_id;
  std::string entry_id;
  std::string text;
  std::uint64_t counter = 0;
  std::optional<ControlEnd> ended_by;  // absent while the session is active
};

// Where new problem and conversation ids come from: base's random_uuid_v4 when unset. A failure
// opens nothing.
using IdSource = std::function<base::Result<std::string>()>;

struct SessionState {
  ConnectionState connection{ConnectionState::Offline{}};
  std::optional<SessionInfo> session;
  std::optional<ProblemState> problem;
  std::optional<ConversationView> conversation;
  std::optional<HeldStart> held_start;
  std::optional<PendingStop> pending_stop;
  std::optional<PendingControl> pending_control;
  std::uint64_t control_counter = 0;
  std::uint32_t user_entry_counter = 0;
  std::uint32_t stop_entry_counter = 0;
  std::uint32_t control_entry_counter = 0;
  bool control_supported = false;
  bool earlier_turns_supported = false;
  IdSource new_id;
};

// The state of a new AgentClient: offline without trouble, nothing open, screen control offered
// when the device facts' Windows build is 19041 or later, ids from random_uuid_v4.
[[nodiscard]] SessionState new_session_state(const Core& core);

// The problem as the windows see it.
struct ProblemView {
  ProblemSummary summary;
  std::int64_t last_seq = 0;
  std::vector<Entry> entries;
};

// The answer of the command `snapshot`.
struct Snapshot {
  ConnectionState connection;
  std::optional<SessionInfo> session;
  std::optional<ProblemView> problem;
  std::optional<ConversationView> conversation;
};

// "problem_id", "status", "title", "summary", "ended", "last_seq", "entries", then "local" and
// "stopping" only when true.
void write_problem_view(std::string& out, const ProblemView& view);
// {"connection", "session", "problem", "conversation"}, absent members left out.
[[nodiscard]] std::string write_snapshot(const Snapshot& snapshot);

[[nodiscard]] ProblemSummary problem_summary(const ProblemState& problem);
// Emit(problem) of the current problem; nothing when there is none.
[[nodiscard]] SessionEffects problem_event(const SessionState& state);
// Behind the held start when there is one, else a Send.
[[nodiscard]] SessionEffects hold_or_send(SessionState& state, ClientMessage message);
// The Stop is over: pending_stop dropped, `stopping` cleared, the problem event.
[[nodiscard]] SessionEffects end_pending_stop(SessionState& state);
[[nodiscard]] Snapshot build_snapshot(const SessionState& state);
[[nodiscard]] bool held_list_contains(std::span<const ClientMessage> held, const ClientMessage& message);

// Entry helpers the steps share. The id of an entry (a call line's is its call id).
[[nodiscard]] std::string_view entry_id(const Entry& entry) noexcept;
// The first entry with that id, or nullptr.
[[nodiscard]] Entry* find_entry(std::vector<Entry>& entries, std::string_view id) noexcept;
// The first call line with that call id, or nullptr; find_call_entry gives the entry holding it.
[[nodiscard]] CallEntry* find_call(std::vector<Entry>& entries, std::string_view call_id) noexcept;
[[nodiscard]] Entry* find_call_entry(std::vector<Entry>& entries, std::string_view call_id) noexcept;
// The current problem when it has not ended, or nullptr.
[[nodiscard]] ProblemState* active_problem(SessionState& state) noexcept;

// Emit of an entry event with a copy of the entry.
[[nodiscard]] SessionEffect entry_event(std::string_view problem_id, const Entry& entry);
[[nodiscard]] SessionEffect emit(CoreEvent event);
[[nodiscard]] SessionEffect send(ClientMessage message);

}  // namespace mendly::app::core
