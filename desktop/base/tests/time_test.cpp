/*
 * Checks the conversion between Unix milliseconds and wall-clock time points, their RFC 3339 text,
 * and the manual and real clocks. ManualClock carries a wall time and a monotonic time: advance
 * moves both, set_wall only the first, so a clock set back can be tried without changing the
 * elapsed time.
 */
#include "mendly/base/time.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mendly::base {
namespace {

using std::chrono::milliseconds;

TEST(Rfc3339, FormatsUtcAtTheLimits) {
  struct Case {
    const char* note;
    std::int64_t millis;
    const char* seconds;
    const char* with_millis;
  };
  // At -1, cutting towards zero would print the epoch itself. Rounding down gives second -1 plus
  // 999 milliseconds, hence 23:59:59.999 of the day before.
  const Case kCases[] = {
      {"the epoch", 0, "1970-01-01T00:00:00Z", "1970-01-01T00:00:00.000Z"},
      {"a signing time", 1'797'455'675'123, "2026-12-16T21:14:35Z", "2026-12-16T21:14:35.123Z"},
      {"last millisecond of a leap day", 1'709'251'199'999, "2024-02-29T23:59:59Z",
       "2024-02-29T23:59:59.999Z"},
      {"one past it", 1'709'251'200'000, "2024-03-01T00:00:00Z", "2024-03-01T00:00:00.000Z"},
      {"before the epoch rounds towards the past", -1, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999Z"},
      {"first second of 2262, near the end of the clock's range", 9'214'646'400'000, "2262-01-01T00:00:00Z",
       "2262-01-01T00:00:00.000Z"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.note);
    const auto time = from_unix_millis(c.millis);
    EXPECT_EQ(format_rfc3339_utc(time), c.seconds);
    EXPECT_EQ(format_rfc3339_utc(time, TimePrecision::milliseconds), c.with_millis);
    EXPECT_EQ(unix_millis(time), c.millis);
  }
}

TEST(Rfc3339, CutsFinerPartsInsteadOfRounding) {
  // This is 999.999 milliseconds into the second, so rounding at either precision would carry over
  // to 21:14:36.
  const auto time = from_unix_millis(1'797'455'675'999) + std::chrono::microseconds{999};
  EXPECT_EQ(format_rfc3339_utc(time), "2026-12-16T21:14:35Z");
  EXPECT_EQ(format_rfc3339_utc(time, TimePrecision::milliseconds), "2026-12-16T21:14:35.999Z");
  EXPECT_EQ(unix_millis(time), 1'797'455'675'999);
}

TEST(UnixMillis, ClampsBeyondTheClocksRange) {
  // The last whole millisecond a nanosecond clock holds; one past it would overflow.
  EXPECT_EQ(format_rfc3339_utc(from_unix_millis(9'223'372'036'854), TimePrecision::milliseconds),
            "2262-04-11T23:47:16.854Z");
  // INT64_MAX nanoseconds are 9'223'372'036'854.775807 milliseconds, so a value ending in 855 no
  // longer fits and comes back as the one ending in 854.
  EXPECT_EQ(unix_millis(from_unix_millis(9'223'372'036'855)), 9'223'372'036'854);
  EXPECT_EQ(unix_millis(from_unix_millis(INT64_MAX)), 9'223'372'036'854);
  EXPECT_EQ(unix_millis(from_unix_millis(INT64_MIN)), -9'223'372'036'854);
}

TEST(ManualClock, MovesOnlyWhenTold) {
  ManualClock clock(from_unix_millis(1'000));
  const auto start = clock.now_monotonic();
  EXPECT_EQ(clock.now_monotonic(), start);
  clock.advance(milliseconds{250});
  EXPECT_EQ(clock.now_monotonic() - start, milliseconds{250});
  EXPECT_EQ(unix_millis(clock.now_wall()), 1'250);

  // A wall clock set back leaves the monotonic clock alone.
  clock.set_wall(from_unix_millis(10));
  EXPECT_EQ(unix_millis(clock.now_wall()), 10);
  EXPECT_EQ(clock.now_monotonic() - start, milliseconds{250});
}

TEST(ManualClock, AdvancesFromManyThreads) {
  ManualClock clock;
  const auto start = clock.now_monotonic();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Four threads add 1000 steps of 1 ms each. If two advances could overlap and lose a step,
      // the sum would end below 4000.
      for (int i = 0; i < 1000; ++i) clock.advance(milliseconds{1});
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(clock.now_monotonic() - start, milliseconds{4000});
}

TEST(RealClock, IsShared) {
  EXPECT_EQ(real_clock(), real_clock());
  const auto a = real_clock()->now_monotonic();
  // Less or equal, because two reads close together may return the same instant.
  EXPECT_LE(a, real_clock()->now_monotonic());
}

}  // namespace
}  // namespace mendly::base
