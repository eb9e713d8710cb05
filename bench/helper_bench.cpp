// A function call through the privileged helper beside running the same script in this process:
// call_helper to the real mendly-helper serving a console pipe on a tiny simulated PC (the caller
// check, loading and verifying the catalog, the parameter check, the run, the reply) against
// run_script of the script that prints {} (target: at most 1.5 times, on a catalog of 10
// functions). The helper verifies the whole catalog on every request, so the same call is also
// measured on 200 functions with 100 scripts of 20 KB.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <thread>

#include "mendly/app/core/helper/helper_client.h"
#include "mendly/common/catalog_loader.h"
#include "mendly/common/script_runner.h"
#include "mendly/platform/posix_backends.h"
#include "mendly/platform/sim/sim_install.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/testing/signed_catalog.h"
#include "mendly/testing/temp_folder.h"

namespace {

using namespace mendly;
using namespace std::chrono_literals;

constexpr std::string_view kDesktop = "C:\\Program Files\\Mendly\\mendly-desktop.exe";
constexpr std::string_view kHelper = "C:\\Program Files\\Mendly\\mendly-helper.exe";
constexpr std::string_view kCatalog = "C:\\Program Files\\Mendly\\catalog";
constexpr std::string_view kPipe = "\\\\.\\pipe\\mendly-helper-bench";
constexpr std::string_view kEmpty = "printf '{}'";

// This process as the desktop program installed beside the helper.
class DesktopProgram final : public platform::Processes {
 public:
  explicit DesktopProgram(std::shared_ptr<platform::Processes> pc) : pc_(std::move(pc)) {}
  platform::OsResult<std::shared_ptr<platform::Job>> create_job() override { return pc_->create_job(); }
  platform::OsResult<std::string> image_path(std::uint32_t id) override { return pc_->image_path(id); }
  platform::OsResult<std::string> own_image_path() override { return std::string(kDesktop); }
  std::uint32_t own_id() const noexcept override { return pc_->own_id(); }
  platform::OsResult<std::vector<std::uint8_t>> user_sid(std::uint32_t id) override {
    return pc_->user_sid(id);
  }
  platform::OsResult<std::vector<std::uint8_t>> own_user_sid() override { return pc_->own_user_sid(); }

 private:
  std::shared_ptr<platform::Processes> pc_;
};

// The PC, its catalog of `functions` (the first one, bench.empty, prints {}), and the real helper
// serving kPipe by the development policy.
struct HelperOnPc {
  HelperOnPc(std::size_t functions, std::size_t big_scripts) {
    const auto profile = folder.path() / "profile.json";
    test_support::write_file(profile, R"({"format":1,"user":{"name":"bench"},)"
                                      R"("environment":{"MENDLY_HELPER_PEER_POLICY":"dev"}})");
    pc = *platform::sim::SimPc::open_file(profile, folder.path() / "pc");
    windows = platform::sim::make_sim_platform(*pc);
    windows.processes = std::make_shared<DesktopProgram>(windows.processes);
    if (!platform::sim::install_into_pc(pc->paths(), MENDLY_HELPER_PROGRAM, kHelper)) return;

    std::vector<test_support::TestFunction> list{{.id = "bench.empty", .script = std::string(kEmpty)}};
    const std::string big = "# " + std::string(20 * 1024, 'x') + "\nprintf '{}'";
    for (std::size_t i = 1; i < functions; ++i) {
      list.push_back(
          {.id = "bench.f" + std::to_string(i), .script = i <= big_scripts ? big : std::string(kEmpty)});
    }
    const auto key = test_support::dev_key(MENDLY_DEV_KEYS_DIR);
    if (!key) return;
    const auto dir = pc->paths().to_real(kCatalog).value();
    test_support::write_catalog(dir, list, *key);
    auto loaded = common::load_catalog_dir(
        common::catalog_location_same(dir), common::Platform::windows,
        test_support::read_file(std::filesystem::path(MENDLY_DEV_KEYS_DIR) / "trusted_keys.json"));
    if (!loaded) return;
    catalog = std::move(*loaded);

    job = platform::make_posix_processes()->create_job().value();
    auto started =
        job->spawn({pc->paths().to_real(kHelper)->string(),
                    {"--pipe", std::string(kPipe)},
                    {{"MENDLY_SIM_ROOT", pc->root().string()}, {"MENDLY_SIM_PROFILE", profile.string()}},
                    "/"});
    if (!started) return;
    client = app::core::new_helper_client(windows);
    client.pipe_name = std::string(kPipe);
    for (int i = 0; i < 500 && !app::core::helper_pipe_present(*windows.named_pipes, kPipe); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ready = true;
  }
  ~HelperOnPc() {
    if (job) static_cast<void>(job->end(9));
  }

  test_support::TempFolder folder{"hbench"};
  std::shared_ptr<platform::sim::SimPc> pc;
  platform::Platform windows;
  common::LoadedCatalog catalog;
  std::shared_ptr<platform::Job> job;
  app::core::HelperClient client;
  bool ready = false;
};

void BM_RunScriptInProcess(benchmark::State& state) {
  HelperOnPc pc(10, 0);
  if (!pc.ready) return state.SkipWithError("the simulated PC could not be set up");
  const auto script =
      common::resolve_function_impl(pc.catalog, "bench.empty", common::Platform::windows).value();
  const common::ScriptHost host = common::script_host(pc.windows);
  for (auto _ : state) {
    auto outcome = common::run_script(host, script, nlohmann::json::object(), std::nullopt, 20s,
                                      std::chrono::steady_clock::now());
    if (!outcome.is_ok()) state.SkipWithError("the script failed");
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_RunScriptInProcess)->Unit(benchmark::kMillisecond);

void BM_CallHelper(benchmark::State& state) {
  HelperOnPc pc(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  if (!pc.ready) return state.SkipWithError("the simulated PC or the helper could not be set up");
  for (auto _ : state) {
    auto outcome =
        app::core::call_helper(pc.client, pc.catalog, "bench.empty", nlohmann::json::object(), std::nullopt);
    if (!outcome.is_ok()) state.SkipWithError(common::outcome_debug_text(outcome).c_str());
    benchmark::DoNotOptimize(outcome);
  }
}
// {functions, scripts of 20 KB among them}
BENCHMARK(BM_CallHelper)->Args({10, 0})->Args({200, 100})->Unit(benchmark::kMillisecond);

}  // namespace
