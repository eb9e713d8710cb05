#pragma once
// mendly-helper's command line: the service (no argument), a console server (--pipe NAME), the
// management commands (--install, --uninstall, --start, --stop) and --version, with their exit
// codes and their only output lines.
//
// What callers rely on:
// - Only the first argument chooses, compared whole and with its letter case; what follows is
//   ignored, except the name after --pipe.
// - Management commands print one line, "mendly-helper: " and the result on standard output or
//   the failure on standard error, and end with 0 or 1; an unknown switch ends with 2.
// - Service and manager handles are closed when the command ends, on every path.
// - Every wait takes its length from HelperLimits, so tests run them in milliseconds.
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "mendly/helper/pipe_server.h"
#include "mendly/platform/platform.h"

namespace mendly::helper {

inline constexpr std::string_view kHelperVersion = "0.4.4";

struct HelperLimits {
  std::chrono::milliseconds service_wait{30'000};  // for the service to reach running or stopped
  std::chrono::milliseconds service_poll{200};
  ServerLimits server{};
  ConnectionLimits connection{};
};

struct HelperStreams {
  LineWriter out;  // standard output
  LineWriter err;  // standard error
};

// `args` without the program's name; the process's exit code.
[[nodiscard]] int helper_main(std::span<const std::string> args, const platform::Platform& windows,
                              const HelperStreams& streams, const HelperLimits& limits = {});

}  // namespace mendly::helper
