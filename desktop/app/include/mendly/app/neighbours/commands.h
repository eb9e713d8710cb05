#pragma once
// Stand-in for the command surface until it is built: the dispatcher knows only the commands
// whose bodies exist so far (undo_change, ui_ready, ui_status) and rejects every other name. Its issue
// replaces this file.
#include "mendly/app/shell/commands.h"

namespace mendly::app {

void invoke_handler(shell::Shell& app, const shell::CommandCall& call, shell::CommandResponder respond);

}  // namespace mendly::app
