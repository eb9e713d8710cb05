#pragma once
// The presence window of a simulated PC as the control tests see it: shown by a Label, closed by a
// Close, each judged once the presence thread has run every command posted so far.
#include "mendly/control/presence.h"
#include "mendly/platform/platform.h"
#include "mendly/platform/sim/sim_overlay.h"
#include "wait_until.h"

namespace mendly::app::core::testing {

// Posts a Label and answers whether its three windows came up.
[[nodiscard]] inline bool show_presence(const platform::Platform& ports, control::Presence& presence) {
  (void)control::post_presence_label(presence, {100, 100, 800, 600}, "Working in Settings");
  return platform::sim::sim_overlay_wait_served(ports, kThreadWaitLimit) &&
         platform::sim::sim_overlay_windows(ports).size() == 3;
}

// Whether the presence windows are gone.
[[nodiscard]] inline bool presence_closed(const platform::Platform& ports) {
  return platform::sim::sim_overlay_wait_served(ports, kThreadWaitLimit) &&
         platform::sim::sim_overlay_windows(ports).empty();
}

}  // namespace mendly::app::core::testing
