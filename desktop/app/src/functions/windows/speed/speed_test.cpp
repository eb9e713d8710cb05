// network.speed_test: the order of the whole test, its failures as the user reads them, and the
// threads it starts. Every thread owns what it touches through shared ownership and reports over
// a channel that the tool stops reading at its deadline; nothing is joined.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "mendly/app/functions/windows/speed/speed_test.h"
#include "mendly/platform/speed_service.h"

namespace mendly::app::functions {
namespace {

using Clock = std::chrono::steady_clock;

// The echo workers' channel: open while any worker may still send.
struct EchoChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<EchoReply> replies;
  std::uint64_t senders = 0;
};

// The measurement thread's channel: one outcome, or closed without one.
struct OutcomeChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<MeasurementOutcome> outcome;
  bool closed = false;
};

std::optional<EchoSummary> sample_echoes(const std::shared_ptr<const SpeedNetwork>& network,
                                         const SpeedTestSettings& settings) {
  auto channel = std::make_shared<EchoChannel>();
  const auto start = Clock::now();
  std::uint64_t sent = 0;
  for (std::uint64_t i = 0; sent < settings.echo_count; ++i) {
    if (Clock::now() - start + settings.echo_spacing > settings.echo_window) break;
    {
      std::lock_guard lock(channel->mutex);
      ++channel->senders;
    }
    base::detail::note_worker_started();
    const bool started = settings.start_worker([channel, network, limit = settings.echo_time_limit, index = i] {
      std::optional<double> round_trip;
      try {
        round_trip = network->echo_ms(limit);
      } catch (...) {
        // An echo that threw came back with nothing.
      }
      {
        std::lock_guard lock(channel->mutex);
        if (round_trip) channel->replies.push_back(EchoReply{.index = index, .round_trip_ms = *round_trip});
        --channel->senders;
      }
      channel->changed.notify_all();
      base::detail::note_worker_ended();
    });
    if (!started) {
      // An echo that could not be sent is one without a reply.
      base::detail::note_worker_ended();
      std::lock_guard lock(channel->mutex);
      --channel->senders;
    }
    ++sent;
    std::this_thread::sleep_for(settings.echo_spacing);
  }
  std::unique_lock lock(channel->mutex);
  channel->changed.wait_until(lock, start + settings.echo_window + settings.echo_time_limit,
                              [&] { return channel->senders == 0; });
  // Late workers still append to the channel they own; this copy is what the test uses.
  return summarize_echoes(channel->replies, sent);
}

// The thread body: the flag is released however the thread ends, once the outcome is there (or
// the thread ended without one).
void speed_runtime_thread(std::shared_ptr<const SpeedTestSettings> settings, std::string base, SpeedBusyFlag busy,
                          std::shared_ptr<OutcomeChannel> channel) {
  struct Release {
    SpeedBusyFlag busy;
    std::shared_ptr<OutcomeChannel> channel;
    ~Release() {
      // Released before the tool learns the outcome, so a test asked for right after this one
      // finds the flag free.
      busy->store(false);
      {
        std::lock_guard lock(channel->mutex);
        channel->closed = true;
      }
      channel->changed.notify_all();
      base::detail::note_worker_ended();
    }
  } release{busy, channel};
  std::optional<MeasurementOutcome> outcome;
  try {
    outcome = run_measurement(base, *settings);
  } catch (...) {
    // No outcome: the tool, if it still waits, answers that the test did not finish.
  }
  if (outcome) {
    std::lock_guard lock(channel->mutex);
    channel->outcome = std::move(outcome);
  }
}

bool speed_usable_download(const TransferResult& download) {
  return download.rate && std::round(*download.rate) >= 1;
}

}  // namespace

const SpeedBusyFlag& speed_test_busy_flag() {
  static const SpeedBusyFlag flag = std::make_shared<std::atomic<bool>>(false);
  return flag;
}

std::string service_host(std::string_view base) {
  std::string_view host = base;
  if (const auto scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
  host = host.substr(0, host.find_first_of("/?"));
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    const auto digits = host.substr(colon + 1);
    if (std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) host = host.substr(0, colon);
  }
  return std::string(host);
}

ToolError speed_error(std::string_view code, std::optional<ConnectionKind> kind) {
  std::string_view sentence = "The speed test isn't available on this PC.";
  if (code == "offline") {
    sentence = "Your PC isn't connected to a network, so the internet speed can't be measured.";
  } else if (code == "busy") {
    sentence = "Another speed test is still running on this PC, so wait a minute and then ask again.";
  } else if (code == "captive_portal") {
    sentence =
        "This network wants you to sign in on a web page first, so the internet speed can't be measured yet. "
        "Open your web browser and go to any website, and the network's sign-in page should appear.";
  } else if (code == "no_internet") {
    sentence = "Your PC is connected to a network, but the internet isn't answering, so the speed can't be measured.";
  } else if (code == "dns_failed") {
    sentence = "Your PC reaches the internet but can't look up web addresses, so the speed can't be measured.";
  } else if (code == "servers_unreachable") {
    sentence = kind == ConnectionKind::vpn
                   ? "The internet answers, but the speed test's servers don't answer through your VPN, so the speed "
                     "can't be measured."
                   : "The internet answers, but the speed test's servers don't, so the speed can't be measured right "
                     "now.";
  } else if (code == "too_slow") {
    sentence = "The speed test couldn't finish in time because the internet is very slow or very busy right now.";
  }
  return make_tool_error(code, sentence);
}

ToolResult run_speed_test(std::shared_ptr<const SpeedNetwork> network, const SpeedTestSettings& settings,
                          const SpeedBusyFlag& busy) {
  const auto& thresholds = speed_thresholds();
  if (!thresholds) return std::unexpected(speed_error("not_available"));
  const auto kind = network->connection_kind();
  if (!kind) return std::unexpected(speed_error("offline"));
  bool idle = false;
  if (!busy->compare_exchange_strong(idle, true)) return std::unexpected(speed_error("busy"));
  // From here until the measurement thread has started, every answer releases the flag.
  struct ReleaseUnlessHandedOver {
    const SpeedBusyFlag& busy;
    bool handed_over = false;
    ~ReleaseUnlessHandedOver() {
      if (!handed_over) busy->store(false);
    }
  } guard{busy};

  if (network->captive_portal_hint()) return std::unexpected(speed_error("captive_portal", kind));
  const auto echoes = sample_echoes(network, settings);
  const std::string base = network->service_base();
  if (!network->name_resolves(service_host(base), settings.name_check_limit)) {
    return std::unexpected(speed_error(echoes ? "dns_failed" : "no_internet", kind));
  }

  auto channel = std::make_shared<OutcomeChannel>();
  auto owned = std::make_shared<const SpeedTestSettings>(settings);
  const auto started_at = Clock::now();
  base::detail::note_worker_started();
  const bool started = settings.start_worker(
      [owned, base, busy_flag = busy, channel] { speed_runtime_thread(owned, base, busy_flag, channel); });
  if (!started) {
    // No thread, no runtime: the flag is released here (by the guard), at once.
    base::detail::note_worker_ended();
    return std::unexpected(speed_error("not_available", kind));
  }
  guard.handed_over = true;

  std::unique_lock lock(channel->mutex);
  channel->changed.wait_until(lock, started_at + settings.outcome_wait, [&] { return channel->closed; });
  if (!channel->outcome) return std::unexpected(speed_error("too_slow", kind));
  const MeasurementOutcome outcome = *channel->outcome;
  lock.unlock();

  if (std::holds_alternative<MeasurementNotAvailable>(outcome)) {
    return std::unexpected(speed_error("not_available", kind));
  }
  if (const auto* unreachable = std::get_if<MeasurementUnreachable>(&outcome)) {
    if (unreachable->portal) return std::unexpected(speed_error("captive_portal", kind));
    return std::unexpected(speed_error(echoes ? "servers_unreachable" : "no_internet", kind));
  }
  const SpeedMeasurement& measured = std::get<MeasurementMeasured>(outcome).measurement;
  if (measured.download.unreachable) return std::unexpected(speed_error("servers_unreachable", kind));
  if (!speed_usable_download(measured.download)) return std::unexpected(speed_error("too_slow", kind));
  return build_speed_result(*kind, echoes, measured, *thresholds);
}

ToolResult run_network_speed_test(const platform::Platform& windows, const nlohmann::json& /*params*/) {
  SpeedTestSettings settings;
  if (windows.speed_service) settings.extra_roots_pem = windows.speed_service->extra_roots_pem();
  return run_speed_test(std::make_shared<const WindowsSpeedNetwork>(windows), settings, speed_test_busy_flag());
}

}  // namespace mendly::app::functions
