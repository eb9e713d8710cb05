#pragma once
// What a test sees and steers of a simulated PC's input: every batch handed to SendInput, the
// pointer that the batches move, a desktop that takes only part of a batch (as the secure desktop
// or an elevated window would), and the input watch's source. The watch's run() answers at once
// and returns; from then on the events a test feeds reach its sink on the test's thread, and so
// does every injected record that went in, with its extra information, as the hooks would see it.
#include <cstddef>
#include <optional>
#include <vector>

#include "mendly/platform/input.h"
#include "mendly/platform/input_watch.h"
#include "mendly/platform/platform.h"

namespace mendly::platform::sim {

// Every batch passed to the input port, whole, in call order (also the records not taken).
[[nodiscard]] std::vector<std::vector<InputRecord>> sim_input_batches(const Platform& ports);
// From now on each batch is taken only up to `count` records; none: taken whole again.
void sim_input_take_only(const Platform& ports, std::optional<std::size_t> count);
// Puts the pointer at a point, as the user's own mouse would.
void sim_cursor_put(const Platform& ports, CursorPoint point);
// Whether GetCursorPos fails, as it does on a desktop the program cannot read.
void sim_cursor_fails(const Platform& ports, bool fails);

// Whether the next run() of the watch fails to install its hooks.
void sim_watch_hooks_fail(const Platform& ports, bool fail);
// How many times the watch was run.
[[nodiscard]] std::size_t sim_watch_runs(const Platform& ports);
// The user's own events, as the low-level hooks and WM_INPUT would give them (code HC_ACTION).
// Nothing happens before the watch runs.
void sim_user_key(const Platform& ports, std::uintptr_t message, std::uint64_t extra_info = 0);
void sim_user_mouse(const Platform& ports, std::uintptr_t message, std::uint64_t extra_info = 0);
void sim_user_raw_input(const Platform& ports, const RawInputPacket& packet);

}  // namespace mendly::platform::sim
