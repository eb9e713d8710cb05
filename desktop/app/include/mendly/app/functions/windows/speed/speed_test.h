#pragma once
// network.speed_test: how fast and how steady the internet connection is, end to end, and what
// it is good enough for. The test samples the line with ICMP echoes, then measures HTTPS
// downloads and uploads against the public speed-test service on a measurement thread of its
// own; one test runs at a time in the process.
//
// What callers rely on:
// - run_speed_test blocks its thread for at most about 5 s of echoes, the name check's limit and
//   the outcome wait; it never joins the threads it starts (echo workers, the name check, the
//   measurement thread), and each of them owns what it touches, so they may outlive the call.
// - The busy flag is taken before the portal check and released on every way out: by the tool
//   when it answers before measuring, else by the measurement thread when it ends, however it
//   ends; a thread that cannot be started releases it at once.
// - Every time limit is a member of SpeedTestSettings, so tests run the whole test in
//   milliseconds against a loopback stand-in of the service.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "mendly/app/core/tls/http_client.h"
#include "mendly/app/functions/windows/mod.h"
#include "mendly/base/slow_probe.h"
#include "mendly/platform/platform.h"

namespace mendly::app::functions {

using SpeedDuration = std::chrono::nanoseconds;

struct SpeedTestSettings {
  std::uint64_t echo_count = 20;
  std::uint64_t idle_latency_requests = 5;
  std::uint64_t parallel_streams = 4;
  std::uint64_t first_download_request_size = 1'000'000;
  std::uint64_t first_upload_request_size = 64'000;
  std::uint64_t largest_request_size = 25'000'000;
  std::uint64_t download_byte_budget = 400'000'000;
  std::uint64_t upload_byte_budget = 200'000'000;
  // The most a latency answer (asked for no bytes) or an upload's answer may bring: past it the
  // answer is dropped, so a server that sends without end cannot hold a request to its time limit.
  std::uint64_t answer_byte_limit = 65'536;
  SpeedDuration echo_spacing = std::chrono::milliseconds{100};
  SpeedDuration echo_time_limit = std::chrono::seconds{1};
  SpeedDuration echo_window = std::chrono::seconds{4};
  SpeedDuration name_check_limit = std::chrono::seconds{4};
  SpeedDuration connection_time_limit = std::chrono::seconds{5};
  SpeedDuration latency_request_limit = std::chrono::seconds{6};
  SpeedDuration phase_length = std::chrono::seconds{8};
  SpeedDuration warm_up = std::chrono::seconds{1};
  SpeedDuration loaded_latency_spacing = std::chrono::milliseconds{500};
  SpeedDuration outcome_wait = std::chrono::seconds{60};
  // Roots the HTTP clients trust besides the machine's (PEM): the simulated PC's stand-in CA.
  std::string extra_roots_pem;
  // How the echo workers and the measurement thread are started; tests make it fail.
  base::WorkerStarter start_worker = &base::start_worker_thread;
};

// The one flag that lets a single test run at a time in the process. Shared: a measurement
// thread that outlives its test keeps it alive.
using SpeedBusyFlag = std::shared_ptr<std::atomic<bool>>;
[[nodiscard]] const SpeedBusyFlag& speed_test_busy_flag();

// ----- network facts

enum class ConnectionKind { wifi = 0, ethernet = 1, vpn = 2, other = 3 };

class SpeedNetwork {
 public:
  virtual ~SpeedNetwork() = default;
  // Absent: no route to the internet.
  [[nodiscard]] virtual std::optional<ConnectionKind> connection_kind() const = 0;
  [[nodiscard]] virtual bool captive_portal_hint() const = 0;
  // One echo's round trip in ms, absent without a good reply within the limit.
  [[nodiscard]] virtual std::optional<double> echo_ms(SpeedDuration limit) const = 0;
  [[nodiscard]] virtual bool name_resolves(const std::string& host, SpeedDuration limit) const = 0;
  // "https://" and the host, no trailing "/".
  [[nodiscard]] virtual std::string service_base() const = 0;
};

// The PC's own facts through its ports (IP Helper, ICMP, names, the service's address). It
// holds only the ports, which outlive any worker that uses them.
class WindowsSpeedNetwork final : public SpeedNetwork {
 public:
  explicit WindowsSpeedNetwork(const platform::Platform& windows,
                               base::WorkerStarter start_worker = &base::start_worker_thread);
  std::optional<ConnectionKind> connection_kind() const override;
  bool captive_portal_hint() const override;
  std::optional<double> echo_ms(SpeedDuration limit) const override;
  bool name_resolves(const std::string& host, SpeedDuration limit) const override;
  std::string service_base() const override;

 private:
  platform::Platform windows_;
  base::WorkerStarter start_worker_;
};

// The kind of an interface by its IFTYPE.
[[nodiscard]] ConnectionKind connection_kind_of_type(std::uint32_t if_type) noexcept;
// An echo's limit in whole ms: at least 1, at most 10,000.
[[nodiscard]] std::uint32_t echo_limit_ms(SpeedDuration limit) noexcept;

// ----- results

// floor(x + 0.5) as a 64-bit integer, saturating; not-a-number is 0.
[[nodiscard]] std::int64_t round_half_up(double x) noexcept;

struct EchoSummary {
  std::optional<std::int64_t> jitter_ms;  // with two replies or more
  std::int64_t mean_ms = 0;
  std::int64_t lost_percent = 0;
  friend bool operator==(const EchoSummary&, const EchoSummary&) = default;
};

struct EchoReply {
  std::uint64_t index = 0;  // the order the echo was started in
  double round_trip_ms = 0;
};

// The statistics of the replies (in any order) of `sent` echoes; none without a reply.
[[nodiscard]] std::optional<EchoSummary> summarize_echoes(std::vector<EchoReply> replies, std::uint64_t sent);

struct TransferResult {
  std::optional<double> rate;  // bytes per second
  std::vector<double> loaded_latencies_ms;
  std::uint64_t bytes = 0;
  bool unreachable = false;
};

struct SpeedMeasurement {
  std::optional<double> idle_latency_ms;
  TransferResult download;
  std::optional<TransferResult> upload;
  // The bodies of the latency answers and of the uploads' answers: received too, and counted in
  // the data the test used.
  std::uint64_t answer_bytes = 0;
};

struct MeasurementMeasured {
  SpeedMeasurement measurement;
};
struct MeasurementUnreachable {
  bool portal = false;
};
struct MeasurementNotAvailable {};
using MeasurementOutcome = std::variant<MeasurementMeasured, MeasurementUnreachable, MeasurementNotAvailable>;

struct UploadSample {
  std::uint64_t stream = 0;
  std::uint64_t bytes = 0;
  double seconds = 0;
  bool after_warm_up = false;
};

[[nodiscard]] std::optional<double> upload_rate(const std::vector<UploadSample>& samples);
[[nodiscard]] std::optional<double> lower_median(std::vector<double> values);

struct ThresholdBar {
  double down = 0, up = 0, idle = 0, jitter = 0, lost = 0;
  friend bool operator==(const ThresholdBar&, const ThresholdBar&) = default;
};

struct SpeedThresholds {
  double streaming_good = 0;
  double streaming_ok = 0;
  ThresholdBar calls_poor, calls_good, gaming_poor, gaming_good;
  double busy_limit = 0;
  friend bool operator==(const SpeedThresholds&, const SpeedThresholds&) = default;
};

[[nodiscard]] std::optional<double> regex_capture_first(std::string_view text, std::string_view pattern);
[[nodiscard]] std::optional<ThresholdBar> regex_capture_each(std::string_view text, std::string_view pattern);
[[nodiscard]] std::optional<SpeedThresholds> parse_speed_thresholds(std::string_view text);
// The thresholds of the carried script, read once per process.
[[nodiscard]] const std::optional<SpeedThresholds>& speed_thresholds();
// The carried script of the macOS tool that holds the thresholds.
[[nodiscard]] std::string_view carried_speed_script();

// A usable transfer's rate in Mbit/s as the result shows it; none when not usable.
[[nodiscard]] std::optional<double> shown_mbps(const TransferResult& transfer);

[[nodiscard]] nlohmann::json build_speed_result(ConnectionKind kind, const std::optional<EchoSummary>& echo,
                                                const SpeedMeasurement& measurement,
                                                const SpeedThresholds& thresholds);

// ----- transfers

// The server's time in ms from the answer's "server-timing" header.
[[nodiscard]] std::optional<double> server_timing_ms(const core::HttpClientHead& answer);

// One upload request's body: `size` bytes handed out in slices of one static zero block,
// counted into `counter` as they are handed out, ending early once it reaches `budget`.
[[nodiscard]] std::function<std::span<const std::byte>()> upload_body(
    std::uint64_t size, std::shared_ptr<std::atomic<std::uint64_t>> counter, std::uint64_t budget);

// The measurement as the measurement thread runs it, on the calling thread: its own runtime,
// the two clients, the idle latency and both phases.
[[nodiscard]] MeasurementOutcome run_measurement(const std::string& base, const SpeedTestSettings& settings);

// ----- the tool

// The host of a base address: after "://", before any "/" or "?", without a final ":<digits>".
[[nodiscard]] std::string service_host(std::string_view base);
[[nodiscard]] ToolError speed_error(std::string_view code, std::optional<ConnectionKind> kind = std::nullopt);

[[nodiscard]] ToolResult run_speed_test(std::shared_ptr<const SpeedNetwork> network, const SpeedTestSettings& settings,
                                        const SpeedBusyFlag& busy);
[[nodiscard]] ToolResult run_network_speed_test(const platform::Platform& windows, const nlohmann::json& params);

}  // namespace mendly::app::functions
