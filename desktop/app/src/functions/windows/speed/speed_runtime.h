#pragma once
// The measurement thread's runtime: one single-threaded Asio context for the tasks and timers,
// and one HttpClientLoop for the requests, driven in turn by the thread that runs it. Requests
// are awaited as coroutines; everything here runs on that one thread.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <set>

#include "mendly/app/core/tls/http_client.h"
#include "mendly/app/functions/windows/speed/speed_test.h"

namespace mendly::app::functions::speed_detail {

namespace asio = boost::asio;
using SteadyTime = std::chrono::steady_clock::time_point;

struct SpeedRuntime {
  asio::io_context io{1};
  // Bytes of the answers that are not downloads (latency requests, uploads); shared with the
  // requests' callbacks.
  std::shared_ptr<std::atomic<std::uint64_t>> answer_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
  // After the context: destroyed first, so a request's waiting task is let go while the
  // context it belongs to still exists.
  std::unique_ptr<core::HttpClientLoop> loop;
};

// Sends through the loop and resumes the task with the outcome. When `id` is given, it holds
// the request's id while it runs (so the owner can drop it) and 0 after.
[[nodiscard]] asio::awaitable<core::HttpClientOutcome> send_request(SpeedRuntime& runtime,
                                                                   const core::HttpClient& client,
                                                                   core::HttpClientRequest request,
                                                                   std::shared_ptr<core::HttpClientLoop::TransferId> id = {});

enum class LatencyFailure { portal, unreachable };

// `cutoff`: the request counts as failed when it is still running then. The answer's body is
// counted in the runtime's answer bytes and dropped past `answer_limit` bytes.
[[nodiscard]] asio::awaitable<std::expected<double, LatencyFailure>> latency_request(
    SpeedRuntime& runtime, const core::HttpClient& client, const std::string& base, SpeedDuration limit,
    std::uint64_t answer_limit, std::optional<SteadyTime> cutoff = std::nullopt);

enum class Direction { download, upload };

// What a phase's stream tasks share with it.
struct PhaseState {
  explicit PhaseState(asio::io_context& io) : wake(io) {}
  std::shared_ptr<std::atomic<std::uint64_t>> bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<std::uint32_t> successes{0};
  std::atomic<std::uint32_t> failures{0};
  std::mutex samples_mutex;
  std::vector<UploadSample> samples;  // under samples_mutex
  std::uint64_t alive = 0;            // stream tasks still running
  bool over = false;                  // the phase has ended: tasks stop at their next step
  std::set<std::shared_ptr<core::HttpClientLoop::TransferId>> in_flight;
  asio::steady_timer wake;            // cancelled when a stream task ends
  std::uint64_t budget = 0;
  SteadyTime warm_up_end{};
  SteadyTime phase_end{};
};

[[nodiscard]] asio::awaitable<void> run_stream(SpeedRuntime& runtime, std::uint64_t index, Direction direction,
                                               std::string base, core::HttpClient client,
                                               std::shared_ptr<PhaseState> phase,
                                               std::shared_ptr<const SpeedTestSettings> settings);

}  // namespace mendly::app::functions::speed_detail
