/*
 * Converts between Unix milliseconds and UTC timestamps such as 1970-01-01T00:00:00.000Z. Parsing
 * splits the text, checks each number's range and joins days and time of day with overflow checks,
 * so input it cannot represent gives no value. Formatting goes the other way, by splitting the
 * count into days and the rest of the day. Both directions do their calendar arithmetic in years
 * that start in March, which puts the leap day last.
 */
#include "mendly/app/core/timestamp.h"

#include <fmt/core.h>

#include <charconv>
#include <vector>

#include "mendly/base/text.h"

namespace mendly::app::core {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Floor division, so dates before the epoch and before year 0 land in the right era.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Integer division cuts toward zero, so -1 / 86,400,000 is 0. With a remainder and differing
  // signs one is taken off, which gives -1, the day before the epoch.
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

template <typename T>
std::optional<T> parse_number(std::string_view text) {
  // One leading "+" is allowed; a "-" never is (the date pieces are split at it anyway).
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Requiring a digit here also refuses "+-5", which from_chars would accept for a signed type
  // once the plus is gone.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses numbers too large for T and text with anything after the digits, such as "12x".
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Empty pieces are kept, so "2024--01" gives three pieces with an empty middle one and a text
// without the separator gives one. Callers rely on the exact count.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::int64_t days) {
  // |days| <= 2^63 / 86,400,000, so nothing here can overflow.
  const std::int64_t z = days + 719'468;
  // An era is 400 years or 146,097 days, after which the calendar repeats. Day 0 gives z =
  // 719,468, era 4 and doe 135,080.
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  // Takes the leap days out before dividing by 365. For day 0: (135,080 - 92 + 3 - 0) / 365 = 369,
  // the year within the era.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so day 306 of the year gives mp 10, which is January, and day 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March year before, hence the added one: 369 + 4 * 400 + 1 =
  // 1970.
  return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

// Inverse of civil_from_days. For 1970-01-01, y is 1969, era 4, yoe 369 and doy 306, so doe is
// 135,080 and 4 * 146,097 + 135,080 - 719,468 = 0.
std::optional<std::int64_t> days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  std::int64_t y = year;
  if (month <= 2 && __builtin_sub_overflow(year, 1, &y)) return std::nullopt;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;  // 0 to 399; era * 400 cannot overflow
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const auto era_days = checked_mul(era, 146'097);
  if (!era_days) return std::nullopt;
  return checked_add(*era_days, doe - 719'468);
}

std::optional<std::int64_t> parse_timestamp(std::string_view text) {
  text = base::text::trim_text(text);
  // Only UTC is accepted; a text with another offset or none gives no value.
  if (text.ends_with("Z")) {
    text.remove_suffix(1);
  } else if (text.ends_with("+00:00")) {
    text.remove_suffix(6);
  } else {
    return std::nullopt;
  }
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  const std::string_view date_part = text.substr(0, t);
  const std::string_view time_part = text.substr(t + 1);

  const auto date = split(date_part, '-');
  // A year with a minus sign in front yields four pieces and is refused here.
  if (date.size() != 3) return std::nullopt;
  const auto year = parse_number<std::int64_t>(date[0]);
  const auto month = parse_number<std::uint32_t>(date[1]);
  const auto day = parse_number<std::uint32_t>(date[2]);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;

  const std::size_t dot = time_part.find('.');
  const std::string_view clock_part = time_part.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view{} : time_part.substr(dot + 1);
  const auto clock = split(clock_part, ':');
  if (clock.size() != 3) return std::nullopt;
  const auto hour = parse_number<std::uint32_t>(clock[0]);
  const auto minute = parse_number<std::uint32_t>(clock[1]);
  const auto second = parse_number<std::uint32_t>(clock[2]);
  // Second 60 admits a leap second; it counts on into the next minute, so 23:59:60 equals 00:00:00
  // of the next day.
  if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

  std::int64_t millis = 0;
  for (std::size_t i = 0; i < fraction.size(); ++i) {
    const char c = fraction[i];
    if (c < '0' || c > '9') return std::nullopt;
    // Digits after the third are checked but dropped, not rounded: "1239" gives 123.
    if (i < 3) millis = millis * 10 + (c - '0');
  }
  // Scales a short fraction up to milliseconds: "5" becomes 500, and no fraction stays 0.
  for (std::size_t i = fraction.size(); i < 3; ++i) millis *= 10;

  // A year far outside the calendar must not wrap the arithmetic into some other time.
  const auto days = days_from_civil(*year, *month, *day);
  if (!days) return std::nullopt;
  const auto day_ms = checked_mul(*days, kMsPerDay);
  if (!day_ms) return std::nullopt;
  const std::int64_t time_of_day = std::int64_t{*hour} * 3'600'000 + std::int64_t{*minute} * 60'000 +
                                   std::int64_t{*second} * 1'000 + millis;
  return checked_add(*day_ms, time_of_day);
}

std::string format_timestamp(std::int64_t unix_ms) {
  const std::int64_t days = floor_div(unix_ms, kMsPerDay);
  // The remainder, not unix_ms - days * kMsPerDay: that product overflows for the earliest days.
  std::int64_t ms_of_day = unix_ms % kMsPerDay;
  // For unix_ms = -1 the remainder is -1 and becomes 86,399,999. With day -1 from floor_div that
  // prints 1969-12-31T23:59:59.999Z.
  if (ms_of_day < 0) ms_of_day += kMsPerDay;
  const CivilDate date = civil_from_days(days);
  const std::int64_t hour = ms_of_day / 3'600'000;
  const std::int64_t minute = (ms_of_day / 60'000) % 60;
  const std::int64_t second = (ms_of_day / 1'000) % 60;
  const std::int64_t millis = ms_of_day % 1'000;
  // Years before 0 keep their sign in front of the padded digits.
  const std::string year =
      date.year < 0 ? fmt::format("-{:04}", -date.year) : fmt::format("{:04}", date.year);
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, date.month, date.day, hour, minute,
                     second, millis);
}

}  // namespace mendly::app::core
