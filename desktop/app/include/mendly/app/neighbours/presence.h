#pragma once
// Stand-in for the screen control's flag and presence window until they are built: the flag is
// the real process-wide atomic; the presence window's queue only records what was posted. The
// screen control's second part replaces this file.
#include <atomic>
#include <vector>

namespace mendly::app::core {

// True while Mendly drives the screen; the input hooks read it.
extern std::atomic<bool> CONTROL_ACTIVE;  // NOLINT: the system's own name for the flag

enum class PresenceCommand { close };

// Queues the command for the presence window's thread and returns at once.
void post_presence_command(PresenceCommand command);

// What was posted so far, in order (the stand-in's record).
[[nodiscard]] std::vector<PresenceCommand> posted_presence_commands();
void clear_posted_presence_commands();

}  // namespace mendly::app::core
