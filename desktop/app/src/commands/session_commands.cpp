// The commands that drive the problem session and read the kept conversations. Each calls one
// entry point of the AgentClient, which takes and releases the session lock itself and applies
// the step's effects (the core events included) before it returns.
#include "command_table.h"
#include "mendly/app/core/connection/agent_client.h"
#include "mendly/app/core/connection/connection.h"
#include "mendly/app/core/protocol/protocol_words.h"
#include "mendly/app/core/session/session_state.h"
#include "mendly/app/core/session/session_words.h"
#include "mendly/base/json_writer.h"

namespace mendly::app::commands {

Answer snapshot(Call& call) {
  return answer_text(core::write_snapshot(call.client->session_snapshot()));
}

Answer disconnect(Call& call) {
  // Only the signal: the loop sees it and ends by itself; nobody waits for it here.
  core::disconnect(*call.client);
  return answer_null();
}

Answer start_problem(Call& call) {
  auto problem_id = call.client->start_new_problem(call.text(0), call.word<core::ProblemSource>(1),
                                                   std::move(call.attachments(2)));
  // The session has told the windows why (an error event); the page still needs an answer.
  if (!problem_id) return reject("the problem could not be started: no new id could be made");
  return answer_json(std::move(*problem_id));
}

Answer start_rescue(Call& call) {
  auto problem_id = call.client->start_rescue();
  if (!problem_id) return reject("the problem could not be started: no new id could be made");
  return answer_json(std::move(*problem_id));
}

Answer send_message(Call& call) {
  call.client->send_user_message(call.text(0), std::move(call.attachments(1)));
  return answer_null();
}

Answer decide_call(Call& call) {
  call.client->record_call_decision(call.text(0), call.flag(1), call.flag(2));
  return answer_null();
}

Answer answer_call(Call& call) {
  call.client->submit_call_answer(call.text(0), call.object(1));
  return answer_null();
}

Answer end_problem(Call& call) {
  call.client->end_current_problem(*call.word<core::EndReason>(0));
  return answer_null();
}

Answer stop_turn(Call& call) {
  call.client->stop_current_turn();
  return answer_null();
}

Answer user_event(Call& call) {
  call.client->send_user_event(*call.word<core::UserEventKind>(0), call.optional_text(1));
  return answer_null();
}

Answer control_decline(Call& call) {
  call.client->decline_control();
  return answer_null();
}

Answer control_permissions(Call&) {
  // Windows gives a desktop program the screen and the input without asking.
  std::string out;
  core::write_permissions(out, core::Permissions{.screen = true, .accessibility = true});
  return answer_text(std::move(out));
}

Answer conversations_list(Call& call) {
  auto listed = call.client->list_conversations(core::kConversationListLimit);
  if (!listed) return reject(std::move(listed).error());
  std::string out = "[";
  for (const auto& summary : *listed) {
    if (out.size() > 1) out += ',';
    base::json::ObjectWriter row;
    row.field("id", summary.id)
        .field("title", summary.title ? nlohmann::json(*summary.title) : nlohmann::json(nullptr))
        .field("started_at", summary.started_at)
        .field("updated_at", summary.updated_at)
        .field("status", core::name_of(summary.status))
        .field("problems", summary.problems);
    out += std::move(row).finish();
  }
  out += ']';
  return answer_text(std::move(out));
}

}  // namespace mendly::app::commands
