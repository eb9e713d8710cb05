/*
 * Provides a shared real clock, a clock that moves only when told to, and conversions of wall time
 * to and from Unix milliseconds and to RFC 3339 text. The manual clock guards its two readings
 * with one mutex, so threads can read it while another moves it.
 */
#include "mendly/base/time.h"

#include <fmt/format.h>

#include <algorithm>

namespace mendly::base {

std::shared_ptr<Clock> real_clock() {
  static const auto clock = std::make_shared<RealClock>();
  return clock;
}

// The monotonic clock starts at its epoch: only differences between its readings mean anything.
ManualClock::ManualClock(WallTime wall_start) : monotonic_{}, wall_{wall_start} {}

MonotonicTime ManualClock::now_monotonic() const {
  std::lock_guard lock(mutex_);
  return monotonic_;
}

WallTime ManualClock::now_wall() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

// Moves both readings under one lock, so they stay in step until set_wall() parts them.
void ManualClock::advance(std::chrono::nanoseconds by) {
  std::lock_guard lock(mutex_);
  monotonic_ += std::chrono::duration_cast<MonotonicTime::duration>(by);
  wall_ += std::chrono::duration_cast<WallTime::duration>(by);
}

// Leaves the monotonic reading alone, as when a user changes the system time.
void ManualClock::set_wall(WallTime wall) {
  std::lock_guard lock(mutex_);
  wall_ = wall;
}

std::int64_t unix_millis(WallTime time) {
  // Rounds down, also before 1970: half a millisecond before the epoch is -1, not 0.
  return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

WallTime from_unix_millis(std::int64_t millis) {
  // The system clock counts nanoseconds in 64 bits (years 1678 to 2262); saturate rather than
  // overflow for millisecond values from outside.
  using std::chrono::milliseconds;
  // Both limits are rounded inwards, so the clamped value still fits once it is converted back to
  // the clock's finer unit.
  constexpr auto lowest = std::chrono::ceil<milliseconds>(WallTime::duration::min()).count();
  constexpr auto highest = std::chrono::floor<milliseconds>(WallTime::duration::max()).count();
  return WallTime{
      std::chrono::duration_cast<WallTime::duration>(milliseconds{std::clamp(millis, lowest, highest)})};
}

std::string format_rfc3339_utc(WallTime time, TimePrecision precision) {
  using namespace std::chrono;
  // Rounding down keeps the time of day from going negative: one millisecond before the epoch
  // prints as 1969-12-31T23:59:59.999Z.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock_time{floor<milliseconds>(time - day)};
  const auto base =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  clock_time.hours().count(), clock_time.minutes().count(), clock_time.seconds().count());
  if (precision == TimePrecision::milliseconds) {
    return fmt::format("{}.{:03}Z", base, clock_time.subseconds().count());
  }
  return base + "Z";
}

}  // namespace mendly::base
