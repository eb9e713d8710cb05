// The background watch beside the least work of the same kind, measured in the same run:
// - put_off_card with a "watch" value of 300 put-off cards (read, prune, write, then the status
//   read back) beside one read and one write of the same setting (target: at most 1.5 times);
// - a watch round on the simulated laptop that reuses a fresh scan (a sample of the apps, the
//   streak kept, the scan's age read) beside sample_busy_apps alone (target: at most 1.5 times).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "mendly/app/config/app_context.h"
#include "mendly/app/config/generated.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/scan/last_scan.h"
#include "mendly/app/core/settings.h"
#include "mendly/app/core/watch/watch_state.h"
#include "mendly/app/functions/windows/processes.h"
#include "mendly/app/shell/headless_shell.h"
#include "mendly/app/watch_loop.h"
#include "mendly/base/log.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/testing/temp_folder.h"

namespace {

namespace app = mendly::app;
namespace core = mendly::app::core;
namespace platform = mendly::platform;

constexpr std::int64_t kWatchBenchNow = 1'700'000'000'000;

struct WatchBenchCore {
  mendly::test_support::TempFolder folder{"watch-bench"};
  platform::Platform windows;
  std::shared_ptr<core::Core> core;

  explicit WatchBenchCore(bool laptop) {
    if (laptop) {
      auto pc = platform::sim::SimPc::open_file(std::filesystem::path(MENDLY_SIM_PROFILES_DIR) / "laptop.json",
                                                folder.path() / "pc");
      if (!pc) return;
      windows = platform::sim::make_sim_platform(**pc);
    }
    auto opened = core::open_core((folder.path() / "mendly.sqlite").string(), windows);
    if (!opened) return;
    core = std::make_shared<core::Core>(std::move(*opened));
  }
};

// 300 cards put off far into the future, so none is pruned.
void fill_put_offs(core::Core& core) {
  core::WatchState state;
  for (int i = 0; i < 300; ++i) state.put_off.emplace(fmt::format("busy_app:app{:03}.exe", i), kWatchBenchNow * 2);
  (void)core::save_watch_state(core, state);
}

void BM_PutOffCard300(benchmark::State& state) {
  WatchBenchCore bench(false);
  if (!bench.core) return state.SkipWithError("the store does not open");
  fill_put_offs(*bench.core);
  for (auto _ : state) {
    auto status = core::put_off_card(*bench.core, "disk_full", kWatchBenchNow);
    if (!status) return state.SkipWithError("the card was not put off");
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_PutOffCard300);

void BM_WatchSettingReadAndWrite(benchmark::State& state) {
  WatchBenchCore bench(false);
  if (!bench.core) return state.SkipWithError("the store does not open");
  fill_put_offs(*bench.core);
  for (auto _ : state) {
    auto text = core::get_setting_json(bench.core->store, core::setting_keys::watch);
    if (!text || !*text) return state.SkipWithError("the setting does not read");
    if (!core::set_setting_json(bench.core->store, core::setting_keys::watch, **text)) {
      return state.SkipWithError("the setting does not write");
    }
  }
}
BENCHMARK(BM_WatchSettingReadAndWrite);

void BM_WatchRoundReusingScan(benchmark::State& state) {
  mendly::base::log::CaptureSink quiet;
  WatchBenchCore bench(true);
  if (!bench.core) return state.SkipWithError("the laptop does not open");
  auto context = app::app_context(app::config::builtin_assets(), nullptr);
  if (!context) return state.SkipWithError("no application context");
  auto shell = std::make_shared<app::shell::HeadlessShell>(app::shell::HeadlessOptions{.config = std::move(*context)});
  if (!shell->start({})) return state.SkipWithError("the shell does not start");
  // A scan taken just now, reused by every round.
  const auto now = mendly::base::unix_millis(bench.core->runner.clock->now_wall());
  (void)core::set_setting_text(bench.core->store, core::setting_keys::last_scan,
                               core::write_last_scan({.at = now, .result = nlohmann::json::object()}));
  const app::WatchLimits limits{.scan_reuse_ms = 3'600'000};
  mendly::app::functions::forget_busy_baseline();
  (void)mendly::app::functions::sample_busy_apps(bench.windows, limits.busy);
  for (auto _ : state) app::run_watch_round(shell, *bench.core, limits);
  if (core::load_last_scan(*bench.core)->at != now) state.SkipWithError("the round scanned again");
}
BENCHMARK(BM_WatchRoundReusingScan);

void BM_SampleBusyAppsAlone(benchmark::State& state) {
  WatchBenchCore bench(true);
  if (!bench.core) return state.SkipWithError("the laptop does not open");
  mendly::app::functions::forget_busy_baseline();
  (void)mendly::app::functions::sample_busy_apps(bench.windows);
  for (auto _ : state) benchmark::DoNotOptimize(mendly::app::functions::sample_busy_apps(bench.windows));
}
BENCHMARK(BM_SampleBusyAppsAlone);

}  // namespace
