// The runner's share of a built-in tool: dispatch_function_run of system.disk_space on the
// simulated laptop, beside list_fixed_volumes plus writing its JSON once on the same PC in the
// same run (target: at most 1.3 times).
#include <benchmark/benchmark.h>

#include <memory>

#include "mendly/app/core/core.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/app/functions/windows/volumes.h"
#include "mendly/base/json_writer.h"
#include "mendly/platform/sim/sim_pc.h"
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
