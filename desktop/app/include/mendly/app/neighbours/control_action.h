#pragma once
// Stand-in for the screen control's run_control_action until screen control in the session is
// built: it applies the rule for cancelled jobs and answers every other job with the failure
// `unavailable` "This app cannot use the mouse.". That issue replaces this file.
#include <memory>
#include <optional>
#include <string_view>

#include "mendly/app/core/connection/control_worker.h"

namespace mendly::app::core {

inline constexpr std::string_view kCannotUseMouse = "This app cannot use the mouse.";

// A job whose number is not above the cancel counter is not carried out: a control session in
// progress whose number is not above the job's ends first (held button released, session
// dropped, CONTROL_ACTIVE cleared, the presence window closed); an End job is then answered
// "OK", any other with a failure without a message. None when the job is to be carried out.
[[nodiscard]] std::optional<ControlResult> answer_cancelled_job(ControlWorkerState& state,
                                                                const ControlWork& job);

// The actions this build has.
[[nodiscard]] std::shared_ptr<ControlActions> control_actions();

}  // namespace mendly::app::core
