/*
 * Opens, ends, continues and stores the problems of a conversation. The session state holds at
 * most one current problem and one conversation. Starting afresh ends the current problem and
 * replaces the conversation, while continuing needs an ended problem and copies its entries into
 * the conversation's earlier ones under a numbered place. The same archiving builds the record for
 * storage, and loading a record yields an ended, empty problem with the stored entries as earlier
 * ones, ready to be continued. New ids are made before any state changes, so a failing random
 * source leaves the session as it was.
 */
#include "mendly/app/core/session/problem_lifecycle.h"

#include <algorithm>
#include <variant>

#include "mendly/app/core/core.h"
#include "mendly/app/core/session/control_requests.h"
#include "mendly/app/core/session/stop.h"
#include "mendly/app/core/session/user_messages.h"
#include "mendly/base/crypto.h"
#include "mendly/base/log.h"
#include "mendly/base/text.h"

namespace mendly::app::core {

namespace {

constexpr std::string_view kProblemLifecycleLog = "mendly_desktop_lib::core::session";
constexpr std::string_view kNoRandomIdMessage =
    "Mendly could not make an id for a new problem, so nothing was started.";

}  // namespace

// Uses the state's own id source if one is set, otherwise a random UUID. An empty id counts as a
// failure too, so callers have just one case to check.
std::optional<std::string> make_session_id(SessionState& state) {
  base::Result<std::string> id = state.new_id ? state.new_id() : base::crypto::random_uuid_v4();
  if (!id) {
    base::log::warn(kProblemLifecycleLog, "could not make a new id: {}", id.error().message);
    return std::nullopt;
  }
  if (id->empty()) {
    base::log::warn(kProblemLifecycleLog, "could not make a new id: {}",
                    "the random source gave an empty id");
    return std::nullopt;
  }
  return std::move(*id);
}

SessionEffects no_random_id_effects() {
  SessionEffects effects;
  effects.push_back(emit(CoreEvent{CoreEvent::Error{
      .code = std::string(kNoRandomIdCode), .message = std::string(kNoRandomIdMessage), .fatal = false}}));
  return effects;
}

namespace {

ConversationView new_conversation(std::string id, Core& core) {
  return ConversationView{.id = std::move(id),
                          .title = std::nullopt,
                          .earlier = {},
                          .problems = 0,
                          .started_at = core.store.now_ms()};
}

SessionEffects conversation_event(const SessionState& state) {
  SessionEffects effects;
  if (state.conversation) effects.push_back(emit(CoreEvent{CoreEvent::Conversation{*state.conversation}}));
  return effects;
}

bool is_blank(std::string_view text) {
  return base::text::trim_text(text).empty();
}

// The first user line with a non-blank text, trimmed and cut to 60 characters.
std::optional<std::string> first_user_title(std::span<const Entry> entries) {
  for (const auto& entry : entries) {
    const auto* user = std::get_if<Entry::User>(&entry.value);
    if (user == nullptr || is_blank(user->text)) continue;
    return base::text::take_chars(base::text::trim_text(user->text), kTitleChars);
  }
  return std::nullopt;
}

// Puts the place before the id, so that equal ids from different problems stay apart: "end"
// archived at place 2 becomes "2/end". It also settles whatever was still open, since an archived
// line gets no further input. Run it only once per entry, as a second pass would add a second
// prefix.
void archive_in_place(Entry& entry, std::uint32_t place) {
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        e.id = std::to_string(place) + "/" + e.id;
        if constexpr (std::is_same_v<E, Entry::Assistant>) {
          e.done = true;
        } else if constexpr (std::is_same_v<E, CallEntry>) {
          switch (e.phase) {
            case CallPhase::awaiting_approval:
            case CallPhase::awaiting_answer:
            case CallPhase::approved:
            case CallPhase::running:
              e.phase = CallPhase::timeout;
              // An error that the line already carries is kept, and the general text only fills a
              // gap.
              if (!e.error) e.error = ErrorInfo{.code = "no_answer", .message = "No answer in time."};
              break;
            default:
              break;
          }
        } else if constexpr (std::is_same_v<E, Entry::Stop>) {
          if (e.state == StopState::stopping) e.state = StopState::stopped;
        } else if constexpr (std::is_same_v<E, Entry::Control>) {
          if (e.state == ControlState::permissions || e.state == ControlState::working) {
            e.state = ControlState::stopped;
            e.permissions.reset();
          }
        }
      },
      entry.value);
}

// The entries of the problem archived at `place`, appended to `out` (the copy made once).
void append_archived(std::vector<Entry>& out, const ProblemState& problem, std::uint32_t place) {
  // Copied straight into `out`: a second vector of the same lines, freed at once, costs more in
  // memory handed back to the system and taken again than the copy itself.
  const std::size_t first = out.size();
  append_stored_entries(out, problem);
  // Starts at the first new entry, because those before it already have their place prefix.
  for (std::size_t i = first; i < out.size(); ++i) archive_in_place(out[i], place);
}

// Only user and assistant lines with visible text give a turn. The user's words go through the
// privacy filter, while the assistant's text is only trimmed and cut.
std::optional<EarlierTurn> turn_of(const Entry& entry, Core& core) {
  if (const auto* user = std::get_if<Entry::User>(&entry.value)) {
    const std::string_view text = base::text::trim_text(user->text);
    if (text.empty()) return std::nullopt;
    return EarlierTurn{.role = EarlierRole::user,
                       .text = filter_outgoing_text(core, text, kEarlierTurnChars)};
  }
  if (const auto* assistant = std::get_if<Entry::Assistant>(&entry.value)) {
    const std::string_view text = base::text::trim_text(assistant->text);
    if (text.empty()) return std::nullopt;
    return EarlierTurn{.role = EarlierRole::assistant,
                       .text = base::text::take_chars(text, kEarlierTurnChars)};
  }
  return std::nullopt;
}

// Must agree with turn_of on which entries count. It leaves out the filtering, so earlier_turns
// can count turns cheaply before it decides which ones to build.
bool gives_turn(const Entry& entry) {
  if (const auto* user = std::get_if<Entry::User>(&entry.value)) return !is_blank(user->text);
  if (const auto* assistant = std::get_if<Entry::Assistant>(&entry.value)) return !is_blank(assistant->text);
  return false;
}

// Needed by begin_rescue and load_conversation, which put a problem into the state themselves
// instead of going through compose_user_message_with_id.
void reset_entry_counters(SessionState& state) {
  state.user_entry_counter = 0;
  state.stop_entry_counter = 0;
  state.control_entry_counter = 0;
}

}  // namespace

// Replaces the conversation only. A current problem is neither ended nor removed here.
SessionEffects start_conversation(SessionState& state, Core& core) {
  auto id = make_session_id(state);
  if (!id) return no_random_id_effects();
  state.conversation = new_conversation(std::move(*id), core);
  return conversation_event(state);
}

OpenedProblem begin_problem(SessionState& state, std::string_view text, std::optional<ProblemSource> source,
                            std::vector<Attachment> attachments, DeviceInfo device, Core& core) {
  // Both ids first, so that a random source that fails leaves everything as it was.
  auto conversation_id = make_session_id(state);
  // The second id is tried only if the first one was made, so the check of problem_id below covers
  // both.
  auto problem_id = conversation_id ? make_session_id(state) : std::nullopt;
  if (!problem_id) return OpenedProblem{.problem_id = std::nullopt, .effects = no_random_id_effects()};

  // The old problem ends first, so its closing effects come before those of the new one. Its
  // entries are not carried over, because the conversation is replaced as well; that is also why
  // no earlier turns are passed on below.
  SessionEffects effects = finish_problem(state, EndReason::new_problem);
  state.conversation = new_conversation(std::move(*conversation_id), core);
  append_effects(effects, conversation_event(state));
  append_effects(effects,
                 compose_user_message_with_id(state, *problem_id, text, source, std::move(attachments),
                                              std::move(device), core, std::nullopt));
  return OpenedProblem{.problem_id = std::move(problem_id), .effects = std::move(effects)};
}

// Opens a problem like begin_problem, but composes no user message. The problem is marked `local`,
// which makes finish_problem leave out the end message and note_user_event report nothing for it.
OpenedProblem begin_rescue(SessionState& state, std::string_view title, Core& core) {
  auto conversation_id = make_session_id(state);
  auto problem_id = conversation_id ? make_session_id(state) : std::nullopt;
  if (!problem_id) return OpenedProblem{.problem_id = std::nullopt, .effects = no_random_id_effects()};

  SessionEffects effects = finish_problem(state, EndReason::new_problem);
  state.conversation = new_conversation(std::move(*conversation_id), core);
  append_effects(effects, conversation_event(state));
  reset_entry_counters(state);
  state.problem = ProblemState{.problem_id = *problem_id,
                               .status = ProblemStatus::diagnosing,
                               .title = std::string(title),
                               .summary = std::nullopt,
                               .entries = {},
                               .last_seq = 0,
                               .turn_start = 0,
                               .ended = false,
                               .local = true,
                               .stopping = false};
  append_effects(effects, problem_event(state));
  return OpenedProblem{.problem_id = std::move(problem_id), .effects = std::move(effects)};
}

// Starts a new problem in the same conversation. It does nothing while the current problem is
// still open, without a problem, or when there is neither text nor an attachment.
SessionEffects continue_conversation(SessionState& state, std::string_view text,
                                     std::vector<Attachment> attachments, DeviceInfo device, Core& core) {
  if (is_blank(text) && attachments.empty()) return {};
  if (!state.problem || !state.problem->ended) return {};
  auto problem_id = make_session_id(state);
  std::optional<std::string> conversation_id;
  // An existing conversation keeps its id, and a new id is made only when there is none.
  if (problem_id && !state.conversation) conversation_id = make_session_id(state);
  if (!problem_id || (!state.conversation && !conversation_id)) return no_random_id_effects();

  ProblemState old = std::move(*state.problem);
  // Moving the value out leaves the optional engaged with an emptied problem inside, so it has to
  // be reset explicitly.
  state.problem.reset();
  state.held_start.reset();
  if (!state.conversation) state.conversation = new_conversation(std::move(*conversation_id), core);
  ConversationView& conversation = *state.conversation;
  // A problem without entries takes no place number. Otherwise the count goes up first and then
  // serves as the place: with 1 problem counted so far, the old one is archived as 2 and its ids
  // begin with "2/".
  if (!old.entries.empty()) {
    conversation.problems += 1;
    // A title once set stays. Failing that, the old problem's title is taken, and then its first
    // user text that is not blank.
    if (!conversation.title) conversation.title = old.title ? old.title : first_user_title(old.entries);
    append_archived(conversation.earlier, old, conversation.problems);
  }
  // Read after the archiving above, so the problem that has just ended is among the turns.
  std::vector<EarlierTurn> turns = earlier_turns(conversation.earlier, core);
  SessionEffects effects = conversation_event(state);
  std::optional<std::vector<EarlierTurn>> earlier;
  // The turns are passed on only if the session supports them and there are some; otherwise the
  // message is composed without them.
  if (state.earlier_turns_supported && !turns.empty()) earlier = std::move(turns);
  append_effects(effects, compose_user_message_with_id(state, std::move(*problem_id), text,
                                                       ProblemSource::bar, std::move(attachments),
                                                       std::move(device), core, std::move(earlier)));
  return effects;
}

// Brings a stored conversation back. The last problem's id is reused if the record has one, so a
// new id is needed only without it.
SessionEffects load_conversation(SessionState& state, const StoredConversation& record, Core& /*core*/) {
  std::optional<std::string> problem_id = record.last_problem_id;
  if (!problem_id) {
    problem_id = make_session_id(state);
    if (!problem_id) return no_random_id_effects();
  }
  SessionEffects effects = finish_problem(state, EndReason::new_problem);
  reset_entry_counters(state);
  // finish_problem returns early when there is no open problem and then leaves a held start in
  // place, so it is cleared here for that case.
  state.held_start.reset();
  // The entries stay empty because the stored ones, already prefixed, go into `earlier` below.
  // `ended` lets continue_conversation accept this problem, and as it has no entries it is not
  // archived a second time.
  state.problem = ProblemState{.problem_id = std::move(*problem_id),
                               .status = record.status,
                               .title = record.title,
                               .summary = std::nullopt,
                               .entries = {},
                               .last_seq = 0,
                               .turn_start = 0,
                               .ended = true,
                               .local = false,
                               .stopping = false};
  // The problem count is taken over so that places go on from it: after a record with 2 problems,
  // the next one archived gets place 3.
  state.conversation = ConversationView{.id = record.id,
                                        .title = record.title,
                                        .earlier = record.entries,
                                        .problems = record.problems,
                                        .started_at = record.started_at};
  append_effects(effects, conversation_event(state));
  append_effects(effects, problem_event(state));
  return effects;
}

// Ends the current problem once; a second call finds it ended and returns nothing. A pending Stop
// and an open control request are closed first, then the end message follows, and the problem
// event comes last.
SessionEffects finish_problem(SessionState& state, EndReason reason) {
  if (!state.problem || state.problem->ended) return {};
  state.problem->ended = true;
  state.problem->status = ProblemStatus::ended;
  std::optional<HeldStart> held = std::move(state.held_start);
  state.held_start.reset();
  // If the start is still held and was not sent, the other side has not been told of this problem,
  // so no end message goes out. Without a held start it counts as sent.
  const bool start_counts_as_sent = !held || held->sent;
  SessionEffects effects = supersede_pending_stop(state);
  append_effects(effects, cancel_control_request(state, ControlEnd::session_ended));
  if (!state.problem->local && start_counts_as_sent) {
    effects.push_back(send(
        ClientMessage{ClientMessage::EndProblem{.problem_id = state.problem->problem_id, .reason = reason}}));
  }
  append_effects(effects, problem_event(state));
  return effects;
}

SessionEffects note_user_event(SessionState& state, UserEventKind event,
                               const std::optional<std::string>& call_id) {
  if (!state.problem || state.problem->ended || state.problem->local) return {};
  // An id found among the earlier entries belongs to an archived problem. Reporting it would tie
  // it to the current problem's id, so the event is dropped.
  if (call_id && state.conversation) {
    for (const auto& entry : state.conversation->earlier) {
      if (entry_id(entry) == *call_id) return {};
    }
  }
  return hold_or_send(state,
                      ClientMessage{ClientMessage::UserEvent{
                          .problem_id = state.problem->problem_id, .event = event, .call_id = call_id}});
}

// Appends the problem's entries and, for an ended problem, its summary as a closing assistant
// line. The summary is left out if it is blank, if there are no entries, or if the last line
// already says it.
void append_stored_entries(std::vector<Entry>& entries, const ProblemState& problem) {
  entries.reserve(entries.size() + problem.entries.size() + 1);
  entries.insert(entries.end(), problem.entries.begin(), problem.entries.end());
  if (!problem.ended || !problem.summary || problem.entries.empty()) return;
  const std::string_view summary = base::text::trim_text(*problem.summary);
  if (summary.empty()) return;
  const Entry& last = problem.entries.back();
  if (const auto* assistant = std::get_if<Entry::Assistant>(&last.value);
      assistant != nullptr && base::text::trim_text(assistant->text) == summary) {
    return;
  }
  // A last action that was stopped already shows what happened, so a summary such as "Stopped by
  // you" would only repeat it. If the status is `fixed`, the summary is kept even then.
  if (const auto* call = std::get_if<CallEntry>(&last.value);
      call != nullptr && call->function_kind == common::FunctionKind::action &&
      call->phase == CallPhase::stopped && problem.status != ProblemStatus::fixed &&
      base::text::to_lowercase(summary).starts_with("stopped")) {
    return;
  }
  // This fixed id appears once per problem, and the place prefix keeps it unique when several
  // problems are archived.
  entries.push_back(Entry{Entry::Assistant{.id = "end", .text = std::string(summary), .done = true}});
}

std::vector<Entry> stored_entries(const ProblemState& problem) {
  std::vector<Entry> entries;
  append_stored_entries(entries, problem);
  return entries;
}

Entry archive_entry(const Entry& entry, std::uint32_t place) {
  Entry archived = entry;
  archive_in_place(archived, place);
  return archived;
}

// Moves the caller's span past the entries it has looked at, so the next call goes on from there.
// An empty result means that the entries are used up, not that one of them was skipped.
std::optional<EarlierTurn> next_earlier_turn(std::span<const Entry>& remaining, Core& core) {
  while (!remaining.empty()) {
    const Entry& entry = remaining.front();
    remaining = remaining.subspan(1);
    if (auto turn = turn_of(entry, core)) return turn;
  }
  return std::nullopt;
}

std::vector<EarlierTurn> earlier_turns(std::span<const Entry> entries, Core& core) {
  // Only the last 40 turns are kept: skip the entries of the older ones before any of them is
  // filtered.
  std::size_t giving = static_cast<std::size_t>(std::ranges::count_if(entries, gives_turn));
  // With 43 entries that give a turn and 40 kept, 3 are to be skipped. The loop below stops just
  // behind the third of them, passing over the entries between them that give none.
  std::size_t skip = giving > kEarlierTurnsKept ? giving - kEarlierTurnsKept : 0;
  std::size_t start = 0;
  while (skip > 0 && start < entries.size()) {
    if (gives_turn(entries[start])) --skip;
    ++start;
  }
  std::span<const Entry> remaining = entries.subspan(start);
  std::vector<EarlierTurn> turns;
  turns.reserve(std::min(giving, kEarlierTurnsKept));
  while (auto turn = next_earlier_turn(remaining, core)) turns.push_back(std::move(*turn));
  return turns;
}

// Builds the record from copies and leaves the state unchanged, so it can be called while a
// problem is still open. There is no record without a conversation or without entries.
std::optional<StoredConversation> conversation_record(const SessionState& state, std::int64_t now_ms) {
  if (!state.conversation) return std::nullopt;
  const ConversationView& conversation = *state.conversation;
  StoredConversation record;
  record.entries.reserve(conversation.earlier.size() +
                         (state.problem ? state.problem->entries.size() + 1 : 0));
  record.entries.insert(record.entries.end(), conversation.earlier.begin(), conversation.earlier.end());
  const std::size_t earlier_count = record.entries.size();
  // Uses the same place that continue_conversation will give this problem later, so its entries
  // have the same ids in the record as in the archive.
  if (state.problem) append_archived(record.entries, *state.problem, conversation.problems + 1);
  // A problem without entries, such as the one load_conversation sets up, adds nothing and must
  // not raise the problem count.
  const bool has_current = record.entries.size() > earlier_count;
  if (record.entries.empty()) return std::nullopt;

  if (conversation.title) {
    record.title = conversation.title;
  } else if (state.problem && state.problem->title) {
    record.title = state.problem->title;
  } else {
    // Searches the earlier entries as well as the current ones, so the oldest user text that is
    // not blank gives the title.
    record.title = first_user_title(record.entries);
  }
  record.id = conversation.id;
  if (state.problem) record.last_problem_id = state.problem->problem_id;
  record.started_at = conversation.started_at;
  record.updated_at = now_ms;
  record.problems = conversation.problems + (has_current ? 1 : 0);
  record.status = state.problem ? state.problem->status : ProblemStatus::ended;
  return record;
}

}  // namespace mendly::app::core
