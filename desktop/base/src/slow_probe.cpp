#include "mendly/base/slow_probe.h"

#include <atomic>
#include <thread>

namespace mendly::base {
namespace {

std::atomic<std::size_t> workers_running{0};

}  // namespace

bool start_worker_thread(std::function<void()> body) noexcept {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (...) {
    // std::system_error when the system has no thread to give, bad_alloc for its state.
    return false;
  }
}

std::size_t slow_probe_workers_running() noexcept {
  return workers_running.load();
}

bool wait_for_slow_probe_workers(std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (workers_running.load() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::optional<MonotonicTime> probe_deadline(MonotonicTime from, std::chrono::nanoseconds limit) noexcept {
  using Rep = MonotonicTime::duration::rep;
  const Rep base = from.time_since_epoch().count();
  const Rep add = std::chrono::duration_cast<MonotonicTime::duration>(limit).count();
  Rep sum = 0;
  if (__builtin_add_overflow(base, add, &sum)) {
    // Past the clock's end there is no deadline; before its start the deadline has passed.
    if (add > 0) return std::nullopt;
    return MonotonicTime::min();
  }
  return MonotonicTime{MonotonicTime::duration{sum}};
}

namespace detail {

void note_worker_started() noexcept {
  workers_running.fetch_add(1);
}
void note_worker_ended() noexcept {
  workers_running.fetch_sub(1);
}

}  // namespace detail

}  // namespace mendly::base
