// read_chromium_notifications of a 10 MB Preferences with 5,000 notification exceptions, beside
// one parse of the same text with the strict reader (target: at most 2.5 times). The reader
// parses once for the values and scans once for the byte places, so twice the parse is its floor.
//
// The block of all sites with stop asking, then its restore, on the same text in a simulated PC,
// beside four read_chromium_notifications of the text and two atomic writes of it through the
// same port (target: at most 2 times). Those are the parses and writes the two passes need: the
// block plans and checks its write, the restore puts back and reads the default it left.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/browser/block.h"
#include "mendly/app/functions/windows/browser/block_edits.h"
#include "mendly/app/functions/windows/browser/notifications.h"
#include "mendly/base/json_reader.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/testing/temp_folder.h"

namespace {

std::string big_preferences() {
  std::string sites;
  for (int i = 0; i < 5'000; ++i) {
    if (i > 0) sites += ',';
    sites += fmt::format(R"("https://site{}.example.com:443,*":{{"last_modified":"133800000{:08}","setting":{}}})", i,
                         i, i % 3 == 0 ? 2 : 1);
  }
  // Chromium keeps much else in the file; the filler stands for it (other settings, history
  // of sessions, extension data), compact as Chromium writes it.
  std::string filler;
  for (int i = 0; filler.size() < 10'000'000 - sites.size() - 200; ++i) {
    if (i > 0) filler += ',';
    filler += fmt::format(R"("k{}":{{"a":[1,2.5,"text {}",true,null],"b":{{"c":"{}"}}}})", i, i, std::string(40, 'x'));
  }
  return R"({"extensions":{"settings":{)" + filler + R"(}},"profile":{"content_settings":{"exceptions":{"notifications":{)" +
         sites + R"(}}},"default_content_setting_values":{"notifications":3}}})";
}

const std::string& preferences_text() {
  static const std::string text = big_preferences();
  return text;
}

void BM_ReadChromiumNotifications(benchmark::State& state) {
  const std::string& text = preferences_text();
  for (auto _ : state) {
    auto read = mendly::app::functions::read_chromium_notifications(text);
    if (!read || read->sites.size() != 5'000) state.SkipWithError("the Preferences text was not read");
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_StrictParseBaseline(benchmark::State& state) {
  const std::string& text = preferences_text();
  for (auto _ : state) {
    auto parsed = mendly::base::json::parse_strict(text);
    if (!parsed) state.SkipWithError("the baseline did not parse");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

constexpr const char* kBenchPreferences =
    "C:\\Users\\ana\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Preferences";
constexpr const char* kBenchUndoFolder = "C:\\Users\\ana\\AppData\\Local\\app.mendly\\browser-undo";

// A PC with the big Preferences as Chrome's one profile.
struct BlockBenchPc {
  mendly::test_support::TempFolder folder;
  std::shared_ptr<mendly::platform::sim::SimPc> pc;
  mendly::platform::Platform windows;
};

std::unique_ptr<BlockBenchPc> block_bench_pc() {
  auto out = std::make_unique<BlockBenchPc>();
  auto pc = mendly::platform::sim::SimPcBuilder()
                .user("ana")
                .file({.path = kBenchPreferences, .text = preferences_text()})
                .open(out->folder.path());
  if (!pc) return nullptr;
  out->pc = *pc;
  out->windows = mendly::platform::sim::make_sim_platform(*out->pc);
  return out;
}

void BM_BlockAllThenRestore(benchmark::State& state) {
  namespace functions = mendly::app::functions;
  const auto bench = block_bench_pc();
  if (!bench) {
    state.SkipWithError("no simulated PC");
    return;
  }
  const mendly::base::RealClock clock;
  const functions::BlockFiles system{*bench->windows.file_system, *bench->windows.file_paths, clock};
  const std::vector<functions::BrowserProfile> profiles{
      {functions::ProfileKind::chromium, kBenchPreferences}};
  const functions::BlockParams params{.mode = functions::BlockMode::all, .stop_asking = true};
  for (auto _ : state) {
    auto blocked =
        functions::apply_notification_block(system, params, profiles, kBenchUndoFolder, 1.7e12, false, false);
    if (!blocked || blocked->blocked == 0 || !blocked->undo_id) {
      state.SkipWithError("the block did not change the profile");
      break;
    }
    auto restored = functions::restore_backup(system, functions::Browser::chrome, *blocked->undo_id, profiles,
                                              kBenchUndoFolder, false, false);
    if (!restored || restored->blocked != blocked->blocked) {
      state.SkipWithError("the restore did not put the sites back");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * preferences_text().size()));
}

void BM_FourReadsTwoWritesBaseline(benchmark::State& state) {
  namespace functions = mendly::app::functions;
  const auto bench = block_bench_pc();
  if (!bench) {
    state.SkipWithError("no simulated PC");
    return;
  }
  const std::string& text = preferences_text();
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) {
      auto read = functions::read_chromium_notifications(text);
      if (!read) state.SkipWithError("the Preferences text was not read");
      benchmark::DoNotOptimize(read);
    }
    for (int i = 0; i < 2; ++i) {
      if (!functions::replace_file_atomically(*bench->windows.file_system, kBenchPreferences, text)) {
        state.SkipWithError("the Preferences file was not written");
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ReadChromiumNotifications)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictParseBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockAllThenRestore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FourReadsTwoWritesBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
