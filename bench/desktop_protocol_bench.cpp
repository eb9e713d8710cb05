// The wire protocol and the conversation records beside baselines measured in the same run:
// - parse_server_message of a 2 KiB function_call frame, beside nlohmann::json::parse of the
//   same bytes (target: at most 1.5 times);
// - write_client_message of a start_problem with four 2,000,000-character screenshots, beside one
//   pass over the same bytes looking for characters that need escaping (at most 1.5 times);
// - writing and reading a stored conversation of 500 call entries with 8 KiB results
//   (write_entries, parse_entries), beside nlohmann's dump and parse of the same text (at most
//   2 times).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/app/core/protocol/client_message.h"
#include "mendly/app/core/protocol/server_message.h"
#include "mendly/app/core/session/entry.h"
#include "mendly/base/json_writer.h"

namespace {

using namespace mendly::app::core;
using json = nlohmann::json;

// ---- a 2 KiB function_call ----

std::string function_call_frame() {
  json files = json::array();
  for (int i = 0; files.dump().size() < 1'700; ++i) {
    files.push_back(fmt::format("C:\\Users\\ana\\AppData\\Local\\Temp\\report-{:03}.log", i));
  }
  const json message = {{"type", "function_call"},
                        {"problem_id", "2f7c1a9e-6d3b-4c1e-9a55-0c1d2e3f4a5b"},
                        {"seq", 12},
                        {"call_id", "call_7"},
                        {"function", "cleanup.clean"},
                        {"params", {{"categories", {"caches", "logs"}}, {"files", files}, {"keep_days", 7}}},
                        {"why", "The caches hold almost 3 GB that apps make again as needed."},
                        {"approval", {{"required", true}}}};
  return mendly::base::json::write_compact(message);
}

void BM_ParseFunctionCallFrame(benchmark::State& state) {
  const std::string frame = function_call_frame();
  for (auto _ : state) {
    auto message = parse_server_message(frame);
    if (!message) state.SkipWithError("the frame did not read");
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_ParseFunctionCallFrame);

void BM_NlohmannParseOfTheSameFrame(benchmark::State& state) {
  const std::string frame = function_call_frame();
  for (auto _ : state) {
    auto value = json::parse(frame, nullptr, /*allow_exceptions=*/false);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_NlohmannParseOfTheSameFrame);

// ---- a start_problem with four screenshots ----

constexpr std::size_t kScreenshotChars = 2'000'000;

// Base64 text as a PNG's would look: the whole alphabet, padded at the end.
std::string screenshot(char seed) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text(kScreenshotChars, 'A');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = kAlphabet[(i * 7 + static_cast<std::size_t>(seed)) % 64];
  text[text.size() - 1] = '=';
  return text;
}

ClientMessage start_problem() {
  std::vector<Attachment> attachments;
  for (char seed = 0; seed < 4; ++seed) {
    attachments.push_back(Attachment{.kind = AttachmentKind::screenshot,
                                     .mime = AttachmentMime::image_png,
                                     .data_base64 = screenshot(seed),
                                     .text = std::nullopt});
  }
  return ClientMessage{
      ClientMessage::StartProblem{.problem_id = "2f7c1a9e-6d3b-4c1e-9a55-0c1d2e3f4a5b",
                                  .text = "The printer says \"offline\" although it is on.",
                                  .source = ProblemSource::bar,
                                  .attachments = std::move(attachments),
                                  .device = DeviceInfo{.platform = mendly::common::Platform::windows,
                                                       .os_version = "Windows 11 Home 23H2",
                                                       .model = "LENOVO IdeaPad 5 14ALC05",
                                                       .chip = std::string{"AMD Ryzen 5 5500U"},
                                                       .memory_gb = 16,
                                                       .app_version = "0.4.4",
                                                       .catalog_version = "1.0.0",
                                                       .last_scan = std::nullopt},
                                  .earlier = std::nullopt}};
}

void BM_WriteStartProblemWithScreenshots(benchmark::State& state) {
  const ClientMessage message = start_problem();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = write_client_message(message);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteStartProblemWithScreenshots)->Unit(benchmark::kMillisecond);

// The baseline: every byte of the texts the message carries looked at once, as an escaper must.
void BM_ScanTheSameBytesForEscapes(benchmark::State& state) {
  const ClientMessage message = start_problem();
  const auto& start = std::get<ClientMessage::StartProblem>(message.value);
  std::vector<const std::string*> texts = {&start.text};
  for (const auto& attachment : *start.attachments) texts.push_back(&*attachment.data_base64);
  std::size_t bytes = 0;
  for (const auto* text : texts) bytes += text->size();
  for (auto _ : state) {
    std::size_t needing = 0;
    for (const auto* text : texts) {
      for (const char c : *text) {
        const auto b = static_cast<unsigned char>(c);
        needing += static_cast<std::size_t>(b < 0x20 || b >= 0x80 || b == '"' || b == '\\');
      }
    }
    benchmark::DoNotOptimize(needing);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ScanTheSameBytesForEscapes)->Unit(benchmark::kMillisecond);

// ---- a stored conversation of 500 call entries ----

constexpr int kEntries = 500;
constexpr std::size_t kResultBytes = 8 * 1024;

// A call entry whose result lists files as the disk tools do: many small members rather than one
// long text, so both sides walk a real tree.
Entry call_entry(int index) {
  json items = json::array();
  std::size_t bytes = 0;
  for (int i = 0; bytes < kResultBytes; ++i) {
    json item = {{"name", fmt::format("report-{:04}-{:03}.log", index, i)},
                 {"path", fmt::format("C:\\Users\\ana\\AppData\\Local\\Temp\\cache\\{:03}", i)},
                 {"size", 1'048'576 + i * 4096},
                 {"kept", i % 3 == 0}};
    bytes += item.dump().size() + 1;
    items.push_back(std::move(item));
  }
  return Entry{CallEntry{.id = fmt::format("1/call_{}", index),
                         .function = "cleanup.scan",
                         .title = "Junk scan",
                         .summary = "Measures the files that can be cleaned up safely.",
                         .params = json::object(),
                         .phase = CallPhase::ok,
                         .result = json{{"items", std::move(items)}, {"total", 123'456'789}},
                         .duration_ms = 42}};
}

std::vector<Entry> conversation() {
  std::vector<Entry> entries;
  for (int i = 0; i < kEntries; ++i) entries.push_back(call_entry(i));
  return entries;
}

void BM_WriteAndReadStoredEntries(benchmark::State& state) {
  const std::vector<Entry> entries = conversation();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    write_entries(text, entries);
    auto read = parse_entries(text);
    if (!read || read->size() != entries.size()) state.SkipWithError("the entries did not read back");
    bytes = text.size();
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteAndReadStoredEntries)->Unit(benchmark::kMillisecond);

// The baseline: the same text as a plain nlohmann value, dumped and parsed again.
void BM_NlohmannDumpAndParseOfTheSameText(benchmark::State& state) {
  std::string stored;
  write_entries(stored, conversation());
  const json value = json::parse(stored);
  for (auto _ : state) {
    const std::string text = value.dump();
    auto read = json::parse(text, nullptr, /*allow_exceptions=*/false);
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(stored.size()));
}
BENCHMARK(BM_NlohmannDumpAndParseOfTheSameText)->Unit(benchmark::kMillisecond);

}  // namespace
