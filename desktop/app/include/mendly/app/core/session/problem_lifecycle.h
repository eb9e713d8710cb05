#pragma once
// Opening, continuing, ending and reloading problems and the conversations they belong to.
//
// What callers rely on:
// - Every problem started from the front end begins a new conversation; send_message after a
//   problem ended continues the same conversation with a new problem, the old problem's lines
//   kept as earlier lines with ids such as "1/u_1".
// - A step that does not apply returns no effects and changes nothing. When the random source
//   gives no id, nothing is opened or changed and the only effect is an `error` event with code
//   "no_random_id".
// - conversation_record changes nothing; a conversation without lines gives no record.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mendly/app/core/conversations.h"
#include "mendly/app/core/protocol/client_message.h"
#include "mendly/app/core/protocol/protocol_words.h"
#include "mendly/app/core/session/session_state.h"

namespace mendly::app::core {

struct Core;

inline constexpr std::size_t kEarlierTurnChars = 2000;
inline constexpr std::size_t kEarlierTurnsKept = 40;
inline constexpr std::size_t kTitleChars = 60;
inline constexpr std::string_view kNoRandomIdCode = "no_random_id";

// A step that opens a problem: its id, absent when none could be made.
struct OpenedProblem {
  std::optional<std::string> problem_id;
  SessionEffects effects;
};

// A new problem or conversation id, or none (logged) when the random source gives none: never a
// fixed or empty one.
[[nodiscard]] std::optional<std::string> make_session_id(SessionState& state);
// The one effect of a step that could not make its id: the `error` event "no_random_id".
[[nodiscard]] SessionEffects no_random_id_effects();

[[nodiscard]] SessionEffects start_conversation(SessionState& state, Core& core);
[[nodiscard]] OpenedProblem begin_problem(SessionState& state, std::string_view text,
                                          std::optional<ProblemSource> source,
                                          std::vector<Attachment> attachments, DeviceInfo device, Core& core);
[[nodiscard]] OpenedProblem begin_rescue(SessionState& state, std::string_view title, Core& core);
[[nodiscard]] SessionEffects continue_conversation(SessionState& state, std::string_view text,
                                                   std::vector<Attachment> attachments, DeviceInfo device,
                                                   Core& core);
[[nodiscard]] SessionEffects load_conversation(SessionState& state, const StoredConversation& record,
                                               Core& core);
[[nodiscard]] SessionEffects finish_problem(SessionState& state, EndReason reason);
[[nodiscard]] SessionEffects note_user_event(SessionState& state, UserEventKind event,
                                             const std::optional<std::string>& call_id);

[[nodiscard]] std::optional<StoredConversation> conversation_record(const SessionState& state,
                                                                    std::int64_t now_ms);
// The problem's lines and, for an ended problem with a summary it does not already close with,
// one assistant line "end" carrying the summary.
[[nodiscard]] std::vector<Entry> stored_entries(const ProblemState& problem);
// The same lines, appended to `entries`.
void append_stored_entries(std::vector<Entry>& entries, const ProblemState& problem);
// The kept copy of a line of the problem at `place` (1 for the first) in its conversation.
[[nodiscard]] Entry archive_entry(const Entry& entry, std::uint32_t place);
// The turn of the first entry that gives one, consuming the entries up to it; none at the end.
[[nodiscard]] std::optional<EarlierTurn> next_earlier_turn(std::span<const Entry>& remaining, Core& core);
// The last 40 turns of the entries, in order.
[[nodiscard]] std::vector<EarlierTurn> earlier_turns(std::span<const Entry> entries, Core& core);

}  // namespace mendly::app::core
