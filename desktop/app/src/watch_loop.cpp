/*
 * Runs the background watch: a timer waits on the runtime's io_context, the round then runs on the
 * blocking pool, and the end of a round starts the next wait, so rounds of one loop do not
 * overlap. The loop lives through the shared_ptr its callbacks capture and holds the shell only
 * weakly, so it ends when a timer fires and the shell is gone. A round first records the busy
 * apps, then scans if the kept scan is too old, and may end with a toast.
 */
#include "mendly/app/watch_loop.h"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

#include "mendly/app/core/core.h"
#include "mendly/app/core/runtime_asio.h"
#include "mendly/app/core/scan/last_scan.h"
#include "mendly/app/core/watch/watch_cards.h"
#include "mendly/app/core/watch/watch_state.h"
#include "mendly/app/shell/notify/watch_toast.h"
#include "mendly/app/shell/tray/main_window.h"
#include "mendly/app/shell/tray/tray_icon.h"
#include "mendly/base/log.h"

namespace mendly::app {
namespace {

constexpr std::string_view kWatchLoopLog = "mendly_desktop_lib";

// The text of a scan that did not end ok.
std::string scan_failure_text(const common::FunctionOutcome& outcome) {
  if (const auto* error = outcome.error()) return error->message;
  if (outcome.is_denied()) return "the scan was denied";
  if (outcome.is_timeout()) return "the scan timed out";
  return common::write_function_outcome(outcome);
}

// now − at, saturating: a stored time at an end of the range cannot wrap around.
std::int64_t watch_age(std::int64_t now, std::int64_t at) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(now, at, &out)) return out;
  // An overflow goes the way opposite to the sign of at: now = 0 and at = INT64_MIN would give
  // 2^63, one more than fits, so the age becomes the maximum.
  return at < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

class WatchLoop final : public std::enable_shared_from_this<WatchLoop> {
 public:
  WatchLoop(std::weak_ptr<shell::Shell> app, std::shared_ptr<core::Core> core, core::RuntimeHandle runtime,
            WatchLimits limits)
      : app_(std::move(app)), core_(std::move(core)), runtime_(std::move(runtime)), limits_(limits) {}

  // Waits `delay` on the task thread, then hands the round to the blocking pool.
  void wait(std::chrono::milliseconds delay) {
    (void)runtime_.spawn([self = shared_from_this(), delay] {
      boost::asio::io_context* io = core::runtime_io_context(self->runtime_);
      if (io == nullptr) return;
      // The handler below captures the timer too, because destroying a steady_timer cancels its
      // wait.
      auto timer = std::make_shared<boost::asio::steady_timer>(*io, delay);
      timer->async_wait([self, timer](const boost::system::error_code& error) {
        if (error || self->app_.expired()) return;
        (void)self->runtime_.spawn_blocking([self] { self->round(); });
      });
    });
  }

 private:
  void round() {
    // The watch setting is asked again in each round, so while it is off the loop keeps idling and
    // can pick up work once it is on.
    if (const auto app = app_.lock(); app && core::watch_on(*core_)) {
      // Nothing thrown by a round may skip the wait below, or the loop would end with it.
      try {
        run_watch_round(app, *core_, limits_);
      } catch (const std::exception& fault) {
        base::log::warn(kWatchLoopLog, "a round of the watch failed: {}", fault.what());
      } catch (...) {
        base::log::warn(kWatchLoopLog, "a round of the watch failed: {}", "an unknown exception");
      }
    }
    wait(limits_.between_rounds);
  }

  std::weak_ptr<shell::Shell> app_;
  std::shared_ptr<core::Core> core_;
  core::RuntimeHandle runtime_;
  WatchLimits limits_;
};

}  // namespace

void watch_loop(std::weak_ptr<shell::Shell> app, std::shared_ptr<core::Core> core, core::RuntimeHandle runtime,
                WatchLimits limits) {
  if (!core) return;
  // wait() calls shared_from_this, which needs an owning shared_ptr, so the first wait cannot
  // start in the constructor.
  const auto loop = std::make_shared<WatchLoop>(std::move(app), std::move(core), std::move(runtime), limits);
  loop->wait(limits.first_round);
}

void run_watch_round(const std::shared_ptr<shell::Shell>& app, core::Core& core, const WatchLimits& limits) {
  // A clock set before 1970 counts as 0.
  const std::int64_t now = std::max<std::int64_t>(0, base::unix_millis(core.runner.clock->now_wall()));

  // A failed sample skips only the recording; the scan still gets its turn.
  if (auto sample = functions::sample_busy_apps(core.runner.ports, limits.busy)) {
    const auto apps = core::read_app_usage_list(sample->apps);
    const std::optional<std::string_view> foreground =
        sample->foreground_app_id ? std::optional<std::string_view>(*sample->foreground_app_id) : std::nullopt;
    if (auto status = core::record_watch_findings(core, apps, foreground, now)) {
      if (auto sent = core::emit_watch_event(*app, *status); !sent) {
        base::log::warn(kWatchLoopLog, "could not tell the windows about the watch: {}", sent.error().message);
      }
    }
  }

  // An age of exactly scan_reuse_ms still counts as fresh. Returning here also leaves the tray
  // icon, the windows and the toast as they are.
  if (const auto kept = core::load_last_scan(core); kept && watch_age(now, kept->at) <= limits.scan_reuse_ms) {
    return;
  }
  auto scan = core::save_last_scan(core, core::ScanRun::check_only);
  if (!scan) {
    base::log::warn(kWatchLoopLog, "the watcher's scan did not finish: {}", scan_failure_text(scan.error()));
    return;
  }
  shell::update_tray_icon(*app, core::scan_attention_level(*scan));
  if (auto sent = app->emit_text(kScanEvent, core::write_last_scan(*scan)); !sent) {
    base::log::warn(kWatchLoopLog, "could not send the scan to the windows: {}", sent.error().message);
  }
  const auto card = core::due_watch_card(core, *scan, now);
  // While the main window is visible no toast is shown, and the card is not marked as notified
  // either.
  if (!card || shell::main_window_visible(*app)) return;
  // Marked only after show_watch_toast reports success, so a toast that failed does not count as
  // shown.
  if (shell::show_watch_toast(app, core.runner.ports.toasts.get(), *card)) core::mark_watch_notified(core, *card, now);
}

}  // namespace mendly::app
