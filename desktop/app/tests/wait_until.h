#pragma once
// Waiting for another thread in a test: a generous limit that only a broken program reaches,
// never a measured time.
#include <chrono>
#include <functional>
#include <thread>

namespace mendly::app::core::testing {

inline constexpr std::chrono::seconds kThreadWaitLimit{20};

// True once `done` holds; false when the limit passed first.
[[nodiscard]] inline bool wait_until(const std::function<bool()>& done,
                                     std::chrono::milliseconds limit = kThreadWaitLimit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds{2});
  }
  return true;
}

}  // namespace mendly::app::core::testing
