// The speed test end to end against a loopback stand-in of the speed-test service (devservice's
// TLS listener with a CA of the run), with settings in milliseconds: the measurement itself,
// the tool's order and failures with a scripted SpeedNetwork, and WindowsSpeedNetwork over the
// simulated PC's ports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/speed/speed_test.h"
#include "mendly/base/slow_probe.h"
#include "mendly/base/text.h"
#include "mendly/devservice/devservice.h"
#include "mendly/devservice/test_certificates.h"
#include "mendly/platform/sim/sim_platform.h"
#include "mendly/platform/sim/sim_profile.h"
#include "sim_pc_fixture.h"
#include "wait_until.h"

namespace mendly::app::functions {
namespace {

using core::testing::wait_until;
using nlohmann::json;
using namespace std::chrono_literals;

// A network whose facts a test writes; its base address is the stand-in's.
class ScriptedNetwork final : public SpeedNetwork {
 public:
  // An empty kind stands for no connection at all, which the tool answers as "offline".
  std::optional<ConnectionKind> kind = ConnectionKind::wifi;
  bool portal = false;
  std::vector<std::optional<double>> echoes{12.0, 14.0, 13.0};  // answered in turn
  bool resolves = true;
  std::string base;
  // The interface's methods are const, so the counters are mutable, and they are atomic because
  // echoes can be asked for on worker threads. The connection question is counted apart from the
  // others so that a test can prove nothing beyond it was asked.
  mutable std::atomic<int> kind_asks{0};
  mutable std::atomic<int> other_asks{0};

  std::optional<ConnectionKind> connection_kind() const override {
    ++kind_asks;
    return kind;
  }
  bool captive_portal_hint() const override {
    ++other_asks;
    return portal;
  }
  std::optional<double> echo_ms(SpeedDuration) const override {
    ++other_asks;
    // The early return also keeps the modulo below from dividing by zero; an empty list therefore
    // means that every echo is lost.
    if (echoes.empty()) return std::nullopt;
    // The position wraps around and carries on from one run to the next. With three values and
    // three echoes a run still sees each value once, though a second test size would start
    // elsewhere in the list.
    return echoes[static_cast<std::size_t>(next_++) % echoes.size()];
  }
  bool name_resolves(const std::string&, SpeedDuration) const override {
    ++other_asks;
    return resolves;
  }
  std::string service_base() const override {
    ++other_asks;
    return base;
  }

 private:
  mutable std::atomic<int> next_{0};
};

// Each test gets its own service, network, settings and busy flag, so requests counted in one test
// never include those of another; only the certificates are shared by the suite. Tests change the
// settings or the network first and then call run() for the whole tool, or run_measurement() for
// the measurement alone.
class SpeedTestAgainstTheStandIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = devservice::make_test_certificates();
    ASSERT_TRUE(made.has_value()) << made.error().message;
    // The suite's hooks are static, so the certificates live behind a static pointer that
    // TearDownTestSuite deletes. They must exist before the first SetUp, which reads them.
    certificates_ = new devservice::TestCertificates(std::move(*made));
  }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
  }

  void SetUp() override {
    // Port 0 lets the system pick free ports, so parallel runs do not collide; the address
    // actually in use is read back from the service below.
    auto started = devservice::DevService::start(devservice::DevServiceOptions{
        .port = 0,
        .tls = devservice::TlsOptions{.port = 0,
                                      .certificate_pem = certificates_->loopback.certificate_pem,
                                      .key_pem = certificates_->loopback.key_pem}});
    ASSERT_TRUE(started.has_value()) << started.error().message;
    service_ = std::move(*started);
    network_ = std::make_shared<ScriptedNetwork>();
    network_->base = *service_->tls_base_url();
    // These limits keep a test short while leaving their order intact: a warm-up of 100 ms lies
    // inside a phase of 400 ms, and the 20 s outcome wait is far longer than a normal measurement,
    // so only a test that lowers it sees "too_slow".
    settings_.echo_time_limit = 50ms;
    settings_.echo_window = 100ms;
    settings_.name_check_limit = 200ms;
    settings_.connection_time_limit = 2s;
    settings_.latency_request_limit = 1s;
    settings_.phase_length = 400ms;
    settings_.warm_up = 100ms;
    settings_.loaded_latency_spacing = 40ms;
    settings_.outcome_wait = 20s;
    settings_.echo_count = 3;
    settings_.echo_spacing = 20ms;
    // Downloads grow by four up to the largest size: 100,000, 400,000, 1,600,000, then 2,000,000
    // because 6,400,000 would pass the cap. Uploads start smaller and double.
    settings_.first_download_request_size = 100'000;
    settings_.first_upload_request_size = 16'000;
    settings_.largest_request_size = 2'000'000;
    settings_.download_byte_budget = 40'000'000;
    settings_.upload_byte_budget = 10'000'000;
    // The service's certificate is signed by the CA of this run, which no system store knows, so
    // without this root the TLS handshake fails.
    settings_.extra_roots_pem = certificates_->ca_pem;
    // The flag is shared rather than owned by the fixture alone because a measurement thread can
    // still hold it after run() has answered.
    busy_ = std::make_shared<std::atomic<bool>>(false);
  }
  void TearDown() override {
    // No thread of a test outlives it: each echo, name check and measurement has ended.
    EXPECT_TRUE(base::wait_for_slow_probe_workers(20s));
    // This is read only after the wait above, since a measurement that is still running holds the
    // flag rightfully.
    EXPECT_FALSE(busy_->load());
  }

  // Goes through the whole tool: connection, busy flag, portal hint, name check, echoes, then the
  // measurement on its own thread.
  ToolResult run() { return run_speed_test(network_, settings_, busy_); }

  // The sizes of the downloads asked for, in order, the latency requests left out.
  std::vector<std::uint64_t> download_sizes() const {
    // Works from the targets the service recorded: "/__down?bytes=400000" gives 400,000, while a
    // latency request's "bytes=0" parses to 0 and is dropped. A target without digits leaves size
    // at 0 and is dropped as well.
    std::vector<std::uint64_t> sizes;
    for (const auto& request : service_->requests()) {
      constexpr std::string_view kDown = "/__down?bytes=";
      if (!request.target.starts_with(kDown)) continue;
      std::uint64_t size = 0;
      const std::string_view digits = std::string_view(request.target).substr(kDown.size());
      (void)std::from_chars(digits.data(), digits.data() + digits.size(), size);
      if (size > 0) sizes.push_back(size);
    }
    return sizes;
  }
  // The target is matched by its start only, so a query after the path does not matter; the method
  // must match exactly.
  std::size_t count_of(std::string_view method, std::string_view target_start) const {
    std::size_t n = 0;
    for (const auto& request : service_->requests()) {
      if (request.method == method && request.target.starts_with(target_start)) ++n;
    }
    return n;
  }

  static devservice::TestCertificates* certificates_;
  std::unique_ptr<devservice::DevService> service_;
  std::shared_ptr<ScriptedNetwork> network_;
  SpeedTestSettings settings_;
  SpeedBusyFlag busy_;
};

devservice::TestCertificates* SpeedTestAgainstTheStandIn::certificates_ = nullptr;

// The reference keeps a temporary alive, so a call such as run() is evaluated once although the
// answer is read several times. ASSERT_FALSE returns from the surrounding function, which
// therefore has to return void. The loop makes the macro a single statement.
#define EXPECT_SPEED_ERROR(answer, want_code)                            \
  do {                                                                    \
    const auto& answer_ = (answer);                                       \
    ASSERT_FALSE(answer_.has_value()) << answer_->dump();                 \
    EXPECT_EQ(answer_.error().code, want_code) << answer_.error().message; \
  } while (false)

TEST_F(SpeedTestAgainstTheStandIn, MeasuresBothDirectionsAndGradesTheLine) {
  const auto answer = run();
  ASSERT_TRUE(answer.has_value()) << answer.error().code << ": " << answer.error().message;
  const json& result = *answer;
  EXPECT_GT(result["download_mbps"].get<double>(), 0);
  EXPECT_TRUE(result["upload_mbps"].is_number()) << result.dump();
  EXPECT_EQ(result["connection"], "wifi");
  EXPECT_EQ(result["idle_delay_ms"], 13) << "the mean of the echoes, 12, 14 and 13";
  // The two differences are 2 and 1, so the mean is 1.5, which is reported rounded as 2.
  EXPECT_EQ(result["jitter_ms"], 2) << "|14-12| and |13-14| over two";
  EXPECT_EQ(result["lost_percent"], 0);
  EXPECT_EQ(result["note"], nullptr);
  EXPECT_TRUE(result["busy_delay_ms"].is_number_integer()) << "latency requests answered under load";
  const auto requests = service_->requests();
  ASSERT_GE(requests.size(), 5u);
  // The idle latency comes first, as five empty downloads one after another; the check on order
  // holds because no transfer starts before they are done.
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(requests[i].target, "/__down?bytes=0") << i;
  EXPECT_EQ(requests[0].header("user-agent"), "mendly-desktop/0.4.4");
  EXPECT_GT(count_of("POST", "/__up"), 0u);
  // Downloads start at the first size and grow by four, up to the largest.
  const auto sizes = download_sizes();
  ASSERT_GE(sizes.size(), 4u);
  // The recorded order starts with a first-size request because each stream begins at 100,000 and
  // grows only after its own request.
  EXPECT_EQ(sizes.front(), 100'000u);
  EXPECT_EQ(std::ranges::count(sizes, 100'000u), 4) << "each stream's first, never again";
  // The set of sizes is closed: anything else would mean a wrong growth factor or a missed cap.
  // How many of each fit into the phase depends on the machine, so only the sizes are checked.
  EXPECT_THAT(sizes, testing::Each(testing::AnyOf(100'000u, 400'000u, 1'600'000u, 2'000'000u)));
  EXPECT_THAT(sizes, testing::Contains(400'000u));
}

TEST_F(SpeedTestAgainstTheStandIn, ABusyFlagAnswersBusyAfterOnlyTheConnectionCheck) {
  // Setting the flag by hand plays a test that is already running, without needing a second
  // thread.
  busy_->store(true);
  EXPECT_SPEED_ERROR(run(), "busy");
  // Exactly one connection question and no other shows that the flag is tested before the portal
  // hint, the name check and the echoes, so a refused call costs nothing on the network.
  EXPECT_EQ(network_->kind_asks.load(), 1);
  EXPECT_EQ(network_->other_asks.load(), 0);
  EXPECT_TRUE(service_->requests().empty());
  // Offline wins even while another test runs.
  network_->kind = std::nullopt;
  EXPECT_SPEED_ERROR(run(), "offline");
  busy_->store(false);
  EXPECT_SPEED_ERROR(run(), "offline");
  EXPECT_FALSE(busy_->load()) << "offline never takes the flag";
}

// A portal can show itself in two places: the system's hint, which ends the tool before any
// request, or the status of the first HTTP answer. Both have to give the same error code.
TEST_F(SpeedTestAgainstTheStandIn, ACaptivePortalByHintOrByTheFirstAnswer) {
  network_->portal = true;
  EXPECT_SPEED_ERROR(run(), "captive_portal");
  EXPECT_FALSE(busy_->load());
  EXPECT_TRUE(service_->requests().empty());

  network_->portal = false;
  for (const std::uint16_t status : {302, 511}) {
    SCOPED_TRACE(status);
    // The forced answer is used up by one request, so it meets the first latency request of this
    // run and cannot leak into the next round.
    service_->force_next(devservice::ForcedAnswer{.method = "GET", .path = "/__down", .status = status,
                                                  .content_type = "text/plain", .body = "sign in", .times = 1});
    EXPECT_SPEED_ERROR(run(), "captive_portal");
    // The answer can arrive slightly before the measurement thread lets go of the flag. Without
    // this wait the next round could be refused as "busy".
    ASSERT_TRUE(wait_until([&] { return !busy_->load(); }));
  }
}

// The HTTP failure is the same in both halves; only the echoes differ. If the echoes came back,
// the internet works and the servers are to blame, and if none did, the answer is "no_internet".
TEST_F(SpeedTestAgainstTheStandIn, AnUnusableFirstAnswerIsUnreachable) {
  for (const std::uint16_t status : {404, 500}) {
    SCOPED_TRACE(status);
    service_->force_next(devservice::ForcedAnswer{.method = "GET", .path = "/__down", .status = status,
                                                  .content_type = "text/plain", .body = "no", .times = 1});
    network_->echoes = {20.0};
    EXPECT_SPEED_ERROR(run(), "servers_unreachable");
    ASSERT_TRUE(wait_until([&] { return !busy_->load(); }));
    // The first forced answer was used up by the run before, so the second run needs its own.
    service_->force_next(devservice::ForcedAnswer{.method = "GET", .path = "/__down", .status = status,
                                                  .content_type = "text/plain", .body = "no", .times = 1});
    network_->echoes = {};
    EXPECT_SPEED_ERROR(run(), "no_internet");
    ASSERT_TRUE(wait_until([&] { return !busy_->load(); }));
  }
}

// Lost echoes alone must not count as a missing internet, since some networks drop them while HTTP
// works. The delay falls back to the HTTP latency, while jitter and loss stay null because they
// have no other source.
TEST_F(SpeedTestAgainstTheStandIn, WithoutEchoesTheLineIsStillMeasured) {
  network_->echoes = {};
  const auto answer = run();
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_TRUE((*answer)["idle_delay_ms"].is_number_integer()) << "from the HTTP idle latency";
  EXPECT_EQ((*answer)["jitter_ms"], nullptr);
  EXPECT_EQ((*answer)["lost_percent"], nullptr);
  EXPECT_THAT((*answer)["note"].get<std::string>(), testing::HasSubstr("small test messages"));
}

// A failed name check ends the tool before the measurement, so the service sees no request. The
// echoes then choose between "dns_failed" and "no_internet".
TEST_F(SpeedTestAgainstTheStandIn, AFailedNameCheckTellsWhetherTheInternetAnswers) {
  network_->resolves = false;
  EXPECT_SPEED_ERROR(run(), "dns_failed");
  // No wait is needed here, because no measurement thread was started that could still hold the
  // flag.
  EXPECT_FALSE(busy_->load());
  network_->echoes = {};
  EXPECT_SPEED_ERROR(run(), "no_internet");
  EXPECT_FALSE(busy_->load());
  EXPECT_TRUE(service_->requests().empty());
}

// The echoes are all lost, yet the answer is not "no_internet": the empty latency requests were
// answered, so the line is known to work. Only the downloads with content fail.
TEST_F(SpeedTestAgainstTheStandIn, DownloadsThatAllFailAreUnreachableServersThroughTheVpn) {
  network_->kind = ConnectionKind::vpn;
  network_->echoes = {};
  // Long enough for every stream's three failures on a loaded machine; they end the phase early.
  settings_.phase_length = 2s;
  // Every download's connection is cut right after its head; the empty latency answers pass.
  service_->shape_downloads(devservice::DownloadShape{.rate = std::nullopt, .cut_after = 0, .times = -1});
  const auto answer = run();
  EXPECT_SPEED_ERROR(answer, "servers_unreachable");
  // The message depends on the kind of connection, so it is compared with the text built for a VPN
  // and not just by its code.
  EXPECT_EQ(answer.error().message, speed_error("servers_unreachable", ConnectionKind::vpn).message);
  EXPECT_EQ(count_of("POST", "/__up"), 0u) << "no upload after an unreachable download";
}

TEST_F(SpeedTestAgainstTheStandIn, AStallPastTheOutcomeWaitIsTooSlowAndKeepsLaterTestsOut) {
  // The tool gives up after 150 ms while the first request is held for 700 ms. That gap leaves the
  // measurement running during both checks that follow.
  settings_.outcome_wait = 150ms;
  service_->stall_next(devservice::Stall{.method = "GET", .path = "/__down", .delay = 700ms, .times = 1});
  EXPECT_SPEED_ERROR(run(), "too_slow");
  EXPECT_TRUE(busy_->load()) << "the measurement thread still runs";
  // The second call must not start a measurement beside the one still running, which would share
  // the line and spoil both results.
  EXPECT_SPEED_ERROR(run(), "busy");
  // The thread ends on its own (the stalled request's limit, then the rest) and lets go.
  ASSERT_TRUE(wait_until([&] { return !busy_->load(); }, 20s));
}

TEST_F(SpeedTestAgainstTheStandIn, AFailingUploadLeavesTheUploadMissing) {
  // The count is far above what one upload phase sends, so every upload fails, while downloads are
  // untouched because the method and path differ.
  service_->force_next(devservice::ForcedAnswer{.method = "POST", .path = "/__up", .status = 500,
                                                .content_type = "text/plain", .body = "no", .times = 1000});
  const auto answer = run();
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ((*answer)["upload_mbps"], nullptr);
  EXPECT_EQ((*answer)["note"], "The upload part of the test did not finish, so the upload speed is unknown.");
  // A grade that needs the upload speed must become "unknown" and not be worked out as if the
  // speed were zero.
  EXPECT_EQ((*answer)["good_for"]["video_calls"], "unknown");
}

// A starter that gives no thread after `allowed` threads.
std::atomic<int> g_speed_threads_allowed{0};
// The count before the subtraction decides: with 3 allowed, the calls see 3, 2 and 1 and start a
// thread, and the fourth sees 0 and is refused. Later calls drive the count below zero and are
// refused too. The count is global because a plain function cannot capture it.
bool speed_starter_that_runs_out(std::function<void()> body) noexcept {
  if (g_speed_threads_allowed.fetch_sub(1) <= 0) return false;
  return base::start_worker_thread(std::move(body));
}

TEST_F(SpeedTestAgainstTheStandIn, ThreadsThatCannotStartReleaseTheFlag) {
  settings_.start_worker = &speed_starter_that_runs_out;
  // No thread at all: every echo is lost, and the measurement cannot start.
  g_speed_threads_allowed = 0;
  EXPECT_SPEED_ERROR(run(), "not_available");
  EXPECT_FALSE(busy_->load());
  // Echoes start, the measurement thread does not.
  settings_.echo_count = 3;
  settings_.echo_window = 1s;
  // Three threads go to the three echoes, so the next request, the measurement's own, is the one
  // refused. The scripted name check takes none. The tool had taken the flag by then and has to
  // release it itself, as no thread exists to do so.
  g_speed_threads_allowed = 3;
  EXPECT_SPEED_ERROR(run(), "not_available");
  EXPECT_FALSE(busy_->load());
  EXPECT_TRUE(service_->requests().empty());
}

// ----- the measurement alone

TEST_F(SpeedTestAgainstTheStandIn, ADownloadCutHalfwayFailsYetTheNextIsFourTimesLarger) {
  // With a single stream the recorded requests follow one another, so the sizes can be checked by
  // position.
  settings_.parallel_streams = 1;
  // Only the first download is cut, after 50,000 of its 100,000 bytes. The size grows even so: the
  // next request asks for 400,000, not for 100,000 again.
  service_->shape_downloads(devservice::DownloadShape{.rate = std::nullopt, .cut_after = 50'000, .times = 1});
  const auto outcome = run_measurement(network_->base, settings_);
  const auto* measured = std::get_if<MeasurementMeasured>(&outcome);
  ASSERT_NE(measured, nullptr);
  EXPECT_FALSE(measured->measurement.download.unreachable);
  const auto sizes = download_sizes();
  ASSERT_GE(sizes.size(), 3u);
  EXPECT_EQ(sizes[0], 100'000u);
  EXPECT_EQ(sizes[1], 400'000u);
  EXPECT_EQ(sizes[2], 1'600'000u);
}

TEST_F(SpeedTestAgainstTheStandIn, ThreeFailuresInARowEndAStreamTwoDoNot) {
  settings_.parallel_streams = 1;
  settings_.phase_length = 2s;
  // Exactly three cuts: if the stream tried a fourth time, that request would succeed and both the
  // count of 3 and the unreachable mark would be wrong.
  service_->shape_downloads(devservice::DownloadShape{.rate = std::nullopt, .cut_after = 0, .times = 3});
  auto outcome = run_measurement(network_->base, settings_);
  ASSERT_NE(std::get_if<MeasurementMeasured>(&outcome), nullptr);
  EXPECT_TRUE(std::get<MeasurementMeasured>(outcome).measurement.download.unreachable);
  EXPECT_EQ(download_sizes().size(), 3u) << "the stream gave up, the phase ended early";
  EXPECT_FALSE(std::get<MeasurementMeasured>(outcome).measurement.upload) << "no upload after it";

  // Two cut downloads, then the stream goes on: a third request at least, and the line counts as
  // reachable. (How many more fit into the phase depends on the machine's load; the phase is
  // long enough for the third on a busy one.)
  service_->clear_requests();
  settings_.phase_length = 5s;
  service_->shape_downloads(devservice::DownloadShape{.rate = std::nullopt, .cut_after = 0, .times = 2});
  outcome = run_measurement(network_->base, settings_);
  ASSERT_NE(std::get_if<MeasurementMeasured>(&outcome), nullptr);
  EXPECT_FALSE(std::get<MeasurementMeasured>(outcome).measurement.download.unreachable);
  EXPECT_GE(download_sizes().size(), 3u);
}

TEST_F(SpeedTestAgainstTheStandIn, ABudgetReachedInTheWarmUpCountsFromThePhasesStart) {
  // Phases far longer than the bound below: only a phase that ran to its end reaches it.
  settings_.warm_up = 20s;
  settings_.phase_length = 30s;
  // Both budgets are small enough to be reached within the 20 s warm-up, so there is no time after
  // the warm-up to measure over and the rate has to be taken from the start of the phase.
  settings_.download_byte_budget = 3'000'000;
  settings_.upload_byte_budget = 500'000;
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = run_measurement(network_->base, settings_);
  const auto took = std::chrono::steady_clock::now() - started;
  const auto* measured = std::get_if<MeasurementMeasured>(&outcome);
  ASSERT_NE(measured, nullptr);
  const TransferResult& download = measured->measurement.download;
  EXPECT_GE(download.bytes, 3'000'000u);
  // Four streams share the budget, and each may have some bytes under way when it is reached. The
  // bound grants 1,000,000 to each, so the total must stay below 7,000,000.
  EXPECT_LT(download.bytes, 3'000'000u + 4 * 1'000'000u) << "each stream stops once the budget is reached";
  ASSERT_TRUE(download.rate);
  // All bytes over the time since the phase's start: at least bytes over the whole run.
  EXPECT_GE(*download.rate, static_cast<double>(download.bytes) / std::chrono::duration<double>(took).count());
  // The bound equals the warm-up, so passing it also shows that neither phase got beyond its
  // warm-up.
  EXPECT_LT(took, 20s) << "both phases ended at their budgets, not at their 30 s";
  ASSERT_TRUE(measured->measurement.upload);
  EXPECT_GE(measured->measurement.upload->bytes, 500'000u);
}

TEST_F(SpeedTestAgainstTheStandIn, UploadsDoubleWhileTheyAnswerWithinASecond) {
  settings_.parallel_streams = 1;
  settings_.phase_length = 300ms;
  const auto outcome = run_measurement(network_->base, settings_);
  ASSERT_NE(std::get_if<MeasurementMeasured>(&outcome), nullptr);
  std::vector<std::size_t> sizes;
  for (const auto& request : service_->requests()) {
    // A request without a content length is listed as 0, which then fails the size checks instead
    // of ending the test with an exception.
    if (request.method == "POST") sizes.push_back(std::stoul(request.header("content-length").value_or("0")));
  }
  ASSERT_GE(sizes.size(), 3u);
  EXPECT_EQ(sizes[0], 16'000u);
  EXPECT_EQ(sizes[1], 32'000u);
  EXPECT_EQ(sizes[2], 64'000u);
  const auto& upload = std::get<MeasurementMeasured>(outcome).measurement.upload;
  ASSERT_TRUE(upload);
  EXPECT_TRUE(upload->rate);
}

TEST_F(SpeedTestAgainstTheStandIn, AThrottledLineMeasuresNearItsRate) {
  settings_.parallel_streams = 1;
  settings_.phase_length = 1500ms;
  settings_.warm_up = 300ms;
  // The limit applies to every download of the test, because a negative count does not run out.
  // The measured rate is in bytes per second and may lie up to half above or below the 2,000,000.
  service_->shape_downloads(devservice::DownloadShape{.rate = 2'000'000, .cut_after = std::nullopt, .times = -1});
  const auto outcome = run_measurement(network_->base, settings_);
  const auto* measured = std::get_if<MeasurementMeasured>(&outcome);
  ASSERT_NE(measured, nullptr);
  ASSERT_TRUE(measured->measurement.download.rate);
  // Wide bounds: this checks what is counted and over which window, not the machine's speed.
  EXPECT_GT(*measured->measurement.download.rate, 1'000'000);
  EXPECT_LT(*measured->measurement.download.rate, 3'000'000);
}

TEST_F(SpeedTestAgainstTheStandIn, ACertificateOutsideTheExtraRootsIsRefused) {
  settings_.extra_roots_pem.clear();
  const auto outcome = run_measurement(network_->base, settings_);
  const auto* unreachable = std::get_if<MeasurementUnreachable>(&outcome);
  ASSERT_NE(unreachable, nullptr);
  // A failed handshake is no sign of a sign-in page, so it is reported as plain unreachable.
  EXPECT_FALSE(unreachable->portal);
  EXPECT_TRUE(service_->requests().empty()) << "the handshake failed before any request";
}

// A speed-test service gone wrong, over plain HTTP on loopback (hand-written: no packaged server
// misbehaves this way): a download of N bytes gets its N bytes, and every other answer (the
// latency requests' empty downloads, the uploads') never ends, with a length far past what is
// sent or chunked.
class EndlessAnswers {
 public:
  // ASSERT macros cannot be used in a constructor, so a failed setup is recorded and the
  // constructor returns early. The acceptor thread is then never started, which the destructor
  // allows for by asking whether it can be joined.
  explicit EndlessAnswers(bool chunked) : chunked_(chunked) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is 0, so bind takes a free one and getsockname writes the chosen
    // port back into the same struct. The chain stops at the first call that fails.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no loopback listener";
      return;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }
  // The order matters. The stop mark is set before the listener is shut down, so the woken
  // acceptor sees it; once the acceptor is joined, no thread or connection is added. Shutting the
  // connections down frees threads blocked in recv or send, and the descriptors are closed only
  // after the joins, so no thread can use a number that was given out again.
  ~EndlessAnswers() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : threads_) t.join();
    for (const int fd : connections_) ::close(fd);
    ::close(listener_);
  }
  // The threads hold a pointer to this object, so it must not be copied.
  EndlessAnswers(const EndlessAnswers&) = delete;
  EndlessAnswers& operator=(const EndlessAnswers&) = delete;

  std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }
  std::uint64_t endless_answers() const { return endless_.load(); }

 private:
  void accept_all() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // A connection that arrives while the server is stopping is closed here, since it is not in
      // the list that the destructor closes.
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      // The descriptor is listed before its thread starts, both under the lock, so the destructor
      // can unblock each thread it has to join.
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // One send may take only part of the bytes, so the rest is sent again. MSG_NOSIGNAL turns a
  // closed connection into a false return instead of a SIGPIPE that would end the test process;
  // clients do hang up here, as they cut the endless answers.
  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Serves one connection, request after request, until the peer leaves or an endless answer has
  // been sent. Bytes received past the current request stay in input for the next one.
  void serve(int fd) {
    std::string input;
    char buffer[65'536];
    const std::string block(65'536, '\0');
    for (;;) {
      std::size_t head_end = std::string::npos;
      while ((head_end = input.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        input.append(buffer, static_cast<std::size_t>(got));
      }
      // Lowercasing makes the header search independent of the client's spelling. It covers the
      // request line as well, which is why the target below is compared with "get" in small
      // letters.
      const std::string head = base::text::ascii_lowercase(input.substr(0, head_end));
      input.erase(0, head_end + 4);
      std::uint64_t body = 0;
      // The 16 is the length of "content-length: ", so parsing starts at the first digit and stops
      // at the end of the line. Without the header the body length stays 0.
      if (const auto at = head.find("content-length: "); at != std::string::npos) {
        (void)std::from_chars(head.data() + at + 16, head.data() + head.size(), body);
      }
      // A client that sends this header may hold its body back until it gets the interim answer,
      // and the loop below would wait for that body.
      if (head.find("expect: 100-continue") != std::string::npos && !send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
      // The whole upload is taken in before the answer starts, so the failure under test lies in
      // the answer and not in the sending.
      while (input.size() < body) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        input.append(buffer, static_cast<std::size_t>(got));
      }
      input.erase(0, body);
      std::uint64_t size = 0;
      constexpr std::string_view kDown = "get /__down?bytes=";
      if (head.starts_with(kDown)) (void)std::from_chars(head.data() + kDown.size(), head.data() + head.size(), size);
      // A size above zero is an ordinary download and gets a correct answer. "bytes=0" and every
      // upload leave the size at 0 and fall through to the endless answer.
      if (size > 0) {
        if (!send_all(fd, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", size))) return;
        for (std::uint64_t left = size; left > 0;) {
          // The last piece is cut to what is left: 100,000 bytes go out as 65,536 and 34,464, so
          // the promised length is met exactly and the connection can be used again.
          const std::size_t n = std::min<std::uint64_t>(left, block.size());
          if (!send_all(fd, std::string_view(block).substr(0, n))) return;
          left -= n;
        }
        continue;
      }
      // Counted before the first byte is sent, so the count is never behind what a client has
      // received.
      ++endless_;
      const std::string framing = chunked_ ? "Transfer-Encoding: chunked" : "Content-Length: 1000000000000000";
      if (!send_all(fd, "HTTP/1.1 200 OK\r\n" + framing + "\r\n\r\n")) return;
      // A chunk starts with its size in hexadecimal, 10000 for 65,536 bytes. The closing chunk of
      // size zero is never sent, so the client sees no end.
      const std::string piece = chunked_ ? fmt::format("{:x}\r\n{}\r\n", block.size(), block) : block;
      // Ends when the client hangs up, which makes the send fail, or when the server is stopping.
      while (!stopping_ && send_all(fd, piece)) {
      }
      return;
    }
  }

  bool chunked_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> endless_{0};
  std::thread acceptor_;
  // Guards connections_ and threads_, which the acceptor fills while the destructor may want to
  // read them.
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
};

TEST_F(SpeedTestAgainstTheStandIn, AnswersWithoutEndAreCutCountedAndFailTheUploads) {
  // Both framings are tried because a declared length could be refused from the header alone,
  // while a chunked answer shows its size only as it is read.
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    EndlessAnswers server(chunked);
    const auto outcome = run_measurement(server.base(), settings_);
    const auto* measured = std::get_if<MeasurementMeasured>(&outcome);
    ASSERT_NE(measured, nullptr);
    const SpeedMeasurement& m = measured->measurement;
    EXPECT_TRUE(m.idle_latency_ms.has_value()) << "what a latency answer holds does not matter";
    EXPECT_FALSE(m.download.unreachable);
    ASSERT_TRUE(m.upload.has_value());
    EXPECT_TRUE(m.upload->unreachable) << "every upload's answer went past the limit: a failure";
    EXPECT_FALSE(m.upload->rate.has_value());
    // Each answer is read to its limit and no further (libcurl hands over at most 16 KiB a time),
    // and all of it is counted: the five idle ones at least.
    const std::uint64_t limit = settings_.answer_byte_limit;
    // The five idle latency requests each run into the limit, so five times the limit is the least
    // that can be counted.
    EXPECT_GE(m.answer_bytes, 5 * limit);
    // The upper bound allows each endless answer its limit plus 65,536 bytes, more than the one
    // delivery that can overshoot it.
    EXPECT_LE(m.answer_bytes, server.endless_answers() * (limit + 65'536));
  }
}

// ----- WindowsSpeedNetwork over the simulated PC

class SpeedNetworkOnSmallPcs : public core::testing::SimPcTest {
 protected:
  // A name check that ran out of time leaves its worker behind, as the slow name below does, so
  // each test waits for the workers before its simulated PC goes away.
  void TearDown() override { EXPECT_TRUE(base::wait_for_slow_probe_workers(10s)); }

};

TEST_F(SpeedNetworkOnSmallPcs, TheRouteKindByTheBestInterfacesType) {
  struct Case {
    const char* note;
    const char* routing;
    std::uint32_t type;
    std::optional<ConnectionKind> want;
  };
  const Case cases[] = {
      {"Wi-Fi over IPv4", R"({"ipv4_interface": 5})", 71, ConnectionKind::wifi},
      {"Ethernet over IPv6 alone", R"({"ipv6_interface": 5})", 6, ConnectionKind::ethernet},
      {"a tunnel is a VPN", R"({"ipv4_interface": 5})", 131, ConnectionKind::vpn},
      {"so is PPP", R"({"ipv4_interface": 5})", 23, ConnectionKind::vpn},
      {"and a proprietary virtual adapter", R"({"ipv4_interface": 5})", 53, ConnectionKind::vpn},
      {"an index without an entry is other", R"({"ipv4_interface": 9})", 71, ConnectionKind::other},
      {"no route at all", R"({})", 71, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    // The only adapter has index 5 for both IPv4 and IPv6, so either route leads to the same type;
    // a route to index 9 finds no entry. Doubled braces are literal ones for fmt.
    const auto windows = open_profile(fmt::format(R"({{"adapters": [{{"index": 5, "ipv6_index": 5, "type": {}}}],
        "routing": {}}})", c.type, c.routing));
    EXPECT_EQ(WindowsSpeedNetwork(windows).connection_kind(), c.want);
  }
}

TEST_F(SpeedNetworkOnSmallPcs, ThePortalHintIsConstrainedInternetOnly) {
  for (const auto& [level, want] : {std::pair{"constrained", true}, std::pair{"internet", false},
                                    std::pair{"error", false}}) {
    SCOPED_TRACE(level);
    // Only the connectivity level is given, so the hint cannot come from an adapter or a route.
    const auto windows = open_profile(fmt::format(R"({{"routing": {{"connectivity": "{}"}}}})", level));
    EXPECT_EQ(WindowsSpeedNetwork(windows).captive_portal_hint(), want);
  }
}

TEST_F(SpeedNetworkOnSmallPcs, EchoesTakeTheirRoundTripAndALossOrALateReplyIsNone) {
  // Over IPv6 alone the echo still goes out, and with no route at all IPv4 is tried anyway.
  for (const char* routing : {R"({"ipv4_interface": 5})", R"({"ipv6_interface": 5})", R"({})"}) {
    SCOPED_TRACE(routing);
    // The round trips are used up in order, so the three calls below get 30 ms, a loss and 400 ms.
    // Each routing opens a fresh profile, which starts the list again.
    const auto windows = open_profile(
        fmt::format(R"({{"adapters": [{{"index": 5, "type": 71}}], "routing": {},
                        "icmp": {{"round_trips_ms": [30, null, 400]}}}})", routing));
    const WindowsSpeedNetwork network(windows);
    const auto first = network.echo_ms(200ms);
    ASSERT_TRUE(first);
    // The simulated trip takes 30 ms, and a time above that is allowed for a loaded machine as
    // long as it stays under the 200 ms limit.
    EXPECT_GE(*first, 30.0);
    EXPECT_LT(*first, 200.0);
    EXPECT_EQ(network.echo_ms(200ms), std::nullopt) << "lost";
    EXPECT_EQ(network.echo_ms(200ms), std::nullopt) << "longer than the limit";
  }
}

TEST_F(SpeedNetworkOnSmallPcs, TheNameCheckWaitsItsLimitOnly) {
  // The slow name needs 400 ms against a limit of 100 ms, so it fails on time alone, while the
  // unknown name fails because it has no address.
  const auto windows = open_profile(R"({"net": {"hosts": {
      "speed.example": ["198.51.100.9"], "slow.example": {"addresses": ["198.51.100.10"], "delay_ms": 400}}},
      "speed_service": {"base": "https://speed.example"}})");
  const WindowsSpeedNetwork network(windows);
  EXPECT_TRUE(network.name_resolves("speed.example", 200ms));
  EXPECT_TRUE(network.name_resolves("127.0.0.1", 200ms)) << "a literal address gives itself";
  EXPECT_FALSE(network.name_resolves("unknown.example", 200ms));
  EXPECT_FALSE(network.name_resolves("slow.example", 100ms)) << "it resolves, but too late";
  EXPECT_EQ(network.service_base(), "https://speed.example");
  // A check whose worker cannot start is a failed check.
  const WindowsSpeedNetwork without_threads(windows, [](std::function<void()>) noexcept { return false; });
  EXPECT_FALSE(without_threads.name_resolves("speed.example", 200ms));
}

}  // namespace
}  // namespace mendly::app::functions
