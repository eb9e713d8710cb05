// RFC 3339 timestamps over any text, and the formatter over any 64-bit time. A time that parses
// formats to a text that parses to the same time; every time from year 0 on formats to a text
// that parses back to it (earlier years carry a "-" the parser does not read).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "mendly/app/core/timestamp.h"

namespace core = mendly::app::core;

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

void check_round_trip(std::int64_t unix_ms) {
  const std::string text = core::format_timestamp(unix_ms);
  MENDLY_FUZZ_CHECK(core::parse_timestamp(text) == unix_ms);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto parsed = core::parse_timestamp(text)) check_round_trip(*parsed);

  if (size >= sizeof(std::int64_t)) {
    std::int64_t unix_ms = 0;
    std::memcpy(&unix_ms, data, sizeof unix_ms);
    static const std::int64_t year_zero = *core::days_from_civil(0, 1, 1) * kMsPerDay;
    const std::string formatted = core::format_timestamp(unix_ms);
    const auto parsed = core::parse_timestamp(formatted);
    if (unix_ms >= year_zero) {
      MENDLY_FUZZ_CHECK(parsed == unix_ms);
    } else {
      MENDLY_FUZZ_CHECK(!parsed.has_value() || *parsed == unix_ms);
    }
  }
  return 0;
}
