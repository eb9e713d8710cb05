#pragma once
// Screen control on the control worker's thread: Settings opened for a control session,
// screenshots of it, the service's pointer and keyboard actions inside it, and the session's end.
//
// What callers rely on:
// - Mendly acts only inside Settings: every point is checked against the window list first, and
//   typing or a key press needs the keyboard focus in Settings and never in a password field.
// - An action that moved the real pointer puts it back where the user left it, and a button that
//   an action pressed is released, on every way out of the action, also when a step throws.
// - Dropping a session (its end, the next Begin, a cancelled job, the worker's own failure)
//   releases a button that left_mouse_down left held and puts the real pointer back.
// - The user's own click or key press during a session is seen at the start of the next action,
//   which then answers took_over without touching the screen.
// - Every pause is one of the limits below, slept on the real monotonic clock.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "mendly/app/core/connection/control_worker.h"
#include "mendly/base/time.h"
#include "mendly/control/private_names.h"
#include "mendly/control/settings_finder.h"
#include "mendly/platform/platform.h"

namespace mendly::app::core {

struct ControlLimits {
  control::SettingsOpenLimits open_settings;
  control::NameReadLimits names;
  std::chrono::milliseconds capture_retry{400};  // before capturing again while nothing of Settings shows
  std::uint32_t capture_retries = 5;
  std::chrono::milliseconds pointer{350};  // after Mendly's pointer was put somewhere, for its glide
  std::chrono::milliseconds closing{350};  // before an action's "OK", for Settings to answer
  std::chrono::milliseconds settle{40};    // after the real pointer moved; between a key's press and release
  std::chrono::milliseconds click_gap{90};
  std::chrono::milliseconds drag_step{15};
  std::chrono::milliseconds after_character{12};
};

// A job whose number is not above the cancel counter is not carried out: a control session in
// progress whose number is not above the job's ends first (held button released, session
// dropped, CONTROL_ACTIVE cleared, the presence window closed); an End job is then answered
// "OK", any other with a failure without a message. None when the job is to be carried out.
[[nodiscard]] std::optional<ControlResult> answer_cancelled_job(ControlWorkerState& state,
                                                                const ControlWork& job);

// The actions on the PC that `ports` reach. The input watch starts with the first Begin, on the
// presence of the worker that carries it out.
[[nodiscard]] std::shared_ptr<ControlActions> control_actions(platform::Platform ports,
                                                              std::shared_ptr<const base::Clock> clock,
                                                              ControlLimits limits = {});

}  // namespace mendly::app::core
