// Reading the issued_at times of signed requests.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "src/wire_time.h"

namespace mendly::devservice {
namespace {

// Runs parse_utc_millis over a table of texts and compares the milliseconds since 1970, or no
// value where the text is no valid time in UTC.
TEST(WireTimeTest, ReadsUtcTimesOnly) {
  constexpr std::int64_t kBase = 1'700'000'000'000;  // 2023-11-14T22:13:20Z
  struct Case {
    const char* note;
    const char* text;
    // No value means refused. It has to differ from 0, which is the right result for the epoch
    // row.
    std::optional<std::int64_t> millis;
  };
  // Rounding .9999 would carry into the next second, so 999 proves the cut, and .5 means 500 ms,
  // not 5. The row with +01:00 names the same instant as kBase and is still refused: the offset
  // decides, not the instant.
  const Case cases[] = {
      {"as the program writes it", "2023-11-14T22:13:20.123Z", kBase + 123},
      {"without a fraction", "2023-11-14T22:13:20Z", kBase},
      {"a longer fraction is cut, not rounded", "2023-11-14T22:13:20.9999Z", kBase + 999},
      {"one digit of fraction", "2023-11-14T22:13:20.5Z", kBase + 500},
      {"lower-case separators", "2023-11-14t22:13:20z", kBase},
      {"a zero offset", "2023-11-14T22:13:20+00:00", kBase},
      {"the epoch", "1970-01-01T00:00:00.000Z", 0},
      {"another offset is not UTC", "2023-11-14T23:13:20+01:00", std::nullopt},
      {"no zone", "2023-11-14T22:13:20", std::nullopt},
      {"a point without digits", "2023-11-14T22:13:20.Z", std::nullopt},
      {"February 30th", "2023-02-30T00:00:00Z", std::nullopt},
      {"hour 24", "2023-11-14T24:00:00Z", std::nullopt},
      {"a date alone", "2023-11-14", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(parse_utc_millis(c.text), c.millis);
  }
}

}  // namespace
}  // namespace mendly::devservice
