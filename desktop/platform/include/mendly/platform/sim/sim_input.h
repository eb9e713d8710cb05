#pragma once
// What a test sees and steers of a simulated PC's input injection: every batch handed to
// SendInput, the pointer that the batches move, and a desktop that takes only part of a batch
// (as the secure desktop or an elevated window would).
#include <cstddef>
#include <optional>
#include <vector>

#include "mendly/platform/input.h"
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

}  // namespace mendly::platform::sim
