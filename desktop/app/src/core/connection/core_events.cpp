#include "mendly/app/core/connection/core_events.h"

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "mendly/app/core/connection/connection.h"
#include "mendly/app/shell/tray/main_window.h"
#include "mendly/base/log.h"

namespace mendly::app::core {
namespace {

constexpr std::string_view kCoreEventsLog = "mendly_desktop_lib";

// A control line that has ended (any state after "permissions" and "working"): the screen
// action is over and the user should see the main window again.
bool ends_control_entry(const CoreEvent& event) {
  const auto* changed = std::get_if<CoreEvent::EntryChanged>(&event.value);
  if (changed == nullptr) return false;
  const auto* control = std::get_if<Entry::Control>(&changed->entry.value);
  return control != nullptr && control->state != ControlState::permissions &&
         control->state != ControlState::working;
}

}  // namespace

void forward_core_event(shell::Shell& app, const CoreEvent& event) {
  // As the writers wrote it: `kind` first, members in their declared order.
  // Once the shell's loop has ended the program is on its way out: its windows are gone on
  // purpose, and the events of the last moments (the connection going offline) have no reader.
  if (auto sent = app.emit_text(kCoreEvent, write_core_event(event)); !sent && sent.error().code != "loop_ended") {
    base::log::warn(kCoreEventsLog, "could not send an event to the window: {}", sent.error().message);
  }
  if (ends_control_entry(event)) shell::show_main_window(app);
}

EventSink core_event_sink(std::weak_ptr<shell::Shell> app) {
  return std::make_shared<const std::function<void(const CoreEvent&)>>(
      [app = std::move(app)](const CoreEvent& event) {
        if (const auto shell = app.lock()) forward_core_event(*shell, event);
      });
}

void WindowSignInNotifier::show_main_window() {
  if (const auto app = app_.lock()) shell::show_main_window(*app);
}

void WindowSignInNotifier::emit_sign_in_outcome(const auth::SignInOutcome& outcome) {
  if (auth::is_signed_in(outcome) && client_) start_connection(*client_);
  const auto shell = app_.lock();
  if (!shell) return;
  const nlohmann::json payload = nlohmann::json::parse(auth::write_sign_in_outcome(outcome), nullptr, false);
  if (payload.is_discarded()) {
    base::log::warn(kCoreEventsLog, "could not send the sign-in outcome to the window: {}",
                    "the outcome is not valid JSON");
    return;
  }
  if (auto sent = shell->emit(kSignInEvent, payload); !sent) {
    base::log::warn(kCoreEventsLog, "could not send the sign-in outcome to the window: {}",
                    sent.error().message);
  }
}

}  // namespace mendly::app::core
