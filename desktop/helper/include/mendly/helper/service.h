#pragma once
// mendly-helper as the Windows service MendlyHelper: its main function and control handler.
//
// What callers rely on:
// - service_main reports start pending, running, then serves \\.\pipe\mendly-helper until a stop
//   or an error, and reports stopped with the exit code: 0 after a stop, the Windows error that
//   ended the server, or 1 for one of another kind. Without a status handle it reports nothing.
// - service_control_handler may run on another thread at any time: it reports stop pending and
//   signals the stop event for stop and shutdown, answers interrogate with 0 and anything else
//   with 120, and uses each record of the context only once it has been set.
// - Pending reports carry a check point that counts up over both threads, never repeated.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "mendly/helper/pipe_server.h"
#include "mendly/platform/platform.h"
#include "mendly/platform/services.h"

namespace mendly::helper {

inline constexpr std::string_view kServiceName = "MendlyHelper";

// The service's records, each set at most once by service_main and then only read.
struct ServiceContext {
  std::atomic<std::shared_ptr<platform::ServiceStatusHandle>> status;
  std::atomic<std::shared_ptr<StopEvent>> stop;
  std::atomic<std::uint32_t> check_point{0};
};

void service_main(ServiceContext& service, const ConnectionContext& connections, const ServerLimits& limits);

[[nodiscard]] std::uint32_t service_control_handler(ServiceContext& service, std::uint32_t control) noexcept;

}  // namespace mendly::helper
