// The call gate and the script runner beside their baselines:
// - prepare_call of a typical call with one alias token, beside validating its arguments alone
//   with the compiled schema (target: at most 1.5 times);
// - run_script of a script that prints {} through the simulated powershell.exe, beside starting
//   /bin/true the same way through the same process port (target: at most 2 times).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "mendly/base/crypto.h"
#include "mendly/common/call_checks.h"
#include "mendly/common/script_runner.h"
#include "mendly/platform/posix_backends.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/testing/temp_folder.h"

namespace {

using namespace mendly;
using namespace std::chrono_literals;

common::CatalogFunction wifi_join() {
  common::CatalogFunction f;
  f.id = "wifi.join";
  f.kind = common::FunctionKind::action;
  f.platforms = {common::Platform::windows};
  f.params = nlohmann::json{{"type", "object"},
                            {"properties",
                             {{"ssid", {{"type", "string"}, {"minLength", 1}}},
                              {"band", {{"enum", {"2.4", "5", "6"}}}},
                              {"remember", {{"type", "boolean"}}},
                              {"timeout_s", {{"type", "integer"}, {"minimum", 1}, {"maximum", 120}}}}},
                            {"required", {"ssid"}},
                            {"additionalProperties", false}};
  f.aliases = {{"ssid", "wifi"}};
  return f;
}

const nlohmann::json kArguments{{"ssid", "WIFI_7"}, {"band", "5"}, {"remember", true}, {"timeout_s", 30}};

void BM_ValidateArgumentsAlone(benchmark::State& state) {
  const auto validator = common::json_schema::Validator::compile(wifi_join().params);
  for (auto _ : state) benchmark::DoNotOptimize(validator->validate(kArguments));
}
BENCHMARK(BM_ValidateArgumentsAlone);

// The same through the schema cache, which also compares the stored schema with the catalog's.
void BM_ValidateArgumentsThroughCache(benchmark::State& state) {
  const auto schema = wifi_join().params;
  common::SchemaCache cache;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        common::validate_params(cache, "1.0.0", "wifi.join", common::SchemaSlot::params, schema, kArguments));
  }
}
BENCHMARK(BM_ValidateArgumentsThroughCache);

void BM_PrepareCall(benchmark::State& state) {
  // As the loader gives it: the cache knows a loaded catalog's schema again by its identity.
  const common::Catalog catalog{.format = 1, .version = "1.0.0", .functions = {wifi_join()}, .identity = 1};
  common::SchemaCache cache;
  const common::AliasResolver resolver = [](common::PrivateParamKind,
                                            std::string_view) -> common::AliasAnswer {
    return std::optional<std::string>("Home Net");
  };
  const common::CallRequest call{
      .call_id = "c1", .function = "wifi.join", .problem_id = "p1", .params = kArguments};
  for (auto _ : state) {
    auto prepared = common::prepare_call(catalog, common::Platform::windows, cache, call, resolver);
    if (!prepared) state.SkipWithError("the call was refused");
    benchmark::DoNotOptimize(prepared);
  }
}
BENCHMARK(BM_PrepareCall);

// A simulated PC with one script; its processes port starts programs by their Windows paths.
struct SimScripts {
  SimScripts() {
    pc = *platform::sim::SimPcBuilder().user("ana").open(folder.path() / "pc");
    processes = platform::sim::make_sim_platform(*pc).processes;
    real_processes = platform::make_posix_processes();
    const auto path = folder.path() / "print.ps1";
    const std::string text = "echo '{}'\n";
    std::ofstream(path, std::ios::binary) << text;
    script = common::ScriptRef{path, base::crypto::sha256_hex(text)};
  }
  mendly::test_support::TempFolder folder;
  std::shared_ptr<platform::sim::SimPc> pc;
  std::shared_ptr<platform::Processes> processes;       // Windows paths of the simulated PC
  std::shared_ptr<platform::Processes> real_processes;  // the same backend on real paths
  common::ScriptRef script;
};

void drain(platform::PipeEnd& pipe) {
  std::byte buffer[4096];
  for (;;) {
    auto got = pipe.read(buffer);
    if (!got || *got == 0) return;
  }
}

void BM_SpawnTrue(benchmark::State& state) {
  SimScripts sim;
  for (auto _ : state) {
    auto job = sim.real_processes->create_job();
    auto spawned = (*job)->spawn(platform::ProcessStart{"/bin/true", {}, {{"PATH", "/bin"}}, "/"});
    if (!spawned) {
      state.SkipWithError("could not start /bin/true");
      break;
    }
    spawned->input->close();
    drain(*spawned->output);
    drain(*spawned->error);
    benchmark::DoNotOptimize(spawned->process->wait());
  }
}
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMillisecond);

void BM_RunScript(benchmark::State& state) {
  SimScripts sim;
  const common::ScriptHost host{sim.processes, sim.pc->known_folders(), sim.pc->environment()};
  for (auto _ : state) {
    auto outcome = common::run_script(host, sim.script, nlohmann::json::object(), std::nullopt, 30s,
                                      std::chrono::steady_clock::now());
    if (!outcome.is_ok()) state.SkipWithError("the script did not give {}");
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_RunScript)->Unit(benchmark::kMillisecond);

}  // namespace
