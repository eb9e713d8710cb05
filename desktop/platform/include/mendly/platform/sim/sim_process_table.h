#pragma once
// What a test steers of a simulated PC's process table beyond its profile.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mendly/platform/platform.h"

namespace mendly::platform::sim {

// The next `pass` snapshot queries answer as usual, the `fail` after them STATUS_ACCESS_DENIED.
void sim_fail_snapshots(const Platform& ports, std::size_t pass, std::size_t fail);
// While set, the shell's open of an app fails.
void sim_refuse_app_opens(const Platform& ports, bool refuse);
// How long a started app takes to appear in the table.
void sim_app_open_delay(const Platform& ports, std::chrono::milliseconds delay);
// The ids running now, in table order.
[[nodiscard]] std::vector<std::uint32_t> sim_running_processes(const Platform& ports);

}  // namespace mendly::platform::sim
