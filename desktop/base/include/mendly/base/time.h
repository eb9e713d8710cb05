#pragma once
// Clocks behind one small interface, so code that waits, times out or stamps records can be driven
// by a test in milliseconds; and the RFC 3339 UTC form that texts on the wire use.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace mendly::base {

using MonotonicTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// now_monotonic never goes backwards and is for measuring durations and deadlines; now_wall is
// the calendar time and may jump when the user or the network sets the clock.
class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual MonotonicTime now_monotonic() const = 0;
  [[nodiscard]] virtual WallTime now_wall() const = 0;
};

// The system's clocks.
class RealClock final : public Clock {
 public:
  [[nodiscard]] MonotonicTime now_monotonic() const override { return std::chrono::steady_clock::now(); }
  [[nodiscard]] WallTime now_wall() const override { return std::chrono::system_clock::now(); }
};

// One shared RealClock for callers that need a shared_ptr<Clock>.
[[nodiscard]] std::shared_ptr<Clock> real_clock();

// A clock that moves only when told. advance() moves both clocks; set_wall() moves the wall clock
// alone, as a user changing the system time would. Safe to use from several threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime wall_start = WallTime{std::chrono::milliseconds{1'700'000'000'000}});

  [[nodiscard]] MonotonicTime now_monotonic() const override;
  [[nodiscard]] WallTime now_wall() const override;

  void advance(std::chrono::nanoseconds by);
  void set_wall(WallTime wall);

 private:
  mutable std::mutex mutex_;
  MonotonicTime monotonic_;
  WallTime wall_;
};

// Unix milliseconds (whole, rounded towards the past) and back. A WallTime spans the years 1678
// to 2262; from_unix_millis clamps values beyond that span to its ends.
[[nodiscard]] std::int64_t unix_millis(WallTime time);
[[nodiscard]] WallTime from_unix_millis(std::int64_t millis);

enum class TimePrecision { seconds, milliseconds };

// "2026-12-16T21:14:35Z", or "2026-12-16T21:14:35.123Z" with milliseconds; finer parts are cut,
// not rounded, so a time never prints as later than it is.
[[nodiscard]] std::string format_rfc3339_utc(WallTime time, TimePrecision precision = TimePrecision::seconds);

}  // namespace mendly::base
