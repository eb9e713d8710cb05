// The program's start on the simulated laptop:
// - setup_app on the headless shell (store, private names, signed built-in catalog, language,
//   tray, windows), beside opening the same already-migrated store alone; the ratio is the
//   figure to watch.
// - the real mendly-desktop from exec until its loop answers a second start, with its peak
//   resident memory (VmHWM of /proc/<pid>/status) once set up (target: at most 30 MiB).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "mendly/app/config/app_context.h"
#include "mendly/app/config/generated.h"
#include "mendly/app/core/store.h"
#include "mendly/app/setup_app.h"
#include "mendly/app/shell/headless_shell.h"
#include "mendly/app/sim_start.h"
#include "mendly/base/log.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/testing/child_program.h"
#include "mendly/testing/temp_folder.h"

namespace {

using namespace mendly;
using namespace std::chrono_literals;

const std::filesystem::path kLaptop = MENDLY_SIM_PROFILES_DIR "/laptop.json";

using TempFolder = mendly::test_support::TempFolder;

struct Laptop {
  Laptop() {
    auto opened = platform::sim::SimPc::open_file(kLaptop, folder.path() / "pc");
    if (!opened) return;
    pc = *opened;
    windows = platform::sim::make_sim_platform(*pc);
    if (auto data = app::sim_app_data_dir(*pc)) data_dir = *data;
  }
  [[nodiscard]] bool ok() const { return pc != nullptr && !data_dir.empty(); }

  TempFolder folder;
  std::shared_ptr<platform::sim::SimPc> pc;
  platform::Platform windows;
  std::filesystem::path data_dir;
};

// One setup on a fresh shell; the store stays from the previous start, as on a user's PC.
bool start_once(const Laptop& laptop, const app::shell::ShellConfig& config) {
  app::shell::HeadlessOptions options{.config = config};
  options.app_data_dir = laptop.data_dir;
  options.resource_dir = std::filesystem::path(MENDLY_RUNTIME_DIR);
  const auto shell = std::make_shared<app::shell::HeadlessShell>(std::move(options));
  const app::SetupContext context{
      .windows = laptop.windows, .args = {}, .app = shell, .dev_shared_dir = MENDLY_SOURCE_ROOT "/shared"};
  return shell->start([&context](app::shell::Shell& app) { return app::setup_app(app, context); })
      .has_value();
}

void BM_SetupOnTheLaptop(benchmark::State& state) {
  base::log::CaptureSink quiet;  // keeps the setup's info lines out of the report
  const Laptop laptop;
  const auto config = app::app_context(app::config::builtin_assets(), nullptr).value();
  if (!laptop.ok() || !start_once(laptop, config)) {
    state.SkipWithError("the laptop could not be set up");
    return;
  }
  const auto records = quiet.records();
  if (std::none_of(records.begin(), records.end(),
                   [](const auto& record) { return record.message.starts_with("catalog: Loaded"); })) {
    state.SkipWithError("the built-in catalog was not loaded");
    return;
  }
  for (auto _ : state) {
    if (!start_once(laptop, config)) state.SkipWithError("a setup failed");
  }
}
BENCHMARK(BM_SetupOnTheLaptop)->Unit(benchmark::kMillisecond);

// The baseline: the store of the same start, already migrated, opened alone.
void BM_OpenTheStoreAlone(benchmark::State& state) {
  const Laptop laptop;
  const auto config = app::app_context(app::config::builtin_assets(), nullptr).value();
  if (!laptop.ok() || !start_once(laptop, config)) {
    state.SkipWithError("the laptop could not be set up");
    return;
  }
  const std::string db = (laptop.data_dir / app::kDatabaseFile).string();
  for (auto _ : state) {
    auto store = app::core::open_store(db);
    if (!store) state.SkipWithError("the store did not open");
    benchmark::DoNotOptimize(store);
  }
}
BENCHMARK(BM_OpenTheStoreAlone)->Unit(benchmark::kMillisecond);

// The real program on its own simulated laptop; its standard error comes back through a pipe.
// The default filter (MENDLY_LOG unset) shows the catalog line.
class Program : public mendly::test_support::ChildProgram {
 public:
  explicit Program(const std::filesystem::path& sim_root)
      : ChildProgram(MENDLY_DESKTOP_PROGRAM,
                     {{"MENDLY_SIM_PROFILE", kLaptop.string()},
                      {"MENDLY_SIM_ROOT", sim_root.string()},
                      {"MENDLY_LOG_STYLE", "never"}},
                     {"MENDLY_LOG"}) {}
};

// A "VmHWM:" or "VmRSS:" line of /proc/<pid>/status in KiB.
std::optional<double> status_kib(pid_t pid, std::string_view field) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with(field)) continue;
    return std::stod(line.substr(field.size()));
  }
  return std::nullopt;
}

void BM_ProgramStartAndPeakMemory(benchmark::State& state) {
  double peak_kib = 0;
  double rss_kib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder root;
    state.ResumeTiming();
    Program program(root.path());
    // The catalog line comes after the single-instance claim, so the second start below is
    // handed to this one's loop, which runs only once its setup is done: the second ending
    // with 0 means the first is up.
    if (!program.started() || !program.wait_for("catalog: Loaded", 20s)) {
      state.SkipWithError("the program did not load its catalog");
      break;
    }
    Program second(root.path());
    if (!second.started() || second.wait_exit(20s) != 0) {
      state.SkipWithError("the program did not come up");
      break;
    }
    state.PauseTiming();
    const auto peak = status_kib(program.pid(), "VmHWM:");
    const auto rss = status_kib(program.pid(), "VmRSS:");
    if (!peak || !rss) {
      state.SkipWithError("no VmHWM in /proc/<pid>/status");
      break;
    }
    peak_kib = std::max(peak_kib, *peak);
    rss_kib = std::max(rss_kib, *rss);
    ::kill(program.pid(), SIGTERM);
    (void)program.wait_exit(10s);
    state.ResumeTiming();
  }
  state.counters["VmHWM_MiB"] = peak_kib / 1024;
  state.counters["VmRSS_MiB"] = rss_kib / 1024;
}
BENCHMARK(BM_ProgramStartAndPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
