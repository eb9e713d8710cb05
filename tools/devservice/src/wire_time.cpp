/*
 * Turns the text of a UTC time into Unix milliseconds, or into nothing when some part does not
 * fit. The separators at their fixed columns are checked first, then digits() reads each number at
 * its place and the calendar judges the date. The fraction and the zone follow from column 19, and
 * the zone must be all that is left, so trailing characters are refused.
 */
#include "wire_time.h"

#include <chrono>
#include <cstddef>

namespace mendly::devservice {
namespace {

// Reads exactly `width` decimal digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> parse_utc_millis(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS is 19 characters.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // A leap second (60) is allowed by RFC 3339; it counts as the last second of its minute.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  const std::chrono::year_month_day date{std::chrono::year{*year},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  // Refuses a day its month lacks: 2026-02-29 fails, 2028-02-29 passes.
  if (!date.ok()) return std::nullopt;

  std::size_t pos = 19;
  int millis = 0;
  if (text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Later digits are checked but not added, so a long fraction cannot overflow: ".1239" gives
      // 123.
      if (pos - start < 3) millis = millis * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales a short fraction: ".5" reads as 5 and two rounds make it 500.
    for (std::size_t n = pos - start; n < 3; ++n) millis *= 10;
  }
  const std::string_view zone = text.substr(pos);
  if (zone != "Z" && zone != "z" && zone != "+00:00" && zone != "-00:00") return std::nullopt;

  const auto days = std::chrono::sys_days{date}.time_since_epoch().count();
  const int whole_second = *second == 60 ? 59 : *second;
  // Widened before multiplying, as 32-bit seconds would overflow in 2038.
  return ((static_cast<std::int64_t>(days) * 86'400 + *hour * 3'600 + *minute * 60 + whole_second) * 1'000) +
         millis;
}

}  // namespace mendly::devservice
