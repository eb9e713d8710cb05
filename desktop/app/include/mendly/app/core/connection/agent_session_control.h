#pragma once
// What the sign-in commands need of the connection and the session, over the AgentClient.
// Sign-out and account deletion are the callers of stop_connection: it also ends the sign-in,
// so that nothing the old account queued reaches the service under the next one.
#include <memory>

#include "mendly/app/core/auth/auth_commands.h"
#include "mendly/app/core/connection/agent_client.h"

namespace mendly::app::core {

class AgentSessionControl final : public auth::SessionControl {
 public:
  explicit AgentSessionControl(std::shared_ptr<AgentClient> client) : client_(std::move(client)) {}

  void start_connection() override;
  void stop_connection() override;
  void end_current_problem() override;
  void clear_session_state() override;

 private:
  std::shared_ptr<AgentClient> client_;
};

}  // namespace mendly::app::core
