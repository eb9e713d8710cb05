// The speed test's pure parts: echo statistics, medians and rates, the result object with its
// rounding and grading, the thresholds read from the carried script, server timing, the echo
// limit and the small helpers of the tool.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/speed/speed_test.h"

namespace mendly::app::functions {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Bytes per second for a rate in Mbit/s.
double bytes_per_second(double mbps) {
  // A megabit is a decimal million bits here, so 8 Mbit/s is 1,000,000 bytes per second and 100
  // Mbit/s is 12,500,000.
  return mbps * 1'000'000 / 8;
}

// Builds a transfer that worked: the rate is set and unreachable is false. Tests of a failed
// transfer fill in a TransferResult themselves. The byte count stays 0 unless given, so it only
// matters to the cases about data used.
TransferResult transfer(double mbps, std::vector<double> loaded = {}, std::uint64_t bytes = 0) {
  return TransferResult{.rate = bytes_per_second(mbps), .loaded_latencies_ms = std::move(loaded), .bytes = bytes,
                        .unreachable = false};
}

const SpeedThresholds& thresholds() {
  // Read once and shared by the result tests. The optional is dereferenced unchecked, so the
  // carried script has to parse; TheCarriedScriptGivesThePartsValues tests that on its own.
  static const SpeedThresholds t = *speed_thresholds();
  return t;
}

TEST(SpeedEchoes, StatisticsOfTheReplies) {
  struct Case {
    const char* note;
    std::vector<EchoReply> replies;
    std::uint64_t sent;
    std::optional<EchoSummary> want;
  };
  // A reply is the echo's place in the sending order and its round trip; a summary is jitter, mean
  // and percent lost. Jitter is the mean step between neighbours in sending order: 10, 20, 30
  // gives 10, while the arrival order 30, 10, 20 would give 15. It needs two replies, so a single
  // one leaves it empty. One reply of 20 is 19 lost, or 95%. With more replies than sent the loss
  // stays at 0 and does not go below it.
  const Case cases[] = {
      {"no reply: no summary", {}, 20, std::nullopt},
      {"one of 20: its round trip, no jitter, 95% lost", {{7, 31.4}}, 20, EchoSummary{std::nullopt, 31, 95}},
      {"jitter in the order the echoes were sent, not the order of arrival",
       {{2, 30}, {0, 10}, {1, 20}}, 3, EchoSummary{10, 20, 0}},
      {"means round half up", {{0, 10}, {1, 11}}, 2, EchoSummary{1, 11, 0}},
      {"one of three lost: 33.33% rounds to 33", {{0, 10}, {1, 10}}, 3, EchoSummary{0, 10, 33}},
      {"two of three lost: 66.67% rounds to 67", {{0, 10}}, 3, EchoSummary{std::nullopt, 10, 67}},
      {"more replies than sent counts them as sent", {{0, 5}, {1, 5}}, 1, EchoSummary{0, 5, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(summarize_echoes(c.replies, c.sent), c.want);
  }
}

TEST(SpeedRounding, HalfUpSaturatesAndNanIsZero) {
  // Halves go up towards positive infinity, not away from zero: -2.5 gives -2, where std::llround
  // would give -3. The limits and NaN need their own handling because converting a double that
  // does not fit an integer type is undefined behaviour in C++.
  EXPECT_EQ(round_half_up(2.5), 3);
  EXPECT_EQ(round_half_up(-2.5), -2);
  EXPECT_EQ(round_half_up(2.4999), 2);
  EXPECT_EQ(round_half_up(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(round_half_up(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(round_half_up(std::nan("")), 0);
}

// The result is one of the given values and not an average: 5, 1, 4, 2 sorts to 1, 2, 4, 5 and
// gives 2, not 3. The input need not be sorted, and an empty one has no median.
TEST(SpeedMedians, LowerMedianTakesTheSmallerOfTheMiddleTwo) {
  EXPECT_EQ(lower_median({}), std::nullopt);
  EXPECT_EQ(lower_median({7}), 7);
  EXPECT_EQ(lower_median({9, 3}), 3);
  EXPECT_EQ(lower_median({5, 1, 4, 2}), 2);
  EXPECT_EQ(lower_median({5, 1, 3}), 3);
}

TEST(SpeedUploadRate, EachStreamFromItsLaterSamplesWhenItHasThem) {
  struct Case {
    const char* note;
    std::vector<UploadSample> samples;
    std::optional<double> want;
  };
  // A sample is the stream, its bytes, its seconds and whether it came after the warm-up. A
  // stream's rate is its bytes over its seconds, so 100 and 300 bytes in one second each give 200,
  // and the streams' rates are then added. The choice between warm-up and later samples is made
  // for each stream alone. Zero seconds would mean a division by zero, so such a stream counts for
  // nothing, and a total of 0 is reported as no rate.
  const Case cases[] = {
      {"no samples", {}, std::nullopt},
      {"one stream, all samples", {{0, 100, 1, false}, {0, 300, 1, false}}, 200},
      {"warm-up samples are left out once a later one exists", {{0, 1000, 1, false}, {0, 100, 1, true}}, 100},
      // Stream 3 only finished during the warm-up: its own samples count; the others use their
      // later ones; the four rates are added.
      {"four streams, one only in the warm-up",
       {{0, 10, 1, false}, {0, 100, 1, true}, {1, 200, 2, true}, {2, 300, 1, true}, {3, 50, 1, false}},
       100 + 100 + 300 + 50},
      {"a stream without seconds adds nothing", {{0, 100, 0, true}, {1, 100, 1, true}}, 100},
      {"nothing above 0 is no rate", {{0, 100, 0, true}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    EXPECT_EQ(upload_rate(c.samples), c.want);
  }
}

TEST(SpeedShownRates, MbpsRoundToTwoDecimalsBelowOneAndOneAbove) {
  struct Case {
    double mbps;
    std::optional<double> want;
  };
  // A tiny rate is shown as 0.01 and not as 0: 0.004 would round to 0.00. There is still a lower
  // end. 0.00001 Mbit/s is 1.25 bytes per second and shows as 0.01, while 0.000003 is 0.375 bytes
  // per second and gives no value.
  const Case cases[] = {{0.004, 0.01}, {0.456, 0.46}, {12.34, 12.3}, {24.96, 25.0}, {4.94, 4.9},
                        {0.995, 1.0},  {1.0, 1.0},    {0.00001, 0.01}, {0.000003, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mbps);
    EXPECT_EQ(shown_mbps(transfer(c.mbps)), c.want);
  }
  EXPECT_EQ(shown_mbps(TransferResult{.rate = std::nullopt}), std::nullopt);
  // The unreachable flag outweighs a rate that is present, here 1e6 bytes per second or 8 Mbit/s.
  EXPECT_EQ(shown_mbps(TransferResult{.rate = 1e6, .unreachable = true}), std::nullopt);
}

TEST(SpeedThresholdsText, TheCarriedScriptGivesThePartsValues) {
  const auto read = parse_speed_thresholds(carried_speed_script());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->streaming_good, 25);
  EXPECT_EQ(read->streaming_ok, 5);
  // A bar has five values in a fixed order. The third is the limit for the delay and the fifth the
  // limit for the percent lost, as the grades in the result tests further down show.
  EXPECT_EQ(read->calls_poor, (ThresholdBar{1, 1, 300, 30, 10}));
  EXPECT_EQ(read->calls_good, (ThresholdBar{4, 2.5, 99, 29, 0}));
  EXPECT_EQ(read->gaming_poor, (ThresholdBar{3, 0.5, 150, 50, 5}));
  EXPECT_EQ(read->gaming_good, (ThresholdBar{3, 0.5, 50, 29, 0}));
  EXPECT_EQ(read->busy_limit, 300);
}

TEST(SpeedThresholdsText, AnyMissingOrMalformedLineMakesThemAbsent) {
  const std::string script(carried_speed_script());
  // Changes the first place where the line occurs in a copy of the script. If the script no longer
  // contains the line, the check fails and replace then throws std::out_of_range, so an edited
  // script can't let these cases pass unnoticed.
  const auto without = [&](std::string_view line, std::string_view instead = "") {
    std::string text = script;
    const auto at = text.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    text.replace(at, line.size(), instead);
    return text;
  };
  // Each case damages one spot and leaves the rest of the script intact, yet the whole result is
  // absent. Callers therefore get a full set of thresholds or none, not a mix of read and default
  // values.
  EXPECT_EQ(parse_speed_thresholds(without("(( busy > 300 )); then slows=true")), std::nullopt) << "no busy line";
  EXPECT_EQ(parse_speed_thresholds(without("meets 4 2.5 99 29 0", "meets 4 2.5 99 29")), std::nullopt)
      << "four values in a bar";
  EXPECT_EQ(parse_speed_thresholds(without("meets 3 0.5 150 50 5", "meets 3 0..5 150 50 5")), std::nullopt)
      << "a piece that is not a number";
  EXPECT_EQ(parse_speed_thresholds(without("calls=poor\n", "calls=poor; ")), std::nullopt)
      << "the poor bar must be on the next line";
  EXPECT_EQ(parse_speed_thresholds(""), std::nullopt);
}

TEST(SpeedRegexCaptures, FirstMatchFirstGroup) {
  EXPECT_EQ(regex_capture_first("a=1 a=2", "a=([0-9]+)"), 1);
  EXPECT_EQ(regex_capture_first("a=x", "a=([0-9]+)"), std::nullopt);
  // A broken pattern gives the same empty answer as a text without a match, so a caller can't tell
  // the two apart.
  EXPECT_EQ(regex_capture_first("a=1", "a=([0-9]+"), std::nullopt) << "does not compile";
  // The group captures all of "1.2.3", and the whole capture has to be a number. Reading only its
  // start would give 1.2.
  EXPECT_EQ(regex_capture_first("a=1.2.3", "a=([0-9.]+)"), std::nullopt) << "not a number";
  // Here one group holds all five values, separated by runs of spaces and tabs, and they fill the
  // bar from left to right.
  EXPECT_EQ(regex_capture_each("m 1  2\t3 4 5;", "m ([0-9 \\t]+);"), (ThresholdBar{1, 2, 3, 4, 5}));
}

TEST(SpeedServerTiming, TheFirstDurationOfAVisibleHeader) {
  struct Case {
    const char* note;
    std::optional<std::string> header;
    std::optional<double> want;
  };
  // The whole header value is checked before its number is used: the last two rows both contain a
  // readable dur=2 and still give nothing. Of several entries the first duration counts, whatever
  // its entry is called.
  const Case cases[] = {
      {"no header", std::nullopt, std::nullopt},
      {"Cloudflare's form", "cfRequestDuration;dur=12.5", 12.5},
      {"the first of several", "edge;dur=3, origin;dur=40", 3},
      {"an integer", "dur=7", 7},
      {"no digits after dur=", "cfRequestDuration;dur=", std::nullopt},
      {"a tab is allowed", "a;\tdur=2", 2},
      {"a control character makes it unusable", "a;dur=2\x01", std::nullopt},
      {"a byte above 0x7E too", "a;dur=2 \xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    core::HttpClientHead head{.status = 200, .headers = {}};
    // The header is added only when the case has one, so the first row tests a response without
    // the header and not one with an empty value.
    if (c.header) head.headers.emplace_back("Server-Timing", *c.header);
    EXPECT_EQ(server_timing_ms(head), c.want);
  }
}

TEST(SpeedUploadBody, SlicesOfOneBlockCountedAsHandedOutAndCutAtTheBudget) {
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The arguments are the size of the body, the shared counter and the budget. The budget is far
  // above the size here, so the size alone ends the body: two chunks of 65,536 make 131,072, which
  // leaves 18,928 for the last. An empty chunk marks the end.
  auto body = upload_body(150'000, counter, 1'000'000);
  std::vector<std::size_t> sizes;
  const std::byte* first = nullptr;
  for (auto chunk = body(); !chunk.empty(); chunk = body()) {
    if (first == nullptr) first = chunk.data();
    EXPECT_EQ(chunk.data(), first) << "every chunk is a view of the same block";
    EXPECT_TRUE(std::ranges::all_of(chunk, [](std::byte b) { return b == std::byte{0}; }));
    sizes.push_back(chunk.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{65'536, 65'536, 18'928}));
  EXPECT_EQ(counter->load(), 150'000u);

  // A counter that reaches the budget ends the body early, whoever moved it there.
  auto shared = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The counter is compared with the budget before a chunk is handed out, and the chunk is not
  // shortened to fit. At 65,536 the budget of 100,000 is not reached, so a full chunk follows and
  // the count ends at 131,072. The total can therefore pass the budget by part of a chunk.
  auto cut = upload_body(1'000'000, shared, 100'000);
  EXPECT_EQ(cut().size(), 65'536u);
  EXPECT_EQ(cut().size(), 65'536u);
  EXPECT_TRUE(cut().empty()) << "131,072 counted is past the budget";
  EXPECT_EQ(shared->load(), 131'072u);
}

TEST(SpeedEchoLimit, MillisecondsBetweenOneAndTenThousand) {
  // Durations are cut down to whole milliseconds and then held between 1 and 10,000. 999,999 ns is
  // 0 whole milliseconds and is raised to 1, as are zero and negative times. The longest possible
  // duration must end at 10,000 too, so the limit has to apply before the value is narrowed.
  EXPECT_EQ(echo_limit_ms(0s), 1u);
  EXPECT_EQ(echo_limit_ms(-5s), 1u);
  EXPECT_EQ(echo_limit_ms(999'999ns), 1u);
  EXPECT_EQ(echo_limit_ms(1s + 500ms), 1'500u);
  EXPECT_EQ(echo_limit_ms(9'999ms), 9'999u);
  EXPECT_EQ(echo_limit_ms(10s), 10'000u);
  EXPECT_EQ(echo_limit_ms(30s), 10'000u);
  EXPECT_EQ(echo_limit_ms(SpeedDuration::max()), 10'000u);
}

TEST(SpeedNetworkKinds, ByInterfaceType) {
  EXPECT_EQ(connection_kind_of_type(6), ConnectionKind::ethernet);
  EXPECT_EQ(connection_kind_of_type(71), ConnectionKind::wifi);
  // Three interface types share the vpn kind, which also selects the VPN sentence in speed_error.
  // The last two lines show types that fall back to other.
  EXPECT_EQ(connection_kind_of_type(23), ConnectionKind::vpn);
  EXPECT_EQ(connection_kind_of_type(53), ConnectionKind::vpn);
  EXPECT_EQ(connection_kind_of_type(131), ConnectionKind::vpn);
  EXPECT_EQ(connection_kind_of_type(24), ConnectionKind::other) << "loopback";
  EXPECT_EQ(connection_kind_of_type(244), ConnectionKind::other) << "a mobile broadband line";
}

TEST(SpeedServiceHost, TheHostOfTheBaseAddress) {
  // The scheme is optional, the host ends at the first "/" or "?", and a port is removed only if
  // it consists of digits.
  EXPECT_EQ(service_host("https://speed.cloudflare.com"), "speed.cloudflare.com");
  EXPECT_EQ(service_host("https://127.0.0.1:47601"), "127.0.0.1");
  EXPECT_EQ(service_host("https://host:443/path?x=1"), "host");
  EXPECT_EQ(service_host("host?x"), "host");
  EXPECT_EQ(service_host("https://host:4a"), "host:4a") << "only digits are a port";
}

TEST(SpeedErrors, EightCodesNineSentences) {
  EXPECT_EQ(speed_error("busy").message,
            "Another speed test is still running on this PC, so wait a minute and then ask again.");
  // This code has two sentences, and the connection kind picks between them. The kind can be left
  // out, as the calls for the other codes do.
  EXPECT_EQ(speed_error("servers_unreachable", ConnectionKind::wifi).message,
            "The internet answers, but the speed test's servers don't, so the speed can't be measured right now.");
  EXPECT_EQ(speed_error("servers_unreachable", ConnectionKind::vpn).message,
            "The internet answers, but the speed test's servers don't answer through your VPN, so the speed can't "
            "be measured.");
  EXPECT_EQ(speed_error("not_available").code, "not_available");
  EXPECT_EQ(speed_error("not_available").message, "The speed test isn't available on this PC.");
}

// ----- the result object

struct ResultCase {
  const char* note;
  std::optional<EchoSummary> echo;
  SpeedMeasurement measurement;
  json want;  // the members that matter to the case
};

TEST(SpeedResult, ValuesGradesAndNotes) {
  // These values meet the delay, jitter and loss limits of both good bars, so in the cases that
  // use them the grades depend on the speeds alone.
  const EchoSummary steady{.jitter_ms = 3, .mean_ms = 20, .lost_percent = 0};
  // The first case shows how values combine. The echo mean of 60 is used over the idle latency of
  // 15.2. The busy delay is the larger of the two directions' lower medians, 40 and 60. The bytes
  // add up to 400.4 million, shown as 400. A delay of 60 is within 99 for calls but above 50 for
  // gaming, and below gaming's poor limit of 150, so gaming is ok. Grades use the shown speeds:
  // 24.96 counts as 25.0. A missing speed or delay gives unknown unless a measured value already
  // fails the poor bar.
  const ResultCase cases[] = {
      {"a good line, a little slow to answer for games",
       EchoSummary{.jitter_ms = 3, .mean_ms = 60, .lost_percent = 0},
       {.idle_latency_ms = 15.2, .download = transfer(100, {40, 50}, 300'000'000), .upload = transfer(20, {60}, 100'400'000)},
       {{"download_mbps", 100.0}, {"upload_mbps", 20.0}, {"idle_delay_ms", 60}, {"busy_delay_ms", 60},
        {"jitter_ms", 3}, {"lost_percent", 0}, {"slows_when_busy", false}, {"connection", "wifi"},
        {"data_used_mb", 400}, {"note", nullptr},
        {"good_for", {{"streaming", "good"}, {"video_calls", "good"}, {"gaming", "ok"}}}}},
      {"25 Mbit/s is good for streaming; 24.96 shows as 25.0 and is too",
       steady,
       {.download = transfer(24.96), .upload = transfer(5)},
       {{"download_mbps", 25.0}, {"good_for", {{"streaming", "good"}, {"video_calls", "good"}, {"gaming", "good"}}}}},
      {"4.94 shows as 4.9: poor for streaming",
       steady,
       {.download = transfer(4.94), .upload = transfer(5)},
       {{"download_mbps", 4.9}, {"good_for", {{"streaming", "poor"}, {"video_calls", "good"}, {"gaming", "good"}}}}},
      {"no upload: unknown for calls and gaming, and the note says why",
       steady,
       {.download = transfer(50), .upload = std::nullopt},
       {{"upload_mbps", nullptr},
        {"note", "The upload part of the test did not finish, so the upload speed is unknown."},
        {"good_for", {{"streaming", "good"}, {"video_calls", "unknown"}, {"gaming", "unknown"}}}}},
      {"no upload, and a measured value already fails the poor bars",
       EchoSummary{.jitter_ms = 3, .mean_ms = 400, .lost_percent = 0},
       {.download = transfer(50), .upload = TransferResult{.rate = std::nullopt, .unreachable = true}},
       {{"upload_mbps", nullptr}, {"good_for", {{"streaming", "good"}, {"video_calls", "poor"}, {"gaming", "poor"}}}}},
      {"no echoes: the HTTP idle latency, no jitter or loss, calls can still be good",
       std::nullopt,
       {.idle_latency_ms = 18.5, .download = transfer(50), .upload = transfer(10)},
       {{"idle_delay_ms", 19}, {"jitter_ms", nullptr}, {"lost_percent", nullptr},
        {"note",
         "This network does not answer the small test messages, so how steady the line is and how much data gets "
         "lost on the way are unknown."},
        {"good_for", {{"streaming", "good"}, {"video_calls", "good"}, {"gaming", "good"}}}}},
      {"neither echoes nor idle latency: calls and gaming unknown",
       std::nullopt,
       {.download = transfer(50), .upload = transfer(10)},
       {{"idle_delay_ms", nullptr}, {"good_for", {{"streaming", "good"}, {"video_calls", "unknown"}, {"gaming", "unknown"}}}}},
      {"one echo: no jitter, the jitter limits are skipped",
       EchoSummary{.jitter_ms = std::nullopt, .mean_ms = 20, .lost_percent = 0},
       {.download = transfer(50), .upload = transfer(10)},
       {{"jitter_ms", nullptr}, {"lost_percent", 0}, {"good_for", {{"streaming", "good"}, {"video_calls", "good"}, {"gaming", "good"}}}}},
      {"1% lost keeps calls and gaming from good",
       EchoSummary{.jitter_ms = 3, .mean_ms = 20, .lost_percent = 1},
       {.download = transfer(50), .upload = transfer(10)},
       {{"good_for", {{"streaming", "good"}, {"video_calls", "ok"}, {"gaming", "ok"}}}}},
      {"a busy delay of 300 does not slow the line",
       steady,
       {.download = transfer(50, {300}), .upload = transfer(10, {100})},
       {{"busy_delay_ms", 300}, {"slows_when_busy", false}}},
      {"301 does",
       steady,
       {.download = transfer(50, {300.6}), .upload = transfer(10)},
       {{"busy_delay_ms", 301}, {"slows_when_busy", true}}},
      {"loaded latencies only in the upload: their median",
       steady,
       {.download = transfer(50), .upload = transfer(10, {90, 70, 80})},
       {{"busy_delay_ms", 80}}},
      {"no loaded latency at all",
       steady,
       {.download = transfer(50), .upload = transfer(10)},
       {{"busy_delay_ms", nullptr}, {"slows_when_busy", nullptr}}},
      {"data used rounds half away from zero",
       steady,
       {.download = transfer(50, {}, 1'500'000), .upload = transfer(10, {}, 999'999)},
       {{"data_used_mb", 2}}},
      {"the latency and upload answers are data used as well",
       steady,
       {.download = transfer(50, {}, 1'000'000), .upload = transfer(10, {}, 1'000'000), .answer_bytes = 1'500'000},
       {{"data_used_mb", 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    const json result = build_speed_result(ConnectionKind::wifi, c.echo, c.measurement, thresholds());
    // Only the members a case lists are compared, and at() throws when one is missing from the
    // result.
    for (const auto& [key, value] : c.want.items()) EXPECT_EQ(result.at(key), value) << key;
    // The result has its 11 members in every case, so a value that is not known is present as null
    // and not left out.
    EXPECT_EQ(result.size(), 11u);
  }
}

TEST(SpeedResult, ConnectionWords) {
  // Echoes and idle latency are missing here on purpose of the case: the connection word does not
  // depend on them.
  const SpeedMeasurement m{.download = transfer(10), .upload = transfer(1)};
  EXPECT_EQ(build_speed_result(ConnectionKind::ethernet, std::nullopt, m, thresholds())["connection"], "ethernet");
  EXPECT_EQ(build_speed_result(ConnectionKind::vpn, std::nullopt, m, thresholds())["connection"], "vpn");
  EXPECT_EQ(build_speed_result(ConnectionKind::other, std::nullopt, m, thresholds())["connection"], "other");
}

}  // namespace
}  // namespace mendly::app::functions
