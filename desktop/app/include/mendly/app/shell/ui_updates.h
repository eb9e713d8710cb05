#pragma once
// The front end's start-up: the choice of package while the application starts, and the
// watchdog that marks a package whose screens never reported in, so that the next start passes
// it over.
//
// What callers rely on:
// - start_ui() builds the run's UiServerState and, only when a package is in use, starts the
//   watchdog on the timer it is given. The watchdog waits UiLimits::start_wait; when the front
//   end has not called ui_ready by then, it logs an error and writes ".failed" with the text
//   "screens did not start" into the package's folder (that write failing is logged too). The
//   package stays in use for the rest of the run.
// - ui_ready() may be called from any thread, any number of times; only the first one logs.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "mendly/app/shell/ui_package.h"

namespace mendly::app::shell {

class Shell;

inline constexpr std::string_view kUiFailedText = "screens did not start";

struct UiLimits {
  // How long a package's screens have to report in before it is marked failed.
  std::chrono::milliseconds start_wait{30'000};
};

// The flag the command ui_ready sets and the watchdog reads; one per run, in the shell's state.
class ScreensReported {
 public:
  // True the first time.
  bool report() noexcept { return !reported_.exchange(true); }
  [[nodiscard]] bool reported() const noexcept { return reported_.load(); }

 private:
  std::atomic<bool> reported_{false};
};

// The run's flag from the shell's managed state, registered there on first use.
[[nodiscard]] std::shared_ptr<ScreensReported> screens_reported(Shell& app);

// The command ui_ready: sets the flag; the first time it logs "the screens reported in" (target
// mendly_desktop_lib::shell::ui_updates). Answers null.
void ui_ready(ScreensReported& screens);

// Runs `task` once, `delay` from now, away from the caller's thread; the task owns what it
// touches. The program gives a timer of its asynchronous runtime (setup_app.cpp).
using DelayedTask = std::function<void(std::chrono::milliseconds delay, std::function<void()> task)>;

// What the watchdog does once its wait is over.
void check_ui_started(const UiPackage& package, const ScreensReported& screens, const UiLimits& limits);

// Starts the watchdog for `package`: check_ui_started after limits.start_wait.
void ui_start_watchdog(UiPackage package, std::shared_ptr<const ScreensReported> screens,
                       const DelayedTask& timer, UiLimits limits = {});

// The start-up step of the front end (in the setup hook): builds UiServerState and, only when a
// package is in use, starts the watchdog.
void start_ui(Shell& app, const DelayedTask& timer, UiLimits limits = {});

}  // namespace mendly::app::shell
