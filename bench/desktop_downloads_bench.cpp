// The downloads beside their bare work in the same run: check_ui_update of a 500-file, 50 MiB
// package from devservice on loopback against fetching the same files with a bare libcurl loop
// (target: at most 1.3 times); check_catalog_update of 400 scripts of 256 KiB against the bare
// fetch of the same files (at most 1.3 times); and the minisign check of a 100 MB update package
// against BLAKE2b-512 of the same bytes (at most 1.1 times).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mendly/app/core/catalog_updates.h"
#include "mendly/app/core/core.h"
#include "mendly/app/core/minisign.h"
#include "mendly/app/core/ui_package_updates.h"
#include "mendly/base/crypto.h"
#include "mendly/devservice/catalog_offering.h"
#include "mendly/devservice/devservice.h"
#include "mendly/testing/temp_folder.h"

namespace {

using namespace mendly;

// A fixed seed gives the same key on every call. The fixtures sign with it and the benchmarks
// derive the accepted public key from it, so the two always match.
base::crypto::Ed25519KeyPair bench_key() {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(11);
  return base::crypto::Ed25519KeyPair::from_seed(seed).value();
}

// The name "dev" has to equal the key name given when an offering is signed, because it is how the
// signer is looked up. Base64 contains no character that JSON would need escaped.
std::string bench_trusted_keys(const base::crypto::Ed25519KeyPair& key) {
  return "{\"dev\":\"" + base::crypto::base64_encode(key.public_key()) + "\"}";
}

// libcurl may call this several times for one body, so it appends. It has to return the full byte
// count, because any other number makes libcurl abort the transfer.
std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The baseline: one easy handle, GET after GET, each body kept whole as the updater keeps it.
bool bare_fetch(const std::vector<std::string>& urls) {
  // Reusing one handle lets libcurl keep the connection open between requests, so the baseline
  // does not pay for a new connection per file.
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return false;
  bool ok = true;
  for (const auto& url : urls) {
    // A fresh string for each file, which is why the write target is set again on every pass: the
    // previous string no longer exists.
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    // After a failure the && skips the remaining transfers, but the loop still runs out, so the
    // handle is freed on the way to returning false.
    ok = ok && curl_easy_perform(easy) == CURLE_OK;
    benchmark::DoNotOptimize(body.data());
  }
  curl_easy_cleanup(easy);
  return ok;
}

// One small page and 499 files of 104,000 bytes make 500 files and about 49.5 MiB. The service and
// the key are member initializers and so exist before the constructor body uses them.
struct UiFixture {
  std::unique_ptr<devservice::DevService> service = devservice::DevService::start().value();
  base::crypto::Ed25519KeyPair key = bench_key();
  std::vector<std::string> urls;
  UiFixture() {
    std::vector<std::pair<std::string, std::string>> files;
    files.emplace_back("index.html", "<!doctype html>");
    for (int i = 1; i < 500; ++i)
      files.emplace_back(fmt::format("assets/f{}.js", i), std::string(104'000, 'a' + i % 26));
    // The fixed signing time and key keep the offering the same from run to run.
    const auto offering = devservice::make_ui_package_offering(
        "0.5.0", "0.4.0", files, key, "dev", base::WallTime{std::chrono::seconds{1'750'000'000}});
    service->offer_ui_package(offering);
    const std::string base = service->base_url() + "/api/ui/packages/0.5.0/";
    // The query for the latest version comes first, as the updater also has to ask before it
    // downloads, and then every file of the offering under its package path.
    urls.push_back(service->base_url() + "/api/ui/latest?core=0.4.4");
    for (const auto& [path, bytes] : offering.files) urls.push_back(base + path);
  }
};

// The library may call this function several times while it settles the iteration count. The
// static fixture keeps the 50 MiB package and the service from being rebuilt each time.
void BM_CheckUiUpdate(benchmark::State& state) {
  static UiFixture fixture;
  const std::string keys = bench_trusted_keys(fixture.key);
  for (auto _ : state) {
    // Each iteration gets an empty folder, so no package from an earlier one is there to be found.
    // Making the folder is kept out of the measured time.
    state.PauseTiming();
    test_support::TempFolder dir;
    state.ResumeTiming();
    auto checked =
        app::core::check_ui_update(dir.path(), "0.4.4", fixture.service->base_url(), keys, std::nullopt);
    // Two cases count as failure: the check returned an error, or it succeeded without storing a
    // package. The second would otherwise look like a very fast download.
    if (!checked || !*checked) state.SkipWithError("the package was not stored");
  }
}
BENCHMARK(BM_CheckUiUpdate)->Unit(benchmark::kMillisecond);

void BM_BareUiFetch(benchmark::State& state) {
  static UiFixture fixture;
  for (auto _ : state) {
    if (!bare_fetch(fixture.urls)) state.SkipWithError("a fetch failed");
  }
}
BENCHMARK(BM_BareUiFetch)->Unit(benchmark::kMillisecond);

// Builds 400 scripts of 262,144 bytes, exactly 100 MiB, together with a catalog that names each
// one by path and SHA-256.
struct CatalogFixture {
  std::unique_ptr<devservice::DevService> service = devservice::DevService::start().value();
  base::crypto::Ed25519KeyPair key = bench_key();
  std::vector<std::string> urls;
  CatalogFixture() {
    std::map<std::string, std::string> scripts;
    std::string functions;
    for (int i = 0; i < 400; ++i) {
      const std::string file = fmt::format("functions/s{}.ps1", i);
      std::string body(262'144, 'a' + i % 26);
      // Doubled braces are how fmt writes a literal brace. The leading comma is left out only for
      // i = 0, so the joined entries form a valid JSON array.
      functions += fmt::format(
          R"({}{{"id":"s.f{}","kind":"check","title":"T","summary":"S","platforms":["windows"],"risk":"low",)"
          R"("params":{{}},"returns":{{}},"timeout_sec":5,"impl":{{"windows":{{"type":"script","file":"{}","sha256":"{}"}}}}}})",
          i ? "," : "", i, file, base::crypto::sha256_hex(body));
      // The body is moved only now, after its hash was taken above. Moving it earlier would put
      // the hash of an emptied string into the catalog.
      scripts.emplace(file, std::move(body));
    }
    auto offering = devservice::make_catalog_offering(
                        R"({"format":1,"version":"2.0","functions":[)" + functions + "]}", std::move(scripts),
                        key, "dev", base::WallTime{std::chrono::seconds{1'750'000'000}})
                        .value();
    service->offer_catalog(offering);
    urls.push_back(service->base_url() + "/api/catalog");
    for (const auto& [name, bytes] : offering.files)
      urls.push_back(service->base_url() + "/api/catalog/files/" + name);
  }
};

void BM_CheckCatalogUpdate(benchmark::State& state) {
  static CatalogFixture fixture;
  test_support::TempFolder dir;
  // The store is opened once, outside the timing. The empty Platform has no ports, so this Core
  // serves only for the catalog check.
  auto core = app::core::open_core((dir.path() / "mendly.sqlite").string(), platform::Platform{});
  if (!core) {
    state.SkipWithError("no store");
    return;
  }
  // Without this the offering's signature would be judged against the Core's own keys and not the
  // bench key that made it.
  core->trusted_keys = bench_trusted_keys(fixture.key);
  for (auto _ : state) {
    state.PauseTiming();
    test_support::TempFolder downloads;
    state.ResumeTiming();
    auto checked =
        app::core::check_catalog_update(downloads.path(), fixture.service->base_url(), "", "", *core);
    // Only a completed download counts. A check that decided to skip is reported as "skipped" and
    // an error with its own text, because either would leave nothing comparable to the bare fetch.
    if (!checked || !std::holds_alternative<app::core::CatalogDownloaded>(*checked)) {
      state.SkipWithError(checked ? "skipped" : checked.error().c_str());
    }
  }
}
BENCHMARK(BM_CheckCatalogUpdate)->Unit(benchmark::kMillisecond);

void BM_BareCatalogFetch(benchmark::State& state) {
  static CatalogFixture fixture;
  for (auto _ : state) {
    if (!bare_fetch(fixture.urls)) state.SkipWithError("a fetch failed");
  }
}
BENCHMARK(BM_BareCatalogFetch)->Unit(benchmark::kMillisecond);

// A prehashed minisign signature of `data`, written as minisign writes it.
std::string minisign_signature(const base::crypto::Ed25519KeyPair& key, const std::string& data) {
  // The same eight bytes stand in the public key of BM_VerifyUpdatePackage. Change one and the
  // other has to follow, since the id tells which key a signature belongs to.
  const std::array<std::uint8_t, 8> key_id{1, 2, 3, 4, 5, 6, 7, 8};
  // Prehashed means that the 64-byte digest is signed and not the data itself. The letters "ED"
  // below mark this form.
  const auto digest = base::crypto::blake2b_512(base::crypto::as_bytes(data));
  const auto signature =
      key.sign(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  // The line that gets encoded is 2 + 8 + 64 = 74 bytes: the algorithm mark, the key id and the
  // signature.
  std::vector<std::uint8_t> line{'E', 'D'};
  line.insert(line.end(), key_id.begin(), key_id.end());
  line.insert(line.end(), signature.begin(), signature.end());
  const std::string comment = "version:0.5.0";
  // The second signature covers the first one followed by the trusted comment, which binds the
  // comment to this package. The comment signed here has to be exactly the text written after
  // "trusted comment: ".
  std::string global(reinterpret_cast<const char*>(signature.data()), signature.size());
  global += comment;
  return "untrusted comment: bench\n" + base::crypto::base64_encode(line) + "\ntrusted comment: " + comment +
         "\n" + base::crypto::base64_encode(key.sign(global)) + "\n";
}

// One static buffer of 100,000,000 bytes, filled on first use, so the check and its baseline hash
// the very same memory.
const std::string& hundred_megabytes() {
  static const std::string bytes(100'000'000, 'm');
  return bytes;
}

// Signing also hashes the whole package, so it is done once before the loop. An iteration is then
// the hash plus signature checks over short inputs, which is why hashing alone is a fair baseline.
void BM_VerifyUpdatePackage(benchmark::State& state) {
  const auto key = bench_key();
  const std::string& data = hundred_megabytes();
  const std::string signature = minisign_signature(key, data);
  app::core::MinisignPublicKey public_key{.key_id = {1, 2, 3, 4, 5, 6, 7, 8}, .key = key.public_key()};
  for (auto _ : state) {
    if (!app::core::minisign_verify(public_key, signature, base::crypto::as_bytes(data))) {
      state.SkipWithError("the signature did not verify");
    }
  }
}
BENCHMARK(BM_VerifyUpdatePackage)->Unit(benchmark::kMillisecond);

// The result is handed to DoNotOptimize because nothing else uses it, and the compiler could
// otherwise drop the work.
void BM_Blake2bOfThePackage(benchmark::State& state) {
  const std::string& data = hundred_megabytes();
  for (auto _ : state) benchmark::DoNotOptimize(base::crypto::blake2b_512(base::crypto::as_bytes(data)));
}
BENCHMARK(BM_Blake2bOfThePackage)->Unit(benchmark::kMillisecond);

}  // namespace
