// The two reading browser tools on the largest settings file their reader takes (64 MiB): a
// Preferences whose notification exceptions fill it (about 700,000 sites, a quarter of them
// scam-looking) through notification_sites_result, and one whose extension settings fill it
// (about 300,000 add-ons with their manifests inline) through list_browser_addons, each on a
// simulated PC, beside one strict parse of the same text. The tools read the file, parse it once
// more (the notification reader also scans it for byte places and reads the start-up setting
// from it) and judge or sort every entry, so a few parses' worth is their floor; time that grows
// with the square of the entries would show as minutes here.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/addons/addons.h"
#include "mendly/app/functions/windows/browser/discovery.h"
#include "mendly/app/functions/windows/browser/notification_sites.h"
#include "mendly/app/functions/windows/apps.h"
#include "mendly/base/json_reader.h"
#include "mendly/platform/sim/sim_pc.h"
#include "mendly/platform/sim/sim_pc_builder.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/testing/temp_folder.h"

namespace {

namespace functions = mendly::app::functions;

constexpr const char* kPreferences = "C:\\Users\\ana\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Preferences";
// Room for the text around the entries, so that the file stays within the reader's limit.
constexpr std::size_t kEntriesBytes = functions::kBrowserFileLimit - 4'096;

std::string sites_preferences() {
  std::string sites;
  for (std::size_t i = 0; sites.size() < kEntriesBytes - 200; ++i) {
    if (i > 0) sites += ',';
    const std::string host = i % 4 == 0 ? fmt::format("virus-alert{}.top", i) : fmt::format("site{}.example.com", i);
    sites += fmt::format(R"("https://{}:443,*":{{"last_modified":"133800000{:08}","setting":1}})", host, i % 100'000'000);
  }
  return R"({"profile":{"content_settings":{"exceptions":{"notifications":{)" + sites +
         R"(}}},"default_content_setting_values":{"notifications":3}}})";
}

std::string addons_preferences() {
  std::string settings;
  for (std::size_t i = 0; settings.size() < kEntriesBytes - 300; ++i) {
    if (i > 0) settings += ',';
    // Ids are lower-case letters only; every tenth add-on takes over the new tab page.
    std::string id(32, 'a');
    for (std::size_t n = i, at = 31; n > 0; n /= 26, --at) id[at] = static_cast<char>('a' + n % 26);
    settings += fmt::format(
        R"("{}":{{"location":{},"state":1,"manifest":{{"name":"Add-on {}","version":"1.0"{}}}}})", id,
        i % 7 == 0 ? 4 : 1, i, i % 10 == 0 ? R"(,"chrome_url_overrides":{"newtab":"n.html"})" : "");
  }
  return R"({"extensions":{"settings":{)" + settings + "}}}";
}

struct ScalePc {
  mendly::test_support::TempFolder folder;
  std::shared_ptr<mendly::platform::sim::SimPc> pc;
  mendly::platform::Platform windows;
  std::uint64_t bytes = 0;
};

std::unique_ptr<ScalePc> scale_pc(const std::string& preferences) {
  auto out = std::make_unique<ScalePc>();
  auto pc = mendly::platform::sim::SimPcBuilder()
                .user("ana")
                .file({.path = kPreferences, .text = preferences})
                .open(out->folder.path());
  if (!pc) return nullptr;
  out->pc = *pc;
  out->windows = mendly::platform::sim::make_sim_platform(*out->pc);
  out->bytes = preferences.size();
  return out;
}

void BM_NotificationSitesOf64MiB(benchmark::State& state) {
  const auto bench = scale_pc(sites_preferences());
  if (!bench || bench->bytes > functions::kBrowserFileLimit) {
    state.SkipWithError("no simulated PC with a Preferences file the reader takes");
    return;
  }
  for (auto _ : state) {
    auto result = functions::notification_sites_result(bench->windows);
    if (!result || result->at("browsers").size() != 1 || result->at("browsers")[0].at("settings") != "read" ||
        result->at("browsers")[0].at("allowed").get<std::uint64_t>() < 500'000) {
      state.SkipWithError("the sites were not all read");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench->bytes));
}

void BM_AddonsOf64MiB(benchmark::State& state) {
  const auto bench = scale_pc(addons_preferences());
  if (!bench || bench->bytes > functions::kBrowserFileLimit) {
    state.SkipWithError("no simulated PC with a Preferences file the reader takes");
    return;
  }
  const functions::StandardSystemView view(bench->windows);
  for (auto _ : state) {
    auto result = functions::list_browser_addons({view, *bench->windows.file_system}, false);
    if (!result || result->at("more_addons").get<std::uint64_t>() < 200'000) {
      state.SkipWithError("the add-ons were not all read");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench->bytes));
}

void strict_parse_baseline(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto parsed = mendly::base::json::parse_strict(text);
    if (!parsed) state.SkipWithError("the baseline did not parse");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_StrictParseOfTheSitesBaseline(benchmark::State& state) {
  strict_parse_baseline(state, sites_preferences());
}

void BM_StrictParseOfTheAddonsBaseline(benchmark::State& state) {
  strict_parse_baseline(state, addons_preferences());
}

BENCHMARK(BM_NotificationSitesOf64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictParseOfTheSitesBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddonsOf64MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictParseOfTheAddonsBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
