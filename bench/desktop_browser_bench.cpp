// read_chromium_notifications of a 10 MB Preferences with 5,000 notification exceptions, beside
// one parse of the same text with the strict reader (target: at most 2.5 times). The reader
// parses once for the values and scans once for the byte places, so twice the parse is its floor.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/browser/notifications.h"
#include "mendly/base/json_reader.h"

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

BENCHMARK(BM_ReadChromiumNotifications)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrictParseBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
