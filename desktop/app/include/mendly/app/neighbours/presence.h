#pragma once
// Stand-in for the presence window until it is built: its queue only records what was posted.
// CONTROL_ACTIVE is screen control's own flag, the one the input watch reads.
#include <atomic>
#include <vector>

#include "mendly/control/input_watch.h"

namespace mendly::app::core {

using control::CONTROL_ACTIVE;

enum class PresenceCommand { close };

// Queues the command for the presence window's thread and returns at once.
void post_presence_command(PresenceCommand command);

// What was posted so far, in order (the stand-in's record).
[[nodiscard]] std::vector<PresenceCommand> posted_presence_commands();
void clear_posted_presence_commands();

}  // namespace mendly::app::core
