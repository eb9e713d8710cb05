// The battery report's bytes as powercfg leaves them: the text check, the recent-usage section and
// the sleep on battery in any window. Everything ends; text that passes is valid UTF-8 without a
// byte-order mark; a section is found only where "<RecentUsage" is; the sums never wrap below
// what one record gives and never count a loss below zero.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "mendly/app/functions/windows/drain.h"
#include "mendly/base/text.h"

namespace functions = mendly::app::functions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto text = functions::battery_report_text(bytes);
  if (text) {
    const std::string_view without_mark =
        std::string_view(bytes).substr(bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0);
    MENDLY_FUZZ_CHECK(*text == without_mark && mendly::base::text::is_valid_utf8(*text));
  }
  const auto records = functions::parse_recent_usage(bytes);
  MENDLY_FUZZ_CHECK(!records || bytes.find("<RecentUsage") != std::string::npos);
  if (!records) return 0;
  for (const std::int64_t since : {std::numeric_limits<std::int64_t>::min(), std::int64_t{0}}) {
    const auto sleep = functions::sleep_on_battery(*records, since);
    MENDLY_FUZZ_CHECK(sleep.percent_lost >= 0);
    for (const auto& r : *records) {
      if (r.asleep && r.on_battery && r.timestamp_ms >= since) {
        MENDLY_FUZZ_CHECK(sleep.tenth_hours >= r.duration / 3'600'000'000);
      }
    }
  }
  return 0;
}
