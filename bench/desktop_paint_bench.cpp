// The gtk window's first paint under an Xvfb of the benchmark's own: the real mendly-desktop
// (--shell=gtk, on the simulated laptop) from exec until its main window is not one colour,
// beside a minimal WebKitGTK program that loads a two-line page (target: at most 1.3 times).
// The screen is read as the smoke tests read it, the root window in a loop: the black root and a
// window of one colour make two colours, a painted page more.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../desktop/app/tests/xvfb_fixture.h"
#include "mendly/testing/child_program.h"
#include "mendly/testing/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using TempFolder = mendly::test_support::TempFolder;

const std::filesystem::path kLaptop = MENDLY_SIM_PROFILES_DIR "/laptop.json";

// How many colours the screen shows, counting up to `enough` (every third pixel of every third
// line is looked at: a page's text and borders are wider than that).
int screen_colours(Display* display, int enough) {
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, root, &attributes) == 0) return 0;
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  std::array<unsigned long, 8> seen{};
  int count = 0;
  for (int y = 0; y < attributes.height && count < enough; y += 3) {
    for (int x = 0; x < attributes.width && count < enough; x += 3) {
      const unsigned long pixel = XGetPixel(image, x, y);
      bool known = false;
      for (int i = 0; i < count; ++i) known = known || seen[static_cast<std::size_t>(i)] == pixel;
      if (!known) seen[static_cast<std::size_t>(count++)] = pixel;
    }
  }
  XDestroyImage(image);
  return count;
}

// One display for the whole run, with its own folders for the programs' caches.
struct Screen {
  Screen() : xvfb(home.path()) {
    if (xvfb.started()) display = XOpenDisplay(xvfb.display().c_str());
  }
  ~Screen() {
    if (display != nullptr) XCloseDisplay(display);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  TempFolder home;
  mendly::app::testing::Xvfb xvfb;
  Display* display = nullptr;
};

Screen& screen() {
  static Screen shared;
  return shared;
}

// Starts the program and gives the seconds from exec to a painted screen, or a negative number
// when it did not paint within 60 s. The program is ended, and the screen is black again, before
// this returns.
double seconds_to_first_paint(const std::string& program, std::vector<std::pair<std::string, std::string>> set,
                              const std::vector<std::string>& args) {
  Screen& shared = screen();
  for (const auto& variable : shared.xvfb.environment()) set.push_back(variable);
  const auto started = Clock::now();
  mendly::test_support::ChildProgram child(program, set, {"MENDLY_LOG"}, args);
  double painted = -1;
  while (child.started() && Clock::now() - started < 60s) {
    if (screen_colours(shared.display, 3) >= 3) {
      painted = std::chrono::duration<double>(Clock::now() - started).count();
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (child.started()) {
    ::kill(child.pid(), SIGTERM);
    (void)child.wait_exit(20s);
  }
  const auto ended = Clock::now();
  while (screen_colours(shared.display, 2) > 1 && Clock::now() - ended < 10s) std::this_thread::sleep_for(10ms);
  return painted;
}

void report_paint(benchmark::State& state, const std::function<double()>& run) {
  if (screen().display == nullptr) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  for (auto _ : state) {
    const double seconds = run();
    if (seconds < 0) {
      state.SkipWithError("the window was never painted");
      break;
    }
    state.SetIterationTime(seconds);
  }
}

void BM_MinimalWebKitFirstPaint(benchmark::State& state) {
  report_paint(state, [] { return seconds_to_first_paint(MENDLY_MINIMAL_WEBKIT, {}, {}); });
}
BENCHMARK(BM_MinimalWebKitFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ProgramFirstPaint(benchmark::State& state) {
  report_paint(state, [] {
    const TempFolder root;
    return seconds_to_first_paint(MENDLY_DESKTOP_PROGRAM,
                                  {{"MENDLY_SIM_PROFILE", kLaptop.string()},
                                   {"MENDLY_SIM_ROOT", root.path().string()},
                                   {"MENDLY_LOG_STYLE", "never"}},
                                  {"--shell=gtk"});
  });
}
BENCHMARK(BM_ProgramFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
