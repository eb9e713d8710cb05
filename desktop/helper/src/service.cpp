/*
 * Runs the pipe server as a Windows service and keeps the service manager informed. service_main
 * registers the control handler, reports start pending and then running, and blocks in serve_pipe
 * until a stop or an error, after which it reports stopped. The handler shares the ServiceContext
 * with it and ends the serving through the stop event.
 */
#include "mendly/helper/service.h"

#include <new>

#include "mendly/common/trusted_keys.h"
#include "mendly/platform/win_errors.h"

namespace mendly::helper {
namespace {

namespace service_state = platform::service_state;

constexpr std::uint32_t kStartWaitHint = 5'000;
constexpr std::uint32_t kStopWaitHint = 25'000;

void report(ServiceContext& service, std::uint32_t state, std::uint32_t exit_code = 0) {
  const auto status = service.status.load();
  if (!status) return;
  platform::ServiceStatus s{.current_state = state};
  switch (state) {
    case service_state::start_pending:
      // fetch_add returns the old value, so from 0 the first pending report carries 1 and the next
      // 2. Start and stop share the counter, so it keeps rising.
      s.check_point = service.check_point.fetch_add(1) + 1;
      s.wait_hint = kStartWaitHint;
      break;
    case service_state::stop_pending:
      s.check_point = service.check_point.fetch_add(1) + 1;
      s.wait_hint = kStopWaitHint;
      break;
    case service_state::running:
      s.controls_accepted = platform::service_accept::stop | platform::service_accept::shutdown;
      break;
    case service_state::stopped:
    default:
      s.win32_exit_code = exit_code;
      break;
  }
  status->report(s);
}

}  // namespace

void service_main(ServiceContext& service, const ConnectionContext& connections, const ServerLimits& limits) {
  auto handle = connections.windows.services->register_control_handler(
      kServiceName, [&service](std::uint32_t control) { return service_control_handler(service, control); });
  if (!handle) return;
  std::shared_ptr<platform::ServiceStatusHandle> unset;
  // Stored only if the context holds no handle yet; report does nothing until one is there.
  service.status.compare_exchange_strong(unset, *handle);
  report(service, service_state::start_pending);

  std::shared_ptr<StopEvent> stop;
  try {
    stop = std::make_shared<StopEvent>();
  } catch (const std::bad_alloc&) {
    report(service, service_state::stopped, platform::win_error::not_enough_memory);
    return;
  }
  std::shared_ptr<StopEvent> no_event;
  service.stop.compare_exchange_strong(no_event, stop);
  report(service, service_state::running);

  const PeerPolicy policy = peer_policy_from_env(connections.windows);
  auto state = std::make_shared<HelperServerState>(std::string(common::builtin_trusted_keys()));
  // Takes the event from the context, not the local one, so it is the same event the handler
  // signals.
  auto served =
      serve_pipe(kServicePipeName, policy, std::move(state), service.stop.load().get(), connections, limits);
  std::uint32_t exit_code = 0;
  // The Windows code becomes the service's exit code, for example 5 when the pipe name is taken;
  // an error without a code gives 1.
  if (!served) exit_code = served.error().windows_code.value_or(1);
  report(service, service_state::stopped, exit_code);
}

std::uint32_t service_control_handler(ServiceContext& service, std::uint32_t control) noexcept {
  switch (control) {
    case platform::service_control::stop:
    case platform::service_control::shutdown:
      report(service, service_state::stop_pending);
      // Only wakes the listener; service_main reports stopped once serve_pipe has given open
      // connections their grace.
      if (const auto stop = service.stop.load()) stop->signal();
      return 0;
    case platform::service_control::interrogate:
      return 0;
    default:
      return platform::win_error::call_not_implemented;
  }
}

}  // namespace mendly::helper
