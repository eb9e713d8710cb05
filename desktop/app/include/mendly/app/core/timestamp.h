#pragma once
// Time values are Unix milliseconds (leap seconds not counted, proleptic Gregorian calendar).
// Texts on the wire are RFC 3339 date-times in UTC; these convert without a time-zone database
// and over the whole 64-bit range, which base's WallTime does not span.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mendly::app::core {

// Accepts "Z" or "+00:00" only, digits with or without zero padding, an optional fraction (cut
// to milliseconds), second 60 as the next minute's first second. A value that does not fit in
// 64 bits of milliseconds is not accepted.
[[nodiscard]] std::optional<std::int64_t> parse_timestamp(std::string_view text);

// YYYY-MM-DDTHH:MM:SS.mmmZ, the year padded to at least four digits.
[[nodiscard]] std::string format_timestamp(std::int64_t unix_ms);

// Days since 1970-01-01 (negative before); none when the count does not fit in 64 bits.
// month 1 to 12, day 1 to 31 (not checked against the month's length).
[[nodiscard]] std::optional<std::int64_t> days_from_civil(std::int64_t year, unsigned month, unsigned day);

}  // namespace mendly::app::core
