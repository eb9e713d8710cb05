// Loading a signed catalog folder beside its baseline, reading and hashing the same bytes
// (target: at most 1.5 times). The folder is made at start: 200 functions, 100 of them with a
// Windows script of 20 KB, signed with a key from a fixed seed the way mendly-catalog-tool
// signs.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mendly/base/crypto.h"
#include "mendly/base/json_writer.h"
#include "mendly/catalog_tool/document_signature.h"
#include "mendly/catalog_tool/trusted_keys_text.h"
#include "mendly/common/catalog_loader.h"
#include "mendly/testing/temp_folder.h"

namespace {

using namespace mendly;
namespace crypto = base::crypto;

// Builds one signed catalog folder on disk, then times loading it through the catalog loader
// against plain reads and hashes of the same files. The scripts come first because their hashes go
// into the function records; the records form the document, and the signature covers that finished
// text. The trusted-keys text is made from the same key and handed to the loader. Both benchmarks
// share a single BenchCatalog, built before their timed loops start, so neither time includes
// generating or signing.
constexpr int kFunctions = 200;
constexpr int kScripts = 100;
constexpr std::size_t kScriptBytes = 20 * 1024;

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // The first script brings the scripts folder into being here. Binary mode keeps line ends
  // untouched, so the bytes on disk stay equal to the text that was hashed or signed in memory.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// 20 KB of script-like lines, different for each function.
std::string script_text(int index) {
  std::string text;
  text.reserve(kScriptBytes + 80);
  // The loop stops at the first length at or past 20,480, so the last line may overshoot. For
  // index 0 that is 249 lines and 20,557 bytes, of which the resize below cuts 77; the spare room
  // in the reserve covers this without another allocation.
  for (int line = 0; text.size() < kScriptBytes; ++line) {
    text += fmt::format(
        "$step{:04} = Get-ItemProperty -Path 'HKLM:\\SOFTWARE\\Mendly\\Bench{}' -Name 'Value{}'\n", line,
        index, line);
  }
  text.resize(kScriptBytes);
  return text;
}

// A record shaped like the built-in tools': a parameter schema with descriptions, a result
// schema, Windows wording, and for actions an undo note.
nlohmann::json function_record(int index, const std::optional<std::string>& script_sha256) {
  // Parity picks the kind while the caller picks the scripts by index below 100, so the two mix:
  // scripts and built-in tools are each half actions, half checks.
  const bool action = index % 2 == 0;
  // In these brace lists nlohmann makes an object only when each element is a pair that starts
  // with a string, and an array otherwise. So {"windows", "macos"} becomes an array, while
  // {{"name", "path"}} becomes an object with one key. An extra or missing pair of braces changes
  // the JSON without a compile error.
  nlohmann::json params = {
      {"$schema", "https://json-schema.org/draft/2020-12/schema"},
      {"type", "object"},
      {"properties",
       {{"name",
         {{"type", "string"},
          {"minLength", 1},
          {"maxLength", 256},
          {"description", "The item to act on, as the list names it."}}},
        {"limit",
         {{"type", "integer"},
          {"minimum", 1},
          {"maximum", 500},
          {"description", "How many entries to report at most."}}},
        {"include_hidden",
         {{"type", "boolean"}, {"description", "Whether entries hidden from the user are listed too."}}},
        {"mode", {{"enum", {"quick", "full", "repair"}}, {"description", "How thorough the check is."}}}}},
      {"required", {"name"}},
      {"additionalProperties", false}};
  nlohmann::json returns = {
      {"$schema", "https://json-schema.org/draft/2020-12/schema"},
      {"type", "object"},
      {"properties",
       {{"items",
         {{"type", "array"},
          {"items",
           {{"type", "object"},
            {"properties",
             {{"id", {{"type", "string"}}},
              {"state", {{"type", "string"}}},
              {"size", {{"type", "integer"}}}}},
            {"required", {"id", "state"}}}}}},
        {"summary", {{"type", "string"}, {"description", "One sentence for the user."}}}}},
      {"required", {"items"}}};
  nlohmann::json record = {
      {"id", fmt::format("bench.tool_{:03}", index)},
      {"kind", action ? "action" : "check"},
      {"title", fmt::format("Check item {}", index)},
      {"summary", "Looks at the item and reports what it finds, with the details a helper needs to go on."},
      {"title_windows", fmt::format("Check Windows item {}", index)},
      {"summary_windows",
       "Looks at the Windows item and reports what it finds, with the details a helper needs."},
      {"platforms", {"windows", "macos"}},
      {"risk", action ? "low" : "none"},
      {"needs_admin", index % 5 == 0},
      {"params", std::move(params)},
      {"params_windows", {{"name", {{"type", "string"}, {"minLength", 1}, {"maxLength", 260}}}}},
      {"aliases", {{"name", "path"}}},
      {"returns", std::move(returns)},
      {"timeout_sec", 60}};
  if (action) {
    record["undo"] = {{"strategy", "snapshot"},
                      {"note", "Puts the earlier values back."},
                      {"note_windows", "Puts the earlier registry values back."}};
  }
  // The file name must follow the same three-digit pattern that BenchCatalog uses when it writes
  // the script, so index 7 gives scripts/tool_007.ps1 in both places.
  if (script_sha256) {
    record["impl"] = {{"windows",
                       {{"type", "script"},
                        {"file", fmt::format("scripts/tool_{:03}.ps1", index)},
                        {"sha256", *script_sha256}}}};
  } else {
    record["impl"] = {{"windows", {{"type", "builtin"}}}};
  }
  return record;
}

class BenchCatalog {
 public:
  BenchCatalog() {
    nlohmann::json functions = nlohmann::json::array();
    for (int i = 0; i < kFunctions; ++i) {
      std::optional<std::string> sha256;
      if (i < kScripts) {
        const std::string text = script_text(i);
        write_file(folder_.path() / fmt::format("scripts/tool_{:03}.ps1", i), text);
        // The hash is taken from the text in memory, not read back from the file, so it holds only
        // as long as write_file stores the bytes unchanged.
        sha256 = crypto::sha256_hex(text);
      }
      functions.push_back(function_record(i, sha256));
    }
    // This one string is both written and signed. Serializing a second time for the signature
    // would tie its validity to the two outputs being equal byte for byte.
    const std::string document = base::json::write_compact(
        nlohmann::json{{"format", 1}, {"version", "1.0.0"}, {"functions", std::move(functions)}});
    write_file(folder_.path() / "catalog.json", document);
    catalog_bytes_ = document.size();

    std::array<std::uint8_t, 32> seed{};
    seed.fill(42);
    const auto key = crypto::Ed25519KeyPair::from_seed(seed).value();
    // A constant time, like the constant seed, keeps the inputs of the signature the same from run
    // to run.
    const base::WallTime signed_at{std::chrono::milliseconds{1'700'000'000'000}};
    write_file(folder_.path() / "catalog.sig.json",
               catalog_tool::signature_record(document, key, "bench", signed_at));
    // The key name and the public key must belong to the pair that signed the document above.
    trusted_keys_ = catalog_tool::trusted_keys_text("bench", key.public_key());
  }
  // The object stands for one folder on disk, so it is passed by reference and not copied.
  BenchCatalog(const BenchCatalog&) = delete;
  BenchCatalog& operator=(const BenchCatalog&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return folder_.path(); }
  [[nodiscard]] const std::string& trusted_keys() const { return trusted_keys_; }
  [[nodiscard]] std::size_t catalog_bytes() const { return catalog_bytes_; }

 private:
  mendly::test_support::TempFolder folder_{"mendly-catalog-bench"};
  std::size_t catalog_bytes_ = 0;
  std::string trusted_keys_;
};

const BenchCatalog& bench_catalog() {
  // The library may call a benchmark function several times while it settles the iteration count.
  // The static is built on the first call and reused by later ones, whichever benchmark asks
  // first.
  static const BenchCatalog catalog;
  return catalog;
}

// Plain stdio reading of a whole file, the baseline's own.
std::string read_whole(const std::filesystem::path& path) {
  std::string bytes;
  // The pointer closes the file on each way out, and does not call fclose when the open failed;
  // the caller then gets an empty string.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::fopen(path.c_str(), "rb"), &std::fclose};
  if (!file) return bytes;
  char buffer[64 * 1024];
  // A read of zero bytes ends the loop. A script of 20,480 bytes fits the buffer, so it takes one
  // read with data and one that returns zero.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) bytes.append(buffer, n);
  return bytes;
}

void BM_ReadAndHashSameBytes(benchmark::State& state) {
  const BenchCatalog& catalog = bench_catalog();
  std::vector<std::filesystem::path> files{catalog.root() / "catalog.json",
                                           catalog.root() / "catalog.sig.json"};
  for (int i = 0; i < kScripts; ++i)
    files.push_back(catalog.root() / fmt::format("scripts/tool_{:03}.ps1", i));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Reset on each pass, so that after the loop it holds the size of one pass, which is then
    // multiplied by the iterations.
    bytes = 0;
    for (const auto& path : files) {
      const std::string text = read_whole(path);
      bytes += text.size();
      benchmark::DoNotOptimize(crypto::sha256_hex(text));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["catalog_json_bytes"] = static_cast<double>(catalog.catalog_bytes());
}
BENCHMARK(BM_ReadAndHashSameBytes)->Unit(benchmark::kMillisecond);

void BM_LoadCatalogDir(benchmark::State& state) {
  const BenchCatalog& catalog = bench_catalog();
  const auto location = common::catalog_location_same(catalog.root());
  for (auto _ : state) {
    auto loaded = common::load_catalog_dir(location, common::Platform::windows, catalog.trusted_keys());
    // SkipWithError does not leave the loop by itself, hence the break.
    if (!loaded) {
      state.SkipWithError(loaded.error().text().c_str());
      break;
    }
    // A load that dropped functions would do less work and look faster, so the count is checked on
    // each pass.
    if (loaded->catalog.functions.size() != kFunctions) {
      state.SkipWithError("the catalog lost functions");
      break;
    }
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadCatalogDir)->Unit(benchmark::kMillisecond);

}  // namespace
