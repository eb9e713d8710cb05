#pragma once
// The background watch's loop and round: every few minutes, without being asked, it samples the
// apps for one that keeps the processor busy, runs the health scan when the kept one is missing
// or old, redraws the tray icon, tells the windows, and shows a notification for a disk card
// while the main window is hidden.
//
// What callers rely on:
// - watch_loop() starts the loop on the runtime and returns at once. The first round starts
//   `first_round` after the call, each later one `between_rounds` after the previous round
//   ended, so rounds never overlap; a round is skipped (the timer goes on) while "watch_on" is
//   stored as false. Rounds run on the blocking pool. The loop ends when the application has
//   gone or the runtime stops.
// - A round takes the time once (Core's clock, Unix ms) and uses it for every decision. It
//   reuses a kept scan at most `scan_reuse_ms` old; after a new scan it redraws the tray, sends
//   "scan" to the windows and may show the due disk card, which is kept as told only when the
//   notification went out. Every failure is a warning (target mendly_desktop_lib) and ends at
//   most the rest of that round.
#include <chrono>
#include <cstdint>
#include <memory>

#include "mendly/app/core/runtime.h"
#include "mendly/app/functions/windows/processes.h"
#include "mendly/app/shell/shell.h"

namespace mendly::app {

namespace core {
struct Core;
}

inline constexpr std::string_view kScanEvent = "scan";

struct WatchLimits {
  std::chrono::milliseconds first_round{600'000};
  std::chrono::milliseconds between_rounds{300'000};
  std::int64_t scan_reuse_ms = 7'199'999;  // a kept scan at most this old is not run again
  functions::BusyLimits busy{};
};

void watch_loop(std::weak_ptr<shell::Shell> app, std::shared_ptr<core::Core> core, core::RuntimeHandle runtime,
                WatchLimits limits = {});

// One round, on the calling thread.
void run_watch_round(const std::shared_ptr<shell::Shell>& app, core::Core& core, const WatchLimits& limits = {});

}  // namespace mendly::app
