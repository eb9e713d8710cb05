/*
 * Carries core events and sign-in outcomes to the window's pages through the shell, and brings the
 * main window forward when a control entry has ended. The shell is held weakly and locked for each
 * delivery, so what arrives after it has gone is not sent. A failed send is logged and not
 * reported to the caller.
 */
#include "mendly/app/core/core_events.h"

#include <array>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "mendly/app/neighbours/desktop_shell.h"
#include "mendly/base/log.h"

namespace mendly::app::core {
namespace {

constexpr std::string_view kLogTarget = "mendly_desktop_lib";

// Control entry states after "permissions" and "working": the screen action has ended and the
// user should see the main window again.
constexpr std::array<std::string_view, 6> kEndedControlStates = {"done",      "needs_user", "cannot",
                                                                 "took_over", "stopped",    "failed"};

// The types are checked before get_ref, which throws on a mismatch. An entry of kind "control" in
// state "done" gives true; the same entry in state "working" gives false.
bool ends_control_entry(const CoreEvent& event) {
  if (core_event_kind(event) != "entry") return false;
  const auto entry = event.json.find("entry");
  if (entry == event.json.end() || !entry->is_object()) return false;
  const auto kind = entry->find("kind");
  const auto state = entry->find("state");
  if (kind == entry->end() || state == entry->end() || !kind->is_string() || !state->is_string()) return false;
  if (kind->get_ref<const std::string&>() != "control") return false;
  const auto& word = state->get_ref<const std::string&>();
  for (const auto ended : kEndedControlStates) {
    if (word == ended) return true;
  }
  return false;
}

// The text the pages would receive, or why the value cannot become one (invalid UTF-8).
std::optional<std::string> serialize_failure(const nlohmann::json& value) {
  // A trial run whose text is thrown away: dump() throws on invalid UTF-8 by default, and here
  // that becomes a reason to log.
  try {
    (void)value.dump();
    return std::nullopt;
  } catch (const std::exception& failure) {
    return std::string(failure.what());
  }
}

}  // namespace

void forward_core_event(shell::Shell& app, const CoreEvent& event) {
  if (auto failure = serialize_failure(event.json)) {
    base::log::warn(kLogTarget, "could not send an event to the window: {}", *failure);
  } else if (auto sent = app.emit(kCoreEvent, event.json); !sent) {
    base::log::warn(kLogTarget, "could not send an event to the window: {}", sent.error().message);
  }
  // Outside the send's branches, so the user gets the window back even when the event could not be
  // delivered.
  if (ends_control_entry(event)) show_main_window(app);
}

EventSink core_event_sink(std::weak_ptr<shell::Shell> app) {
  return std::make_shared<const std::function<void(const CoreEvent&)>>(
      [app = std::move(app)](const CoreEvent& event) {
        if (const auto shell = app.lock()) forward_core_event(*shell, event);
      });
}

void WindowSignInNotifier::show_main_window() {
  // Qualified because the bare name would find this method itself.
  if (const auto shell = app_.lock()) app::show_main_window(*shell);
}

void WindowSignInNotifier::emit_sign_in_outcome(const auth::SignInOutcome& outcome) {
  // Comes before the shell is looked up, so a successful sign-in starts the connection even when
  // no window is left to tell.
  if (auth::is_signed_in(outcome) && client_) start_connection(*client_);
  const auto shell = app_.lock();
  if (!shell) return;
  // With exceptions turned off, a bad text gives a discarded value, which is checked next.
  const nlohmann::json payload = nlohmann::json::parse(auth::write_sign_in_outcome(outcome), nullptr, false);
  if (payload.is_discarded()) {
    base::log::warn(kLogTarget, "could not send the sign-in outcome to the window: {}",
                    "the outcome is not valid JSON");
    return;
  }
  if (auto sent = shell->emit(kSignInEvent, payload); !sent) {
    base::log::warn(kLogTarget, "could not send the sign-in outcome to the window: {}", sent.error().message);
  }
}

}  // namespace mendly::app::core
