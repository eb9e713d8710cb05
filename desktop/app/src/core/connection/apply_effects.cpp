/*
 * Carries out the effects of a session step, in their order and outside the session lock. Events
 * go to the sink, messages to the rescue or the outbox, jobs to the runtime or the control worker,
 * and a wish to close or block the connection goes back as the result. Alias tokens are turned
 * into names for the sink and for text to be typed, while messages to the server are passed on as
 * they are. The conversation is saved once per batch, after the other effects.
 */
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "mendly/app/core/catalog_updates.h"
#include "mendly/app/core/connection/agent_client.h"
#include "mendly/app/core/connection/function_call_task.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/session/problem_lifecycle.h"
#include "mendly/app/core/session/reveal.h"
#include "mendly/base/log.h"
#include "mendly/base/overloaded.h"

namespace mendly::app::core {
namespace {

constexpr std::string_view kApplyEffectsLog = "mendly_desktop_lib::core::connection";

// An assistant entry counts only once it is done, so a reply that grows piece by piece is not
// saved at each piece; other entries count at once. The visit has no catch-all, so a new kind of
// event does not compile until it is placed here.
bool event_changes_conversation(const CoreEvent& event) {
  return std::visit(base::Overloaded{
                        [](const CoreEvent::Problem&) { return true; },
                        [](const CoreEvent::Conversation&) { return true; },
                        [](const CoreEvent::EntryChanged& e) {
                          const auto* assistant = std::get_if<Entry::Assistant>(&e.entry.value);
                          return assistant == nullptr || assistant->done;
                        },
                        [](const CoreEvent::Connection&) { return false; },
                        [](const CoreEvent::Session&) { return false; },
                        [](const CoreEvent::Error&) { return false; },
                    },
                    event.value);
}

// A `type` action's text with its alias tokens revealed; any other input stays as it came.
void reveal_typed_text(Store& store, nlohmann::json& input) {
  if (!input.is_object()) return;
  const auto text = input.find("text");
  if (text == input.end() || !text->is_string()) return;
  *text = reveal_text(store, text->get_ref<const std::string&>(), true);
}

}  // namespace

bool changes_conversation(const SessionEffects& effects) {
  for (const auto& effect : effects) {
    const auto* emit = std::get_if<SessionEffect::Emit>(&effect.value);
    if (emit != nullptr && event_changes_conversation(emit->event)) return true;
  }
  return false;
}

// For effects that were not made by a session step: they are tagged with the sign-in number
// current at this call.
EffectResult apply_effects(AgentClient& client, SessionEffects effects) {
  return client.apply(std::move(effects), client.outbox().sign_in());
}

EffectResult AgentClient::apply(SessionEffects effects, std::uint64_t sign_in) {
  // Worked out before the loop, because carrying out the effects moves parts of them away.
  const bool changes = changes_conversation(effects);
  // If a batch holds both a close and a block, the later one decides.
  EffectResult result = EffectResult::none;
  for (auto& effect : effects) {
    std::visit(
        base::Overloaded{
            [&](SessionEffect::Emit& e) {
              // The event itself keeps its tokens; the sink gets a revealed copy.
              const CoreEvent revealed = reveal_event(e.event, *core_);
              if (sink_ && *sink_) (*sink_)(revealed);
            },
            [&](SessionEffect::Send& e) { send_message(std::move(e.message), sign_in); },
            [&](SessionEffect::RunCall& e) { run_function_call_task(shared_from_this(), std::move(e)); },
            [&](SessionEffect::RunControl& e) {
              if (auto* begin = std::get_if<ControlJob::Begin>(&e.job.value)) {
                begin->text = reveal_text(core_->store, begin->text, true);
              }
              // The service knows private names only by their tokens: what it has typed goes
              // into Settings with the names themselves.
              if (auto* action = std::get_if<ControlJob::Action>(&e.job.value); action && action->name == "type") {
                reveal_typed_text(core_->store, action->input);
              }
              send_to_control_worker(control_, std::move(e));
            },
            [&](SessionEffect::EndControl& e) { end_control_jobs(control_, e.counter); },
            [&](SessionEffect::UpdateCatalog& e) {
              // Leaves this one effect only; the rest of the batch still runs.
              if (!config_.app_data_dir) return;
              (void)runtime_.spawn(
                  [core = core_, folder = *config_.app_data_dir, version = std::move(e.version)]() mutable {
                    catalog_update_task(std::move(core), std::move(folder), std::move(version));
                  });
            },
            [&](SessionEffect::CloseConnection&) { result = EffectResult::close; },
            [&](SessionEffect::BlockConnection&) { result = EffectResult::block; },
        },
        effect.value);
  }
  // Saves the session as it is now, which may already be newer than the state that produced this
  // batch.
  if (changes) write_conversation();
  return result;
}

void AgentClient::send_message(ClientMessage message, std::uint64_t sign_in) {
  // No value means the message is not for the rescue and goes to the outbox. An empty list means
  // the rescue took it and has nothing to say, so it must not be sent.
  std::optional<std::vector<ServerMessage>> answers;
  {
    std::lock_guard lock(rescue_mutex_);
    const std::string* problem_id = client_message_problem_id(message);
    if (rescue_ && problem_id != nullptr && *problem_id == rescue_->problem_id) {
      answers = answer_rescue_message(*rescue_, message);
      // Cleared after the answers are made, so the last ones are still delivered; later messages
      // of that problem go to the outbox.
      if (rescue_->finished) rescue_.reset();
    }
  }
  if (!answers) {
    outbox_.send(std::move(message), sign_in);
    return;
  }
  // The slot's lock is free again: an answer may make the session send the next message of the
  // rescue right away.
  for (const auto& answer : *answers) (void)dispatch_server_message(answer);
}

// The writer lock is taken before the session lock and kept until the store is written. Two saves
// therefore cannot overtake each other and leave an older record on the device.
void AgentClient::write_conversation() {
  std::lock_guard writer(writer_mutex_);
  std::optional<StoredConversation> record;
  {
    std::lock_guard lock(session_mutex_);
    record = conversation_record(session_, core_->store.now_ms());
  }
  // There may be nothing to record, and a deleted conversation must not be brought back by a late
  // save.
  if (!record || deleted_conversations_.contains(record->id)) return;
  if (auto saved = store_save_conversation(core_->store, *record); !saved) {
    base::log::warn(kApplyEffectsLog, "could not keep the conversation on the device: {}",
                    saved.error().text());
  }
}

}  // namespace mendly::app::core
