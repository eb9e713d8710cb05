/*
 * Turns control requests from the server, and the results of the jobs they start, into session
 * effects, with at most one control session held in state.pending_control. A session is begun, fed
 * with screenshots and actions, and ended by requests; cancelling it early keeps the record
 * together with the reason, so that later requests can be told why nothing runs. Each job carries
 * the session's counter, and its result comes back with a counter to compare. A result from an
 * older session is still answered but can't change the current one. Progress shows as a single
 * control entry that is replaced as the state changes.
 */
#include "mendly/app/core/session/control_requests.h"

#include "mendly/app/core/ui_texts.h"
#include "mendly/base/crypto.h"
#include "mendly/base/text.h"

namespace mendly::app::core {

namespace {

// Counted in base64 characters, not in bytes. A picture of 6,000,000 bytes encodes to exactly
// 8,000,000 characters and still passes; one byte more gives 8,000,004 and is refused.
constexpr std::size_t kPictureBase64Chars = 8'000'000;
constexpr std::string_view kDeclinedLine = "Mendly won't use the mouse this time.";
constexpr std::string_view kSessionEndedReply = "The session ended in the app.";

// One reason for ending needs two wordings: kind and reply answer the server, while state and line
// go into the entry the user sees. Both texts are views, so callers copy them into strings before
// keeping them.
struct EndRow {
  ControlFailure kind;
  std::string_view reply;
  ControlState state;
  std::string_view line;
};

// Pressing Stop and taking over report the same failure kind to the server but leave the entry in
// different states. A reason without its own case is treated as the session having ended.
EndRow end_row(ControlEnd reason) {
  const UiTexts& texts = ui_texts();
  switch (reason) {
    case ControlEnd::stop_pressed:
      return {ControlFailure::took_over, "The user pressed Stop.", ControlState::stopped,
              texts.control_stopped};
    case ControlEnd::consent_declined:
      return {ControlFailure::unavailable,
              "The user chose not to turn on Screen Recording and Accessibility for Mendly.",
              ControlState::stopped, kDeclinedLine};
    case ControlEnd::took_over:
      return {ControlFailure::took_over, "The user clicked or pressed a key, so Mendly stopped.",
              ControlState::took_over, texts.control_took_over};
    case ControlEnd::session_ended:
    default:
      return {ControlFailure::unavailable, kSessionEndedReply, ControlState::stopped, texts.control_stopped};
  }
}

// Always sets a message. A failure without one is a separate case that on_control_result fills in.
ControlOutcomeValue failure_control_requests(ControlFailure kind, std::string_view message) {
  return ControlOutcomeValue{ControlOutcomeValue::Failure{.kind = kind, .message = std::string(message)}};
}

ControlOutcomeValue ok_text(std::string_view text) {
  return ControlOutcomeValue{ControlOutcomeValue::Text{std::string(text)}};
}

SessionEffects reply(const ServerMessage::ControlRequest& request, const ControlOutcomeValue& outcome) {
  SessionEffects effects;
  effects.push_back(control_reply_effect(request, outcome));
  return effects;
}

// The request's ids travel with the job so that its result can be answered later, and the counter
// tells which session it belongs to.
SessionEffect run_control(const ServerMessage::ControlRequest& request, ControlJob job,
                          std::uint64_t counter) {
  return SessionEffect{SessionEffect::RunControl{.problem_id = request.problem_id,
                                                 .request_id = request.request_id,
                                                 .job = std::move(job),
                                                 .counter = counter}};
}

ControlState state_of(ControlOutcome outcome) {
  switch (outcome) {
    case ControlOutcome::done:
      return ControlState::done;
    case ControlOutcome::needs_user:
      return ControlState::needs_user;
    case ControlOutcome::cannot:
      return ControlState::cannot;
    case ControlOutcome::took_over:
      return ControlState::took_over;
    case ControlOutcome::stopped:
      return ControlState::stopped;
    case ControlOutcome::failed:
    default:
      return ControlState::failed;
  }
}

std::string_view line_of(ControlState state) {
  const UiTexts& texts = ui_texts();
  switch (state) {
    case ControlState::done:
      return texts.control_done;
    case ControlState::needs_user:
      return texts.control_needs_user;
    case ControlState::cannot:
      return texts.control_cannot;
    case ControlState::took_over:
      return texts.control_took_over;
    case ControlState::stopped:
      return texts.control_stopped;
    case ControlState::failed:
      return texts.control_failed;
    // The permissions state has no line of its own here and shares the working text.
    case ControlState::permissions:
    case ControlState::working:
    default:
      return texts.control_working;
  }
}

// Base64 with padding: four characters for every three bytes or part of them.
std::size_t base64_length(std::size_t bytes) {
  // Adding 2 rounds the division up to whole groups of three: 1 byte and 3 bytes both give 4
  // characters, 4 bytes give 8, and 0 gives 0.
  return (bytes + 2) / 3 * 4;
}

}  // namespace

// A session that is still active is cancelled first, and its effects stay ahead of the new Begin
// job in the list. One that had already ended adds no effects and its record is simply replaced.
SessionEffects begin_control(SessionState& state, const ServerMessage::ControlRequest& request) {
  SessionEffects effects = cancel_control_request(state, ControlEnd::session_ended);
  // The new number makes results of earlier jobs fail the counter comparison in on_control_result.
  // The entry counter is separate and only builds ids: going from 4 to 5 gives "control_5".
  state.control_counter += 1;
  state.control_entry_counter += 1;
  const std::string id = "control_" + std::to_string(state.control_entry_counter);
  const std::string text = request.message ? *request.message : std::string(ui_texts().control_working);
  Entry line{Entry::Control{
      .id = id, .state = ControlState::working, .permissions = std::nullopt, .text = text, .done = true}};
  if (state.problem) state.problem->entries.push_back(line);
  effects.push_back(entry_event(request.problem_id, line));
  // An empty ended_by marks the session as active. Cancelling fills it in and leaves the rest of
  // the record alone.
  state.pending_control = PendingControl{.problem_id = request.problem_id,
                                         .entry_id = id,
                                         .text = text,
                                         .counter = state.control_counter,
                                         .ended_by = {}};
  effects.push_back(run_control(request, ControlJob{ControlJob::Begin{.text = text, .page = request.page}},
                                state.control_counter));
  return effects;
}

// The checks run from the outside in: a session must exist for this very problem, it must not have
// ended, and an action must have a name. A request that fails one is answered at once and starts
// no job.
SessionEffects forward_control_request(SessionState& state, const ServerMessage::ControlRequest& request,
                                       ControlOp op) {
  if (!state.pending_control || state.pending_control->problem_id != request.problem_id) {
    return reply(request, failure_control_requests(ControlFailure::refused, "No session has begun."));
  }
  const PendingControl& session = *state.pending_control;
  // The record outlives the cancel for this purpose: the server learns the actual reason, such as
  // Stop being pressed, instead of hearing that no session has begun.
  if (session.ended_by) {
    const EndRow row = end_row(*session.ended_by);
    return reply(request, failure_control_requests(row.kind, row.reply));
  }
  SessionEffects effects;
  if (op == ControlOp::screenshot) {
    effects.push_back(run_control(request, ControlJob{ControlJob::Screenshot{}}, session.counter));
    return effects;
  }
  if (!request.name)
    return reply(request, failure_control_requests(ControlFailure::refused, "An action needs its name."));
  // An action without input gets an empty object, so the job always has an object to work with in
  // that case.
  effects.push_back(
      run_control(request,
                  ControlJob{ControlJob::Action{.name = *request.name,
                                                .input = request.input.value_or(nlohmann::json::object())}},
                  session.counter));
  return effects;
}

SessionEffects end_control(SessionState& state, const ServerMessage::ControlRequest& request) {
  // Ending is repeatable: with no session left, or one of another problem, the answer is a plain
  // OK and the state stays untouched.
  if (!state.pending_control || state.pending_control->problem_id != request.problem_id) {
    return reply(request, ok_text("OK"));
  }
  // Taken out before the reset, because the entry id, counter and end reason are still needed
  // below.
  const PendingControl session = std::move(*state.pending_control);
  state.pending_control.reset();
  const bool active = !session.ended_by;

  // An outcome in the request wins, even over an earlier cancel. Without one, an active session
  // counts as done, a taken-over one keeps that state, and other early ends stay stopped. ended_by
  // is read only where the session isn't active, so it holds a value there.
  ControlState final_state = ControlState::stopped;
  if (request.outcome) {
    final_state = state_of(*request.outcome);
  } else if (active) {
    final_state = ControlState::done;
  } else if (*session.ended_by == ControlEnd::took_over) {
    final_state = ControlState::took_over;
  }
  std::string text;
  if (request.message) {
    text = *request.message;
  } else if (!request.outcome && session.ended_by == ControlEnd::consent_declined) {
    text = kDeclinedLine;
  } else {
    text = line_of(final_state);
  }
  SessionEffects effects =
      update_control_entry(state, session.entry_id, final_state, std::nullopt, std::move(text));
  // An active session is closed by an End job, whose result later brings the reply. A cancelled
  // one already had its EndControl effect, so OK goes out right away.
  if (active) {
    effects.push_back(run_control(request, ControlJob{ControlJob::End{}}, session.counter));
  } else {
    effects.push_back(control_reply_effect(request, ok_text("OK")));
  }
  return effects;
}

// The first reason stands: a second cancel returns no effects and doesn't overwrite it. The record
// stays in place until end_control or the next begin_control.
SessionEffects cancel_control_request(SessionState& state, ControlEnd reason) {
  if (!state.pending_control || state.pending_control->ended_by) return {};
  state.pending_control->ended_by = reason;
  const EndRow row = end_row(reason);
  SessionEffects effects;
  effects.push_back(SessionEffect{SessionEffect::EndControl{state.pending_control->counter}});
  const std::string entry_id = state.pending_control->entry_id;
  append_effects(effects,
                 update_control_entry(state, entry_id, row.state, std::nullopt, std::string(row.line)));
  return effects;
}

// Each result produces a reply, including one from a session that is gone. The outcome is copied
// because a failure without a message gets its kind and text here, from the reason the current
// session ended or, failing that, from the general session-ended reply.
SessionEffects on_control_result(SessionState& state, const ControlResult& result) {
  const bool current = state.pending_control && state.pending_control->counter == result.counter;
  ControlOutcomeValue outcome = result.outcome;
  SessionEffects effects;
  if (auto* failed = std::get_if<ControlOutcomeValue::Failure>(&outcome.value)) {
    if (!failed->message) {
      if (current && state.pending_control->ended_by) {
        const EndRow row = end_row(*state.pending_control->ended_by);
        *failed = {.kind = row.kind, .message = std::string(row.reply)};
      } else {
        *failed = {.kind = ControlFailure::unavailable, .message = std::string(kSessionEndedReply)};
      }
    } else if (failed->kind == ControlFailure::took_over && current) {
      // The job itself noticed the takeover, so the session is ended to match. Those effects come
      // before the reply, and there are none if the session had already ended.
      effects = cancel_control_request(state, ControlEnd::took_over);
    }
  }
  effects.push_back(
      send(make_control_reply(result.problem_id, result.request_id, outcome, result.duration_ms)));
  return effects;
}

// Replaces the whole entry rather than changing single fields, so passing no permissions removes
// those it had. Without a problem, or without an entry of that id, nothing changes and no event is
// sent.
SessionEffects update_control_entry(SessionState& state, std::string_view entry_id, ControlState next,
                                    std::optional<Permissions> permissions, std::string text) {
  if (!state.problem) return {};
  Entry* entry = find_entry(state.problem->entries, entry_id);
  if (entry == nullptr) return {};
  *entry = Entry{Entry::Control{.id = std::string(entry_id),
                                .state = next,
                                .permissions = permissions,
                                .text = std::move(text),
                                .done = true}};
  SessionEffects effects;
  effects.push_back(entry_event(state.problem->problem_id, *entry));
  return effects;
}

// Reply and error texts are cut to kReplyTextChars. A picture over the size limit becomes a failed
// reply instead of a cut-off image.
ClientMessage make_control_reply(std::string_view problem_id, std::string_view request_id,
                                 const ControlOutcomeValue& outcome,
                                 std::optional<std::uint64_t> duration_ms) {
  ClientMessage::ControlReply reply{.problem_id = std::string(problem_id),
                                    .request_id = std::string(request_id)};
  std::visit(
      [&](const auto& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, ControlOutcomeValue::Text>) {
          reply.ok = true;
          reply.text = base::text::take_chars(o.text, kReplyTextChars);
        } else if constexpr (std::is_same_v<O, ControlOutcomeValue::Picture>) {
          // Measured before it is encoded: a picture too big to send is never turned into text.
          if (base64_length(o.png.size()) > kPictureBase64Chars) {
            reply.ok = false;
            reply.kind = ControlFailure::failed;
            reply.error = "The screenshot is too big to send.";
          } else {
            reply.ok = true;
            reply.image =
                ControlImage{.png = base::crypto::base64_encode(o.png), .width = o.width, .height = o.height};
          }
        } else {
          reply.ok = false;
          reply.kind = o.kind;
          if (o.message) reply.error = base::text::take_chars(*o.message, kReplyTextChars);
        }
      },
      outcome.value);
  if (duration_ms) {
    // The reply's field is signed, so a larger duration is held at the highest 64-bit signed value
    // instead of turning negative; 250 stays 250.
    reply.duration_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(
        *duration_ms, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  }
  return ClientMessage{std::move(reply)};
}

// For requests answered without running a job, hence no duration.
SessionEffect control_reply_effect(const ServerMessage::ControlRequest& request,
                                   const ControlOutcomeValue& outcome) {
  return send(make_control_reply(request.problem_id, request.request_id, outcome, std::nullopt));
}

}  // namespace mendly::app::core
