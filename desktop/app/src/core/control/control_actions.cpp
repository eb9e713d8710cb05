/*
 * Carries out control jobs on the Settings window: Begin opens Settings and creates a session,
 * screenshots and actions use it, End drops it. Each job enters through run_control_action, which
 * first checks for a cancel, then picks the handler by job type and wraps the outcome with its ids
 * and duration. The session lives in the worker's state and is matched to a job by its counter. A
 * screenshot must come before any action that needs a place, because it stores the frame by which
 * picture coordinates become screen points. A cancel or the user's own input stops the session
 * permanently.
 */
#include "mendly/app/core/control/control_actions.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "control_session.h"
#include "mendly/base/log.h"
#include "mendly/base/overloaded.h"
#include "mendly/base/text.h"
#include "mendly/control/input_watch.h"
#include "mendly/control/picture.h"
#include "mendly/control/settings_capture.h"
#include "mendly/control/settings_pages.h"
#include "mendly/platform/identity.h"

namespace mendly::app::core {
namespace control_steps {

// The session takes over the finder that opened Settings, so later captures and window checks go
// through the same one.
ScreenControlSession::ScreenControlSession(std::uint64_t session_counter,
                                           std::unique_ptr<control::SettingsFinder> context,
                                           control::IdentityNames private_names,
                                           std::shared_ptr<control::Presence> shown, ControlLimits waits)
    : counter(session_counter),
      finder(std::move(context)),
      names(std::move(private_names)),
      presence(std::move(shown)),
      limits(waits) {}

// A safety net for a session dropped without an explicit release. After one, held_button is empty
// and the call does nothing. Exceptions are caught because one leaving a destructor would end the
// program.
ScreenControlSession::~ScreenControlSession() {
  try {
    release_pointer_button();
  } catch (...) {
    // Input that cannot be sent any more; the session goes all the same.
  }
}

// held_button is set while the left button is down and holds the point the pointer returns to. The
// button goes up where the real pointer is at that moment, then the pointer moves back.
void ScreenControlSession::release_pointer_button() {
  if (!held_button) return;
  // Emptied before anything is sent, so a second call, or one after an exception, does not send
  // the release again.
  const control::ScreenPoint back = *std::exchange(held_button, std::nullopt);
  if (auto now = read_real_pointer()) {
    (void)send(control::InputButtonUp{.point = *now, .button = control::MouseButton::left, .modifiers = {}});
  }
  (void)send(control::InputMove{back});
}

// Needs the display port as well as the input port, since both are handed on to place the event on
// the screen.
Step<void> ScreenControlSession::send(const control::InputCommand& command) {
  const platform::Platform& ports = finder->ports();
  if (!ports.input || !ports.display) return failed(std::string(control::kInputNotTaken));
  auto sent = control::send_input_events(*ports.input, *ports.display, command);
  if (!sent) return failed(std::move(sent).error());
  return {};
}

// Asks the system where the pointer is now; control_pointer in the session is the remembered
// position of Mendly's own pointer and may differ.
Step<control::ScreenPoint> ScreenControlSession::read_real_pointer() const {
  const platform::Platform& ports = finder->ports();
  if (!ports.input) return failed(std::string(control::kNoPointerPosition));
  auto point = control::read_cursor_position(*ports.input);
  if (!point) return failed(std::move(point).error());
  return *point;
}

// Blocks the worker's thread for the whole span; a zero or negative span returns at once.
void control_wait(std::chrono::milliseconds span) {
  if (span > std::chrono::milliseconds::zero()) std::this_thread::sleep_for(span);
}

// The coordinate counts pixels of the last screenshot as it was handed out, not of the screen. The
// stored frame gives both sizes, so the point is checked against the picture first and then
// converted.
Step<control::ScreenPoint> map_screenshot_point(const ScreenControlSession& session, control::Coordinate at) {
  if (!session.shot_frame) return refused(std::string(kScreenshotFirst));
  const control::ShotGeometry& g = *session.shot_frame;
  if (!control::is_valid_pixel(g, at.x, at.y)) {
    return refused(fmt::format("{}, {} is outside the screenshot ({} by {}).", at.x, at.y, g.shot.width,
                               g.shot.height));
  }
  return control::pixel_to_screen(g, at.x, at.y);
}

// A given coordinate wins; otherwise the action happens at Mendly's own pointer. A screenshot is
// required in both cases, even when the pointer's place is already known.
Step<control::ScreenPoint> resolve_action_point(const ScreenControlSession& session,
                                                const std::optional<control::Coordinate>& at) {
  if (at) return map_screenshot_point(session, *at);
  if (!session.shot_frame) return refused(std::string(kScreenshotFirst));
  if (session.control_pointer) return *session.control_pointer;
  return refused("Say where, with a coordinate of the screenshot.");
}

// Lets a click through only when the first window in the list that covers the point belongs to
// Settings. The list's order therefore matters: it has to run from front to back.
Step<void> check_point_in_settings(ScreenControlSession& session, control::ScreenPoint p) {
  // The presence windows click through and are not in the list.
  auto windows = session.finder->screen_windows();
  if (!windows) return failed(std::move(windows).error());
  for (const control::ScreenWindow& w : *windows) {
    // The right and bottom edges lie outside: a window with left 100 and width 50 covers x from
    // 100 up to, but not including, 150.
    if (p.x < w.left || p.x >= w.left + w.width || p.y < w.top || p.y >= w.top + w.height) continue;
    if (w.is_settings) return {};
    // Another window covers the spot, so the click would land there. Settings further down the
    // list does not count.
    break;
  }
  return refused(fmt::format(
      "That spot is not in {0}: Mendly clicks only inside {0}. Take a screenshot to see where things are now.",
      session.app_name));
}

}  // namespace control_steps

namespace {

using namespace control_steps;
using Outcome = ControlOutcomeValue;

constexpr std::string_view kControlLog = "mendly_desktop_lib::core::control";

Outcome job_ok_text(std::string text) {
  return Outcome{Outcome::Text{std::move(text)}};
}
Outcome job_failure(ControlFailure kind, std::string message) {
  return Outcome{Outcome::Failure{.kind = kind, .message = std::move(message)}};
}
Outcome job_failure(StepFailure f) {
  return job_failure(f.kind, std::move(f.message));
}
// A failure without a message is the mark of a cancelled job; outcome_words recognises it by that,
// not by its kind.
Outcome cancelled_outcome() {
  return Outcome{Outcome::Failure{.kind = ControlFailure::failed, .message = std::nullopt}};
}

std::uint64_t control_elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// The session's end on the worker: a held button released, the session dropped, the hooks no
// longer watching, the presence closed.
void drop_worker_session(ControlWorkerState& state) {
  if (state.session) {
    state.session->release_pointer_button();
    state.session.reset();
  }
  // Done even when no session is held, so the presence is ended in either case.
  end_control_presence(state.presence.get());
}

// The counter holds the latest cancelled session, and everything up to it counts as cancelled.
// With 5 stored, jobs of sessions 4 and 5 are cancelled and a job of session 6 runs. Returns
// nothing when the job may go on.
std::optional<Outcome> cancelled_job_outcome(ControlWorkerState& state, const ControlWork& job) {
  if (state.cancel_counter->load() < job.counter) return std::nullopt;
  // A late job of an older session must not end a newer one: job 4 leaves session 5 alone, while
  // job 5 drops it.
  if (state.session && state.session_counter <= job.counter) drop_worker_session(state);
  // An End that was overtaken by a cancel still succeeds, as ending is all it asked for.
  if (std::holds_alternative<ControlJob::End>(job.job.value)) return job_ok_text("OK");
  return cancelled_outcome();
}

// Gives the log the kind of outcome and a picture's size, but not the text or the failure's
// message, which may quote what is on the screen.
std::string outcome_words(const Outcome& outcome) {
  return std::visit(base::Overloaded{
                        [](const Outcome::Text&) { return std::string("done"); },
                        [](const Outcome::Picture& p) { return fmt::format("a {}x{} screenshot", p.width, p.height); },
                        [](const Outcome::Failure& f) {
                          if (!f.message) return std::string("cancelled");
                          switch (f.kind) {
                            case ControlFailure::refused:
                              return std::string("Refused");
                            case ControlFailure::took_over:
                              return std::string("TookOver");
                            case ControlFailure::unavailable:
                              return std::string("Unavailable");
                            case ControlFailure::failed:
                              // Leaves the switch for the return below, which also covers a value
                              // outside the enumeration.
                              break;
                          }
                          return std::string("Failed");
                        },
                    },
                    outcome.value);
}

ControlResult finish_job(const ControlWork& job, Outcome outcome, std::chrono::steady_clock::time_point started) {
  ControlResult result{.outcome = std::move(outcome),
                       .problem_id = job.problem_id,
                       .request_id = job.request_id,
                       .counter = job.counter,
                       .duration_ms = control_elapsed_ms(started)};
  // Asked first so that the words are not built when the level is off.
  if (base::log::enabled(base::log::Level::info, kControlLog)) {
    base::log::info(kControlLog, "do it for me, session {}: {} in {} ms", job.counter,
                    outcome_words(result.outcome), result.duration_ms);
  }
  return result;
}

// Session data comes in with the worker's state on each call. What the object itself changes is
// the input watch alone, and that is behind a mutex.
class ScreenControlActions final : public ControlActions {
 public:
  ScreenControlActions(platform::Platform ports, std::shared_ptr<const base::Clock> clock, ControlLimits limits)
      : ports_(std::move(ports)), clock_(std::move(clock)), limits_(std::move(limits)) {}

  ControlResult run_control_action(ControlWorkerState& state, const ControlWork& job) override {
    const auto started = std::chrono::steady_clock::now();
    // Before the dispatch, so a cancelled job neither opens Settings nor touches the mouse.
    if (auto cancelled = cancelled_job_outcome(state, job)) return finish_job(job, std::move(*cancelled), started);
    Outcome outcome = std::visit(
        base::Overloaded{
            [&](const ControlJob::Begin& begin) { return run_begin(state, begin, job.counter); },
            [&](const ControlJob::End&) {
              drop_worker_session(state);
              return job_ok_text("OK");
            },
            [&](const ControlJob::Screenshot&) {
              ScreenControlSession* session = session_of(state, job.counter);
              if (session == nullptr) return job_failure(ControlFailure::refused, std::string(kNoSessionBegun));
              return take_screenshot(state, *session);
            },
            [&](const ControlJob::Action& action) { return run_action(state, action, job.counter); },
        },
        job.job.value);
    return finish_job(job, std::move(outcome), started);
  }

 private:
  // Null when there is no session or it belongs to another counter, so an action left over from an
  // earlier session cannot work on the present one.
  static ScreenControlSession* session_of(ControlWorkerState& state, std::uint64_t counter) {
    if (!state.session || state.session_counter != counter) return nullptr;
    return dynamic_cast<ScreenControlSession*>(state.session.get());
  }

  // Without a page, the bare address opens Settings at its start. An unknown page name fails
  // before anything is opened.
  Step<std::unique_ptr<control::SettingsFinder>> open_settings_for_control(const std::optional<std::string>& page) {
    auto finder = std::make_unique<control::SettingsFinder>(ports_, clock_);
    std::string_view uri = "ms-settings:";
    if (page) {
      const auto found = control::settings_page_uri(*page);
      if (!found) return failed(fmt::format("There is no Settings page \"{}\".", *page));
      uri = *found;
    }
    if (auto opened = finder->open_settings_uri(uri, limits_.open_settings); !opened) {
      return failed(std::move(opened).error());
    }
    return finder;
  }

  // INPUT_WATCH_READY: the first Begin starts the watch, on its worker's presence.
  bool input_watch_ready(const ControlWorkerState& state) {
    // A copy is taken under the lock and asked after it is released, so a slow ready() does not
    // hold up another Begin.
    std::shared_ptr<control::InputWatchService> watch;
    {
      std::lock_guard lock(watch_mutex_);
      // Without an input watch port nothing is created, the answer is false and Begin reports
      // control as unavailable.
      if (!watch_ && ports_.input_watch) {
        watch_ = std::make_shared<control::InputWatchService>(ports_.input_watch, state.presence, clock_);
      }
      watch = watch_;
    }
    return watch && watch->ready();
  }

  // Collects the names that every capture of the session is given: those of the local identity and
  // those stored by the app.
  Step<control::IdentityNames> control_private_names(const ControlWorkerState& state) const {
    control::IdentityNames names;
    if (ports_.identity) names = control::local_identity_names(*ports_.identity);
    if (state.names && *state.names) {
      auto stored = (*state.names)();
      // Begin fails here rather than going on with a list that lacks the stored names.
      if (!stored) return failed(std::move(stored).error());
      names.names.insert(names.names.end(), stored->begin(), stored->end());
    }
    std::erase_if(names.names, [](const std::string& n) { return base::text::trim_text(n).empty(); });
    // Sorted first because unique removes neighbouring duplicates only: b, a, b becomes a, b, b
    // and then a, b.
    std::ranges::sort(names.names);
    const auto [first, last] = std::ranges::unique(names.names);
    names.names.erase(first, last);
    return names;
  }

  // The earlier session goes first, whatever becomes of this one. Settings is then opened and
  // located, the input watch checked, and only after that is control switched on and the new
  // session stored.
  Outcome run_begin(ControlWorkerState& state, const ControlJob::Begin& begin, std::uint64_t counter) {
    drop_worker_session(state);
    auto finder = open_settings_for_control(begin.page);
    if (!finder) return job_failure(std::move(finder).error());
    auto windows = (*finder)->screen_windows();
    if (!windows) return job_failure(ControlFailure::failed, std::move(windows).error());
    // The largest Settings window that is not always on top; of equal ones the later in the list.
    std::optional<control::ScreenWindow> settings;
    for (const control::ScreenWindow& w : *windows) {
      if (!w.is_settings || w.topmost) continue;
      // Compares areas: 1000 by 500 (500000) replaces 800 by 600 (480000).
      if (!settings || w.width * w.height >= settings->width * settings->height) settings = w;
    }
    if (!settings) return job_failure(ControlFailure::refused, "Settings is not open on the screen.");
    // Settings must stand on a display that Windows names.
    auto display =
        (*finder)->monitor_rect_at(settings->left + settings->width * 0.5, settings->top + settings->height * 0.5);
    // Only whether the lookup of the window's centre succeeds matters; the rectangle itself is not
    // used.
    if (!display) return job_failure(ControlFailure::failed, std::move(display).error());
    // Checked again because opening Settings can take a while, and a cancel may have come since
    // the check at the start of the job.
    if (state.cancel_counter->load() >= counter) return cancelled_outcome();
    if (!input_watch_ready(state)) {
      return job_failure(ControlFailure::unavailable,
                        "Mendly could not watch for the user's own clicks here, so it does not use the mouse.");
    }
    // A take-over left from an earlier session would stop this one at its first action. It is
    // cleared before control is marked active, so that input noted from then on is not wiped out.
    control::USER_TOOK_OVER = false;
    control::CONTROL_ACTIVE = true;
    auto names = control_private_names(state);
    if (!names) {
      // Control is already marked active at this point, so this return must end the presence,
      // unlike the ones before it.
      end_control_presence(state.presence.get());
      return job_failure(std::move(names).error());
    }
    // The glow and the label go round the Settings window itself, not its whole display.
    if (state.presence) {
      (void)control::post_presence_label(*state.presence, {settings->left, settings->top, settings->width, settings->height},
                                         begin.text);
    }
    // Stored last: every failure above leaves the state without a session, and later actions are
    // then refused.
    state.session = std::make_unique<ScreenControlSession>(counter, std::move(*finder), std::move(*names),
                                                           state.presence, limits_);
    // Kept in step with the session, since session_of hands it out only for this counter.
    state.session_counter = counter;
    return job_ok_text("OK");
  }

  // Run at the start of every action and screenshot: a cancel or the user's own input since the
  // last one stops the session for good.
  static void stop_latch(const ControlWorkerState& state, ScreenControlSession& session) {
    // Once set, the flag is never cleared for this session. It is needed besides USER_TOOK_OVER,
    // which the next Begin resets.
    if (session.stopped) return;
    if (state.cancel_counter->load() >= session.counter || control::USER_TOOK_OVER.load()) {
      session.stopped = true;
      session.release_pointer_button();
    }
  }

  // A cancel takes precedence over a take-over. After a take-over the stopped session stays in the
  // state, so further actions get the same answer until an End or a new Begin.
  static Outcome stop_outcome(const ControlWorkerState& state, std::uint64_t counter) {
    if (state.cancel_counter->load() >= counter) return cancelled_outcome();
    end_control_presence(state.presence.get());
    return job_failure(ControlFailure::took_over, std::string(kUserTookOver));
  }

  // Repeats a capture that came out entirely black, as a window may not have been drawn yet. With
  // capture_retries at 3 there are at most four captures and three waits; the last one is returned
  // even if black.
  Step<control::SettingsCapture> capture_until_visible(ScreenControlSession& session) const {
    for (std::uint32_t waits = 0;; ++waits) {
      auto captured = control::capture_settings_picture(*session.finder, session.names, session.app_name,
                                                        limits_.names);
      // A closed Settings window is a refusal, a capture that went wrong is a failure; neither is
      // tried again.
      if (auto* not_open = std::get_if<control::SettingsNotOpen>(&captured)) return refused(std::move(not_open->message));
      if (auto* broken = std::get_if<control::CaptureFailed>(&captured)) return failed(std::move(broken->message));
      auto& capture = std::get<control::SettingsCapture>(captured);
      // One byte other than zero is enough to count as visible. A picture without pixels counts as
      // black.
      const bool all_black = std::ranges::all_of(capture.picture.pixels, [](std::uint8_t b) { return b == 0; });
      if (!all_black || waits >= limits_.capture_retries) return std::move(capture);
      control_wait(limits_.capture_retry);
    }
  }

  static Outcome png_outcome(const control::RgbPicture& picture) {
    auto png = control::encode_png(picture);
    if (!png) return job_failure(ControlFailure::failed, fmt::format("could not write the PNG: {}", png.error()));
    return Outcome{Outcome::Picture{.png = std::move(*png), .width = picture.width, .height = picture.height}};
  }

  // Checks the stop itself, because a Screenshot job comes here directly and not through
  // run_action.
  Outcome take_screenshot(const ControlWorkerState& state, ScreenControlSession& session) const {
    stop_latch(state, session);
    if (session.stopped) return stop_outcome(state, session.counter);
    auto capture = capture_until_visible(session);
    if (!capture) return job_failure(std::move(capture).error());
    const control::RgbPicture scaled =
        control::resize_picture(capture->picture, capture->shot_width, capture->shot_height);
    // Holds the resized dimensions, which later coordinates refer to. It is set after a successful
    // capture, so a failed one leaves the earlier frame in force.
    session.shot_frame = control::ShotGeometry{capture->display, {capture->shot_width, capture->shot_height}};
    return png_outcome(scaled);
  }

  // Takes a new capture and cuts the region from it at captured size, which shows more detail than
  // enlarging the screenshot would. The stored frame stays as it was: later coordinates still
  // refer to the whole screenshot, not to the zoomed part.
  Outcome zoom(ScreenControlSession& session, const control::action::Zoom& region) const {
    if (!session.shot_frame) return job_failure(ControlFailure::refused, std::string(kScreenshotFirst));
    const control::ShotGeometry frame = *session.shot_frame;
    const std::int64_t w = frame.shot.width, h = frame.shot.height;
    // The limit itself is allowed because these are edges, not pixels: in a picture 1280 wide, a
    // region may end at 1280.
    const auto inside = [](std::int64_t v, std::int64_t limit) { return v >= 0 && v <= limit; };
    if (!inside(region.left, w) || !inside(region.right, w) || !inside(region.top, h) || !inside(region.bottom, h)) {
      return job_failure(ControlFailure::refused,
                        fmt::format("region must be inside the screenshot ({} by {}).", w, h));
    }
    auto capture = capture_until_visible(session);
    if (!capture) return job_failure(std::move(capture).error());
    // The region was given in the old frame, which says nothing about a window now on a different
    // display.
    if (!(capture->display == frame.display)) {
      return job_failure(ControlFailure::refused,
                        fmt::format("{} moved to another display: take a screenshot first.", session.app_name));
    }
    const auto cut = control::zoom_cut(frame, capture->picture.width, capture->picture.height, region.left,
                                       region.top, region.right, region.bottom);
    // The check above looks at each edge by itself and not at left against right or top against
    // bottom, so a region can still be turned down here.
    if (!cut) {
      return job_failure(ControlFailure::refused,
                        fmt::format("region must be inside the screenshot ({} by {}).", w, h));
    }
    const control::RgbPicture part = control::crop_rgb(capture->picture, cut->x, cut->y, cut->width, cut->height);
    return png_outcome(control::resize_picture(part, cut->scaled.width, cut->scaled.height));
  }

  // Reports Mendly's own pointer, not the user's. A pointer not yet placed, or one outside the
  // frame's display, is answered with a plain sentence and not as a failure.
  static Outcome cursor_position(const ScreenControlSession& session) {
    if (!session.shot_frame) return job_failure(ControlFailure::refused, std::string(kScreenshotFirst));
    const control::ShotGeometry& g = *session.shot_frame;
    if (session.control_pointer) {
      const control::ScreenPoint p = *session.control_pointer;
      if (p.x >= g.display.left && p.x < g.display.left + g.display.width && p.y >= g.display.top &&
          p.y < g.display.top + g.display.height) {
        const control::PixelPoint at = control::screen_to_pixel(g, p.x, p.y);
        return job_ok_text(fmt::format("[{}, {}]", at.x, at.y));
      }
    }
    return job_ok_text("Mendly's pointer is not on the screenshot yet.");
  }

  // The input is parsed before the session is looked up, so a malformed action is refused with its
  // own message even when no session exists. The stop check then comes ahead of every kind of
  // action.
  Outcome run_action(ControlWorkerState& state, const ControlJob::Action& job, std::uint64_t counter) {
    auto parsed = control::parse_computer_action(job.name, job.input);
    if (auto* message = std::get_if<std::string>(&parsed)) return job_failure(ControlFailure::refused, *message);
    const auto& action = std::get<control::ComputerAction>(parsed);
    ScreenControlSession* session = session_of(state, counter);
    if (session == nullptr) return job_failure(ControlFailure::refused, std::string(kNoSessionBegun));
    stop_latch(state, *session);
    if (session->stopped) return stop_outcome(state, counter);
    // These three send no input and are answered here; whatever remains goes on to
    // run_pointer_action.
    if (std::holds_alternative<control::action::Screenshot>(action)) return take_screenshot(state, *session);
    if (const auto* region = std::get_if<control::action::Zoom>(&action)) return zoom(*session, *region);
    if (std::holds_alternative<control::action::CursorPosition>(action)) return cursor_position(*session);
    auto done = run_pointer_action(*session, action);
    if (!done) return job_failure(std::move(done).error());
    return job_ok_text(std::string(control::ok_reply()));
  }

  // Copied into the finder of each Begin, so every session works with the same ports.
  platform::Platform ports_;
  std::shared_ptr<const base::Clock> clock_;
  ControlLimits limits_;
  // Guards the creation and copying of watch_.
  std::mutex watch_mutex_;
  // Created once and kept for the life of this object, across sessions.
  std::shared_ptr<control::InputWatchService> watch_;
};

}  // namespace

// Answers a job that has already been cancelled without running it; an empty result means it still
// has to be run. It may drop the session in the state, so it belongs on the worker that owns that
// state.
std::optional<ControlResult> answer_cancelled_job(ControlWorkerState& state, const ControlWork& job) {
  const auto started = std::chrono::steady_clock::now();
  auto outcome = cancelled_job_outcome(state, job);
  if (!outcome) return std::nullopt;
  return finish_job(job, std::move(*outcome), started);
}

std::shared_ptr<ControlActions> control_actions(platform::Platform ports, std::shared_ptr<const base::Clock> clock,
                                                ControlLimits limits) {
  return std::make_shared<ScreenControlActions>(std::move(ports), std::move(clock), std::move(limits));
}

}  // namespace mendly::app::core
