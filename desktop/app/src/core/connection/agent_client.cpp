/*
 * Turns what the user, the server and the control worker do into steps on one shared session
 * state. A step runs a session function under the session lock and gets back a list of effects,
 * which apply() carries out after the lock is free, together with the sign-in number read under
 * that lock. Applying can lead back into the session, so it must not happen inside a step. The
 * rescue slot and the conversation store have locks of their own. Clients are built through
 * new_agent_client, which adds the wiring the constructor leaves out.
 */
#include "mendly/app/core/connection/agent_client.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "mendly/app/core/core.h"
#include "mendly/app/core/redact/private_names.h"
#include "mendly/app/core/session/control_requests.h"
#include "mendly/app/core/session/function_calls.h"
#include "mendly/app/core/session/problem_lifecycle.h"
#include "mendly/app/core/session/reveal.h"
#include "mendly/app/core/session/server_messages.h"
#include "mendly/app/core/session/stop.h"
#include "mendly/app/core/session/user_messages.h"
#include "mendly/app/core/ui_texts.h"
#include "mendly/base/log.h"

namespace mendly::app::core {
namespace {

constexpr std::string_view kAgentClientLog = "mendly_desktop_lib::core::connection";

}  // namespace

// runtime_ takes a copy because control_ moves the same handle, and session_ reads the core_
// member because the parameter has been moved from. Members are initialised in the order the class
// declares them, so that order matters here.
AgentClient::AgentClient(std::shared_ptr<Core> core, EventSink sink, ConnectionConfig config,
                         RuntimeHandle runtime, std::shared_ptr<ControlActions> actions)
    : config_(std::move(config)),
      core_(std::move(core)),
      sink_(std::move(sink)),
      runtime_(runtime),
      control_(std::move(runtime), std::move(actions)),
      session_(new_session_state(*core_)) {}

AgentClient::~AgentClient() = default;

std::shared_ptr<AgentClient> new_agent_client(std::shared_ptr<Core> core, EventSink sink,
                                              ConnectionConfig config, RuntimeHandle runtime,
                                              std::shared_ptr<ControlActions> actions) {
  // The store's clock reads 0 before 1970, which leaves the cut-off at minus 90 days.
  const std::int64_t now = core->store.now_ms();
  // A failure is only logged: the client starts with the old conversations still in place. This
  // has to come before `core` is moved into the client.
  if (auto expired = store_expire_conversations(core->store, now - kConversationKeepMs); !expired) {
    base::log::warn(kAgentClientLog, "could not forget old conversations: {}", expired.error().text());
  }
  auto client = std::make_shared<AgentClient>(std::move(core), std::move(sink), std::move(config),
                                              std::move(runtime), std::move(actions));
  // The worker holds the client only weakly: a result after the client has gone is dropped.
  client->control_.callback = std::make_shared<const ControlResultCallback>(
      [weak = std::weak_ptr<AgentClient>(client)](ControlResult result) {
        control_result_callback(weak, std::move(result));
      });
  // The reference stays valid because the client shares ownership of the core. Without an overlay
  // port no presence is set up.
  const platform::Platform& ports = client->core_->runner.ports;
  if (ports.overlay) {
    client->control_.presence =
        std::make_shared<control::Presence>(ports.overlay, ports.display, client->core_->runner.clock);
  }
  // The loader captures the core and not the client. The client owns this loader through control_,
  // so a strong pointer back to it would keep the client alive for ever. An error is logged here
  // and still handed to the caller.
  client->control_.names = std::make_shared<const PrivateNamesLoader>(
      [core = client->core_]() -> std::expected<std::vector<std::string>, std::string> {
        auto names = redact::load_private_names(*core);
        if (!names) base::log::warn(kAgentClientLog, "{}", names.error());
        return names;
      });
  return client;
}

// Only collects the effects; the caller passes them to apply() once this has returned. apply() may
// save the conversation, which takes session_mutex_ again, so calling it from within a step would
// lock the mutex twice.
template <typename F>
AgentClient::Batch AgentClient::session_step(F&& step) {
  std::lock_guard lock(session_mutex_);
  // Read under the session lock, so that a batch made before end_sign_in() carries the old
  // sign-in and one made after it the new one.
  const std::uint64_t sign_in = outbox_.sign_in();
  return Batch{.effects = std::forward<F>(step)(session_), .sign_in = sign_in};
}

// A copy taken at this moment; the state may have moved on by the time the caller looks at it.
ConnectionState AgentClient::connection_state() {
  return with_session([](SessionState& state) { return state.connection; });
}

EffectResult AgentClient::report_connection_state(const ConnectionState& state) {
  Batch batch = session_step([&](SessionState& session) { return on_connection_change(session, state); });
  return apply(std::move(batch.effects), batch.sign_in);
}

// A frame that cannot be parsed is logged and ignored as a whole, and the connection goes on.
// Otherwise the result tells the connection loop whether to close or block.
EffectResult AgentClient::handle_server_text(std::string_view text) {
  auto message = parse_server_frame(text);
  if (!message) {
    base::log::warn(kAgentClientLog, "ignoring a server message the app does not understand: {}",
                    message.error().to_text());
    return EffectResult::none;
  }
  return dispatch_server_message(*message);
}

// Shared by frames from the socket and by the messages a rescue makes on the device, so both take
// the same path through the session.
EffectResult AgentClient::dispatch_server_message(const ServerMessage& message) {
  Batch batch =
      session_step([&](SessionState& session) { return handle_server_message(session, message, *core_); });
  return apply(std::move(batch.effects), batch.sign_in);
}

// The id is set inside the step and returned after the effects have been applied. No value means
// that begin_problem opened no problem; its effects are applied all the same.
std::optional<std::string> AgentClient::start_new_problem(std::string_view text,
                                                          std::optional<ProblemSource> source,
                                                          std::vector<Attachment> attachments) {
  // Built before the step, so the session lock is not held meanwhile.
  DeviceInfo device = build_device_info(*core_, config_.app_version);
  std::optional<std::string> problem_id;
  Batch batch = session_step([&](SessionState& session) {
    OpenedProblem opened =
        begin_problem(session, text, source, std::move(attachments), std::move(device), *core_);
    problem_id = std::move(opened.problem_id);
    return std::move(opened.effects);
  });
  (void)apply(std::move(batch.effects), batch.sign_in);
  return problem_id;
}

void AgentClient::send_user_message(std::string_view text, std::vector<Attachment> attachments) {
  DeviceInfo device = build_device_info(*core_, config_.app_version);
  Batch batch = session_step([&](SessionState& session) {
    // The check and the step it selects share one hold of the lock, so the problem cannot end
    // between them. Only a continued conversation uses the device information.
    if (session.problem && session.problem->ended) {
      return continue_conversation(session, text, std::move(attachments), std::move(device), *core_);
    }
    return post_user_message(session, text, std::move(attachments), *core_);
  });
  (void)apply(std::move(batch.effects), batch.sign_in);
}

void AgentClient::send_user_event(UserEventKind event, const std::optional<std::string>& call_id) {
  Batch batch = session_step([&](SessionState& session) { return note_user_event(session, event, call_id); });
  (void)apply(std::move(batch.effects), batch.sign_in);
}

void AgentClient::submit_call_answer(std::string_view call_id, const nlohmann::json& result) {
  Batch batch =
      session_step([&](SessionState& session) { return take_call_answer(session, call_id, result); });
  (void)apply(std::move(batch.effects), batch.sign_in);
}

void AgentClient::record_call_decision(std::string_view call_id, bool approved, bool always_allow) {
  Batch batch = session_step([&](SessionState& session) {
    return take_call_decision(session, *core_, call_id, approved, always_allow);
  });
  (void)apply(std::move(batch.effects), batch.sign_in);
}

void AgentClient::end_current_problem(EndReason reason) {
  Batch batch = session_step([&](SessionState& session) { return finish_problem(session, reason); });
  (void)apply(std::move(batch.effects), batch.sign_in);
}

void AgentClient::stop_current_turn() {
  Batch batch = session_step([](SessionState& session) { return request_stop(session); });
  (void)apply(std::move(batch.effects), batch.sign_in);
}

void AgentClient::decline_control() {
  Batch batch = session_step(
      [](SessionState& session) { return cancel_control_request(session, ControlEnd::consent_declined); });
  (void)apply(std::move(batch.effects), batch.sign_in);
}

void AgentClient::finish_function_call(std::string_view problem_id, std::string_view call_id,
                                       const common::FunctionOutcome& outcome,
                                       std::optional<std::int64_t> undo_id) {
  Batch batch = session_step(
      [&](SessionState& session) { return finish_call(session, problem_id, call_id, outcome, undo_id); });
  (void)apply(std::move(batch.effects), batch.sign_in);
}

// Opens a rescue problem in the session, then plays the rescue's first messages into it as if the
// server had sent them. What the session sends for that problem is answered by send_message from
// the rescue slot.
std::optional<std::string> AgentClient::start_rescue() {
  {
    std::lock_guard lock(rescue_mutex_);
    // An earlier rescue is dropped even if the new problem then fails to open.
    rescue_.reset();
  }
  std::optional<std::string> problem_id;
  Batch batch = session_step([&](SessionState& session) {
    OpenedProblem opened = begin_rescue(session, ui_texts().rescue_title, *core_);
    problem_id = std::move(opened.problem_id);
    return std::move(opened.effects);
  });
  (void)apply(std::move(batch.effects), batch.sign_in);
  if (!problem_id) return std::nullopt;

  RescueState rescue = new_rescue_state(*problem_id);
  std::vector<ServerMessage> first = first_rescue_step(rescue);
  {
    std::lock_guard lock(rescue_mutex_);
    // The slot must be filled before the first messages are dispatched. The session may reply to
    // them at once, and send_message would put such a reply in the outbox if it found no rescue.
    rescue_ = std::move(rescue);
  }
  // rescue_mutex_ is free again here, since a reply made during the dispatch takes it in
  // send_message.
  for (const auto& message : first) (void)dispatch_server_message(message);
  return problem_id;
}

// The names are revealed on the copy, after the lock is released, so the session keeps its alias
// tokens.
Snapshot AgentClient::session_snapshot() {
  const Snapshot snapshot = with_session([](SessionState& session) { return build_snapshot(session); });
  return reveal_snapshot(snapshot, *core_);
}

std::expected<void, std::string> AgentClient::open_conversation(std::string_view id) {
  auto read = store_read_conversation(core_->store, id);
  // Two failures are told apart: the store could not be read, or it was read and has no
  // conversation with this id.
  if (!read) return std::unexpected(read.error().text());
  if (!*read) return std::unexpected(std::string(ui_texts().conversation_gone));
  Batch batch =
      session_step([&](SessionState& session) { return load_conversation(session, **read, *core_); });
  (void)apply(std::move(batch.effects), batch.sign_in);
  return {};
}

std::expected<std::vector<ConversationSummary>, std::string> AgentClient::list_conversations(
    std::int64_t limit) {
  auto listed = store_list_conversations(core_->store, limit);
  if (!listed) return std::unexpected(listed.error().text());
  return std::move(*listed);
}

std::expected<void, std::string> AgentClient::delete_conversation(std::string_view id) {
  // Under the writer lock: a record built before the deletion is written before it, one built
  // after it is never written.
  std::lock_guard writer(writer_mutex_);
  if (auto deleted = store_delete_conversation(core_->store, id); !deleted) {
    return std::unexpected(deleted.error().text());
  }
  // Noted only after the store has succeeded, so a failed deletion leaves the conversation being
  // saved as before. write_conversation checks this set under the same lock.
  deleted_conversations_.emplace(id);
  return {};
}

// Resets the fields directly and makes no effects, so nothing is emitted, sent or saved by it. The
// connection state is left as it is.
void AgentClient::clear_session_state() {
  with_session([](SessionState& session) {
    session.problem.reset();
    session.conversation.reset();
    // What belonged to the problem goes with it.
    session.held_start.reset();
    session.pending_stop.reset();
    session.pending_control.reset();
  });
}

// The number changes under the session lock, so it cannot change between a step's reading of it
// and the making of that step's effects.
void AgentClient::end_sign_in() {
  with_session([this](SessionState&) { (void)outbox_.end_sign_in(); });
}

void AgentClient::shut_down() {
  close_control_worker(control_);
}

void control_result_callback(const std::weak_ptr<AgentClient>& client, ControlResult result) {
  // The strong pointer keeps the client alive until the result has been applied.
  const std::shared_ptr<AgentClient> strong = client.lock();
  if (!strong) return;
  strong->take_control_result(result);
}

void AgentClient::take_control_result(const ControlResult& result) {
  Batch batch = session_step([&](SessionState& session) { return on_control_result(session, result); });
  (void)apply(std::move(batch.effects), batch.sign_in);
}

}  // namespace mendly::app::core
