#pragma once
// What a test steers of a simulated PC's process table beyond its profile.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mendly/platform/platform.h"
#include "mendly/platform/sim/sim_profile.h"

namespace mendly::platform::sim {

// The next `pass` snapshot queries answer as usual, the `fail` after them STATUS_ACCESS_DENIED.
void sim_fail_snapshots(const Platform& ports, std::size_t pass, std::size_t fail);
// The next `pass` snapshot queries answer as usual, the `empty` after them list no process at all.
void sim_empty_snapshots(const Platform& ports, std::size_t pass, std::size_t empty);
// `after` from now, the process `pid` ends and `program` starts under the same id with a new
// creation time, as Windows gives an ended process's id to a later one.
void sim_reuse_process_id(const Platform& ports, std::uint32_t pid, SimProcess program,
                          std::chrono::milliseconds after);
// While set, the shell's open of an app fails.
void sim_refuse_app_opens(const Platform& ports, bool refuse);
// How long a started app takes to appear in the table.
void sim_app_open_delay(const Platform& ports, std::chrono::milliseconds delay);
// The process ends now, as when the user quits it, with the window-less processes it started.
void sim_end_process(const Platform& ports, std::uint32_t pid);
// The ids running now, in table order.
[[nodiscard]] std::vector<std::uint32_t> sim_running_processes(const Platform& ports);

}  // namespace mendly::platform::sim
