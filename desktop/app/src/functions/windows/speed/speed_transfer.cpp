// The speed test's conversations with the speed-test service: latency requests (an empty
// download, timed and corrected by the server's own time) and the stream tasks of a phase, which
// download or upload ever larger blocks until the phase ends, its budget is used or they have
// failed three times in a row.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "mendly/app/core/redact/regex.h"
#include "speed_runtime.h"

namespace mendly::app::functions {

namespace speed_detail {
namespace {

constexpr auto kSpeedTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::uint32_t kFailuresToGiveUp = 3;
constexpr auto kAfterFailure = std::chrono::milliseconds{100};

double speed_ms_between(SteadyTime from, SteadyTime to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

bool is_success(std::uint16_t status) {
  return status >= 200 && status <= 299;
}

// One request of a stream as it went: whether it counts against the stream, and for an upload
// whether it is a sample.
enum class StreamStep { success, failure, dropped };

// Counts an answer's body that is not a download into `counted` and ends it past `limit` bytes:
// such an answer should be short, and one without end would otherwise be read until its time
// limit. The request then ends as an error of the client.
std::function<bool(std::span<const std::byte>)> limited_answer(std::shared_ptr<std::atomic<std::uint64_t>> counted,
                                                               std::uint64_t limit) {
  return [counted = std::move(counted), limit, seen = std::uint64_t{0}](std::span<const std::byte> piece) mutable {
    counted->fetch_add(piece.size());
    seen += piece.size();
    return seen <= limit;
  };
}

asio::awaitable<StreamStep> download_once(SpeedRuntime& runtime, const std::string& base,
                                          const core::HttpClient& client, PhaseState& phase,
                                          const std::shared_ptr<PhaseState>& owned, std::uint64_t size) {
  struct Seen {
    std::uint16_t status = 0;
    bool budget_reached = false;
  };
  auto seen = std::make_shared<Seen>();
  core::HttpClientRequest request;
  request.url = fmt::format("{}/__down?bytes={}", base, size);
  request.deadline = phase.phase_end;
  request.on_head = [seen](const core::HttpClientHead& head) {
    seen->status = head.status;
    return is_success(head.status);
  };
  request.on_body = [seen, owned](std::span<const std::byte> piece) {
    const std::uint64_t now_counted = owned->bytes->fetch_add(piece.size()) + piece.size();
    if (now_counted >= owned->budget) {
      seen->budget_reached = true;
      return false;
    }
    return true;
  };
  auto id = std::make_shared<core::HttpClientLoop::TransferId>(0);
  phase.in_flight.insert(id);
  const auto outcome = co_await send_request(runtime, client, std::move(request), id);
  phase.in_flight.erase(id);
  if (phase.over) co_return StreamStep::dropped;
  if (outcome) co_return is_success(outcome->head.status) ? StreamStep::success : StreamStep::failure;
  if (seen->status != 0 && !is_success(seen->status)) co_return StreamStep::failure;
  if (seen->budget_reached) co_return StreamStep::success;
  if (std::chrono::steady_clock::now() >= phase.phase_end) co_return StreamStep::success;
  co_return StreamStep::failure;
}

// The next size after an upload, when it is a sample.
asio::awaitable<StreamStep> upload_once(SpeedRuntime& runtime, const std::string& base,
                                        const core::HttpClient& client, PhaseState& phase, std::uint64_t index,
                                        std::uint64_t size, std::uint64_t answer_limit,
                                        std::optional<double>& seconds_taken) {
  const SteadyTime started = std::chrono::steady_clock::now();
  core::HttpClientRequest request;
  request.method = core::HttpClientMethod::post;
  request.url = base + "/__up";
  request.headers = {{"Content-Type", "application/octet-stream"}};
  request.body = upload_body(size, phase.bytes, phase.budget);
  request.body_size = size;
  request.deadline = phase.phase_end;
  // An answer past the limit ends the request as an error, a failure of the stream.
  request.on_body = limited_answer(runtime.answer_bytes, answer_limit);
  auto id = std::make_shared<core::HttpClientLoop::TransferId>(0);
  phase.in_flight.insert(id);
  const SteadyTime sending = std::chrono::steady_clock::now();
  const auto outcome = co_await send_request(runtime, client, std::move(request), id);
  phase.in_flight.erase(id);
  if (phase.over) co_return StreamStep::dropped;
  const SteadyTime now = std::chrono::steady_clock::now();
  if (outcome && is_success(outcome->head.status)) {
    const double seconds = std::chrono::duration<double>(now - sending).count();
    {
      std::lock_guard lock(phase.samples_mutex);
      phase.samples.push_back(
          UploadSample{.stream = index, .bytes = size, .seconds = seconds, .after_warm_up = started >= phase.warm_up_end});
    }
    seconds_taken = seconds;
    co_return StreamStep::success;
  }
  if (outcome) co_return StreamStep::failure;  // any status but 2xx
  // A body cut short by the budget, or the phase's end: neither a sample nor a failure.
  if (phase.bytes->load() >= phase.budget || now >= phase.phase_end) co_return StreamStep::success;
  co_return StreamStep::failure;
}

}  // namespace

asio::awaitable<core::HttpClientOutcome> send_request(SpeedRuntime& runtime, const core::HttpClient& client,
                                                      core::HttpClientRequest request,
                                                      std::shared_ptr<core::HttpClientLoop::TransferId> id) {
  auto initiate = [&runtime, &client, id](auto handler, core::HttpClientRequest owned) {
    auto executor = asio::get_associated_executor(handler, runtime.io.get_executor());
    const auto started = runtime.loop->start(
        client, std::move(owned),
        [handler = std::move(handler), executor, id](core::HttpClientOutcome outcome) mutable {
          if (id) *id = 0;
          // Resumed from the context, never from inside the loop's own callbacks.
          asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
            std::move(handler)(std::move(outcome));
          });
        });
    if (id) *id = started;
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(core::HttpClientOutcome)>(
      std::move(initiate), asio::use_awaitable, std::move(request));
}

asio::awaitable<std::expected<double, LatencyFailure>> latency_request(SpeedRuntime& runtime,
                                                                       const core::HttpClient& client,
                                                                       const std::string& base, SpeedDuration limit,
                                                                       std::uint64_t answer_limit,
                                                                       std::optional<SteadyTime> cutoff) {
  struct Head {
    std::optional<SteadyTime> at;
    std::uint16_t status = 0;
    std::optional<double> server_ms;
  };
  auto head = std::make_shared<Head>();
  const SteadyTime started = std::chrono::steady_clock::now();
  core::HttpClientRequest request;
  request.url = base + "/__down?bytes=0";
  request.deadline = started + limit;
  if (cutoff) {
    // Under load the whole request ends at the phase's end.
    request.deadline = std::min(*request.deadline, *cutoff);
  } else {
    request.body_limit = limit;
  }
  request.on_head = [head](const core::HttpClientHead& answer) {
    head->at = std::chrono::steady_clock::now();
    head->status = answer.status;
    head->server_ms = server_timing_ms(answer);
    return is_success(answer.status);
  };
  // What the body holds does not matter, but every byte of it is counted, and one past the limit
  // ends it.
  request.on_body = limited_answer(runtime.answer_bytes, answer_limit);
  const auto outcome = co_await send_request(runtime, client, std::move(request));
  if (cutoff && !outcome && std::chrono::steady_clock::now() >= *cutoff) {
    co_return std::unexpected(LatencyFailure::unreachable);
  }
  if (!head->at) co_return std::unexpected(LatencyFailure::unreachable);
  const std::uint16_t status = head->status;
  if ((status >= 300 && status <= 399) || status == 511) co_return std::unexpected(LatencyFailure::portal);
  if (!is_success(status)) co_return std::unexpected(LatencyFailure::unreachable);
  // What the body held, and whether reading it ended well, does not matter.
  const double elapsed = speed_ms_between(started, *head->at);
  co_return std::max(0.0, elapsed - head->server_ms.value_or(0.0));
}

asio::awaitable<void> run_stream(SpeedRuntime& runtime, std::uint64_t index, Direction direction, std::string base,
                                 core::HttpClient client, std::shared_ptr<PhaseState> phase,
                                 std::shared_ptr<const SpeedTestSettings> settings) {
  std::uint64_t size = direction == Direction::download ? settings->first_download_request_size
                                                        : settings->first_upload_request_size;
  std::uint32_t failures_in_a_row = 0;
  asio::steady_timer pause(co_await asio::this_coro::executor);
  while (!phase->over && std::chrono::steady_clock::now() < phase->phase_end && phase->bytes->load() < phase->budget) {
    StreamStep step = StreamStep::failure;
    if (direction == Direction::download) {
      step = co_await download_once(runtime, base, client, *phase, phase, size);
      // Whatever came of it, the next download is four times larger.
      size = std::min(size > settings->largest_request_size / 4 ? settings->largest_request_size : size * 4,
                      settings->largest_request_size);
    } else {
      std::optional<double> seconds;
      step = co_await upload_once(runtime, base, client, *phase, index, size, settings->answer_byte_limit, seconds);
      if (seconds && *seconds < 1.0) {
        size = std::min(size > settings->largest_request_size / 2 ? settings->largest_request_size : size * 2,
                        settings->largest_request_size);
      }
    }
    if (step == StreamStep::dropped) break;
    if (step == StreamStep::success) {
      failures_in_a_row = 0;
      phase->successes.fetch_add(1);
      continue;
    }
    ++failures_in_a_row;
    phase->failures.fetch_add(1);
    if (failures_in_a_row >= kFailuresToGiveUp) break;
    pause.expires_after(kAfterFailure);
    (void)co_await pause.async_wait(kSpeedTuple);
  }
  --phase->alive;
  phase->wake.cancel();
}

}  // namespace speed_detail

std::optional<double> server_timing_ms(const core::HttpClientHead& answer) {
  const auto value = answer.header("server-timing");
  if (!value) return std::nullopt;
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 || byte > 0x7E) && c != '\t') return std::nullopt;
  }
  const auto regex = core::redact::Regex::compile(R"(dur=([0-9]+(?:\.[0-9]+)?))");
  if (!regex) return std::nullopt;
  const auto found = (*regex)->find_groups(*value);
  if (!found || !*found || (*found)->size() < 2 || !(**found)[1]) return std::nullopt;
  const auto group = *(**found)[1];
  const std::string digits = value->substr(group.start, group.end - group.start);
  double ms = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return ms;
}

std::function<std::span<const std::byte>()> upload_body(std::uint64_t size,
                                                         std::shared_ptr<std::atomic<std::uint64_t>> counter,
                                                         std::uint64_t budget) {
  static constexpr std::array<std::byte, 65'536> kZeroBlock{};
  return [size, counter = std::move(counter), budget, position = std::uint64_t{0}]() mutable {
    if (position >= size || counter->load() >= budget) return std::span<const std::byte>{};
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - position, kZeroBlock.size()));
    // Counted when handed to the client, not when the server has it.
    counter->fetch_add(n);
    position += n;
    return std::span<const std::byte>(kZeroBlock.data(), n);
  };
}

}  // namespace mendly::app::functions
