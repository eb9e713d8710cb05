#pragma once
// The events "core" and "sign_in" to every window of the program (the main window and the quick
// bar alike; the front end decides which one reacts). Delivery failures are logged and dropped.
#include <memory>

#include "mendly/app/core/auth/browser_sign_in.h"
#include "mendly/app/core/connection/agent_client.h"
#include "mendly/app/core/session/core_event.h"
#include "mendly/app/shell/shell.h"

namespace mendly::app::core {

inline constexpr std::string_view kCoreEvent = "core";
inline constexpr std::string_view kSignInEvent = "sign_in";

// Sends the event, then brings the main window forward when it is an entry event whose control
// entry has ended (done, needs_user, cannot, took_over, stopped or failed), delivered or not.
void forward_core_event(shell::Shell& app, const CoreEvent& event);

// The AgentClient's sink. It holds the shell weakly: an event after the shell is gone is dropped.
[[nodiscard]] EventSink core_event_sink(std::weak_ptr<shell::Shell> app);

// How a browser sign-in reports its end to the windows.
class WindowSignInNotifier final : public auth::SignInNotifier {
 public:
  WindowSignInNotifier(std::weak_ptr<shell::Shell> app, std::shared_ptr<AgentClient> client)
      : app_(std::move(app)), client_(std::move(client)) {}

  void show_main_window() override;
  // A signed-in outcome starts the connection before the windows hear of it.
  void emit_sign_in_outcome(const auth::SignInOutcome& outcome) override;

 private:
  std::weak_ptr<shell::Shell> app_;
  std::shared_ptr<AgentClient> client_;
};

}  // namespace mendly::app::core
