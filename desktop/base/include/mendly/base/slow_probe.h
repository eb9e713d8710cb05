#pragma once
// Slow probes: a reading of Windows that may take long or never end (a disk's driver, a battery's
// firmware, a printer on the network) runs on a short-lived worker thread of its own, and the
// caller waits for its one answer until a deadline.
//
// What callers rely on:
// - run_slow_probe starts `work` on a detached thread and gives its answer when it arrives before
//   the deadline: `from` (the worker's start when not given) plus `limit`. A deadline past what
//   the clock can hold means no deadline: the caller waits for the answer.
// - Nothing is returned when the deadline passes, when the worker ends without an answer (its
//   work threw), or when no thread can be started. A late answer is dropped; the worker is never
//   stopped and ends on its own.
// - The worker touches only what it owns: `work` is moved into it, so whatever it reads must be
//   held by value or by shared_ptr, never by a reference to the caller's stack.
// - Never std::async: its future would block the caller until the worker ends.
// - The wait runs on the system's monotonic clock; limits come from each probe's Limits struct,
//   so tests run them in milliseconds.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "mendly/base/time.h"

namespace mendly::base {

// Starts `body` on a detached thread; false when no thread could be started.
using WorkerStarter = bool (*)(std::function<void()> body);
[[nodiscard]] bool start_worker_thread(std::function<void()> body) noexcept;

// Workers started and not yet ended. Tests wait for 0 so that no worker outlives its test.
[[nodiscard]] std::size_t slow_probe_workers_running() noexcept;
// True once no worker runs; false when `within` passed first.
[[nodiscard]] bool wait_for_slow_probe_workers(std::chrono::milliseconds within);

// `from + limit`, or nothing when the sum does not fit the clock.
[[nodiscard]] std::optional<MonotonicTime> probe_deadline(MonotonicTime from,
                                                          std::chrono::nanoseconds limit) noexcept;
template <typename Rep, typename Period>
[[nodiscard]] std::optional<MonotonicTime> probe_deadline(MonotonicTime from,
                                                          std::chrono::duration<Rep, Period> limit) noexcept {
  using Limit = std::chrono::duration<Rep, Period>;
  // A limit in a coarser unit may not fit nanoseconds at all: beyond them it is no limit.
  constexpr auto longest = std::chrono::floor<Limit>(std::chrono::nanoseconds::max());
  if (limit > longest) return std::nullopt;
  if (limit < -longest) return MonotonicTime::min();
  return probe_deadline(from, std::chrono::duration_cast<std::chrono::nanoseconds>(limit));
}

namespace detail {

void note_worker_started() noexcept;
void note_worker_ended() noexcept;

template <typename T>
struct OneShot {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<T> value;
  bool closed = false;  // the worker sent its answer or ended without one
};

}  // namespace detail

template <typename Work, typename Rep, typename Period, typename T = std::invoke_result_t<Work&>>
[[nodiscard]] std::optional<T> run_slow_probe(Work work, std::chrono::duration<Rep, Period> limit,
                                              std::optional<MonotonicTime> from = std::nullopt,
                                              WorkerStarter start = &start_worker_thread) noexcept {
  try {
    auto channel = std::make_shared<detail::OneShot<T>>();
    auto owned = std::make_shared<Work>(std::move(work));
    const MonotonicTime started = from.value_or(std::chrono::steady_clock::now());
    detail::note_worker_started();
    const bool running = start([channel, owned] {
      std::optional<T> answer;
      try {
        answer.emplace((*owned)());
      } catch (...) {
        // A probe that throws has no answer; the caller stops waiting at once.
      }
      {
        std::lock_guard lock(channel->mutex);
        channel->value = std::move(answer);
        channel->closed = true;
      }
      channel->arrived.notify_all();
      detail::note_worker_ended();
    });
    if (!running) {
      detail::note_worker_ended();
      return std::nullopt;
    }
    std::unique_lock lock(channel->mutex);
    const auto answered = [&] { return channel->closed; };
    if (const auto deadline = probe_deadline(started, limit)) {
      if (!channel->arrived.wait_until(lock, *deadline, answered)) return std::nullopt;
    } else {
      channel->arrived.wait(lock, answered);
    }
    return std::move(channel->value);
  } catch (...) {
    // Memory for the channel could not be had: no worker was started.
    return std::nullopt;
  }
}

}  // namespace mendly::base
