// The speed test's statistics and its result object: echo statistics, the rates as shown in
// Mbit/s, the grading against the thresholds read from the carried macOS script, and the note.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <charconv>

#include <nlohmann/json.hpp>

#include "mendly/app/core/redact/regex.h"
#include "mendly/app/functions/windows/speed/speed_test.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;

// The lines of the macOS tool's script that the grading reads; the rest of that script (how it
// measures with networkQuality) does not concern this program.
constexpr std::string_view kCarriedSpeedScript = R"zsh(#!/bin/zsh
# network.speed_test for macOS: measures with networkQuality and grades the line.
# meets DOWN UP IDLE JITTER LOST: true when each measured value passes its bar; a value that
# was not measured passes.
meets() {
  (( down >= $1 )) || return 1
  [[ -z $up ]] || (( up >= $2 )) || return 1
  [[ -z $idle ]] || (( idle <= $3 )) || return 1
  [[ -z $jitter ]] || (( jitter <= $4 )) || return 1
  [[ -z $lost ]] || (( lost <= $5 )) || return 1
}

if [[ -z $down ]]; then streaming=unknown
elif (( down >= 25 )); then streaming=good
elif (( down >= 5 )); then streaming=ok
else streaming=poor
fi

calls=poor
if meets 1 1 300 30 10; then
  if [[ -z $up || -z $idle ]]; then calls=unknown
  elif meets 4 2.5 99 29 0; then calls=good
  else calls=ok
  fi
fi

gaming=poor
if meets 3 0.5 150 50 5; then
  if [[ -z $up || -z $idle ]]; then gaming=unknown
  elif meets 3 0.5 50 29 0; then gaming=good
  else gaming=ok
  fi
fi

slows=
if [[ -n $busy ]]; then slows=false; if (( busy > 300 )); then slows=true; fi; fi
)zsh";

// Accepts the text only when the whole of it is one finite number: from_chars stops after "1.2" in
// "1.2.3", so the end check rejects it. Independent of the locale's decimal sign.
std::optional<double> speed_decimal_number(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The first group of the first match, as text.
std::optional<std::string_view> speed_first_capture(std::string_view text, std::string_view pattern) {
  const auto regex = core::redact::Regex::compile(pattern);
  if (!regex) return std::nullopt;
  const auto found = (*regex)->find_groups(text);
  // The search can fail, find nothing, or match without group 1 taking part; all three count as no
  // capture. Index 0 is the whole match, so a capture needs at least two entries.
  if (!found || !*found || (*found)->size() < 2 || !(**found)[1]) return std::nullopt;
  const core::redact::RegexMatch group = *(**found)[1];
  // The result is a view into `text`, so it must not outlive the caller's buffer.
  return text.substr(group.start, group.end - group.start);
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. NaN gives 0.
std::int64_t speed_round_away_from_zero_saturating(double x) noexcept {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  // The literal is 2^63, one more than the largest int64. A double at or above it can't be cast
  // without undefined behaviour, so the bound has to be tested first, with >= and not >.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// The counterpart of the script's `meets`: bars are inclusive, and a value that was not measured
// passes. The comparisons are written negated so that a NaN fails its bar instead of slipping
// through.
bool speed_meets(const ThresholdBar& bar, double down, std::optional<double> up, std::optional<std::int64_t> idle,
           std::optional<std::int64_t> jitter, std::optional<std::int64_t> lost) {
  if (!(down >= bar.down)) return false;
  if (up && !(*up >= bar.up)) return false;
  if (idle && !(static_cast<double>(*idle) <= bar.idle)) return false;
  if (jitter && !(static_cast<double>(*jitter) <= bar.jitter)) return false;
  if (lost && !(static_cast<double>(*lost) <= bar.lost)) return false;
  return true;
}

std::string_view speed_kind_word(ConnectionKind kind) {
  switch (kind) {
    case ConnectionKind::wifi:
      return "wifi";
    case ConnectionKind::ethernet:
      return "ethernet";
    case ConnectionKind::vpn:
      return "vpn";
    default:
      return "other";
  }
}

// An unmeasured value becomes an explicit null, so its key still appears in the result.
json speed_optional_integer(std::optional<std::int64_t> value) {
  return value ? json(*value) : json(nullptr);
}

}  // namespace

// Halves go up, towards positive infinity: 2.5 gives 3, but -2.5 gives -2, unlike
// speed_round_away_from_zero_saturating. The two agree on positive halves.
std::int64_t round_half_up(double x) noexcept {
  if (std::isnan(x)) return 0;
  const double r = std::floor(x + 0.5);
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Works on its own copy of the replies. For example, 10 sent and replies of 20, 26 and 23 ms give
// a mean of 23, a jitter of (6 + 3) / 2 = 4.5, shown as 5, and 70 percent lost.
std::optional<EchoSummary> summarize_echoes(std::vector<EchoReply> replies, std::uint64_t sent) {
  // Without a reply there is no summary at all, rather than one with 100 percent lost;
  // build_speed_result then leaves jitter and loss null.
  if (replies.empty()) return std::nullopt;
  // Workers append replies in the order they finish, while jitter compares neighbours in the order
  // of sending, so the sort has to come before the loop below.
  std::ranges::stable_sort(replies, {}, &EchoReply::index);
  const auto n = static_cast<double>(replies.size());
  double sum = 0;
  for (const auto& reply : replies) sum += reply.round_trip_ms;
  EchoSummary summary;
  summary.mean_ms = round_half_up(sum / n);
  // One reply has no neighbour to differ from: jitter stays unset, and the division by n - 1 = 0
  // is avoided.
  if (replies.size() >= 2) {
    double steps = 0;
    for (std::size_t k = 1; k < replies.size(); ++k) {
      steps += std::abs(replies[k].round_trip_ms - replies[k - 1].round_trip_ms);
    }
    summary.jitter_ms = round_half_up(steps / (n - 1));
  }
  // Taking the larger count keeps the loss from going negative if `sent` is below the number of
  // replies. It can't be zero here, since there is at least one reply.
  const double m = static_cast<double>(std::max<std::uint64_t>(sent, replies.size()));
  summary.lost_percent = round_half_up((m - n) * 100.0 / m);
  return summary;
}

// Streams run side by side, so their rates add up, while samples within one stream follow each
// other and are pooled. Two samples of 1,000,000 and 3,000,000 bytes at 2 s each give 1,000,000
// bytes/s; a second stream with 500,000 bytes in 1 s brings the total to 1,500,000.
std::optional<double> upload_rate(const std::vector<UploadSample>& samples) {
  std::map<std::uint64_t, std::vector<const UploadSample*>> by_stream;
  for (const auto& sample : samples) by_stream[sample.stream].push_back(&sample);
  double total = 0;
  for (const auto& [stream, list] : by_stream) {
    // Decided for each stream on its own: warm-up samples are skipped only when the stream also
    // has later ones, so a slow stream whose uploads all began during warm-up still counts.
    const bool any_later = std::ranges::any_of(list, [](const UploadSample* s) { return s->after_warm_up; });
    double bytes = 0, seconds = 0;
    for (const UploadSample* s : list) {
      if (any_later && !s->after_warm_up) continue;
      bytes += static_cast<double>(s->bytes);
      seconds += s->seconds;
    }
    if (seconds > 0) total += bytes / seconds;
  }
  if (!(total > 0)) return std::nullopt;
  return total;
}

std::optional<double> lower_median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::ranges::sort(values);
  // With an even count this picks the lower of the middle two, not their average: for 10, 20, 30,
  // 40 the index is 3 / 2 = 1, so 20.
  return values[(values.size() - 1) / 2];
}

std::optional<double> regex_capture_first(std::string_view text, std::string_view pattern) {
  const auto capture = speed_first_capture(text, pattern);
  if (!capture) return std::nullopt;
  return speed_decimal_number(*capture);
}

// Splits the capture at white space and needs exactly five numbers, in the argument order of
// `meets`: down, up, idle, jitter, lost. One bad token or a different count rejects the whole bar.
std::optional<ThresholdBar> regex_capture_each(std::string_view text, std::string_view pattern) {
  const auto capture = speed_first_capture(text, pattern);
  if (!capture) return std::nullopt;
  std::vector<double> values;
  std::size_t at = 0;
  while (at < capture->size()) {
    const std::size_t start = capture->find_first_not_of(" \t\r\n\f\v", at);
    if (start == std::string_view::npos) break;
    std::size_t end = capture->find_first_of(" \t\r\n\f\v", start);
    if (end == std::string_view::npos) end = capture->size();
    const auto value = speed_decimal_number(capture->substr(start, end - start));
    if (!value) return std::nullopt;
    values.push_back(*value);
    at = end;
  }
  if (values.size() != 5) return std::nullopt;
  return ThresholdBar{.down = values[0], .up = values[1], .idle = values[2], .jitter = values[3], .lost = values[4]};
}

// The patterns follow the script's exact wording and spacing, so rewording those lines there means
// changing them here too. One missing threshold voids the set, and run_speed_test then answers
// "not_available" before measuring anything.
std::optional<SpeedThresholds> parse_speed_thresholds(std::string_view text) {
  const auto streaming_good = regex_capture_first(text, R"(\(\( down >= ([0-9.]+) \)\); then streaming=good)");
  const auto streaming_ok = regex_capture_first(text, R"(\(\( down >= ([0-9.]+) \)\); then streaming=ok)");
  // The "poor" bar is the `if meets` on the line directly after the assignment; matching both
  // lines together keeps the calls bar apart from the gaming one. The carried script yields 1, 1,
  // 300, 30 and 10 here.
  const auto calls_poor = regex_capture_each(text, R"(calls=poor\s*\n\s*if meets ([0-9. ]+); then)");
  const auto calls_good = regex_capture_each(text, R"(elif meets ([0-9. ]+); then calls=good)");
  const auto gaming_poor = regex_capture_each(text, R"(gaming=poor\s*\n\s*if meets ([0-9. ]+); then)");
  const auto gaming_good = regex_capture_each(text, R"(elif meets ([0-9. ]+); then gaming=good)");
  const auto busy = regex_capture_first(text, R"(\(\( busy > ([0-9.]+) \)\); then slows=true)");
  if (!streaming_good || !streaming_ok || !calls_poor || !calls_good || !gaming_poor || !gaming_good || !busy) {
    return std::nullopt;
  }
  return SpeedThresholds{.streaming_good = *streaming_good,
                         .streaming_ok = *streaming_ok,
                         .calls_poor = *calls_poor,
                         .calls_good = *calls_good,
                         .gaming_poor = *gaming_poor,
                         .gaming_good = *gaming_good,
                         .busy_limit = *busy};
}

std::string_view carried_speed_script() {
  return kCarriedSpeedScript;
}

const std::optional<SpeedThresholds>& speed_thresholds() {
  // Parsed once, on first use, with initialization that is thread-safe; a failed parse is kept as
  // well and not tried again.
  static const std::optional<SpeedThresholds> thresholds = parse_speed_thresholds(kCarriedSpeedScript);
  return thresholds;
}

// Turns bytes per second into megabits, with one decimal from 1 Mbit/s up and two below:
// 12,345,678 bytes/s is 98.77 and shows as 98.8, while 50,000 bytes/s shows as 0.4.
std::optional<double> shown_mbps(const TransferResult& transfer) {
  if (transfer.unreachable || !transfer.rate) return std::nullopt;
  const double r = std::round(*transfer.rate);
  // A rate that rounds to zero bytes per second counts as not measured.
  if (std::isnan(r) || r <= 0) return std::nullopt;
  // Whole bytes per second, saturating at 2^64 - 1.
  const double n = std::min(r, 18446744073709551615.0);
  const double x = n * 8 / 1'000'000;
  // The floor of 0.01 keeps a very slow but working line from showing as 0: 100 bytes/s is 0.0008
  // Mbit/s, which would round to 0.00.
  if (x < 1) return std::max(static_cast<double>(speed_round_away_from_zero_saturating(x * 100)) / 100, 0.01);
  return static_cast<double>(speed_round_away_from_zero_saturating(x * 10)) / 10;
}

json build_speed_result(ConnectionKind kind, const std::optional<EchoSummary>& echo,
                        const SpeedMeasurement& measurement, const SpeedThresholds& thresholds) {
  // run_speed_test has already turned away an unreachable download or one below 1 byte/s, so the
  // fallback does not apply on that path.
  const double down = shown_mbps(measurement.download).value_or(0.01);
  const std::optional<double> up = measurement.upload ? shown_mbps(*measurement.upload) : std::nullopt;
  std::optional<std::int64_t> idle;
  // The echo mean takes precedence; the measurement's own idle latency only stands in when no echo
  // came back.
  if (echo) {
    idle = echo->mean_ms;
  } else if (measurement.idle_latency_ms) {
    idle = round_half_up(*measurement.idle_latency_ms);
  }
  const auto busy_down = lower_median(measurement.download.loaded_latencies_ms);
  const auto busy_up =
      measurement.upload ? lower_median(measurement.upload->loaded_latencies_ms) : std::optional<double>{};
  std::optional<double> busiest = busy_down;
  // The worse direction counts: medians of 180 ms down and 320 ms up give 320. A direction without
  // samples is left out.
  if (busy_up && (!busiest || *busy_up > *busiest)) busiest = busy_up;
  const std::optional<std::int64_t> busy =
      busiest ? std::optional<std::int64_t>(round_half_up(*busiest)) : std::nullopt;
  const std::optional<std::int64_t> jitter = echo ? echo->jitter_ms : std::nullopt;
  const std::optional<std::int64_t> lost = echo ? std::optional<std::int64_t>(echo->lost_percent) : std::nullopt;

  // The order matters: a measured value that misses the lower bar gives "poor" even when upload or
  // idle delay is missing, and only then does a gap give "unknown". With the carried calls bars,
  // 50 down, 10 up, 40 ms idle, 5 ms jitter and 1 percent lost is "ok", because "good" allows no
  // loss.
  const auto grade = [&](const ThresholdBar& poor, const ThresholdBar& good) -> std::string_view {
    if (!speed_meets(poor, down, up, idle, jitter, lost)) return "poor";
    if (!up || !idle) return "unknown";
    return speed_meets(good, down, up, idle, jitter, lost) ? "good" : "ok";
  };
  // Depends on the download alone, which has a value here, so the script's "unknown" case does not
  // arise.
  std::string_view streaming = "poor";
  if (down >= thresholds.streaming_good) {
    streaming = "good";
  } else if (down >= thresholds.streaming_ok) {
    streaming = "ok";
  }
  json note = nullptr;
  // Only one note is given, and a missing upload goes before unanswered echoes. With both present
  // the note stays null.
  if (!up) {
    note = "The upload part of the test did not finish, so the upload speed is unknown.";
  } else if (!echo) {
    note =
        "This network does not answer the small test messages, so how steady the line is and how much data "
        "gets lost on the way are unknown.";
  }
  // Includes the answers to latency requests and uploads, not just the transfers themselves; shown
  // below in units of 1,000,000 bytes.
  const std::uint64_t moved = measurement.download.bytes +
                              (measurement.upload ? measurement.upload->bytes : std::uint64_t{0}) +
                              measurement.answer_bytes;
  json result = json::object();
  result["busy_delay_ms"] = speed_optional_integer(busy);
  result["connection"] = speed_kind_word(kind);
  result["data_used_mb"] = speed_round_away_from_zero_saturating(static_cast<double>(moved) / 1'000'000);
  result["download_mbps"] = down;
  result["good_for"] = json{{"gaming", grade(thresholds.gaming_poor, thresholds.gaming_good)},
                            {"streaming", streaming},
                            {"video_calls", grade(thresholds.calls_poor, thresholds.calls_good)}};
  result["idle_delay_ms"] = speed_optional_integer(idle);
  result["jitter_ms"] = speed_optional_integer(jitter);
  result["lost_percent"] = speed_optional_integer(lost);
  result["note"] = std::move(note);
  // Strictly greater, as in the script: a delay of exactly 300 ms is not slow. Without a loaded
  // latency the answer is null, not false.
  result["slows_when_busy"] = busy ? json(static_cast<double>(*busy) > thresholds.busy_limit) : json(nullptr);
  result["upload_mbps"] = up ? json(*up) : json(nullptr);
  return result;
}

}  // namespace mendly::app::functions
