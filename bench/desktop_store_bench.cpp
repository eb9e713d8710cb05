// Saving a kept conversation beside the database write alone:
// - store_save_conversation of 500 entries whose results hold about 8 KiB each, beside one plain
//   sqlite3 insert of the same entries text into a table of the same shape, on a file opened
//   the same way (target: at most 3 times).
#include <sqlite3.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "mendly/app/core/conversations.h"
#include "mendly/app/core/store.h"
#include "mendly/testing/temp_folder.h"

namespace {

using namespace mendly::app::core;

constexpr int kEntries = 500;
constexpr std::size_t kResultBytes = 8 * 1024;

// A function-call entry whose result lists files as the disk tools do: many small members
// rather than one long string, so the encoding walks a real tree.
Entry entry(int index) {
  nlohmann::json items = nlohmann::json::array();
  std::size_t bytes = 0;
  for (int i = 0; bytes < kResultBytes; ++i) {
    nlohmann::json item = {{"name", fmt::format("report-{:04}-{:03}.log", index, i)},
                           {"path", fmt::format("C:\\Users\\ana\\AppData\\Local\\Temp\\cache\\{:03}", i)},
                           {"size", 1'048'576 + i * 4096},
                           {"kept", i % 3 == 0}};
    bytes += item.dump().size() + 1;
    items.push_back(std::move(item));
  }
  return Entry{CallEntry{.id = fmt::format("call_{}", index),
                         .function = "cleanup.list_temp",
                         .title = "List temporary files",
                         .summary = "Lists what the cleanup would remove.",
                         .phase = CallPhase::ok,
                         .result = nlohmann::json{{"items", std::move(items)}, {"total", 123'456'789}},
                         .duration_ms = 42}};
}

StoredConversation conversation() {
  StoredConversation c{.id = "conv-bench",
                       .title = std::string{"Disk almost full"},
                       .started_at = 1,
                       .updated_at = 2,
                       .status = ProblemStatus::fixed,
                       .problems = 1,
                       .last_problem_id = std::string{"p1"}};
  for (int i = 0; i < kEntries; ++i) c.entries.push_back(entry(i));
  return c;
}

std::string entries_text(const StoredConversation& c) {
  std::string text;
  write_entries(text, c.entries);
  return text;
}

using TempFolder = mendly::test_support::TempFolder;

void BM_SaveConversation(benchmark::State& state) {
  TempFolder folder;
  auto store = open_store((folder.path() / "mendly.sqlite").string());
  if (!store) {
    state.SkipWithError("the store did not open");
    return;
  }
  const StoredConversation saved = conversation();
  for (auto _ : state) {
    if (!store_save_conversation(*store, saved)) state.SkipWithError("the save failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(entries_text(saved).size()));
}
BENCHMARK(BM_SaveConversation)->Unit(benchmark::kMillisecond);

// The baseline: the entries text already made, written with one bound insert.
void BM_PlainInsertOfTheSameBytes(benchmark::State& state) {
  TempFolder folder;
  sqlite3* db = nullptr;
  if (sqlite3_open((folder.path() / "plain.sqlite").string().c_str(), &db) != SQLITE_OK) {
    state.SkipWithError("sqlite3_open failed");
    sqlite3_close(db);
    return;
  }
  sqlite3_exec(db,
               "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;"
               "CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT, started_at INTEGER NOT NULL,"
               " updated_at INTEGER NOT NULL, status TEXT NOT NULL, problems INTEGER NOT NULL,"
               " last_problem_id TEXT, entries TEXT NOT NULL);"
               "CREATE INDEX conversations_updated_idx ON conversations (updated_at DESC);",
               nullptr, nullptr, nullptr);
  const std::string text = entries_text(conversation());
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT OR REPLACE INTO conversations (id, title, started_at, updated_at, status, problems,"
        " last_problem_id, entries) VALUES ('conv-bench', 'Disk almost full', 1, 2, 'fixed', 1,"
        " 'p1', ?1)",
        -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    if (sqlite3_step(statement) != SQLITE_DONE) state.SkipWithError("the insert failed");
    sqlite3_finalize(statement);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
  sqlite3_close(db);
}
BENCHMARK(BM_PlainInsertOfTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
