#pragma once
// Bringing the main window forward, and the hand-over of a second start of the program.
//
// What callers rely on:
// - show_main_window() looks the window "main" up afresh each time; without it nothing happens.
//   It asks the shell to show, unminimize and focus the window, in that order, each step asked
//   whatever the one before answered, and reports nothing. Callable from any thread.
// - main_window_visible() is false for a missing window and for a shell that cannot tell.
// - second_instance_handler() shows the main window; the second start's arguments and folder are
//   not read, so a second start with --login shows the window too.
#include "mendly/app/shell/shell.h"

namespace mendly::app::shell {

void show_main_window(Shell& app);
[[nodiscard]] bool main_window_visible(Shell& app);
void second_instance_handler(Shell& app, const Invocation& start);

}  // namespace mendly::app::shell
