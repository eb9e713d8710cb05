// The runner's share of a built-in tool: dispatch_function_run of system.disk_space on the
// simulated laptop, beside list_fixed_volumes plus writing its JSON once on the same PC in the
// same run (target: at most 1.3 times). And the folding of processes into apps: collecting the
// samples and grouping them for 3,000 processes beside 1,000 in the same run (target: at most 3.5
// times, so the root finding stays linear). And the health scan on the laptop with every probe
// answering at once, beside calling its readers one after another on the calling thread and
// judging what they give, in the same run (target: at most 1.2 times: the scan's workers and
// their channels add little).
#include <benchmark/benchmark.h>

#include <memory>

#include "mendly/app/core/core.h"
#include "mendly/app/functions/network/network_link.h"
#include "mendly/app/functions/windows/battery.h"
#include "mendly/app/functions/windows/disk_health.h"
#include "mendly/app/functions/windows/health_scan.h"
#include "mendly/app/functions/windows/memory.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/app/functions/windows/printers/inventory.h"
#include "mendly/app/functions/windows/startup.h"
#include "mendly/app/functions/windows/processes.h"
#include "mendly/app/functions/windows/volumes.h"
#include "mendly/base/json_writer.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/testing/temp_folder.h"

namespace {

using namespace mendly;

std::shared_ptr<platform::sim::SimPc> laptop(const test_support::TempFolder& folder) {
  auto pc = platform::sim::SimPc::open_file(std::filesystem::path(MENDLY_SIM_PROFILES_DIR) / "laptop.json",
                                            folder.path());
  return pc ? *pc : nullptr;
}

void BM_DispatchDiskSpace(benchmark::State& state) {
  const test_support::TempFolder folder;
  const auto pc = laptop(folder);
  if (!pc) return state.SkipWithError("the laptop profile does not load");
  app::core::RunnerState runner;
  runner.ports = pc->ports();
  app::functions::register_builtin_functions(runner.builtins);
  common::CatalogFunction function;
  function.id = "system.disk_space";
  function.kind = common::FunctionKind::check;
  function.platforms = {common::Platform::windows};
  function.timeout_sec = 15;
  function.impl = common::ImplMap{{common::Platform::windows, common::BuiltinImpl{}}};
  const common::LoadedCatalog catalog{
      .catalog = common::Catalog{.format = 1, .version = "1", .functions = {function}}};
  const common::PreparedCall call{.call = {.call_id = "c", .function = function.id},
                                  .function = &catalog.catalog.functions[0]};
  for (auto _ : state) {
    auto outcome = app::functions::dispatch_function_run(runner, catalog, call);
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_DispatchDiskSpace);

void BM_ListFixedVolumesAndWrite(benchmark::State& state) {
  const test_support::TempFolder folder;
  const auto pc = laptop(folder);
  if (!pc) return state.SkipWithError("the laptop profile does not load");
  const platform::Platform windows = pc->ports();
  for (auto _ : state) {
    auto text = base::json::write_compact(app::functions::list_fixed_volumes(windows));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ListFixedVolumesAndWrite);

}  // namespace

namespace {

// Apps of 20 processes each: a root with a window over a chain of helpers, each the child of the
// one before, so that the roots are found through long parent chains.
platform::sim::SimProfile many_processes(std::uint32_t count) {
  platform::sim::SimProfile profile;
  for (std::uint32_t i = 0; i < count; ++i) {
    platform::sim::SimProcess p;
    p.pid = 100 + 4 * i;
    const std::uint32_t app = i / 20;
    const bool root = i % 20 == 0;
    p.parent_pid = root ? 4 : p.pid - 4;
    p.name = "app" + std::to_string(app) + ".exe";
    p.path = "C:\\Apps\\" + p.name;
    p.started_s = i;
    p.cpu_rate = 0.01;
    p.private_bytes = 1'000'000;
    if (root) p.windows.push_back({.title = "App"});
    profile.processes.push_back(std::move(p));
  }
  return profile;
}

void BM_CollectAndGroupApps(benchmark::State& state) {
  const test_support::TempFolder folder;
  auto pc = platform::sim::SimPcBuilder(many_processes(static_cast<std::uint32_t>(state.range(0))))
                .open(folder.path());
  if (!pc) return state.SkipWithError("the PC does not open");
  const platform::Platform windows = (*pc)->ports();
  const auto snapshot = app::functions::snapshot_processes(windows);
  if (!snapshot) return state.SkipWithError("no snapshot");
  const std::vector<std::string> prefixes = {"c:\\windows\\"};
  for (auto _ : state) {
    auto samples = app::functions::collect_app_processes(windows, *snapshot, std::nullopt);
    auto groups = app::functions::group_processes_by_app(samples, prefixes);
    benchmark::DoNotOptimize(groups);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CollectAndGroupApps)->Arg(1'000)->Arg(3'000)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

void BM_HealthScan(benchmark::State& state) {
  const test_support::TempFolder folder;
  const auto pc = laptop(folder);
  if (!pc) return state.SkipWithError("the laptop profile does not load");
  const platform::Platform windows = pc->ports();
  for (auto _ : state) {
    auto scan = app::functions::system_health_scan(windows);
    benchmark::DoNotOptimize(scan);
  }
}
BENCHMARK(BM_HealthScan)->Unit(benchmark::kMillisecond);

// The same readings without workers, in the scan's order, then the same judging.
void BM_HealthReadersInTurn(benchmark::State& state) {
  namespace fn = app::functions;
  const test_support::TempFolder folder;
  const auto pc = laptop(folder);
  if (!pc) return state.SkipWithError("the laptop profile does not load");
  const platform::Platform windows = pc->ports();
  for (auto _ : state) {
    fn::HealthMetrics m;
    const auto status = fn::read_power_status(windows);
    const auto batteries = fn::summarize_batteries(fn::battery_devices(*windows.power));
    m.battery_present = batteries.present && status.battery_present == fn::Reported::yes;
    m.disk_health = std::string(fn::disk_health_verdict(fn::read_disk_health(windows)).status);
    for (const auto& volume : fn::list_volumes(windows)) {
      if (volume.is_system) m.system_volume_free_kib = volume.free_bytes / 1024;
    }
    const auto memory = fn::memory_reading(windows);
    if (memory) m.memory_pressure = std::string(fn::memory_pressure_level(memory));
    m.memory_gb = fn::installed_memory_gb(windows, memory);
    if (auto swap = fn::page_file_in_use(*windows.system_info)) m.swap_used_gib = static_cast<double>(*swap);
    m.link = fn::network_link(windows);
    auto printers = fn::printer_health_items(windows);
    m.printers = std::move(printers.printers);
    m.waiting_jobs = std::move(printers.open_jobs);
    for (const auto& entry : fn::collect_startup_entries(windows)) m.enabled_startup_items += entry.enabled ? 1 : 0;
    auto scan = fn::health_findings(m, "2026-12-17T08:30:00.000Z");
    benchmark::DoNotOptimize(scan);
  }
}
BENCHMARK(BM_HealthReadersInTurn)->Unit(benchmark::kMillisecond);

}  // namespace
