/*
 * Forwards session control calls to the agent client and the connection functions.
 */
#include "mendly/app/core/connection/agent_session_control.h"

#include "mendly/app/core/connection/connection.h"

namespace mendly::app::core {

void AgentSessionControl::start_connection() {
  core::start_connection(*client_);
}

void AgentSessionControl::stop_connection() {
  core::disconnect(*client_);
  // Follows the stop, so that an unsent message kept from the old sign-in no longer matches.
  client_->end_sign_in();
}

void AgentSessionControl::end_current_problem() {
  client_->end_current_problem(EndReason::user_closed);
}

void AgentSessionControl::clear_session_state() {
  client_->clear_session_state();
}

}  // namespace mendly::app::core
