#pragma once
// The real control actions with waits short enough for tests: every pause of an action is gone,
// the retries of a black capture take a millisecond, and Settings gets two seconds to open.
#include <chrono>
#include <memory>

#include "mendly/app/core/control/control_actions.h"
#include "mendly/base/time.h"
#include "mendly/platform/platform.h"

namespace mendly::app::core::testing {

[[nodiscard]] inline ControlLimits quick_control_limits() {
  using std::chrono::milliseconds;
  ControlLimits limits;
  limits.open_settings = {.poll = milliseconds{5}, .wait = milliseconds{2000}, .settle = milliseconds{0}};
  limits.capture_retry = milliseconds{1};
  limits.pointer = limits.closing = limits.settle = milliseconds{0};
  limits.click_gap = limits.drag_step = limits.after_character = milliseconds{0};
  return limits;
}

[[nodiscard]] inline std::shared_ptr<ControlActions> quick_control_actions(const platform::Platform& ports,
                                                                           ControlLimits limits = quick_control_limits()) {
  return control_actions(ports, base::real_clock(), limits);
}

}  // namespace mendly::app::core::testing
