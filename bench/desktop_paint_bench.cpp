// The gtk window's first paint under an Xvfb of the benchmark's own: the real mendly-desktop
// (--shell=gtk, on the simulated laptop) from exec until its main window is not one colour,
// beside a minimal WebKitGTK program that loads a two-line page (target: at most 1.3 times).
// The screen is read as the smoke tests read it, the root window in a loop: the black root and a
// window of one colour make two colours, a painted page more.
//
// And the memory both hold once their windows show: PSS summed over the program and every
// process under it (WebKit's web and network processes), read when the total has settled after
// the first paint, so that the program's hidden quick bar has loaded its page as well (target:
// at most 1.2 times the minimal program's). BM_PaintAndMemory runs the two programs in turn and
// reports medians of both figures with their ratios: PSS shares each library page among all the
// processes mapping it, so a figure alone moves with whatever else runs; the ratio much less.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <span>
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

// The processes under `parent`, all generations, read off /proc.
std::vector<pid_t> paint_descendants(pid_t parent) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses, the last ')' ends it.
    const auto end = line.rfind(')');
    if (end == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + end + 1, " %c %d", &state, &ppid) != 2) continue;
    children.emplace(static_cast<pid_t>(ppid), static_cast<pid_t>(std::stoi(name)));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> next{parent};
  while (!next.empty()) {
    const pid_t one = next.back();
    next.pop_back();
    for (auto [it, end] = children.equal_range(one); it != end; ++it) {
      found.push_back(it->second);
      next.push_back(it->second);
    }
  }
  return found;
}

// A process's proportional set size in KiB (0 when it is gone).
long paint_pss_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (rollup >> key) {
    if (key == "Pss:" && rollup >> value) return value;
    rollup.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

// PSS of the program and all its descendants, in MiB.
double paint_tree_pss_mib(pid_t program) {
  long kib = paint_pss_kib(program);
  for (const pid_t one : paint_descendants(program)) kib += paint_pss_kib(one);
  return static_cast<double>(kib) / 1024.0;
}

// What one run saw: the seconds from exec to a painted screen (negative when it did not paint
// within 60 s) and, when asked for, the settled PSS of the process tree after it.
struct PaintRun {
  double seconds = -1;
  double pss_mib = 0;
};

// Reads the tree's PSS every 250 ms from the first paint on, until four readings in a row lie
// within 1 MiB of each other, at least 2 s after the paint (the hidden windows load their pages
// after the first one paints) and at most 30 s.
double settled_pss_mib(pid_t program) {
  const auto painted = Clock::now();
  std::vector<double> readings;
  while (true) {
    readings.push_back(paint_tree_pss_mib(program));
    if (readings.size() >= 4 && Clock::now() - painted >= 2s) {
      const auto last = std::span(readings).last(4);
      const auto [low, high] = std::minmax_element(last.begin(), last.end());
      if (*high - *low <= 1.0 || Clock::now() - painted >= 30s) return last.back();
    }
    std::this_thread::sleep_for(250ms);
  }
}

// Starts the program, waits for its first paint (and its memory when `memory`), then ends it;
// the screen is black again before this returns.
PaintRun run_until_painted(const std::string& program, std::vector<std::pair<std::string, std::string>> set,
                           const std::vector<std::string>& args, bool memory) {
  Screen& shared = screen();
  for (const auto& variable : shared.xvfb.environment()) set.push_back(variable);
  const auto started = Clock::now();
  mendly::test_support::ChildProgram child(program, set, {"MENDLY_LOG"}, args);
  PaintRun run;
  while (child.started() && Clock::now() - started < 60s) {
    if (screen_colours(shared.display, 3) >= 3) {
      run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (memory && run.seconds >= 0) run.pss_mib = settled_pss_mib(child.pid());
  if (child.started()) {
    ::kill(child.pid(), SIGTERM);
    (void)child.wait_exit(20s);
  }
  const auto ended = Clock::now();
  while (screen_colours(shared.display, 2) > 1 && Clock::now() - ended < 10s)
    std::this_thread::sleep_for(10ms);
  return run;
}

PaintRun run_minimal(bool memory) {
  return run_until_painted(MENDLY_MINIMAL_WEBKIT, {}, {}, memory);
}

PaintRun run_program(bool memory) {
  const TempFolder root;
  return run_until_painted(MENDLY_DESKTOP_PROGRAM,
                           {{"MENDLY_SIM_PROFILE", kLaptop.string()},
                            {"MENDLY_SIM_ROOT", root.path().string()},
                            {"MENDLY_LOG_STYLE", "never"}},
                           {"--shell=gtk"}, memory);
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
  report_paint(state, [] { return run_minimal(false).seconds; });
}
BENCHMARK(BM_MinimalWebKitFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ProgramFirstPaint(benchmark::State& state) {
  report_paint(state, [] { return run_program(false).seconds; });
}
BENCHMARK(BM_ProgramFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

double paint_median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Both programs in turn, `runs` times each (the argument), so that a busy minute weighs on both
// alike; the counters are the medians (first paint in ms, settled PSS in MiB) and their ratios.
void BM_PaintAndMemory(benchmark::State& state) {
  if (screen().display == nullptr) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  for (auto _ : state) {
    std::vector<double> minimal_paint;
    std::vector<double> program_paint;
    std::vector<double> minimal_pss;
    std::vector<double> program_pss;
    for (int64_t i = 0; i < state.range(0); ++i) {
      const PaintRun baseline = run_minimal(true);
      const PaintRun ours = run_program(true);
      if (baseline.seconds < 0 || ours.seconds < 0) {
        state.SkipWithError("a window was never painted");
        return;
      }
      minimal_paint.push_back(baseline.seconds * 1000);
      program_paint.push_back(ours.seconds * 1000);
      minimal_pss.push_back(baseline.pss_mib);
      program_pss.push_back(ours.pss_mib);
    }
    const auto report = [&state](const std::string& what, double minimal, double program) {
      state.counters["minimal_" + what] = minimal;
      state.counters["program_" + what] = program;
      state.counters[what + "_ratio"] = program / minimal;
    };
    report("paint_ms", paint_median(minimal_paint), paint_median(program_paint));
    report("MiB", paint_median(minimal_pss), paint_median(program_pss));
  }
}
BENCHMARK(BM_PaintAndMemory)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
