// The speed test's download phase against devservice's loopback stand-in of the speed-test
// service, beside one plain libcurl download of the same number of bytes from the same stand-in
// in the same run (target: the phase's measured rate at least 0.8 times the plain one, so the
// streams, counters and budget checks do not throttle the line).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <string>
#include <variant>

#include "mendly/app/functions/windows/speed/speed_test.h"
#include "mendly/devservice/devservice.h"
#include "mendly/devservice/test_certificates.h"

namespace {

using namespace mendly;
using namespace std::chrono_literals;

std::size_t speed_bench_drop(char* /*data*/, std::size_t size, std::size_t count, void* user) {
  *static_cast<std::uint64_t*>(user) += size * count;
  return size * count;
}

// One GET of `bytes` over TLS, the body dropped as it arrives: bytes per second, or 0.
double plain_download(const std::string& base, const std::string& ca_pem, std::uint64_t bytes) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return 0;
  const std::string url = base + "/__down?bytes=" + std::to_string(bytes);
  std::uint64_t received = 0;
  curl_blob roots{.data = const_cast<char*>(ca_pem.data()), .len = ca_pem.size(), .flags = CURL_BLOB_COPY};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &roots);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, speed_bench_drop);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
  const auto started = std::chrono::steady_clock::now();
  const bool ok = curl_easy_perform(easy) == CURLE_OK;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  curl_easy_cleanup(easy);
  return ok && seconds > 0 ? static_cast<double>(received) / seconds : 0;
}

void BM_SpeedDownloadPhaseBesidePlainDownload(benchmark::State& state) {
  auto certificates = devservice::make_test_certificates();
  if (!certificates) return state.SkipWithError("no certificates");
  auto service = devservice::DevService::start(devservice::DevServiceOptions{
      .port = 0,
      .tls = devservice::TlsOptions{.port = 0,
                                    .certificate_pem = certificates->loopback.certificate_pem,
                                    .key_pem = certificates->loopback.key_pem}});
  if (!service) return state.SkipWithError("devservice did not start");
  const std::string base = *(*service)->tls_base_url();

  app::functions::SpeedTestSettings settings;
  settings.idle_latency_requests = 1;
  settings.phase_length = 3s;
  settings.warm_up = 500ms;
  settings.download_byte_budget = 1'000'000'000;
  settings.upload_byte_budget = 1;  // the upload phase ends at once
  settings.extra_roots_pem = certificates->ca_pem;

  double measured = 0, plain = 0;
  for (auto _ : state) {
    const auto outcome = app::functions::run_measurement(base, settings);
    const auto* done = std::get_if<app::functions::MeasurementMeasured>(&outcome);
    if (done == nullptr || !done->measurement.download.rate) return state.SkipWithError("no download rate");
    measured = *done->measurement.download.rate;
    // The same number of bytes in one plain request (the stand-in sends at most 100 MB at once).
    const std::uint64_t bytes = std::min<std::uint64_t>(done->measurement.download.bytes, 100'000'000);
    plain = plain_download(base, certificates->ca_pem, bytes);
    if (plain <= 0) return state.SkipWithError("the plain download failed");
  }
  state.counters["phase_MBps"] = measured / 1e6;
  state.counters["plain_MBps"] = plain / 1e6;
  state.counters["ratio"] = measured / plain;
}
BENCHMARK(BM_SpeedDownloadPhaseBesidePlainDownload)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
