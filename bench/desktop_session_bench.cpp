// The problem session's hot paths beside plain work on the same data:
// - 2,000 assistant_text deltas of 40 characters into one line through handle_server_message,
//   beside appending the same deltas to a string and copying the whole text once per delta (the
//   copy each entry event carries) (target: at most 2 times).
// - A problem of 50 checks (function_call, then finish_call) on a catalog of 200 functions,
//   beside building the same 50 lines and 50 function_result messages directly (target: at most
//   3 times).
// - conversation_record of a conversation of 500 lines with 8 KiB results, beside copying the same
//   lines (target: at most 1.5 times). It runs under the session lock, so its time per record is
//   how long the lock is held after a changing batch.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/core/core.h"
#include "mendly/app/core/session/function_calls.h"
#include "mendly/app/core/session/problem_lifecycle.h"
#include "mendly/app/core/session/server_messages.h"
#include "mendly/app/core/session/session_state.h"
#include "mendly/common/catalog.h"
#include "mendly/testing/temp_folder.h"

namespace {

using namespace mendly::app::core;
namespace common = mendly::common;

constexpr int kDeltas = 2000;
constexpr std::size_t kDeltaChars = 40;
constexpr int kChecks = 50;
constexpr int kFunctions = 200;
constexpr int kRecordEntries = 500;
constexpr std::size_t kResultBytes = 8 * 1024;
constexpr std::string_view kProblem = "00000000-0000-4000-8000-000000000001";

// A core on an empty platform with the catalog given; only its store and catalog are used.
struct BenchCore {
  mendly::test_support::TempFolder folder;
  std::optional<Core> core;

  explicit BenchCore(int functions) {
    auto opened = open_core((folder.path() / "mendly.sqlite").string(), mendly::platform::Platform{});
    if (!opened) return;
    core.emplace(std::move(*opened));
    std::string document = R"({"format":1,"version":"7","functions":[)";
    for (int i = 0; i < functions; ++i) {
      document += fmt::format(
          R"({}{{"id":"check.{:03}","kind":"check","title":"Check {}","summary":"Looks at part {}.","platforms":["windows"],)"
          R"("risk":"none","params":{{}},"returns":{{}},"timeout_sec":5,"impl":{{"windows":{{"type":"builtin"}}}}}})",
          i ? "," : "", i, i, i);
    }
    document += "]}";
    if (auto parsed = common::parse_catalog(document)) {
      core->catalog = common::LoadedCatalog{.catalog = std::move(*parsed), .signed_by = "bench"};
    }
  }
};

// An open problem the service has acknowledged.
SessionState open_state() {
  SessionState state;
  state.connection = ConnectionState{ConnectionState::Online{}};
  state.problem = ProblemState{.problem_id = std::string(kProblem), .entries = {}, .last_seq = 1};
  return state;
}

std::vector<ServerMessage> deltas() {
  std::vector<ServerMessage> messages;
  for (int i = 0; i < kDeltas; ++i) {
    messages.push_back(
        ServerMessage{ServerMessage::AssistantText{.problem_id = std::string(kProblem),
                                                   .seq = i + 2,
                                                   .message_id = "m1",
                                                   .delta = std::string(kDeltaChars, 'a' + i % 26),
                                                   .done = i + 1 == kDeltas}});
  }
  return messages;
}

void BM_AssistantTextDeltas(benchmark::State& state) {
  BenchCore bench(0);
  if (!bench.core) {
    state.SkipWithError("the core did not open");
    return;
  }
  const std::vector<ServerMessage> messages = deltas();
  for (auto _ : state) {
    SessionState session = open_state();
    for (const auto& message : messages) {
      SessionEffects effects = handle_server_message(session, message, *bench.core);
      benchmark::DoNotOptimize(effects);
    }
  }
}
BENCHMARK(BM_AssistantTextDeltas)->Unit(benchmark::kMillisecond);

void BM_AppendAndCopyTheSameDeltas(benchmark::State& state) {
  const std::vector<ServerMessage> messages = deltas();
  for (auto _ : state) {
    std::string text;
    for (const auto& message : messages) {
      text += std::get<ServerMessage::AssistantText>(message.value).delta;
      std::string copy = text;
      benchmark::DoNotOptimize(copy);
    }
  }
}
BENCHMARK(BM_AppendAndCopyTheSameDeltas)->Unit(benchmark::kMillisecond);

void BM_FiftyChecks(benchmark::State& state) {
  BenchCore bench(kFunctions);
  if (!bench.core || !bench.core->catalog) {
    state.SkipWithError("the core did not open");
    return;
  }
  const nlohmann::json params = {{"disk", 0}, {"detail", "full"}};
  const common::FunctionOutcome outcome = common::ok_outcome({{"healthy", true}, {"free_gb", 41}}, 120);
  // The service's messages, as the connection loop hands them over.
  std::vector<ServerMessage> calls;
  for (int i = 0; i < kChecks; ++i) {
    calls.push_back(ServerMessage{
        ServerMessage::FunctionCall{.problem_id = std::string(kProblem),
                                    .seq = i + 2,
                                    .call_id = fmt::format("c{}", i),
                                    .function = fmt::format("check.{:03}", (i * 7) % kFunctions),
                                    .params = params}});
  }
  for (auto _ : state) {
    SessionState session = open_state();
    for (const auto& message : calls) {
      SessionEffects asked = handle_server_message(session, message, *bench.core);
      const auto& call_id = std::get<ServerMessage::FunctionCall>(message.value).call_id;
      SessionEffects finished = finish_call(session, kProblem, call_id, outcome, std::nullopt);
      benchmark::DoNotOptimize(asked);
      benchmark::DoNotOptimize(finished);
    }
  }
}
BENCHMARK(BM_FiftyChecks)->Unit(benchmark::kMicrosecond);

void BM_BuildTheSameLinesAndResults(benchmark::State& state) {
  const nlohmann::json params = {{"disk", 0}, {"detail", "full"}};
  const nlohmann::json result = {{"healthy", true}, {"free_gb", 41}};
  for (auto _ : state) {
    std::vector<Entry> entries;
    std::vector<ClientMessage> sent;
    for (int i = 0; i < kChecks; ++i) {
      const int function = (i * 7) % kFunctions;
      entries.push_back(Entry{CallEntry{.id = fmt::format("c{}", i),
                                        .function = fmt::format("check.{:03}", function),
                                        .title = fmt::format("Check {}", function),
                                        .summary = fmt::format("Looks at part {}.", function),
                                        .params = params,
                                        .phase = CallPhase::ok,
                                        .result = result,
                                        .duration_ms = 120}});
      sent.push_back(ClientMessage{ClientMessage::FunctionResult{.problem_id = std::string(kProblem),
                                                                 .call_id = fmt::format("c{}", i),
                                                                 .status = ResultStatus::ok,
                                                                 .result = result,
                                                                 .duration_ms = 120}});
    }
    benchmark::DoNotOptimize(entries);
    benchmark::DoNotOptimize(sent);
  }
}
BENCHMARK(BM_BuildTheSameLinesAndResults)->Unit(benchmark::kMicrosecond);

// A check line whose result lists files as the disk tools do.
Entry result_line(int index) {
  nlohmann::json items = nlohmann::json::array();
  std::size_t bytes = 0;
  for (int i = 0; bytes < kResultBytes; ++i) {
    nlohmann::json item = {{"name", fmt::format("report-{:04}-{:03}.log", index, i)},
                           {"path", fmt::format("C:\\Users\\USER_1\\AppData\\Local\\Temp\\cache\\{:03}", i)},
                           {"size", 1'048'576 + i * 4096}};
    bytes += item.dump().size() + 1;
    items.push_back(std::move(item));
  }
  return Entry{CallEntry{.id = fmt::format("c{}", index),
                         .function = "cleanup.list_temp",
                         .title = "List temporary files",
                         .phase = CallPhase::ok,
                         .result = nlohmann::json{{"items", std::move(items)}},
                         .duration_ms = 42}};
}

// Half of the lines are earlier lines of the conversation, half the current problem's.
SessionState conversation_state() {
  SessionState session = open_state();
  session.conversation = ConversationView{.id = "conv", .earlier = {}, .problems = 1, .started_at = 1};
  for (int i = 0; i < kRecordEntries / 2; ++i)
    session.conversation->earlier.push_back(archive_entry(result_line(i), 1));
  for (int i = kRecordEntries / 2; i < kRecordEntries; ++i)
    session.problem->entries.push_back(result_line(i));
  return session;
}

void BM_ConversationRecord(benchmark::State& state) {
  const SessionState session = conversation_state();
  for (auto _ : state) {
    auto record = conversation_record(session, 2);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_ConversationRecord)->Unit(benchmark::kMillisecond);

void BM_CopyTheSameLines(benchmark::State& state) {
  const SessionState session = conversation_state();
  for (auto _ : state) {
    std::vector<Entry> copy;
    copy.reserve(kRecordEntries);
    copy.insert(copy.end(), session.conversation->earlier.begin(), session.conversation->earlier.end());
    copy.insert(copy.end(), session.problem->entries.begin(), session.problem->entries.end());
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyTheSameLines)->Unit(benchmark::kMillisecond);

}  // namespace
