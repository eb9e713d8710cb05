// cleanup.scan over 20,000 files in the simulated PC's cleanup places, beside a plain recursive
// listing with attributes of the same tree through the same port in the same run (target: at
// most 1.5 times: the scan reads each folder once per measure and opens no file).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "mendly/app/functions/cleanup/cleanup.h"
#include "mendly/platform/file_system.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/testing/temp_folder.h"

namespace {

using namespace mendly;
namespace fs = std::filesystem;

constexpr std::string_view kBenchLocal = "C:\\Users\\ana\\AppData\\Local";

// 100 folders of 100 files in Temp, 50 of 100 in Edge's and Chrome's profile caches each.
std::shared_ptr<platform::sim::SimPc> cleanup_tree(const test_support::TempFolder& folder) {
  auto pc = platform::sim::SimPcBuilder().user("ana", "C:\\Users\\ana").open(folder.path());
  if (!pc) return nullptr;
  const fs::path local = (*pc)->root() / "C/Users/ana/AppData/Local";
  const auto fill = [](const fs::path& base, int folders) {
    for (int f = 0; f < folders; ++f) {
      const fs::path dir = base / ("f" + std::to_string(f));
      fs::create_directories(dir);
      for (int i = 0; i < 100; ++i) std::ofstream(dir / ("data_" + std::to_string(i))) << "cache entry";
    }
  };
  fill(local / "Temp", 100);
  fill(local / "Microsoft/Edge/User Data/Default/Cache", 50);
  fill(local / "Google/Chrome/User Data/Default/Cache", 50);
  return *pc;
}

std::uint64_t list_everything(const platform::FileSystem& files, const std::string& folder) {
  std::uint64_t count = 0;
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    auto entries = files.list(current);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      ++count;
      if (entry.facts && entry.facts->is_directory() && !entry.facts->is_reparse_point()) {
        pending.push_back(current + "\\" + entry.name);
      }
    }
  }
  return count;
}

void BM_CleanupScan(benchmark::State& state) {
  const test_support::TempFolder folder;
  const auto pc = cleanup_tree(folder);
  if (!pc) return state.SkipWithError("the simulated PC does not open");
  const platform::Platform windows = pc->ports();
  const auto now = app::functions::file_time_of(std::chrono::system_clock::now());
  for (auto _ : state) {
    auto result = app::functions::scan_cleanup_categories(windows, now);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_CleanupScan)->Unit(benchmark::kMillisecond);

void BM_PlainListingOfTheSameTree(benchmark::State& state) {
  const test_support::TempFolder folder;
  const auto pc = cleanup_tree(folder);
  if (!pc) return state.SkipWithError("the simulated PC does not open");
  const auto files = pc->ports().file_system;
  for (auto _ : state) {
    auto count = list_everything(*files, std::string(kBenchLocal));
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_PlainListingOfTheSameTree)->Unit(benchmark::kMillisecond);

}  // namespace
