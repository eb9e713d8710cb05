// The control worker's jobs on a simulated desktop, each beside a baseline of the same run:
// - a Screenshot job of a 2560 x 1440 display (capture, mask, name walk, scaling to 1280 x 720,
//   PNG) against PNG-encoding the same 1280 x 720 picture alone (aim: at most 2x);
// - a left_click job with every wait at zero against sending the same four input steps straight
//   to the input port (aim: at most 2x); the Settings check alone (one window list) shows its
//   share of the click.
#include <benchmark/benchmark.h>

#include <chrono>

#include "mendly/app/core/control/control_actions.h"
#include "mendly/base/time.h"
#include "mendly/control/input_injection.h"
#include "mendly/control/input_watch.h"
#include "mendly/control/picture.h"
#include "mendly/control/settings_capture.h"
#include "mendly/control/settings_finder.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_screen.h"
#include "mendly/testing/temp_folder.h"

namespace {

using namespace mendly;
using app::core::ControlJob;
using app::core::ControlWork;
using platform::sim::SimElement;
using platform::sim::SimProcess;
using platform::sim::SimRect;
using platform::sim::SimWindow;

// The Settings frame belongs to process 600 but names 610 as the owner of its core window, and
// starts hidden until Settings is opened. The taskbar ends at 1392 + 48 = 1440, the display's
// lower edge. Notepad overlaps Settings from x 1500 to 1800 and y 800 to 1100, so the capture
// deals with a foreign window across its area.
platform::sim::SimProfile wide_display_profile() {
  platform::sim::SimProfile p;
  p.displays = {{.rect = {0, 0, 2560, 1440}, .dpi = 96, .primary = true}};
  p.processes = {
      SimProcess{.pid = 500, .name = "explorer.exe", .path = "C:\\Windows\\explorer.exe",
                 .windows = {SimWindow{.title = "", .rect = SimRect{0, 1392, 2560, 48}, .topmost = true}}},
      SimProcess{.pid = 600, .name = "ApplicationFrameHost.exe", .path = "C:\\Windows\\System32\\ApplicationFrameHost.exe",
                 .windows = {SimWindow{.title = "Settings", .visible = false, .core_window_pid = 610,
                                       .rect = SimRect{200, 100, 1600, 1000}}}},
      SimProcess{.pid = 610, .name = "SystemSettings.exe", .path = "C:\\Windows\\ImmersiveControlPanel\\SystemSettings.exe"},
      SimProcess{.pid = 700, .name = "notepad.exe", .path = "C:\\Windows\\notepad.exe",
                 .windows = {SimWindow{.title = "Notes", .rect = SimRect{1500, 800, 900, 500}}}},
  };
  // Twelve rows, each 36 high and 40 apart, leave a gap of 4 so none overlap. The last starts at
  // 60 + 40 * 11 = 500. They give the name walk a realistic number of elements.
  for (int i = 0; i < 12; ++i) {
    p.settings_app.side_pane.push_back(
        SimElement{.name = "Item " + std::to_string(i), .rect = SimRect{16, 60 + 40 * i, 300, 36}});
  }
  p.settings_app.pages["network-wifi"] = {
      SimElement{.name = "Wi-Fi", .value = "On", .rect = SimRect{340, 100, 1000, 56}, .focused = true},
      SimElement{.name = "Show available networks", .rect = SimRect{340, 170, 1000, 56}}};
  return p;
}

// A PC with Settings open at Wi-Fi and a control session begun on it.
struct ControlBench {
  // Opens the simulated PC, takes the waits out of the limits and then begins a session through
  // the same job path that is measured later.
  ControlBench() {
    pc = platform::sim::SimPc::open(wide_display_profile(), temp.path()).value();
    // Removes the simulated start-up time of Settings, so that beginning the session is not held
    // up by it.
    platform::sim::sim_settings_open_delay(pc->ports(), std::chrono::milliseconds{0});
    app::core::ControlLimits limits;
    // Polling every millisecond notices the opened window quickly, and two seconds remain as the
    // bound for a window that does not appear.
    limits.open_settings = {.poll = std::chrono::milliseconds{1}, .wait = std::chrono::milliseconds{2000},
                            .settle = std::chrono::milliseconds{0}};
    // With every pause at zero, the jobs show their own work. Any pause left here would be added
    // to each iteration and hide the ratio to the baseline.
    limits.capture_retry = limits.pointer = limits.closing = limits.settle = std::chrono::milliseconds{0};
    limits.click_gap = limits.drag_step = limits.after_character = std::chrono::milliseconds{0};
    actions = app::core::control_actions(pc->ports(), base::real_clock(), limits);
    state.cancel_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The screenshot is tried only if Begin succeeded, because it needs the session. Trying it
    // once here also shows that a capture works before any timing starts.
    ready = answer(ControlJob{ControlJob::Begin{.text = "Bench", .page = "wifi"}}) &&
            answer(ControlJob{ControlJob::Screenshot{}});
  }
  // The flag is global and not part of this object, so it is cleared by hand. The session is
  // dropped first, while the PC and the actions still exist.
  ~ControlBench() {
    state.session.reset();
    control::CONTROL_ACTIVE = false;
  }
  // Runs one job to its end on the calling thread. Only the Failure outcome counts as false; the
  // other kinds of outcome pass without being looked at.
  bool answer(ControlJob job) {
    const auto result = actions->run_control_action(
        state, ControlWork{.problem_id = "p", .request_id = "r", .job = std::move(job), .counter = 1});
    return !std::holds_alternative<app::core::ControlOutcomeValue::Failure>(result.outcome.value);
  }

  // Declared first so that it is destroyed last, after the simulated PC that was opened in it.
  test_support::TempFolder temp{"control-bench"};
  std::shared_ptr<platform::sim::SimPc> pc;
  std::shared_ptr<app::core::ControlActions> actions;
  app::core::ControlWorkerState state;
  bool ready = false;
};

// Built on first use and then shared, so setup falls outside the timed loops and happens once. The
// session and the open Settings window carry over from one benchmark to the next.
ControlBench& bench_pc() {
  static ControlBench bench;
  return bench;
}

void BM_ScreenshotJob(benchmark::State& state) {
  ControlBench& b = bench_pc();
  if (!b.ready) return state.SkipWithError("no control session");
  for (auto _ : state) {
    if (!b.answer(ControlJob{ControlJob::Screenshot{}})) return state.SkipWithError("the screenshot failed");
  }
}
BENCHMARK(BM_ScreenshotJob)->Unit(benchmark::kMillisecond);

// The capture and the scaling are done once before the loop, which leaves PNG encoding as the only
// timed step.
void BM_PngOfTheSameShotBaseline(benchmark::State& state) {
  ControlBench& b = bench_pc();
  control::SettingsFinder finder(b.pc->ports(), base::real_clock());
  auto captured = control::capture_settings_picture(finder, {});
  // Points into `captured` and is null if the capture ended in another outcome, so `captured` has
  // to stay alive while it is used.
  auto* capture = std::get_if<control::SettingsCapture>(&captured);
  if (capture == nullptr) return state.SkipWithError("no capture");
  // Scales to the size the capture itself asks for, so the baseline encodes as many pixels as the
  // job: 2560 x 1440 halved is 1280 x 720.
  const control::RgbPicture shot = control::resize_picture(capture->picture, capture->shot_width, capture->shot_height);
  for (auto _ : state) {
    auto png = control::encode_png(shot);
    benchmark::DoNotOptimize(png);
  }
}
BENCHMARK(BM_PngOfTheSameShotBaseline)->Unit(benchmark::kMillisecond);

void BM_LeftClickJob(benchmark::State& state) {
  ControlBench& b = bench_pc();
  if (!b.ready) return state.SkipWithError("no control session");
  for (auto _ : state) {
    // The coordinate is in pixels of the scaled shot and not of the display, so the job has to
    // convert it before sending input.
    if (!b.answer(ControlJob{ControlJob::Action{.name = "left_click", .input = {{"coordinate", {300, 200}}}}})) {
      return state.SkipWithError("the click failed");
    }
  }
}
BENCHMARK(BM_LeftClickJob)->Unit(benchmark::kMicrosecond);

void BM_SameInputStepsBaseline(benchmark::State& state) {
  ControlBench& b = bench_pc();
  const platform::Platform& ports = b.pc->ports();
  // The display points matching the job's click. One shot pixel covers two display pixels each
  // way, and its middle is (300 + 0.5) * 2 = 601 and (200 + 0.5) * 2 = 401. The other point is the
  // middle of the 2560 x 1440 display.
  const control::ScreenPoint p{601, 401}, home{1280, 720};
  const control::InputCommand steps[] = {
      control::InputMove{p}, control::InputButtonDown{p, control::MouseButton::left, {}},
      control::InputButtonUp{p, control::MouseButton::left, {}}, control::InputMove{home}};
  for (auto _ : state) {
    // The order matters: the pointer moves to the target, the button goes down and up there, and
    // then the pointer goes to the middle. A refused step ends the benchmark, since a shorter
    // sequence would no longer be comparable.
    for (const auto& step : steps) {
      if (!control::send_input_events(*ports.input, *ports.display, step)) return state.SkipWithError("not taken");
    }
  }
}
BENCHMARK(BM_SameInputStepsBaseline)->Unit(benchmark::kMicrosecond);

// The finder is made once outside the loop, so an iteration is a single window listing.
// Subtracting it from the click shows what the rest of the job costs.
void BM_SettingsCheckShare(benchmark::State& state) {
  ControlBench& b = bench_pc();
  control::SettingsFinder finder(b.pc->ports(), base::real_clock());
  for (auto _ : state) {
    auto windows = finder.screen_windows();
    benchmark::DoNotOptimize(windows);
  }
}
BENCHMARK(BM_SettingsCheckShare)->Unit(benchmark::kMicrosecond);

}  // namespace
