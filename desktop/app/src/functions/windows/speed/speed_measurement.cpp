// The HTTP half of the speed test, on the measurement thread: its own single-threaded runtime,
// the idle latency, then a download and an upload phase of parallel streams with latency
// requests under load.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cmath>

#include "speed_runtime.h"

namespace mendly::app::functions {

namespace speed_detail {
namespace {

constexpr auto kMeasureTuple = asio::as_tuple(asio::use_awaitable);

// How long the thread waits for the network at most before it looks at its timers again.
constexpr auto kSpeedTimerGrain = std::chrono::milliseconds{1};

bool speed_rate_usable(const TransferResult& result) {
  return !result.unreachable && result.rate && std::round(*result.rate) >= 1;
}

asio::awaitable<TransferResult> measure_direction(SpeedRuntime& runtime, Direction direction,
                                                  const std::string& base,
                                                  std::shared_ptr<const SpeedTestSettings> settings,
                                                  const core::HttpClient& transfer_client,
                                                  const core::HttpClient& latency_client) {
  using Clock = std::chrono::steady_clock;
  auto phase = std::make_shared<PhaseState>(runtime.io);
  const auto start = Clock::now();
  phase->phase_end = start + settings->phase_length;
  phase->warm_up_end = std::min(start + settings->warm_up, phase->phase_end);
  phase->budget = direction == Direction::download ? settings->download_byte_budget : settings->upload_byte_budget;
  for (std::uint64_t index = 0; index < settings->parallel_streams; ++index) {
    ++phase->alive;
    asio::co_spawn(runtime.io, run_stream(runtime, index, direction, base, transfer_client, phase, settings),
                   asio::detached);
  }
  const auto running = [&] {
    return Clock::now() < phase->phase_end && phase->bytes->load() < phase->budget && phase->alive > 0;
  };
  // Warm-up: connection set-up and slow start stay out of the rate.
  while (Clock::now() < phase->warm_up_end && phase->bytes->load() < phase->budget && phase->alive > 0) {
    phase->wake.expires_at(phase->warm_up_end);
    (void)co_await phase->wake.async_wait(kMeasureTuple);
  }
  const std::uint64_t window_bytes = phase->bytes->load();
  const auto window_start = Clock::now();
  std::vector<double> loaded;
  while (running()) {
    if (auto latency = co_await latency_request(runtime, latency_client, base, settings->latency_request_limit,
                                                settings->answer_byte_limit, phase->phase_end)) {
      if (Clock::now() <= phase->phase_end) loaded.push_back(*latency);
    }
    // A stream that ended during the request ends no wait: the spacing starts now, and only a
    // stream ending within it cuts it short (the phase ends at once when none is left).
    if (!running()) break;
    phase->wake.expires_at(std::min(Clock::now() + settings->loaded_latency_spacing, phase->phase_end));
    (void)co_await phase->wake.async_wait(kMeasureTuple);
  }
  const std::uint64_t bytes = phase->bytes->load();
  const auto end = Clock::now();
  // The streams stop: requests in flight are dropped, and each task ends at its next step.
  phase->over = true;
  for (const auto& id : std::vector(phase->in_flight.begin(), phase->in_flight.end())) {
    if (*id != 0) runtime.loop->drop(*id);
  }

  TransferResult result;
  result.bytes = bytes;
  result.loaded_latencies_ms = std::move(loaded);
  if (direction == Direction::upload) {
    std::lock_guard lock(phase->samples_mutex);
    result.rate = upload_rate(phase->samples);
  } else {
    const bool window_long_enough = end - window_start >= settings->warm_up / 2;
    const std::uint64_t counted = window_long_enough ? bytes - window_bytes : bytes;
    const auto took = window_long_enough ? end - window_start : end - start;
    const double seconds = std::chrono::duration<double>(took).count();
    if (counted > 0 && seconds > 0) result.rate = static_cast<double>(counted) / seconds;
  }
  result.unreachable = phase->successes.load() == 0 && phase->failures.load() != 0;
  co_return result;
}

asio::awaitable<MeasurementOutcome> measure_speed(SpeedRuntime& runtime, std::string base,
                                                  std::shared_ptr<const SpeedTestSettings> settings) {
  const core::HttpClientSettings client_settings{
      .connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(settings->connection_time_limit),
      .idle_per_host = static_cast<std::size_t>(settings->parallel_streams),
      .extra_roots_pem = settings->extra_roots_pem};
  const auto transfer_client = core::http_client(client_settings);
  const auto latency_client = core::http_client(client_settings);
  if (!transfer_client || !latency_client) co_return MeasurementUnreachable{.portal = false};

  std::vector<double> idle;
  for (std::uint64_t i = 0; i < settings->idle_latency_requests; ++i) {
    const auto latency = co_await latency_request(runtime, *latency_client, base, settings->latency_request_limit,
                                                  settings->answer_byte_limit);
    if (!latency) {
      if (idle.empty()) co_return MeasurementUnreachable{.portal = latency.error() == LatencyFailure::portal};
      break;
    }
    idle.push_back(*latency);
  }
  SpeedMeasurement measurement;
  measurement.download =
      co_await measure_direction(runtime, Direction::download, base, settings, *transfer_client, *latency_client);
  if (speed_rate_usable(measurement.download)) {
    measurement.upload =
        co_await measure_direction(runtime, Direction::upload, base, settings, *transfer_client, *latency_client);
  }
  measurement.idle_latency_ms = lower_median(std::move(idle));
  measurement.answer_bytes = runtime.answer_bytes->load();
  co_return MeasurementMeasured{.measurement = std::move(measurement)};
}

}  // namespace
}  // namespace speed_detail

MeasurementOutcome run_measurement(const std::string& base, const SpeedTestSettings& settings) {
  using namespace speed_detail;
  auto runtime = std::make_unique<SpeedRuntime>();
  runtime->loop = core::HttpClientLoop::create();
  if (!runtime->loop) return MeasurementNotAvailable{};
  auto owned = std::make_shared<const SpeedTestSettings>(settings);
  std::optional<MeasurementOutcome> outcome;
  asio::co_spawn(runtime->io, measure_speed(*runtime, base, owned),
                 [&outcome](std::exception_ptr failed, MeasurementOutcome measured) {
                   outcome = failed ? MeasurementOutcome{MeasurementUnreachable{.portal = false}} : std::move(measured);
                 });
  auto busy = asio::make_work_guard(runtime->io);
  // One thread moves both: the tasks and timers of the context, then the requests of the loop.
  while (!outcome) {
    runtime->io.poll();
    if (outcome) break;
    runtime->loop->run_once(kSpeedTimerGrain);
  }
  return std::move(*outcome);
}

}  // namespace mendly::app::functions
