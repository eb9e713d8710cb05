// The command surface beside the least work that gives the same answer, measured in the same run:
// - `snapshot` with an open problem of 50 entries through the headless shell (the permission set,
//   the dispatcher, the answer written once), beside calling session_snapshot and writing the
//   Snapshot directly (target: at most 1.2 times);
// - `app_info` through invoke_handler (name match, states, the answer written once), beside
//   building and writing its answer directly (target: at most 1.5 times).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "mendly/app/commands/invoke_handler.h"
#include "mendly/app/config/app_context.h"
#include "mendly/app/config/generated.h"
#include "mendly/app/core/connection/agent_client.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/program_version.h"
#include "mendly/app/core/runtime.h"
#include "mendly/app/shell/headless_shell.h"
#include "mendly/base/log.h"
#include "mendly/common/catalog_choice.h"
#include "mendly/testing/temp_folder.h"

namespace {

namespace app = mendly::app;
namespace core = mendly::app::core;
namespace shell = mendly::app::shell;

constexpr int kEntries = 50;

// The program's shell, a Core on an empty platform and an AgentClient, registered as the program
// registers them; the client's events are dropped.
struct BenchProgram {
  mendly::test_support::TempFolder folder;
  core::Runtime runtime{core::RuntimeOptions{.blocking_threads = 1}};
  std::shared_ptr<core::Core> core;
  std::shared_ptr<core::AgentClient> client;
  std::shared_ptr<shell::HeadlessShell> shell;

  BenchProgram() {
    mendly::base::log::CaptureSink quiet;
    auto opened = core::open_core((folder.path() / "mendly.sqlite").string(), mendly::platform::Platform{});
    if (!opened) return;
    core = std::make_shared<core::Core>(std::move(*opened));
    const auto drop =
        std::make_shared<const std::function<void(const core::CoreEvent&)>>([](const core::CoreEvent&) {});
    client = core::new_agent_client(core, drop, core::ConnectionConfig{.app_version = "0.4.4"},
                                    runtime.handle(), nullptr);
    auto context = app::app_context(app::config::builtin_assets(), nullptr);
    if (!context) return;
    shell = std::make_shared<shell::HeadlessShell>(shell::HeadlessOptions{.config = std::move(*context)});
    if (!shell->start({})) return;
    (void)shell->state().manage(core);
    (void)shell->state().manage(client);
    app::manage_shell_handle(shell);
    shell->set_command_dispatcher(app::invoke_handler);
  }
  ~BenchProgram() {
    if (client) client->shut_down();
    runtime.stop();
  }
  [[nodiscard]] bool ready() const { return shell != nullptr; }

  // One problem of kEntries user lines.
  bool open_problem() {
    if (!client->start_new_problem("The printer is stuck", std::nullopt, {})) return false;
    for (int i = 1; i < kEntries; ++i)
      client->send_user_message("It still does not print anything at all.", {});
    return client->session_snapshot().problem->entries.size() == kEntries;
  }
};

void BM_SnapshotThroughShell(benchmark::State& state) {
  BenchProgram program;
  if (!program.ready() || !program.open_problem()) {
    state.SkipWithError("the program did not start");
    return;
  }
  const nlohmann::json none = nlohmann::json::object();
  for (auto _ : state) {
    auto answer = program.shell->invoke("snapshot", none);
    if (!answer) {
      state.SkipWithError("snapshot failed");
      return;
    }
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_SnapshotThroughShell);

void BM_SnapshotWrittenDirectly(benchmark::State& state) {
  BenchProgram program;
  if (!program.ready() || !program.open_problem()) {
    state.SkipWithError("the program did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(core::write_snapshot(program.client->session_snapshot()));
}
BENCHMARK(BM_SnapshotWrittenDirectly);

void BM_AppInfoThroughDispatcher(benchmark::State& state) {
  BenchProgram program;
  if (!program.ready()) {
    state.SkipWithError("the program did not start");
    return;
  }
  const nlohmann::json none = nlohmann::json::object();
  const shell::CommandCall call{"app_info", none, std::string(shell::kMainWindow)};
  std::optional<shell::CommandAnswer> answer;
  for (auto _ : state) {
    app::invoke_handler(*program.shell, call,
                        [&answer](shell::CommandAnswer given) { answer = std::move(given); });
    if (!answer || !*answer) {
      state.SkipWithError("app_info failed");
      return;
    }
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_AppInfoThroughDispatcher);

void BM_AppInfoWrittenDirectly(benchmark::State& state) {
  BenchProgram program;
  if (!program.ready()) {
    state.SkipWithError("the program did not start");
    return;
  }
  for (auto _ : state) {
    nlohmann::json info = nlohmann::json::object();
    info["name"] = "Mendly";
    info["version"] = core::kProgramVersion;
    info["platform"] = "windows";
    info["catalog"] =
        nlohmann::json::parse(mendly::common::catalog_status_json(program.core->catalog_status));
    info["connection"] = core::connection_state_json(program.client->connection_state());
    benchmark::DoNotOptimize(info.dump());
  }
}
BENCHMARK(BM_AppInfoWrittenDirectly);

}  // namespace
