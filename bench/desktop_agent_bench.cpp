// The connection side's hot paths beside plain work of the same kind, measured in the same run:
// - apply_effects of an assistant-delta batch (one Emit of a 4 KiB entry holding 10 alias
//   tokens, 50 aliases in the store), beside writing the same event text and running ten plain
//   sqlite3 look-ups of those tokens on the same table (target: at most 1.5 times).
// - A RunCall of a check that answers at once, through the task, the blocking pool, finish_call
//   and apply_effects, beside calling run_function_call for it directly on one thread (target:
//   at most 2 times).
// - A control job through send_to_control_worker to its callback, with an action that returns at
//   once, beside a bare condition-variable hand-off between two threads (target: at most 3
//   times).
#include <sqlite3.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "mendly/app/core/connection/agent_client.h"
#include "mendly/app/core/connection/control_worker.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/function_run.h"
#include "mendly/app/core/redact/alias_table.h"
#include "mendly/app/core/runtime.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/common/catalog.h"
#include "mendly/testing/temp_folder.h"

namespace {

using namespace mendly::app::core;
namespace common = mendly::common;
namespace functions = mendly::app::functions;

// A check that answers at once.
class FreeSpaceCheck final : public functions::BuiltinFunction {
 public:
  functions::ToolResult run(const mendly::platform::Platform&, const nlohmann::json&) const override {
    return nlohmann::json{{"free_gb", 12}};
  }
};

constexpr int kAliases = 50;
constexpr int kTokens = 10;
constexpr std::size_t kEntryBytes = 4 * 1024;
constexpr std::string_view kProblem = "00000000-0000-4000-8000-000000000001";

// A core on an empty platform, with one check whose built-in tool answers at once.
struct BenchCore {
  mendly::test_support::TempFolder folder;
  std::shared_ptr<Core> core;

  BenchCore() {
    auto opened = open_core(db_path(), mendly::platform::Platform{});
    if (!opened) return;
    core = std::make_shared<Core>(std::move(*opened));
    auto parsed = common::parse_catalog(
        R"({"format":1,"version":"7","functions":[{"id":"disk.check","kind":"check","title":"Disk","summary":"S",)"
        R"("platforms":["windows"],"risk":"none","params":{},"returns":{},"timeout_sec":5,)"
        R"("impl":{"windows":{"type":"builtin"}}}]})");
    if (!parsed) return;
    core->catalog = common::LoadedCatalog{.catalog = std::move(*parsed), .signed_by = "bench"};
    functions::register_builtin(core->runner.builtins, "disk.check", std::make_unique<FreeSpaceCheck>());
  }
  [[nodiscard]] std::string db_path() const { return (folder.path() / "mendly.sqlite").string(); }
};

EventSink writing_sink() {
  return std::make_shared<const std::function<void(const CoreEvent&)>>(
      [](const CoreEvent& event) { benchmark::DoNotOptimize(write_core_event(event)); });
}

// 4 KiB of streamed text with ten of the aliases spread through it.
CoreEvent delta_event() {
  std::string text;
  for (int i = 0; text.size() < kEntryBytes; ++i) {
    text +=
        i % 8 == 0 && i / 8 < kTokens ? fmt::format("WIFI_{} ", i / 8 + 1) : "the network answers slowly ";
  }
  return CoreEvent{
      CoreEvent::EntryChanged{.problem_id = std::string(kProblem),
                              .entry = Entry{Entry::Assistant{.id = "m1", .text = text, .done = false}}}};
}

void BM_ApplyAssistantDelta(benchmark::State& state) {
  BenchCore bench;
  if (!bench.core) return state.SkipWithError("the core did not open");
  for (int i = 1; i <= kAliases; ++i) {
    if (!redact::alias_for(bench.core->store, redact::AliasKind::wifi, fmt::format("Home network {}", i))) {
      return state.SkipWithError("an alias could not be made");
    }
  }
  const auto client =
      new_agent_client(bench.core, writing_sink(), ConnectionConfig{}, RuntimeHandle{}, nullptr);
  const CoreEvent event = delta_event();
  for (auto _ : state) {
    SessionEffects batch;
    batch.push_back(SessionEffect{SessionEffect::Emit{event}});
    benchmark::DoNotOptimize(apply_effects(*client, std::move(batch)));
  }
}
BENCHMARK(BM_ApplyAssistantDelta)->Unit(benchmark::kMicrosecond);

// The baseline: the event text written and the ten tokens looked up with plain statements on
// the same table.
void BM_WriteEventAndTenLookUps(benchmark::State& state) {
  BenchCore bench;
  if (!bench.core) return state.SkipWithError("the core did not open");
  for (int i = 1; i <= kAliases; ++i) {
    (void)redact::alias_for(bench.core->store, redact::AliasKind::wifi, fmt::format("Home network {}", i));
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(bench.db_path().c_str(), &db) != SQLITE_OK)
    return state.SkipWithError("sqlite3_open failed");
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT value FROM aliases WHERE alias = ?1", -1, &statement, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return state.SkipWithError("the look-up did not prepare");
  }
  std::vector<std::string> tokens;
  for (int i = 1; i <= kTokens; ++i) tokens.push_back(fmt::format("WIFI_{}", i));
  const CoreEvent event = delta_event();
  for (auto _ : state) {
    benchmark::DoNotOptimize(write_core_event(event));
    for (const auto& token : tokens) {
      sqlite3_bind_text(statement, 1, token.data(), static_cast<int>(token.size()), SQLITE_STATIC);
      if (sqlite3_step(statement) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(statement, 0));
      sqlite3_reset(statement);
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
}
BENCHMARK(BM_WriteEventAndTenLookUps)->Unit(benchmark::kMicrosecond);

void BM_RunCallThroughTheTask(benchmark::State& state) {
  BenchCore bench;
  if (!bench.core) return state.SkipWithError("the core did not open");
  Runtime runtime(RuntimeOptions{.blocking_threads = 2});
  const auto client =
      new_agent_client(bench.core, writing_sink(), ConnectionConfig{}, runtime.handle(), nullptr);
  // An acknowledged problem outside any conversation, so that no record is written per call.
  client->with_session([](SessionState& s) {
    s.connection = ConnectionState{ConnectionState::Online{}};
    s.problem = ProblemState{.problem_id = std::string(kProblem), .last_seq = 1};
  });
  auto receiver = client->outbox().try_take_receiver();
  std::mutex mutex;
  std::condition_variable sent;
  bool arrived = false;
  std::int64_t seq = 1;
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      arrived = false;
    }
    receiver->on_ready([&] {
      {
        std::lock_guard lock(mutex);
        arrived = true;
      }
      sent.notify_one();
    });
    client->with_session([](SessionState& s) { s.problem->entries.clear(); });
    (void)client->dispatch_server_message(ServerMessage{ServerMessage::FunctionCall{
        .problem_id = std::string(kProblem), .seq = ++seq, .call_id = "c1", .function = "disk.check"}});
    std::unique_lock lock(mutex);
    sent.wait(lock, [&] { return arrived; });
    lock.unlock();
    while (auto message = receiver->try_receive()) benchmark::DoNotOptimize(message);
  }
  receiver.reset();
  runtime.stop();
}
BENCHMARK(BM_RunCallThroughTheTask)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The baseline: the same run, recorded the same way, on this thread.
void BM_RunFunctionCallDirectly(benchmark::State& state) {
  BenchCore bench;
  if (!bench.core) return state.SkipWithError("the core did not open");
  const common::CallRequest call{
      .call_id = "c1", .function = "disk.check", .problem_id = std::string(kProblem)};
  for (auto _ : state) benchmark::DoNotOptimize(run_function_call(*bench.core, call, Record::yes));
}
BENCHMARK(BM_RunFunctionCallDirectly)->Unit(benchmark::kMicrosecond)->UseRealTime();

class AtOnce final : public ControlActions {
 public:
  ControlResult run_control_action(ControlWorkerState&, const ControlWork& job) override {
    return ControlResult{.outcome = ControlOutcomeValue{ControlOutcomeValue::Text{"OK"}},
                         .problem_id = job.problem_id,
                         .request_id = job.request_id,
                         .counter = job.counter};
  }
};

void BM_ControlJobToItsCallback(benchmark::State& state) {
  Runtime runtime(RuntimeOptions{.blocking_threads = 1});
  ControlHandle handle(runtime.handle(), std::make_shared<AtOnce>());
  std::mutex mutex;
  std::condition_variable answered;
  std::uint64_t results = 0;
  handle.callback = std::make_shared<const ControlResultCallback>([&](ControlResult) {
    {
      std::lock_guard lock(mutex);
      ++results;
    }
    answered.notify_one();
  });
  std::uint64_t sent = 0;
  for (auto _ : state) {
    send_to_control_worker(
        handle,
        ControlWork{
            .problem_id = "p", .request_id = "r", .job = ControlJob{ControlJob::Screenshot{}}, .counter = 1});
    ++sent;
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return results == sent; });
  }
  close_control_worker(handle);
  runtime.stop();
}
BENCHMARK(BM_ControlJobToItsCallback)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The baseline: a job handed to a waiting thread and its answer handed back, with nothing else.
void BM_BareHandOff(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<int> jobs;
  std::uint64_t results = 0;
  bool done = false;
  std::thread worker([&] {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return done || !jobs.empty(); });
      if (done) return;
      jobs.pop_front();
      ++results;
      changed.notify_all();
    }
  });
  std::uint64_t sent = 0;
  for (auto _ : state) {
    std::unique_lock lock(mutex);
    jobs.push_back(1);
    ++sent;
    changed.notify_all();
    changed.wait(lock, [&] { return results == sent; });
  }
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  changed.notify_all();
  worker.join();
}
BENCHMARK(BM_BareHandOff)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
